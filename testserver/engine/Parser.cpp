// Recursive-descent parser for the T-SQL the test server runs.
#include "Ast.h"
#include "Errors.h"
#include "Lexer.h"
#include "SqlTypes.h"

#include <cstdlib>
#include <set>

namespace tsrv {

std::string ObjectName::display() const {
    std::string s;
    if (!db.empty()) s += db + ".";
    if (!schema.empty() || !db.empty()) s += schema + ".";
    return s + name;
}

namespace {

const std::set<std::string>& reservedWords() {
    static const std::set<std::string> words = {
        "ADD", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "AUTHORIZATION", "BACKUP", "BEGIN",
        "BETWEEN", "BREAK", "BROWSE", "BULK", "BY", "CASCADE", "CASE", "CHECK", "CHECKPOINT",
        "CLOSE", "CLUSTERED", "COALESCE", "COLLATE", "COLUMN", "COMMIT", "COMPUTE", "CONSTRAINT",
        "CONTAINS", "CONTINUE", "CONVERT", "CREATE", "CROSS", "CURRENT", "CURRENT_DATE",
        "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "DATABASE", "DBCC",
        "DEALLOCATE", "DECLARE", "DEFAULT", "DELETE", "DENY", "DESC", "DISK", "DISTINCT",
        "DISTRIBUTED", "DOUBLE", "DROP", "DUMP", "ELSE", "END", "ERRLVL", "ESCAPE", "EXCEPT",
        "EXEC", "EXECUTE", "EXISTS", "EXIT", "EXTERNAL", "FETCH", "FILE", "FILLFACTOR", "FOR",
        "FOREIGN", "FREETEXT", "FROM", "FULL", "FUNCTION", "GOTO", "GRANT", "GROUP", "HAVING",
        "HOLDLOCK", "IDENTITY", "IDENTITY_INSERT", "IDENTITYCOL", "IF", "IN", "INDEX", "INNER",
        "INSERT", "INTERSECT", "INTO", "IS", "JOIN", "KEY", "KILL", "LEFT", "LIKE", "LINENO",
        "LOAD", "MERGE", "NATIONAL", "NOCHECK", "NONCLUSTERED", "NOT", "NULL", "NULLIF", "OF",
        "OFF", "OFFSETS", "ON", "OPEN", "OPENDATASOURCE", "OPENQUERY", "OPENROWSET", "OPENXML",
        "OPTION", "OR", "ORDER", "OUTER", "OVER", "PERCENT", "PIVOT", "PLAN", "PRECISION",
        "PRIMARY", "PRINT", "PROC", "PROCEDURE", "PUBLIC", "RAISERROR", "READ", "READTEXT",
        "RECONFIGURE", "REFERENCES", "REPLICATION", "RESTORE", "RESTRICT", "RETURN", "REVERT",
        "REVOKE", "RIGHT", "ROLLBACK", "ROWCOUNT", "ROWGUIDCOL", "RULE", "SAVE", "SCHEMA",
        "SELECT", "SESSION_USER", "SET", "SETUSER", "SHUTDOWN", "SOME", "STATISTICS",
        "SYSTEM_USER", "TABLE", "TABLESAMPLE", "TEXTSIZE", "THEN", "TO", "TOP", "TRAN",
        "TRANSACTION", "TRIGGER", "TRUNCATE", "TRY_CONVERT", "TSEQUAL", "UNION", "UNIQUE",
        "UNPIVOT", "UPDATE", "UPDATETEXT", "USE", "USER", "VALUES", "VARYING", "VIEW", "WAITFOR",
        "WHEN", "WHERE", "WHILE", "WITH", "WRITETEXT"};
    return words;
}

bool isReserved(const std::string& w) { return reservedWords().count(upper(w)) > 0; }

// Words that begin a statement: an expression or a list never runs past one of them.
bool isStatementWord(const std::string& w) {
    static const std::set<std::string> words = {
        "SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "DROP", "DECLARE", "SET", "IF",
        "WHILE", "BEGIN", "END", "COMMIT", "ROLLBACK", "SAVE", "RETURN", "RAISERROR", "THROW",
        "PRINT", "EXEC", "EXECUTE", "USE", "TRUNCATE", "BREAK", "CONTINUE", "WITH", "ELSE",
        "WAITFOR", "GO", "GOTO", "OPEN", "CLOSE", "FETCH", "DEALLOCATE", "MERGE"};
    return words.count(upper(w)) > 0;
}

class Parser {
public:
    Parser(const std::string& sql, bool quotedIdentifier = true) : src_(sql), toks_(tokenize(sql, quotedIdentifier)) {}

    std::vector<StmtPtr> parseBatch() {
        std::vector<StmtPtr> out;
        bool first = true;
        while (!atEnd()) {
            if (isOp(";")) { ++p_; continue; }
            // A procedure named at the very start of a batch runs without EXEC.
            if (first && (cur().type == Tok::Ident || cur().type == Tok::QuotedIdent) &&
                !isStatementWord(cur().text) && !isReserved(cur().text) && !isLabel()) {
                out.push_back(parseExecBody(cur().line, cur().pos));
                first = false;
                continue;
            }
            auto s = parseStatement();
            if (s) {
                if (!first && (s->kind == Stmt::CreateProc || s->kind == Stmt::CreateView)) {
                    std::string what = s->kind == Stmt::CreateProc ? "PROCEDURE" : "VIEW";
                    throw SqlError(111, "'CREATE/ALTER " + what + "' must be the first statement in a query batch.",
                                   Abort::Batch, 15);
                }
                out.push_back(s);
            }
            first = false;
        }
        return out;
    }

    SqlType parseTypeOnly() {
        SqlType t = parseType(30);
        if (!atEnd()) syntaxError(cur().text);
        return t;
    }

    std::vector<ProcParam> parseParamListOnly() {
        std::vector<ProcParam> ps;
        while (!atEnd()) {
            ps.push_back(parseProcParam());
            if (!acceptOp(",")) break;
        }
        if (!atEnd()) syntaxError(cur().text);
        return ps;
    }

private:
    const std::string& src_;
    std::vector<Token> toks_;
    size_t p_ = 0;

    // ---- token helpers -------------------------------------------------
    const Token& cur() const { return toks_[p_]; }
    const Token& peek(size_t k = 1) const { return toks_[std::min(p_ + k, toks_.size() - 1)]; }
    bool atEnd() const { return cur().type == Tok::End; }
    bool isOp(const char* op) const { return cur().type == Tok::Op && cur().text == op; }
    bool isOpAt(size_t k, const char* op) const {
        const Token& t = peek(k);
        return t.type == Tok::Op && t.text == op;
    }
    bool isWord(const char* w) const { return cur().type == Tok::Ident && iequals(cur().text, w); }
    bool isWordAt(size_t k, const char* w) const {
        const Token& t = peek(k);
        return t.type == Tok::Ident && iequals(t.text, w);
    }
    bool acceptOp(const char* op) {
        if (isOp(op)) { ++p_; return true; }
        return false;
    }
    bool acceptWord(const char* w) {
        if (isWord(w)) { ++p_; return true; }
        return false;
    }
    [[noreturn]] void fail() {
        if (atEnd()) syntaxError("");
        const Token& t = cur();
        if (t.type == Tok::Ident && isReserved(t.text))
            throw SqlError(156, "Incorrect syntax near the keyword '" + upper(t.text) + "'.", Abort::Batch, 15);
        syntaxError(t.text);
    }
    void expectOp(const char* op) {
        if (!acceptOp(op)) fail();
    }
    void expectWord(const char* w) {
        if (!acceptWord(w)) fail();
    }
    bool isLabel() const { return isOpAt(1, ":") && !isOpAt(2, ":"); }

    bool isIdentToken() const { return cur().type == Tok::Ident || cur().type == Tok::QuotedIdent; }
    bool isReservedWord() const { return cur().type == Tok::Ident && isReserved(cur().text); }

    std::string identifier() {
        if (cur().type == Tok::QuotedIdent) return toks_[p_++].text;
        if (cur().type == Tok::Ident && !isReserved(cur().text)) return toks_[p_++].text;
        fail();
    }
    // An identifier where reserved words are also allowed (column names after '.').
    std::string anyIdentifier() {
        if (cur().type == Tok::QuotedIdent || cur().type == Tok::Ident) return toks_[p_++].text;
        fail();
    }

    ObjectName objectName() {
        std::vector<std::string> parts;
        if (cur().type == Tok::Variable) {
            ObjectName n;
            n.name = toks_[p_++].text;
            return n;
        }
        parts.push_back(isOp(".") ? std::string() : identifier());
        while (isOp(".")) {
            ++p_;
            if (isOp(".")) { parts.push_back(""); continue; }
            parts.push_back(anyIdentifier());
        }
        if (parts.size() > 4) fail();
        ObjectName n;
        n.name = parts.back();
        if (parts.size() >= 2) n.schema = parts[parts.size() - 2];
        if (parts.size() >= 3) n.db = parts[parts.size() - 3];
        if (n.name.empty()) fail();
        return n;
    }

    std::string textBetween(size_t a, size_t b) const { return src_.substr(a, b - a); }

    // ---- statements ----------------------------------------------------
    StmtPtr make(Stmt::Kind k, const Token& t) {
        auto s = std::make_shared<Stmt>();
        s->kind = k;
        s->line = t.line;
        s->startPos = t.pos;
        return s;
    }

    StmtPtr parseStatement() {
        const Token start = cur();
        StmtPtr s = parseStatementInner();
        if (s) {
            s->line = start.line;
            s->startPos = start.pos;
            s->endPos = toks_[p_ > 0 ? p_ - 1 : 0].endPos;
        }
        acceptOp(";");
        return s;
    }

    StmtPtr parseStatementInner() {
        const Token& t = cur();
        if (t.type == Tok::Op && t.text == "(") {
            // a parenthesised query used as a statement
            auto s = make(Stmt::SelectStmt, t);
            s->select = parseSelect();
            return s;
        }
        if (t.type != Tok::Ident) fail();
        if (isLabel()) { p_ += 2; return nullptr; }
        std::string w = upper(t.text);
        if (w == "SELECT") {
            auto s = make(Stmt::SelectStmt, t);
            s->select = parseSelect();
            return s;
        }
        if (w == "WITH") return parseWith();
        if (w == "INSERT") return parseInsert({});
        if (w == "UPDATE") return parseUpdate({});
        if (w == "DELETE") return parseDelete({});
        if (w == "TRUNCATE") {
            auto s = make(Stmt::Truncate, t);
            ++p_;
            expectWord("TABLE");
            s->target = objectName();
            return s;
        }
        if (w == "CREATE" || w == "ALTER") return parseCreateOrAlter();
        if (w == "DROP") return parseDrop();
        if (w == "USE") {
            auto s = make(Stmt::Use, t);
            ++p_;
            s->name = anyIdentifier();
            return s;
        }
        if (w == "DECLARE") return parseDeclare();
        if (w == "SET") return parseSet();
        if (w == "IF") {
            auto s = make(Stmt::If, t);
            ++p_;
            s->expr = parseExpr();
            s->thenStmt = parseRequiredStatement();
            if (acceptWord("ELSE")) s->elseStmt = parseRequiredStatement();
            return s;
        }
        if (w == "WHILE") {
            auto s = make(Stmt::While, t);
            ++p_;
            s->expr = parseExpr();
            s->thenStmt = parseRequiredStatement();
            return s;
        }
        if (w == "BEGIN") return parseBegin();
        if (w == "COMMIT" || w == "ROLLBACK") {
            auto s = make(w == "COMMIT" ? Stmt::CommitTran : Stmt::RollbackTran, t);
            ++p_;
            if (acceptWord("TRAN") || acceptWord("TRANSACTION") || acceptWord("WORK")) {
                if (isIdentToken() && !isStatementWord(cur().text) && !isReserved(cur().text))
                    s->name = identifier();
                else if (cur().type == Tok::Variable)
                    ++p_;
            }
            return s;
        }
        if (w == "SAVE") {
            auto s = make(Stmt::SaveTran, t);
            ++p_;
            if (!acceptWord("TRAN")) expectWord("TRANSACTION");
            s->name = cur().type == Tok::Variable ? toks_[p_++].text : identifier();
            return s;
        }
        if (w == "BREAK") { ++p_; return make(Stmt::Break, t); }
        if (w == "CONTINUE") { ++p_; return make(Stmt::Continue, t); }
        if (w == "RETURN") {
            auto s = make(Stmt::Return, t);
            ++p_;
            if (startsExpression()) s->expr = parseExpr();
            return s;
        }
        if (w == "RAISERROR") {
            auto s = make(Stmt::RaiseError, t);
            ++p_;
            expectOp("(");
            s->args.push_back(parseExpr());
            while (acceptOp(",")) s->args.push_back(parseExpr());
            expectOp(")");
            if (acceptWord("WITH")) {
                do {
                    s->withOptions.push_back(upper(anyIdentifier()));
                } while (acceptOp(","));
            }
            if (s->args.size() < 3) fail();
            return s;
        }
        if (w == "THROW") {
            auto s = make(Stmt::Throw, t);
            ++p_;
            if (startsExpression()) {
                s->args.push_back(parseExpr());
                expectOp(",");
                s->args.push_back(parseExpr());
                expectOp(",");
                s->args.push_back(parseExpr());
            }
            return s;
        }
        if (w == "PRINT") {
            auto s = make(Stmt::Print, t);
            ++p_;
            s->expr = parseExpr();
            return s;
        }
        if (w == "EXEC" || w == "EXECUTE") {
            ++p_;
            return parseExecBody(t.line, t.pos);
        }
        if (w == "WAITFOR") {
            auto s = make(Stmt::WaitFor, t);
            ++p_;
            if (!acceptWord("DELAY")) expectWord("TIME");
            s->expr = parseExpr();
            return s;
        }
        fail();
    }

    StmtPtr parseRequiredStatement() {
        while (isOp(";")) ++p_;
        if (atEnd()) fail();
        auto s = parseStatement();
        if (!s) return std::make_shared<Stmt>();
        return s;
    }

    bool startsExpression() const {
        const Token& t = cur();
        switch (t.type) {
        case Tok::End: return false;
        case Tok::Number: case Tok::String: case Tok::Binary: case Tok::Variable: case Tok::SysVar:
        case Tok::QuotedIdent:
            return true;
        case Tok::Op: return t.text == "(" || t.text == "-" || t.text == "+" || t.text == "~";
        case Tok::Ident:
            if (isStatementWord(t.text)) return false;
            return true;
        }
        return false;
    }

    StmtPtr parseWith() {
        const Token& t = cur();
        ++p_;
        std::vector<Cte> ctes = parseCteList();
        if (isWord("SELECT") || isOp("(")) {
            auto s = make(Stmt::SelectStmt, t);
            s->select = parseSelectAfterWith(ctes);
            return s;
        }
        if (isWord("INSERT")) return parseInsert(ctes);
        if (isWord("UPDATE")) return parseUpdate(ctes);
        if (isWord("DELETE")) return parseDelete(ctes);
        fail();
    }

    std::vector<Cte> parseCteList() {
        std::vector<Cte> ctes;
        do {
            Cte c;
            c.name = identifier();
            if (acceptOp("(")) {
                do { c.columns.push_back(identifier()); } while (acceptOp(","));
                expectOp(")");
            }
            expectWord("AS");
            expectOp("(");
            c.query = parseSelect();
            expectOp(")");
            ctes.push_back(std::move(c));
        } while (acceptOp(","));
        return ctes;
    }

    SelectPtr parseSelectAfterWith(std::vector<Cte> ctes) {
        auto sel = parseSelect();
        sel->ctes = std::move(ctes);
        return sel;
    }

    // TOP (n) of INSERT, UPDATE and DELETE
    ExprPtr parseDmlTop() {
        if (!acceptWord("TOP")) return nullptr;
        expectOp("(");
        ExprPtr e = parseExpr();
        expectOp(")");
        return e;
    }

    StmtPtr parseInsert(std::vector<Cte> ctes) {
        const Token& t = cur();
        auto s = make(Stmt::Insert, t);
        s->ctes = std::move(ctes);
        expectWord("INSERT");
        s->top = parseDmlTop();
        acceptWord("INTO");
        s->target = objectName();
        if (isWord("WITH") && isOpAt(1, "(")) skipHints();
        if (isOp("(") && !isWordAt(1, "SELECT") && !isWordAt(1, "WITH")) {
            ++p_;
            do { s->columns.push_back(anyIdentifier()); } while (acceptOp(","));
            expectOp(")");
        }
        if (isWord("OUTPUT")) fail();
        if (acceptWord("VALUES")) {
            do {
                expectOp("(");
                std::vector<ExprPtr> row;
                if (!isOp(")")) {
                    do { row.push_back(parseExpr()); } while (acceptOp(","));
                }
                expectOp(")");
                s->values.push_back(std::move(row));
            } while (acceptOp(","));
        } else if (isWord("DEFAULT")) {
            ++p_;
            expectWord("VALUES");
            s->defaultValues = true;
        } else if (isWord("EXEC") || isWord("EXECUTE")) {
            const Token& e = cur();
            ++p_;
            s->execSource = parseExecBody(e.line, e.pos);
        } else if (isWord("SELECT") || isWord("WITH") || isOp("(")) {
            if (isWord("WITH")) {
                ++p_;
                auto c = parseCteList();
                s->select = parseSelectAfterWith(c);
            } else {
                s->select = parseSelect();
            }
        } else {
            fail();
        }
        return s;
    }

    StmtPtr parseUpdate(std::vector<Cte> ctes) {
        const Token& t = cur();
        auto s = make(Stmt::Update, t);
        s->ctes = std::move(ctes);
        expectWord("UPDATE");
        s->top = parseDmlTop();
        s->target = objectName();
        if (isWord("WITH") && isOpAt(1, "(")) skipHints();
        expectWord("SET");
        do {
            if (cur().type == Tok::Variable) {
                std::vector<std::string> parts{toks_[p_++].text};
                std::string op = assignOperator();
                s->sets.push_back({parts, parseExpr()});
                s->setOps.push_back(op);
                continue;
            }
            std::vector<std::string> parts{anyIdentifier()};
            while (acceptOp(".")) parts.push_back(anyIdentifier());
            std::string op = assignOperator();
            s->sets.push_back({parts, parseExpr()});
            s->setOps.push_back(op);
        } while (acceptOp(","));
        if (acceptWord("FROM")) s->from = parseFromList();
        if (acceptWord("WHERE")) s->where = parseExpr();
        if (isWord("OPTION")) skipOption();
        return s;
    }

    std::string assignOperator() {
        static const char* ops[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", nullptr};
        for (int i = 0; ops[i]; ++i)
            if (acceptOp(ops[i])) return ops[i];
        fail();
    }

    StmtPtr parseDelete(std::vector<Cte> ctes) {
        const Token& t = cur();
        auto s = make(Stmt::Delete, t);
        s->ctes = std::move(ctes);
        expectWord("DELETE");
        s->top = parseDmlTop();
        acceptWord("FROM");
        s->target = objectName();
        if (isWord("WITH") && isOpAt(1, "(")) skipHints();
        if (acceptWord("FROM")) s->from = parseFromList();
        if (acceptWord("WHERE")) s->where = parseExpr();
        if (isWord("OPTION")) skipOption();
        return s;
    }

    void skipHints() {
        acceptWord("WITH");
        expectOp("(");
        int depth = 1;
        while (!atEnd() && depth > 0) {
            if (isOp("(")) ++depth;
            if (isOp(")")) --depth;
            ++p_;
        }
    }

    void skipOption() {
        expectWord("OPTION");
        expectOp("(");
        int depth = 1;
        while (!atEnd() && depth > 0) {
            if (isOp("(")) ++depth;
            if (isOp(")")) --depth;
            ++p_;
        }
    }

    // ---- CREATE / ALTER / DROP ----------------------------------------
    StmtPtr parseCreateOrAlter() {
        const Token& t = cur();
        bool isAlter = isWord("ALTER");
        ++p_;
        bool orAlter = false;
        if (!isAlter && isWord("OR") && isWordAt(1, "ALTER")) {
            p_ += 2;
            orAlter = true;
        }
        if (isWord("TABLE")) {
            ++p_;
            if (isAlter) return parseAlterTable(t);
            auto s = make(Stmt::CreateTable, t);
            s->target = objectName();
            expectOp("(");
            parseTableElements(s->columnDefs, s->constraints);
            expectOp(")");
            skipStorageClauses();
            return s;
        }
        if (isWord("PROC") || isWord("PROCEDURE")) {
            ++p_;
            auto s = make(Stmt::CreateProc, t);
            s->isAlter = isAlter;
            s->orAlter = orAlter;
            s->procName = objectName();
            if (acceptOp(";")) {
                if (cur().type != Tok::Number) fail();
                ++p_;
            }
            bool paren = false;
            if (isOp("(")) { paren = true; ++p_; }
            if (cur().type == Tok::Variable) {
                do { s->params.push_back(parseProcParam()); } while (acceptOp(","));
            }
            if (paren) expectOp(")");
            if (acceptWord("WITH")) {
                do {
                    if (acceptWord("EXECUTE") || acceptWord("EXEC")) {
                        expectWord("AS");
                        if (cur().type == Tok::String) ++p_; else anyIdentifier();
                    } else {
                        anyIdentifier();
                    }
                } while (acceptOp(","));
            }
            if (acceptWord("FOR")) expectWord("REPLICATION");
            expectWord("AS");
            while (!atEnd()) {
                if (isOp(";")) { ++p_; continue; }
                auto b = parseStatement();
                if (b) {
                    if (b->kind == Stmt::CreateProc || b->kind == Stmt::CreateView)
                        throw SqlError(111, "'CREATE/ALTER PROCEDURE' must be the first statement in a query batch.",
                                       Abort::Batch, 15);
                    s->body.push_back(b);
                }
            }
            s->definition = textBetween(t.pos, src_.size());
            return s;
        }
        if (isWord("VIEW")) {
            ++p_;
            auto s = make(Stmt::CreateView, t);
            s->isAlter = isAlter;
            s->orAlter = orAlter;
            s->procName = objectName();
            if (acceptOp("(")) {
                do { s->columns.push_back(identifier()); } while (acceptOp(","));
                expectOp(")");
            }
            if (acceptWord("WITH")) {
                do { anyIdentifier(); } while (acceptOp(","));
            }
            expectWord("AS");
            if (isWord("WITH")) {
                ++p_;
                auto c = parseCteList();
                s->select = parseSelectAfterWith(c);
            } else {
                s->select = parseSelect();
            }
            acceptOp(";");
            if (!atEnd()) fail();
            s->definition = textBetween(t.pos, src_.size());
            return s;
        }
        if (isWord("DATABASE") && !isAlter) {
            ++p_;
            auto s = make(Stmt::CreateDatabase, t);
            s->name = anyIdentifier();
            // file clauses (ON PRIMARY, LOG ON ...) and options are accepted and ignored
            while (!atEnd() && !isOp(";") && !(isIdentToken() && isStatementWord(cur().text))) ++p_;
            return s;
        }
        if (!isAlter) {
            bool unique = false;
            if (acceptWord("UNIQUE")) unique = true;
            acceptWord("CLUSTERED");
            acceptWord("NONCLUSTERED");
            if (acceptWord("INDEX")) {
                auto s = make(Stmt::CreateIndex, t);
                s->unique = unique;
                s->indexName = identifier();
                expectWord("ON");
                s->target = objectName();
                expectOp("(");
                do {
                    s->indexColumns.push_back(anyIdentifier());
                    if (!acceptWord("ASC")) acceptWord("DESC");
                } while (acceptOp(","));
                expectOp(")");
                if (acceptWord("INCLUDE")) {
                    expectOp("(");
                    do { anyIdentifier(); } while (acceptOp(","));
                    expectOp(")");
                }
                if (acceptWord("WHERE")) parseExpr();
                skipStorageClauses();
                return s;
            }
        }
        fail();
    }

    void skipStorageClauses() {
        for (;;) {
            if (isWord("WITH") && isOpAt(1, "(")) { skipHints(); continue; }
            if (isWord("ON") || isWord("TEXTIMAGE_ON") || isWord("FILESTREAM_ON")) {
                ++p_;
                if (cur().type == Tok::QuotedIdent || cur().type == Tok::Ident || cur().type == Tok::String) ++p_;
                if (isOp("(")) { skipParenthesised(); }
                continue;
            }
            break;
        }
    }

    void skipParenthesised() {
        expectOp("(");
        int depth = 1;
        while (!atEnd() && depth > 0) {
            if (isOp("(")) ++depth;
            if (isOp(")")) --depth;
            ++p_;
        }
    }

    StmtPtr parseAlterTable(const Token& t) {
        auto s = make(Stmt::AlterTable, t);
        s->target = objectName();
        if (acceptWord("WITH")) {
            if (!acceptWord("CHECK")) expectWord("NOCHECK");
        }
        if (acceptWord("ADD")) {
            s->alterAction = "ADD";
            do {
                if (isWord("CONSTRAINT") || isWord("PRIMARY") || isWord("UNIQUE") || isWord("FOREIGN") ||
                    isWord("CHECK") || isWord("DEFAULT")) {
                    s->constraints.push_back(parseTableConstraint());
                } else {
                    s->columnDefs.push_back(parseColumnDef(s->constraints));
                }
            } while (acceptOp(","));
            return s;
        }
        if (acceptWord("DROP")) {
            if (acceptWord("COLUMN")) {
                s->alterAction = "DROP COLUMN";
                if (acceptWord("IF")) { expectWord("EXISTS"); s->ifExists = true; }
                do { s->dropNames.push_back(identifier()); } while (acceptOp(","));
                return s;
            }
            acceptWord("CONSTRAINT");
            s->alterAction = "DROP CONSTRAINT";
            if (acceptWord("IF")) { expectWord("EXISTS"); s->ifExists = true; }
            do { s->dropNames.push_back(identifier()); } while (acceptOp(","));
            return s;
        }
        if (acceptWord("ALTER")) {
            expectWord("COLUMN");
            s->alterAction = "ALTER COLUMN";
            std::vector<TableConstraint> ignored;
            s->columnDefs.push_back(parseColumnDef(ignored));
            return s;
        }
        if (acceptWord("NOCHECK") || acceptWord("CHECK")) {
            s->alterAction = "NOCHECK";
            expectWord("CONSTRAINT");
            if (!acceptWord("ALL")) {
                do { identifier(); } while (acceptOp(","));
            }
            return s;
        }
        fail();
    }

    void parseTableElements(std::vector<ColumnDef>& cols, std::vector<TableConstraint>& cons) {
        do {
            if (isOp(")")) break;  // a trailing comma is accepted, as SQL Server does
            if (isWord("CONSTRAINT") || isWord("PRIMARY") || isWord("UNIQUE") || isWord("FOREIGN") ||
                isWord("CHECK") || (isWord("INDEX"))) {
                if (isWord("INDEX")) {
                    // inline index: INDEX name [UNIQUE] [CLUSTERED] (cols)
                    ++p_;
                    TableConstraint c;
                    c.kind = TableConstraint::Unique;
                    c.name = identifier();
                    bool unique = acceptWord("UNIQUE");
                    acceptWord("CLUSTERED");
                    acceptWord("NONCLUSTERED");
                    expectOp("(");
                    do {
                        c.columns.push_back(anyIdentifier());
                        if (!acceptWord("ASC")) acceptWord("DESC");
                    } while (acceptOp(","));
                    expectOp(")");
                    if (unique) cons.push_back(c);
                    continue;
                }
                cons.push_back(parseTableConstraint());
            } else {
                cols.push_back(parseColumnDef(cons));
            }
        } while (acceptOp(","));
    }

    TableConstraint parseTableConstraint() {
        TableConstraint c;
        if (acceptWord("CONSTRAINT")) c.name = identifier();
        if (acceptWord("PRIMARY")) {
            expectWord("KEY");
            c.kind = TableConstraint::PrimaryKey;
            parseKeyColumns(c.columns);
        } else if (acceptWord("UNIQUE")) {
            c.kind = TableConstraint::Unique;
            parseKeyColumns(c.columns);
        } else if (acceptWord("FOREIGN")) {
            expectWord("KEY");
            c.kind = TableConstraint::ForeignKey;
            expectOp("(");
            do { c.columns.push_back(anyIdentifier()); } while (acceptOp(","));
            expectOp(")");
            parseReferences(c);
        } else if (acceptWord("CHECK")) {
            c.kind = TableConstraint::Check;
            acceptWord("NOT");  // NOT FOR REPLICATION comes later; tolerate
            size_t a = cur().pos;
            expectOp("(");
            c.check = parseExpr();
            expectOp(")");
            c.checkText = textBetween(a, toks_[p_ - 1].endPos);
        } else if (acceptWord("DEFAULT")) {
            c.kind = TableConstraint::Default;
            size_t a = cur().pos;
            c.defaultExpr = parseExpr();
            c.defaultText = textBetween(a, toks_[p_ - 1].endPos);
            expectWord("FOR");
            c.forColumn = identifier();
        } else {
            fail();
        }
        return c;
    }

    void parseKeyColumns(std::vector<std::string>& cols) {
        acceptWord("CLUSTERED");
        acceptWord("NONCLUSTERED");
        expectOp("(");
        do {
            cols.push_back(anyIdentifier());
            if (!acceptWord("ASC")) acceptWord("DESC");
        } while (acceptOp(","));
        expectOp(")");
        skipStorageClauses();
    }

    void parseReferences(TableConstraint& c) {
        expectWord("REFERENCES");
        c.refTable = objectName();
        if (acceptOp("(")) {
            do { c.refColumns.push_back(anyIdentifier()); } while (acceptOp(","));
            expectOp(")");
        }
        while (isWord("ON")) {
            ++p_;
            bool del = acceptWord("DELETE");
            if (!del) expectWord("UPDATE");
            std::string action;
            if (acceptWord("CASCADE")) action = "CASCADE";
            else if (acceptWord("NO")) { expectWord("ACTION"); action = "NO ACTION"; }
            else if (acceptWord("SET")) {
                if (acceptWord("NULL")) action = "SET NULL";
                else { expectWord("DEFAULT"); action = "SET DEFAULT"; }
            } else fail();
            (del ? c.onDelete : c.onUpdate) = action;
        }
        if (isWord("NOT") && isWordAt(1, "FOR")) { p_ += 2; expectWord("REPLICATION"); }
    }

    ColumnDef parseColumnDef(std::vector<TableConstraint>& cons) {
        ColumnDef d;
        d.name = identifier();
        if (acceptWord("AS")) {
            d.computed = parseExpr();
            acceptWord("PERSISTED");
            return d;
        }
        d.type = parseType(1);
        for (;;) {
            if (acceptWord("COLLATE")) { anyIdentifier(); continue; }
            if (acceptWord("IDENTITY")) {
                d.identity = true;
                if (acceptOp("(")) {
                    d.identSeed = parseSignedInt();
                    expectOp(",");
                    d.identStep = parseSignedInt();
                    expectOp(")");
                }
                continue;
            }
            if (isWord("NOT") && isWordAt(1, "NULL")) { p_ += 2; d.nullable = false; d.nullSpecified = true; continue; }
            if (isWord("NOT") && isWordAt(1, "FOR")) { p_ += 2; expectWord("REPLICATION"); continue; }
            if (acceptWord("NULL")) { d.nullable = true; d.nullSpecified = true; continue; }
            if (acceptWord("ROWGUIDCOL") || acceptWord("SPARSE") || acceptWord("FILESTREAM")) continue;
            std::string cname;
            if (acceptWord("CONSTRAINT")) cname = identifier();
            if (acceptWord("DEFAULT")) {
                size_t a = cur().pos;
                d.defaultExpr = parseExpr();
                d.defaultText = textBetween(a, toks_[p_ - 1].endPos);
                d.defaultName = cname;
                continue;
            }
            if (acceptWord("PRIMARY")) {
                expectWord("KEY");
                acceptWord("CLUSTERED");
                acceptWord("NONCLUSTERED");
                TableConstraint c;
                c.kind = TableConstraint::PrimaryKey;
                c.name = cname;
                c.columns.push_back(d.name);
                cons.push_back(c);
                skipStorageClauses();
                continue;
            }
            if (acceptWord("UNIQUE")) {
                acceptWord("CLUSTERED");
                acceptWord("NONCLUSTERED");
                TableConstraint c;
                c.kind = TableConstraint::Unique;
                c.name = cname;
                c.columns.push_back(d.name);
                cons.push_back(c);
                continue;
            }
            if (isWord("REFERENCES") || isWord("FOREIGN")) {
                if (acceptWord("FOREIGN")) expectWord("KEY");
                TableConstraint c;
                c.kind = TableConstraint::ForeignKey;
                c.name = cname;
                c.columns.push_back(d.name);
                parseReferences(c);
                cons.push_back(c);
                continue;
            }
            if (acceptWord("CHECK")) {
                TableConstraint c;
                c.kind = TableConstraint::Check;
                c.name = cname;
                size_t a = cur().pos;
                expectOp("(");
                c.check = parseExpr();
                expectOp(")");
                c.checkText = textBetween(a, toks_[p_ - 1].endPos);
                cons.push_back(c);
                continue;
            }
            if (!cname.empty()) fail();
            break;
        }
        return d;
    }

    int64_t parseSignedInt() {
        bool neg = false;
        if (acceptOp("-")) neg = true;
        else acceptOp("+");
        if (cur().type != Tok::Number) fail();
        int64_t v = std::strtoll(toks_[p_++].text.c_str(), nullptr, 10);
        return neg ? -v : v;
    }

    ProcParam parseProcParam() {
        ProcParam pp;
        if (cur().type != Tok::Variable) fail();
        pp.name = toks_[p_++].text;
        acceptWord("AS");
        pp.type = parseType(1, &pp.isTableType);
        acceptWord("VARYING");
        if (acceptWord("NULL")) {}
        if (acceptOp("=")) {
            pp.hasDefault = true;
            pp.defaultExpr = parseExpr();
        }
        for (;;) {
            if (acceptWord("OUTPUT") || acceptWord("OUT")) { pp.output = true; continue; }
            if (acceptWord("READONLY")) { pp.readonly = true; continue; }
            break;
        }
        return pp;
    }

    StmtPtr parseDrop() {
        const Token& t = cur();
        ++p_;
        Stmt::Kind k;
        if (acceptWord("TABLE")) k = Stmt::DropTable;
        else if (acceptWord("PROC") || acceptWord("PROCEDURE")) k = Stmt::DropProc;
        else if (acceptWord("VIEW")) k = Stmt::DropView;
        else if (acceptWord("DATABASE")) k = Stmt::DropDatabase;
        else if (acceptWord("INDEX")) k = Stmt::DropIndex;
        else fail();
        auto s = make(k, t);
        if (isWord("IF") && isWordAt(1, "EXISTS")) { p_ += 2; s->ifExists = true; }
        do {
            if (k == Stmt::DropDatabase) {
                ObjectName n;
                n.name = anyIdentifier();
                s->names.push_back(n);
            } else if (k == Stmt::DropIndex) {
                ObjectName n = objectName();
                if (acceptWord("ON")) {
                    ObjectName table = objectName();
                    s->names.push_back(table);
                    s->dropNames.push_back(n.name);
                } else {
                    // table.index
                    ObjectName table;
                    table.name = n.schema;
                    table.db = n.db;
                    s->names.push_back(table);
                    s->dropNames.push_back(n.name);
                }
            } else {
                s->names.push_back(objectName());
            }
        } while (acceptOp(","));
        return s;
    }

    // ---- DECLARE / SET -------------------------------------------------
    StmtPtr parseDeclare() {
        const Token& t = cur();
        auto s = make(Stmt::Declare, t);
        ++p_;
        do {
            Stmt::VarDecl d;
            if (cur().type != Tok::Variable) {
                // DECLARE name CURSOR FOR ...: cursors are not supported
                fail();
            }
            d.name = toks_[p_++].text;
            acceptWord("AS");
            if (acceptWord("TABLE")) {
                d.isTable = true;
                expectOp("(");
                parseTableElements(d.tableColumns, d.tableConstraints);
                expectOp(")");
            } else if (isWord("CURSOR")) {
                fail();
            } else {
                d.type = parseType(1);
                if (acceptOp("=")) d.init = parseExpr();
            }
            s->decls.push_back(std::move(d));
        } while (acceptOp(","));
        return s;
    }

    StmtPtr parseSet() {
        const Token& t = cur();
        ++p_;
        if (cur().type == Tok::Variable) {
            auto s = make(Stmt::SetVar, t);
            s->varName = toks_[p_++].text;
            s->assignOp = assignOperator();
            s->expr = parseExpr();
            return s;
        }
        auto s = make(Stmt::SetOptions, t);
        if (isWord("TRANSACTION")) {
            ++p_;
            expectWord("ISOLATION");
            expectWord("LEVEL");
            SetOption o;
            o.names.push_back("TRANSACTION ISOLATION LEVEL");
            std::string v;
            while (isIdentToken() && !isStatementWord(cur().text)) {
                if (!v.empty()) v += " ";
                v += upper(toks_[p_++].text);
            }
            o.value = v;
            s->options.push_back(o);
            return s;
        }
        SetOption o;
        for (;;) {
            std::string name = upper(anyIdentifier());
            o.names.push_back(name);
            if (acceptOp(",")) continue;
            break;
        }
        // the value: ON/OFF, a number, a word, a variable or a table name (IDENTITY_INSERT t ON)
        if (o.names.size() == 1 && o.names[0] == "IDENTITY_INSERT") {
            ObjectName n = objectName();
            o.value = n.name;
            o.names.push_back(upper(anyIdentifier()));
            s->options.push_back(o);
            return s;
        }
        if (cur().type == Tok::Number || cur().type == Tok::Variable || cur().type == Tok::String ||
            isOp("-")) {
            o.valueExpr = parseExpr();
        } else {
            o.value = upper(anyIdentifier());
        }
        s->options.push_back(o);
        return s;
    }

    StmtPtr parseBegin() {
        const Token& t = cur();
        ++p_;
        if (isWord("TRAN") || isWord("TRANSACTION")) {
            ++p_;
            auto s = make(Stmt::BeginTran, t);
            if (isIdentToken() && !isStatementWord(cur().text) && !isReserved(cur().text)) s->name = identifier();
            else if (cur().type == Tok::Variable) ++p_;
            if (isWord("WITH") && isWordAt(1, "MARK")) { p_ += 2; if (cur().type == Tok::String) ++p_; }
            return s;
        }
        if (isWord("DISTRIBUTED")) {
            ++p_;
            if (!acceptWord("TRAN")) expectWord("TRANSACTION");
            auto s = make(Stmt::BeginTran, t);
            if (isIdentToken() && !isStatementWord(cur().text)) s->name = identifier();
            return s;
        }
        if (isWord("TRY")) {
            ++p_;
            auto s = make(Stmt::TryCatch, t);
            while (!(isWord("END") && isWordAt(1, "TRY"))) {
                if (atEnd()) fail();
                if (isOp(";")) { ++p_; continue; }
                auto b = parseStatement();
                if (b) s->tryBody.push_back(b);
            }
            p_ += 2;
            acceptOp(";");
            expectWord("BEGIN");
            expectWord("CATCH");
            while (!(isWord("END") && isWordAt(1, "CATCH"))) {
                if (atEnd()) fail();
                if (isOp(";")) { ++p_; continue; }
                auto b = parseStatement();
                if (b) s->catchBody.push_back(b);
            }
            p_ += 2;
            return s;
        }
        auto s = make(Stmt::Block, t);
        while (!isWord("END")) {
            if (atEnd()) fail();
            if (isOp(";")) { ++p_; continue; }
            auto b = parseStatement();
            if (b) s->body.push_back(b);
        }
        ++p_;
        return s;
    }

    StmtPtr parseExecBody(int line, size_t pos) {
        auto s = std::make_shared<Stmt>();
        s->kind = Stmt::Exec;
        s->line = line;
        s->startPos = pos;
        if (isOp("(")) {
            s->kind = Stmt::ExecDynamic;
            ++p_;
            s->expr = parseExpr();
            expectOp(")");
            if (acceptWord("AS")) { anyIdentifier(); expectOp("="); ++p_; }
            return s;
        }
        if (cur().type == Tok::Variable && isOpAt(1, "=")) {
            s->returnVar = toks_[p_].text;
            p_ += 2;
        }
        if (cur().type == Tok::Variable) {
            s->procVar = toks_[p_++].text;
        } else {
            s->proc = objectName();
        }
        if (acceptOp(";")) {  // numbered procedure group, e.g. proc;1
            if (cur().type == Tok::Number) ++p_;
            else --p_;
        }
        if (!atEnd() && !isOp(";") && !(cur().type == Tok::Ident && isStatementWord(cur().text) &&
                                         !isWord("DEFAULT"))) {
            if (!(isWord("WITH") && isWordAt(1, "RECOMPILE"))) {
                do {
                    ExecArg a;
                    if (cur().type == Tok::Variable && isOpAt(1, "=")) {
                        a.name = toks_[p_].text;
                        p_ += 2;
                    }
                    if (isWord("DEFAULT")) {
                        auto e = std::make_shared<Expr>();
                        e->kind = Expr::Default;
                        e->line = cur().line;
                        ++p_;
                        a.value = e;
                    } else if ((cur().type == Tok::Ident || cur().type == Tok::QuotedIdent) &&
                               !isWord("NULL") && !isOpAt(1, "(") && !isOpAt(1, ".")) {
                        // a bare word passed as an argument is a string
                        auto e = std::make_shared<Expr>();
                        e->kind = Expr::Literal;
                        e->line = cur().line;
                        e->value = Value::text(toks_[p_].text);
                        e->litType = SqlType{TypeId::NVarChar, static_cast<int>(toks_[p_].text.size()), 0, 0};
                        ++p_;
                        a.value = e;
                    } else {
                        a.value = parseExpr();
                    }
                    if (acceptWord("OUTPUT") || acceptWord("OUT")) a.output = true;
                    if (acceptWord("READONLY")) {}
                    s->execArgs.push_back(std::move(a));
                } while (acceptOp(","));
            }
        }
        if (isWord("WITH") && isWordAt(1, "RECOMPILE")) p_ += 2;
        s->endPos = toks_[p_ > 0 ? p_ - 1 : 0].endPos;
        acceptOp(";");
        return s;
    }

    // ---- SELECT --------------------------------------------------------
    SelectPtr parseSelect() {
        auto sel = std::make_shared<Select>();
        sel->line = cur().line;
        if (isWord("WITH")) {
            ++p_;
            sel->ctes = parseCteList();
        }
        sel->cores.push_back(parseSelectCoreOrParen(*sel));
        for (;;) {
            if (isWord("UNION")) {
                ++p_;
                sel->setOps.push_back(acceptWord("ALL") ? "UNION ALL" : "UNION");
            } else if (isWord("EXCEPT")) {
                ++p_;
                sel->setOps.push_back("EXCEPT");
            } else if (isWord("INTERSECT")) {
                ++p_;
                sel->setOps.push_back("INTERSECT");
            } else {
                break;
            }
            sel->cores.push_back(parseSelectCoreOrParen(*sel));
        }
        if (isWord("ORDER") && isWordAt(1, "BY")) {
            p_ += 2;
            sel->orderBy = parseOrderList();
            if (acceptWord("OFFSET")) {
                sel->offset = parseExpr();
                if (!acceptWord("ROWS")) expectWord("ROW");
                if (acceptWord("FETCH")) {
                    if (!acceptWord("NEXT")) expectWord("FIRST");
                    sel->fetch = parseExpr();
                    if (!acceptWord("ROWS")) expectWord("ROW");
                    expectWord("ONLY");
                }
            }
        }
        if (isWord("OPTION")) skipOption();
        if (isWord("FOR") && (isWordAt(1, "XML") || isWordAt(1, "JSON") || isWordAt(1, "BROWSE"))) fail();
        return sel;
    }

    SelectCore parseSelectCoreOrParen(Select& outer) {
        if (isOp("(")) {
            // (SELECT ...) inside a set operation: take its single core
            ++p_;
            auto inner = parseSelect();
            expectOp(")");
            if (inner->cores.size() != 1 || !inner->orderBy.empty()) fail();
            (void)outer;
            return inner->cores[0];
        }
        return parseSelectCore();
    }

    std::vector<OrderItem> parseOrderList() {
        std::vector<OrderItem> items;
        do {
            OrderItem o;
            o.expr = parseExpr();
            if (acceptWord("DESC")) o.desc = true;
            else acceptWord("ASC");
            items.push_back(o);
        } while (acceptOp(","));
        return items;
    }

    SelectCore parseSelectCore() {
        SelectCore c;
        expectWord("SELECT");
        if (acceptWord("DISTINCT")) c.distinct = true;
        else acceptWord("ALL");
        if (acceptWord("TOP")) {
            if (acceptOp("(")) {
                c.top = parseExpr();
                expectOp(")");
            } else {
                c.top = parsePrimary();
            }
            if (acceptWord("PERCENT")) c.topPercent = true;
            if (isWord("WITH") && isWordAt(1, "TIES")) { p_ += 2; c.withTies = true; }
        }
        do {
            c.items.push_back(parseSelectItem());
        } while (acceptOp(","));
        if (acceptWord("INTO")) c.into = objectName();
        if (acceptWord("FROM")) c.from = parseFromList();
        if (acceptWord("WHERE")) c.where = parseExpr();
        if (isWord("GROUP") && isWordAt(1, "BY")) {
            p_ += 2;
            do { c.groupBy.push_back(parseExpr()); } while (acceptOp(","));
        }
        if (acceptWord("HAVING")) c.having = parseExpr();
        return c;
    }

    SelectItem parseSelectItem() {
        SelectItem it;
        // @v = expr
        if (cur().type == Tok::Variable && peek().type == Tok::Op &&
            (peek().text == "=" || peek().text == "+=" || peek().text == "-=" || peek().text == "*=" ||
             peek().text == "/=" || peek().text == "%=" || peek().text == "&=" || peek().text == "|=" ||
             peek().text == "^=")) {
            it.assignVar = toks_[p_].text;
            it.assignOp = peek().text;
            p_ += 2;
            it.expr = parseExpr();
            return it;
        }
        // alias = expr
        if ((cur().type == Tok::QuotedIdent || cur().type == Tok::String ||
             (cur().type == Tok::Ident && !isReserved(cur().text))) &&
            isOpAt(1, "=")) {
            it.alias = toks_[p_].text;
            it.hasAlias = true;
            p_ += 2;
            it.expr = parseExpr();
            return it;
        }
        // * and t.*
        if (isOp("*")) {
            auto e = std::make_shared<Expr>();
            e->kind = Expr::Star;
            e->line = cur().line;
            ++p_;
            it.expr = e;
            return it;
        }
        {
            size_t save = p_;
            std::vector<std::string> parts;
            bool ok = false;
            while (cur().type == Tok::Ident || cur().type == Tok::QuotedIdent) {
                parts.push_back(toks_[p_++].text);
                if (!acceptOp(".")) break;
                if (isOp("*")) {
                    ++p_;
                    ok = true;
                    break;
                }
            }
            if (ok) {
                auto e = std::make_shared<Expr>();
                e->kind = Expr::Star;
                e->parts = parts;
                e->line = toks_[save].line;
                it.expr = e;
                return it;
            }
            p_ = save;
        }
        it.expr = parseExpr();
        if (acceptWord("AS")) {
            if (cur().type == Tok::String || cur().type == Tok::QuotedIdent || cur().type == Tok::Ident) {
                it.alias = toks_[p_++].text;
                it.hasAlias = true;
            } else {
                fail();
            }
        } else if (cur().type == Tok::QuotedIdent || cur().type == Tok::String ||
                   (cur().type == Tok::Ident && !isReserved(cur().text) && !isStatementWord(cur().text))) {
            it.alias = toks_[p_++].text;
            it.hasAlias = true;
        }
        return it;
    }

    std::vector<TableRefPtr> parseFromList() {
        std::vector<TableRefPtr> list;
        do {
            list.push_back(parseJoinedTable());
        } while (acceptOp(","));
        return list;
    }

    TableRefPtr parseJoinedTable() {
        TableRefPtr left = parseTablePrimary();
        for (;;) {
            std::string jt;
            if (isWord("JOIN")) { ++p_; jt = "INNER"; }
            else if (isWord("INNER") && isWordAt(1, "JOIN")) { p_ += 2; jt = "INNER"; }
            else if ((isWord("LEFT") || isWord("RIGHT") || isWord("FULL"))) {
                jt = upper(cur().text);
                ++p_;
                acceptWord("OUTER");
                if (isWord("LOOP") || isWord("HASH") || isWord("MERGE")) ++p_;
                expectWord("JOIN");
            } else if (isWord("CROSS") && isWordAt(1, "JOIN")) { p_ += 2; jt = "CROSS"; }
            else if (isWord("CROSS") && isWordAt(1, "APPLY")) fail();
            else if (isWord("OUTER") && isWordAt(1, "APPLY")) fail();
            else break;
            auto j = std::make_shared<TableRef>();
            j->kind = TableRef::Join;
            j->joinType = jt;
            j->left = left;
            j->line = cur().line;
            j->right = parseTablePrimary();
            if (jt != "CROSS") {
                expectWord("ON");
                j->on = parseExpr();
            }
            left = j;
        }
        return left;
    }

    void parseAlias(TableRef& r) {
        if (acceptWord("AS")) {
            r.alias = identifier();
        } else if (cur().type == Tok::QuotedIdent ||
                   (cur().type == Tok::Ident && !isReserved(cur().text) && !isStatementWord(cur().text) &&
                    !isWord("LEFT") && !isWord("RIGHT") && !isWord("INNER") && !isWord("FULL") &&
                    !isWord("CROSS") && !isWord("JOIN") && !isWord("OUTER"))) {
            r.alias = toks_[p_++].text;
        }
    }

    TableRefPtr parseTablePrimary() {
        auto r = std::make_shared<TableRef>();
        r->line = cur().line;
        if (isOp("(")) {
            if (isWordAt(1, "SELECT") || isWordAt(1, "WITH")) {
                ++p_;
                r->kind = TableRef::Derived;
                r->derived = parseSelect();
                expectOp(")");
                parseAlias(*r);
                if (r->alias.empty()) {
                    throw SqlError(102, "Incorrect syntax near ')'.", Abort::Batch, 15);
                }
                if (acceptOp("(")) {
                    do { r->columnAliases.push_back(identifier()); } while (acceptOp(","));
                    expectOp(")");
                }
                return r;
            }
            if (isWordAt(1, "VALUES")) {
                p_ += 2;
                r->kind = TableRef::Values;
                do {
                    expectOp("(");
                    std::vector<ExprPtr> row;
                    do { row.push_back(parseExpr()); } while (acceptOp(","));
                    expectOp(")");
                    r->values.push_back(std::move(row));
                } while (acceptOp(","));
                expectOp(")");
                parseAlias(*r);
                if (acceptOp("(")) {
                    do { r->columnAliases.push_back(identifier()); } while (acceptOp(","));
                    expectOp(")");
                }
                return r;
            }
            ++p_;
            auto inner = parseJoinedTable();
            expectOp(")");
            return inner;
        }
        r->kind = TableRef::Named;
        r->name = objectName();
        if (isOp("(") ) {
            // a table-valued function call is not supported
            fail();
        }
        parseAlias(*r);
        if (isWord("WITH") && isOpAt(1, "(")) skipHints();
        else if (isOp("(") && (isWordAt(1, "NOLOCK") || isWordAt(1, "READUNCOMMITTED") || isWordAt(1, "UPDLOCK") ||
                               isWordAt(1, "HOLDLOCK") || isWordAt(1, "ROWLOCK") || isWordAt(1, "TABLOCK"))) {
            skipParenthesised();
        }
        return r;
    }

    // ---- types ---------------------------------------------------------
    SqlType parseType(int defaultCharLength, bool* isTableType = nullptr) {
        std::vector<std::string> parts;
        parts.push_back(anyIdentifier());
        while (acceptOp(".")) parts.push_back(anyIdentifier());
        std::string name = upper(parts.back());
        if (name == "DOUBLE") { expectWord("PRECISION"); name = "FLOAT"; }
        if ((name == "CHAR" || name == "CHARACTER") && acceptWord("VARYING")) name = "VARCHAR";
        if (name == "NATIONAL") {
            std::string n2 = upper(anyIdentifier());
            name = (acceptWord("VARYING") || n2 == "VARCHAR") ? "NVARCHAR" : "NCHAR";
        }
        SqlType t;
        if (!typeFromName(name, t)) {
            if (isTableType) { *isTableType = true; return t; }
            throw SqlError(2715, "Column, parameter, or variable #1: Cannot find data type " + parts.back() + ".",
                           Abort::Batch, 16, 6);
        }
        bool isChar = t.id == TypeId::Char || t.id == TypeId::VarChar || t.id == TypeId::NChar ||
                      t.id == TypeId::NVarChar || t.id == TypeId::Binary || t.id == TypeId::VarBinary;
        if (isChar && t.length == 0) t.length = defaultCharLength;
        if (acceptOp("(")) {
            if (acceptWord("MAX")) {
                if (!(t.id == TypeId::VarChar || t.id == TypeId::NVarChar || t.id == TypeId::VarBinary)) fail();
                t.length = -1;
            } else {
                if (cur().type != Tok::Number) fail();
                int a = std::atoi(toks_[p_++].text.c_str());
                int b = 0;
                bool two = false;
                if (acceptOp(",")) {
                    if (cur().type != Tok::Number) fail();
                    b = std::atoi(toks_[p_++].text.c_str());
                    two = true;
                }
                if (isChar) {
                    t.length = a;
                    int max = (t.id == TypeId::NChar || t.id == TypeId::NVarChar) ? 4000 : 8000;
                    if (a < 1 || a > max)
                        throw SqlError(131, "The size (" + std::to_string(a) + ") given to the type '" +
                                                lower(name) + "' exceeds the maximum allowed for any data type (" +
                                                std::to_string(max) + ").",
                                       Abort::Batch, 15, 2);
                } else if (t.id == TypeId::Decimal) {
                    t.precision = a;
                    t.scale = two ? b : 0;
                    if (a < 1 || a > 38 || t.scale > a)
                        throw SqlError(2750, "Column or parameter #1: Specified column precision " +
                                                 std::to_string(a) + " is greater than the maximum precision of 38.",
                                       Abort::Batch, 16);
                } else if (t.id == TypeId::Float) {
                    if (a <= 24) t.id = TypeId::Real;
                } else if (t.id == TypeId::DateTime2 || t.id == TypeId::Time) {
                    t.scale = a;
                }
            }
            expectOp(")");
        }
        return t;
    }

    // ---- expressions ---------------------------------------------------
    ExprPtr mk(Expr::Kind k, int line) {
        auto e = std::make_shared<Expr>();
        e->kind = k;
        e->line = line;
        return e;
    }

public:
    ExprPtr parseExpr() { return parseOr(); }

private:
    ExprPtr parseOr() {
        auto l = parseAnd();
        while (isWord("OR")) {
            int line = cur().line;
            ++p_;
            auto e = mk(Expr::Or, line);
            e->args = {l, parseAnd()};
            l = e;
        }
        return l;
    }

    ExprPtr parseAnd() {
        auto l = parseNot();
        while (isWord("AND")) {
            int line = cur().line;
            ++p_;
            auto e = mk(Expr::And, line);
            e->args = {l, parseNot()};
            l = e;
        }
        return l;
    }

    ExprPtr parseNot() {
        if (isWord("NOT")) {
            int line = cur().line;
            ++p_;
            auto e = mk(Expr::Not, line);
            e->args = {parseNot()};
            return e;
        }
        return parsePredicate();
    }

    ExprPtr parsePredicate() {
        int line = cur().line;
        if (isWord("EXISTS")) {
            ++p_;
            expectOp("(");
            auto e = mk(Expr::Exists, line);
            e->subquery = parseSelect();
            expectOp(")");
            return e;
        }
        auto l = parseAdditive();
        for (;;) {
            line = cur().line;
            if (cur().type == Tok::Op) {
                std::string op = cur().text;
                if (op == "=" || op == "<>" || op == "!=" || op == "<" || op == ">" || op == "<=" ||
                    op == ">=" || op == "!<" || op == "!>") {
                    ++p_;
                    if (op == "!=") op = "<>";
                    if (op == "!<") op = ">=";
                    if (op == "!>") op = "<=";
                    auto e = mk(Expr::Compare, line);
                    e->op = op;
                    if (isWord("ALL") || isWord("ANY") || isWord("SOME")) fail();
                    e->args = {l, parseAdditive()};
                    l = e;
                    continue;
                }
                return l;
            }
            bool neg = false;
            if (isWord("NOT") && (isWordAt(1, "LIKE") || isWordAt(1, "IN") || isWordAt(1, "BETWEEN"))) {
                neg = true;
                ++p_;
            }
            if (acceptWord("IS")) {
                auto e = mk(Expr::IsNull, line);
                e->negated = acceptWord("NOT");
                expectWord("NULL");
                e->args = {l};
                l = e;
                continue;
            }
            if (acceptWord("LIKE")) {
                auto e = mk(Expr::Like, line);
                e->negated = neg;
                e->args = {l, parseAdditive()};
                if (acceptWord("ESCAPE")) e->args.push_back(parseAdditive());
                l = e;
                continue;
            }
            if (acceptWord("BETWEEN")) {
                auto e = mk(Expr::Between, line);
                e->negated = neg;
                auto lo = parseAdditive();
                expectWord("AND");
                auto hi = parseAdditive();
                e->args = {l, lo, hi};
                l = e;
                continue;
            }
            if (acceptWord("IN")) {
                expectOp("(");
                if (isWord("SELECT") || isWord("WITH")) {
                    auto e = mk(Expr::InSelect, line);
                    e->negated = neg;
                    e->args = {l};
                    e->subquery = parseSelect();
                    expectOp(")");
                    l = e;
                    continue;
                }
                auto e = mk(Expr::InList, line);
                e->negated = neg;
                e->args = {l};
                do { e->args.push_back(parseExpr()); } while (acceptOp(","));
                expectOp(")");
                l = e;
                continue;
            }
            if (neg) fail();
            return l;
        }
    }

    ExprPtr parseAdditive() {
        auto l = parseMultiplicative();
        for (;;) {
            if (cur().type == Tok::Op && (cur().text == "+" || cur().text == "-" || cur().text == "&" ||
                                          cur().text == "|" || cur().text == "^")) {
                auto e = mk(Expr::Binary, cur().line);
                e->op = cur().text;
                ++p_;
                e->args = {l, parseMultiplicative()};
                l = e;
                continue;
            }
            return l;
        }
    }

    ExprPtr parseMultiplicative() {
        auto l = parseUnary();
        for (;;) {
            if (cur().type == Tok::Op && (cur().text == "*" || cur().text == "/" || cur().text == "%")) {
                auto e = mk(Expr::Binary, cur().line);
                e->op = cur().text;
                ++p_;
                e->args = {l, parseUnary()};
                l = e;
                continue;
            }
            return l;
        }
    }

    ExprPtr parseUnary() {
        if (cur().type == Tok::Op && (cur().text == "-" || cur().text == "+" || cur().text == "~")) {
            int line = cur().line;
            std::string op = cur().text;
            ++p_;
            auto operand = parseUnary();
            // fold a sign into a numeric literal so that -2147483648 stays an int
            if (op == "-" && operand->kind == Expr::Literal && !operand->value.isNull()) {
                if (operand->value.kind == Value::Kind::Int) {
                    operand->value.i = -operand->value.i;
                    if (operand->litType.id == TypeId::Decimal && operand->value.i >= INT32_MIN &&
                        operand->value.i <= INT32_MAX && operand->litType.precision == 10)
                        operand->litType = SqlType{TypeId::Int, 0, 0, 0};
                    return operand;
                }
                if (operand->value.kind == Value::Kind::Real) {
                    operand->value.r = -operand->value.r;
                    return operand;
                }
            }
            if (op == "+") return operand;
            auto e = mk(Expr::Unary, line);
            e->op = op;
            e->args = {operand};
            return e;
        }
        return parsePrimary();
    }

    ExprPtr numberLiteral(const Token& t) {
        auto e = mk(Expr::Literal, t.line);
        const std::string& s = t.text;
        bool hasExp = s.find_first_of("eE") != std::string::npos;
        size_t dot = s.find('.');
        if (hasExp) {
            e->value = Value::real(std::strtod(s.c_str(), nullptr));
            e->litType = SqlType{TypeId::Float, 0, 53, 0};
        } else if (dot != std::string::npos) {
            e->value = Value::real(std::strtod(s.c_str(), nullptr));
            int scale = static_cast<int>(s.size() - dot - 1);
            int intDigits = 0;
            for (size_t k = 0; k < dot; ++k)
                if (s[k] != '0' || intDigits > 0) ++intDigits;
            e->litType = SqlType{TypeId::Decimal, 0, std::max(1, intDigits + scale), scale};
        } else {
            // beyond int a literal is numeric
            std::string digits = s;
            while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
            if (digits.size() <= 10) {
                long long v = std::strtoll(digits.c_str(), nullptr, 10);
                e->value = Value::integer(v);
                if (v <= 2147483648LL)
                    e->litType = v == 2147483648LL ? SqlType{TypeId::Decimal, 0, 10, 0} : SqlType{TypeId::Int, 0, 0, 0};
                else
                    e->litType = SqlType{TypeId::Decimal, 0, static_cast<int>(digits.size()), 0};
            } else if (digits.size() < 19 || (digits.size() == 19 && digits <= "9223372036854775807")) {
                e->value = Value::integer(std::strtoll(digits.c_str(), nullptr, 10));
                e->litType = SqlType{TypeId::Decimal, 0, static_cast<int>(digits.size()), 0};
            } else {
                e->value = Value::real(std::strtod(digits.c_str(), nullptr));
                e->litType = SqlType{TypeId::Decimal, 0, std::min(38, static_cast<int>(digits.size())), 0};
            }
        }
        return e;
    }

    ExprPtr parsePrimary() {
        const Token& t = cur();
        int line = t.line;
        switch (t.type) {
        case Tok::Number:
            ++p_;
            return numberLiteral(t);
        case Tok::String: {
            ++p_;
            auto e = mk(Expr::Literal, line);
            e->value = Value::text(t.national ? t.text : toCodePage(t.text));
            int len = static_cast<int>(utf8Length(t.text));
            if (t.national) e->litType = SqlType{TypeId::NVarChar, std::max(1, len), 0, 0};
            else e->litType = SqlType{TypeId::VarChar, std::max(1, len), 0, 0};
            return e;
        }
        case Tok::Binary: {
            ++p_;
            auto e = mk(Expr::Literal, line);
            std::string bytes;
            std::string hex = t.text;
            if (hex.size() % 2) hex = "0" + hex;
            for (size_t k = 0; k + 1 < hex.size(); k += 2)
                bytes += static_cast<char>(std::strtol(hex.substr(k, 2).c_str(), nullptr, 16));
            e->value = Value::blob(bytes);
            e->litType = SqlType{TypeId::VarBinary, std::max(1, static_cast<int>(bytes.size())), 0, 0};
            return e;
        }
        case Tok::Variable: {
            ++p_;
            auto e = mk(Expr::Variable, line);
            e->op = t.text;
            return e;
        }
        case Tok::SysVar: {
            ++p_;
            auto e = mk(Expr::SysVar, line);
            e->op = upper(t.text);
            return e;
        }
        case Tok::Op:
            if (t.text == "(") {
                ++p_;
                if (isWord("SELECT") || isWord("WITH")) {
                    auto e = mk(Expr::Subquery, line);
                    e->subquery = parseSelect();
                    expectOp(")");
                    return e;
                }
                auto e = parseExpr();
                expectOp(")");
                return e;
            }
            if (t.text == "*") {
                ++p_;
                return mk(Expr::Star, line);
            }
            fail();
        case Tok::QuotedIdent:
        case Tok::Ident:
            break;
        case Tok::End:
            fail();
        }
        std::string w = upper(t.text);
        if (t.type == Tok::Ident) {
            if (w == "NULL") {
                ++p_;
                auto e = mk(Expr::Literal, line);
                e->litType = SqlType{TypeId::Int, 0, 0, 0};
                return e;
            }
            if (w == "CASE") return parseCase();
            if (w == "DEFAULT") {
                ++p_;
                return mk(Expr::Default, line);
            }
            if ((w == "CAST" || w == "TRY_CAST") && isOpAt(1, "(")) {
                p_ += 2;
                auto e = mk(Expr::Cast, line);
                e->op = w;
                e->args.push_back(parseExpr());
                expectWord("AS");
                e->castType = parseType(30);
                expectOp(")");
                return e;
            }
            if ((w == "CONVERT" || w == "TRY_CONVERT") && isOpAt(1, "(")) {
                p_ += 2;
                auto e = mk(Expr::Cast, line);
                e->op = w;
                e->castType = parseType(30);
                expectOp(",");
                e->args.push_back(parseExpr());
                if (acceptOp(",")) e->args.push_back(parseExpr());
                expectOp(")");
                return e;
            }
            if (w == "CURRENT_TIMESTAMP" || w == "CURRENT_USER" || w == "SESSION_USER" ||
                w == "SYSTEM_USER" || (w == "USER" && !isOpAt(1, "("))) {
                ++p_;
                auto e = mk(Expr::Func, line);
                e->op = w == "CURRENT_TIMESTAMP" ? "GETDATE" : "USER_NAME";
                return e;
            }
            if (isReserved(w) && !isOpAt(1, "(") && w != "LEFT" && w != "RIGHT") fail();
        }
        // name chain: column, or function call
        std::vector<std::string> parts;
        parts.push_back(toks_[p_++].text);
        while (isOp(".")) {
            ++p_;
            if (isOp(".")) { parts.push_back(""); continue; }
            if (isOp("*")) {
                ++p_;
                auto e = mk(Expr::Star, line);
                e->parts = parts;
                return e;
            }
            parts.push_back(anyIdentifier());
        }
        if (isOp("(")) {
            ++p_;
            auto e = mk(Expr::Func, line);
            e->op = upper(parts.back());
            if (parts.size() > 1) e->parts = parts;
            if (!isOp(")")) {
                if (acceptWord("DISTINCT")) e->distinct = true;
                else acceptWord("ALL");
                if (isOp("*")) {
                    ++p_;
                    e->args.push_back(mk(Expr::Star, line));
                } else if (isDatePartFunction(e->op) && (cur().type == Tok::Ident)) {
                    // DATEADD(day, ...): the date part is a bare word
                    auto part = mk(Expr::Literal, line);
                    part->value = Value::text(lower(toks_[p_++].text));
                    part->litType = SqlType{TypeId::VarChar, 20, 0, 0};
                    e->args.push_back(part);
                    while (acceptOp(",")) e->args.push_back(parseExpr());
                } else {
                    do { e->args.push_back(parseExpr()); } while (acceptOp(","));
                }
            }
            expectOp(")");
            if (isWord("WITHIN")) fail();
            if (acceptWord("OVER")) {
                e->isWindow = true;
                expectOp("(");
                if (isWord("PARTITION")) {
                    ++p_;
                    expectWord("BY");
                    do { e->partitionBy.push_back(parseExpr()); } while (acceptOp(","));
                }
                if (isWord("ORDER")) {
                    ++p_;
                    expectWord("BY");
                    e->windowOrder = parseOrderList();
                }
                if (isWord("ROWS") || isWord("RANGE")) fail();
                expectOp(")");
            }
            return e;
        }
        auto e = mk(Expr::Column, line);
        e->parts = parts;
        return e;
    }

    static bool isDatePartFunction(const std::string& f) {
        return f == "DATEADD" || f == "DATEDIFF" || f == "DATEPART" || f == "DATENAME" || f == "DATEDIFF_BIG" ||
               f == "DATETRUNC";
    }

    ExprPtr parseCase() {
        int line = cur().line;
        expectWord("CASE");
        auto e = mk(Expr::Case, line);
        if (!isWord("WHEN")) {
            e->hasOperand = true;
            e->args.push_back(parseExpr());
        }
        if (!isWord("WHEN")) fail();
        while (acceptWord("WHEN")) {
            e->args.push_back(parseExpr());
            expectWord("THEN");
            e->args.push_back(parseExpr());
        }
        if (acceptWord("ELSE")) {
            e->hasElse = true;
            e->args.push_back(parseExpr());
        }
        expectWord("END");
        return e;
    }
};

}  // namespace

std::vector<StmtPtr> parseBatch(const std::string& sql, bool quotedIdentifier) {
    Parser p(sql, quotedIdentifier);
    return p.parseBatch();
}

SqlType parseTypeName(const std::string& text) {
    Parser p(text);
    return p.parseTypeOnly();
}

std::vector<ProcParam> parseParamList(const std::string& text) {
    Parser p(text);
    return p.parseParamListOnly();
}

}  // namespace tsrv
