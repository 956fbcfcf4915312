// sp_describe_first_result_set: the columns of the first result set a batch
// (typically "EXEC proc ...") would return, found by reading the statements,
// never by running them. Where SQL Server cannot tell without running (a
// result read from a temporary table inside a procedure, dynamic SQL), it
// refuses with SQL Server's errors 11509 to 11528.
#include "Internal.h"
#include "Lexer.h"
#include "Translator.h"

namespace tsrv {

namespace {

// Reported as collation_name for every string-typed column and left null for other types.
const char* const Collation = "SQL_Latin1_General_CP1_CI_AS";

// A statement that could send the first result set, and where it stands.
struct Candidate {
    // The output columns as the translator types them. text quotes the statement in error
    // messages, and an empty procName selects the main-batch error numbers.
    std::vector<ColumnMeta> columns;
    std::string text;      // the statement as written
    std::string procName;  // empty in the batch itself
};

// What the statements of one path can do: the result sets they may send first,
// whether control can go on after them, and whether a RETURN ends the path.
struct Paths {
    std::vector<Candidate> candidates;
    // True when some path can run past these statements, so that later statements may still send
    // the first result.
    bool continues = true;
    // Set when a RETURN was met. call() turns it into continuing in the caller, because RETURN
    // leaves only the procedure.
    bool returns = false;
};

// Declared ahead because the three checks recurse into one another through subqueries, derived
// tables and CTEs.
bool usesTempTable(const Select& sel);

// Searches an expression's subquery and, recursively, its arguments.
bool exprUsesTempTable(const ExprPtr& e) {
    if (!e) return false;
    if (e->subquery && usesTempTable(*e->subquery)) return true;
    for (const auto& a : e->args)
        if (exprUsesTempTable(a)) return true;
    return false;
}

// A named reference tests the name itself. A join tests both sides and its ON expression. VALUES
// never reads a table.
bool refUsesTempTable(const TableRefPtr& r) {
    if (!r) return false;
    switch (r->kind) {
    case TableRef::Named: return r->name.isTemp();
    case TableRef::Derived: return r->derived && usesTempTable(*r->derived);
    case TableRef::Join: return refUsesTempTable(r->left) || refUsesTempTable(r->right) || exprUsesTempTable(r->on);
    case TableRef::Values: return false;
    }
    return false;
}

// Checks the CTEs, then, for every core of the SELECT, its FROM, select items, WHERE and HAVING.
bool usesTempTable(const Select& sel) {
    for (const auto& c : sel.ctes)
        if (c.query && usesTempTable(*c.query)) return true;
    for (const auto& core : sel.cores) {
        for (const auto& r : core.from)
            if (refUsesTempTable(r)) return true;
        for (const auto& it : core.items)
            if (exprUsesTempTable(it.expr)) return true;
        if (exprUsesTempTable(core.where) || exprUsesTempTable(core.having)) return true;
    }
    return false;
}

// A SELECT that sends rows to the client (not INTO a table, not into variables).
bool sendsRows(const Stmt& s) {
    // Only the first core is checked for INTO and for assignment to variables. A SELECT with no
    // cores sends nothing.
    if (s.kind != Stmt::SelectStmt || !s.select || s.select->cores.empty()) return false;
    const SelectCore& first = s.select->cores[0];
    if (!first.into.empty()) return false;
    for (const auto& it : first.items)
        if (!it.assignVar.empty()) return false;
    return true;
}

// The system_type_id reported for each described column; a TypeId that no case lists gives 0.
int systemTypeId(TypeId id) {
    switch (id) {
    case TypeId::Bit: return 104;
    case TypeId::TinyInt: return 48;
    case TypeId::SmallInt: return 52;
    case TypeId::Int: return 56;
    case TypeId::BigInt: return 127;
    case TypeId::Decimal: return 106;
    case TypeId::Money: return 60;
    case TypeId::SmallMoney: return 122;
    case TypeId::Float: return 62;
    case TypeId::Real: return 59;
    case TypeId::Char: return 175;
    case TypeId::VarChar: return 167;
    case TypeId::Text: return 35;
    case TypeId::NChar: return 239;
    case TypeId::NVarChar: return 231;
    case TypeId::NText: return 99;
    case TypeId::Date: return 40;
    case TypeId::DateTime: return 61;
    case TypeId::SmallDateTime: return 58;
    case TypeId::DateTime2: return 42;
    case TypeId::Time: return 41;
    case TypeId::Binary: return 173;
    case TypeId::VarBinary: return 165;
    case TypeId::UniqueIdentifier: return 36;
    }
    return 0;
}

// max_length, precision and scale as sys.columns gives them.
void typeSizes(const SqlType& t, int& maxLength, int& precision, int& scale) {
    // Precision and scale start at 0 for the types that set neither. For a TypeId that no case
    // lists, maxLength keeps the caller's value.
    precision = 0;
    scale = 0;
    switch (t.id) {
    case TypeId::Bit: maxLength = 1; precision = 1; break;
    case TypeId::TinyInt: maxLength = 1; precision = 3; break;
    case TypeId::SmallInt: maxLength = 2; precision = 5; break;
    case TypeId::Int: maxLength = 4; precision = 10; break;
    case TypeId::BigInt: maxLength = 8; precision = 19; break;
    case TypeId::Decimal:
        precision = t.precision;
        scale = t.scale;
        // Storage bytes grow with precision: 1–9 gives 5, 10–19 gives 9, 20–28 gives 13, and above
        // that 17. Example: decimal(18,2) reports 9.
        maxLength = t.precision <= 9 ? 5 : t.precision <= 19 ? 9 : t.precision <= 28 ? 13 : 17;
        break;
    case TypeId::Money: maxLength = 8; precision = 19; scale = 4; break;
    case TypeId::SmallMoney: maxLength = 4; precision = 10; scale = 4; break;
    case TypeId::Float: maxLength = 8; precision = 53; break;
    case TypeId::Real: maxLength = 4; precision = 24; break;
    case TypeId::Char: case TypeId::VarChar: case TypeId::Binary: case TypeId::VarBinary:
        // A negative length means max and is reported as -1.
        maxLength = t.length < 0 ? -1 : t.length;
        break;
    case TypeId::NChar: case TypeId::NVarChar:
        // Counts two bytes per character, so nvarchar(50) reports 100, and max stays -1.
        maxLength = t.length < 0 ? -1 : 2 * t.length;
        break;
    case TypeId::Text: case TypeId::NText: case TypeId::UniqueIdentifier: maxLength = 16; break;
    case TypeId::Date: maxLength = 3; precision = 10; break;
    case TypeId::DateTime: maxLength = 8; precision = 23; scale = 3; break;
    case TypeId::SmallDateTime: maxLength = 4; precision = 16; break;
    // Example: datetime2(3) gives precision 23, and a scale of 0 gives 19. time(7) by the next
    // line gives 16.
    case TypeId::DateTime2: maxLength = 8; scale = t.scale; precision = t.scale > 0 ? 20 + t.scale : 19; break;
    case TypeId::Time: maxLength = 5; scale = t.scale; precision = t.scale > 0 ? 9 + t.scale : 8; break;
    }
}

// datetime2 and time always show their scale, as in "time(7)". Other types use typeName.
std::string systemTypeName(const SqlType& t) {
    if (t.id == TypeId::DateTime2 || t.id == TypeId::Time)
        return baseTypeName(t.id) + "(" + std::to_string(t.scale) + ")";
    return typeName(t);
}

}  // namespace

// Walks the statements along every path to the first one that sends rows.
class FirstResultSetDescriber {
public:
    // The session parses procedures and holds the scopes of variables that the translator sees
    // while types are worked out.
    explicit FirstResultSetDescriber(SessionImpl& s) : s_(s) {}

    // Parses the batch, seeds a frame with the variables declared by @params (typed, no value),
    // walks every path and merges the candidates. A batch in which no statement sends rows gives
    // an empty list.
    std::vector<ColumnMeta> describe(const std::string& tsql, const std::string& paramDecl) {
        std::vector<StmtPtr> stmts = parseBatch(tsql, s_.quotedIdentifier_);
        Frame f;
        if (!paramDecl.empty())
            for (const ProcParam& p : parseParamList(paramDecl)) {
                Variable v;
                v.name = p.name;
                v.type = p.type;
                // Keyed by the lowercased name.
                f.vars[lower(p.name)] = v;
            }
        // Kept for result(), which lets a temporary table be read only in a batch of exactly one
        // statement.
        batchStatements_ = stmts.size();
        // The batch text goes into the Source so that refusals can quote its statements, and an
        // empty procName marks them as main-batch statements.
        Paths found = inScope(std::move(f), stmts, [&] { return list(stmts, Source{&tsql, std::string()}); });
        if (found.candidates.empty()) return {};
        return merge(found.candidates);
    }

private:
    struct Source {
        const std::string* text;
        std::string procName;
    };

    // Runs AWalk with AFrame as the current scope of variables: the procedure's
    // parameters and the variables its body declares, all null.
    template <typename F>
    Paths inScope(Frame frame, const std::vector<StmtPtr>& body, F walk) {
        // The body is prescanned before the frame is pushed, so its declared variables are in
        // scope for the walk. The catch pops the scope again before rethrowing, so the session's
        // scope stack stays balanced on errors too.
        s_.prescan(body, frame);
        s_.pushScope(std::move(frame));
        try {
            Paths p = walk();
            s_.popScope();
            return p;
        } catch (...) {
            s_.popScope();
            throw;
        }
    }

    std::string textOf(const Stmt& s, const Source& src) const {
        const std::string& t = *src.text;
        // Returns an empty quote when the statement's positions are empty or lie outside the
        // source text.
        if (s.endPos <= s.startPos || s.endPos > t.size()) return std::string();
        return t.substr(s.startPos, s.endPos - s.startPos);
    }

    // SQL Server's pair of errors: one for a statement of the batch, one for a
    // statement inside a procedure.
    [[noreturn]] void refuse(int inBatch, int inProc, const char* what, const Stmt& s, const Source& src) const {
        const std::string head = "The metadata could not be determined because statement '" + textOf(s, src) + "'";
        // The main-batch number and message apply when the statement is not inside a procedure.
        if (src.procName.empty()) throw SqlError(inBatch, head + " " + what, Abort::Statement);
        throw SqlError(inProc, head + " in procedure '" + src.procName + "' " + what, Abort::Statement);
    }

    [[noreturn]] void dynamicSql(const Stmt& s, const Source& src) const {
        refuse(11513, 11514,
               "contains dynamic SQL. Consider using the WITH RESULT SETS clause to explicitly describe the result set.",
               s, src);
    }

    // Concatenates the candidates of each statement until one cannot continue, because nothing
    // after it on that path can send the first result. Example: "IF @x = 1 SELECT 1; SELECT 2"
    // yields both SELECTs, since the IF can fall through, while "SELECT 1; SELECT 2" yields only
    // the first.
    Paths list(const std::vector<StmtPtr>& stmts, const Source& src) {
        Paths all;
        for (const auto& st : stmts) {
            if (!st) continue;
            Paths p = stmt(*st, src);
            for (auto& c : p.candidates) all.candidates.push_back(std::move(c));
            all.returns = all.returns || p.returns;
            if (!p.continues) {
                all.continues = false;
                return all;
            }
        }
        return all;
    }

    // Either branch may run, so their candidates are joined, and each flag is true if it holds on
    // either side.
    static Paths either(Paths a, const Paths& b) {
        for (const auto& c : b.candidates) a.candidates.push_back(c);
        a.continues = a.continues || b.continues;
        a.returns = a.returns || b.returns;
        return a;
    }

    Paths stmt(const Stmt& s, const Source& src) {
        Paths p;
        switch (s.kind) {
        case Stmt::SelectStmt:
            // A SELECT that sends no rows neither adds a candidate nor ends the path.
            if (!sendsRows(s)) return p;
            p.candidates.push_back(result(s, src));
            // A row-sending SELECT ends the path, because anything after it can no longer be
            // first.
            p.continues = false;
            return p;
        case Stmt::Exec:
            return call(s, src);
        case Stmt::ExecDynamic:
            // dynamicSql always throws, so control never falls into the If case.
            dynamicSql(s, src);
        // With no ELSE the empty Paths continues, so the statements after the IF stay reachable.
        case Stmt::If: {
            Paths t = s.thenStmt ? stmt(*s.thenStmt, src) : Paths();
            Paths e = s.elseStmt ? stmt(*s.elseStmt, src) : Paths();
            return either(std::move(t), e);
        }
        case Stmt::While: {
            // The body may run no time at all.
            p = s.thenStmt ? stmt(*s.thenStmt, src) : Paths();
            // Whatever the body does, control can still pass the loop.
            p.continues = true;
            return p;
        }
        case Stmt::Block:
            return list(s.body, src);
        case Stmt::TryCatch:
            // Treats the CATCH body as an alternative to the TRY body, so a first result from
            // either one counts.
            return either(list(s.tryBody, src), list(s.catchBody, src));
        case Stmt::Return:
            p.continues = false;
            p.returns = true;
            return p;
        case Stmt::Throw:
            // THROW ends the path without setting returns, so the caller's path does not go on
            // after it either.
            p.continues = false;
            return p;
        // Any other kind of statement adds no candidate and leaves the path open.
        default:
            return p;
        }
    }

    Candidate result(const Stmt& s, const Source& src) {
        // A temporary table does not exist before the batch runs; only a batch
        // of this one statement may read one the session already holds.
        if (usesTempTable(*s.select) && !(src.procName.empty() && batchStatements_ == 1))
            refuse(11525, 11526,
                   src.procName.empty() ? "uses a temp table. Metadata discovery only supports temp tables when "
                                          "analyzing a single-statement batch."
                                        : "uses a temp table.",
                   s, src);
        // The translator's output columns give each candidate column its name, type and
        // nullability.
        Translator tr(s_);
        SelectOut out = tr.select(*s.select, nullptr);
        Candidate c;
        for (const SrcCol& col : out.cols) {
            ColumnMeta m;
            m.name = col.name;
            m.type = col.type;
            m.nullable = col.nullable;
            c.columns.push_back(m);
        }
        c.text = textOf(s, src);
        c.procName = src.procName;
        return c;
    }

    Paths call(const Stmt& s, const Source& src) {
        // EXEC through a variable and EXEC of sp_executesql both count as dynamic SQL.
        if (!s.procVar.empty() || iequals(s.proc.name, "sp_executesql")) dynamicSql(s, src);
        ProcPtr proc = s_.loadProc(s.proc);
        if (!proc) {
            // An unknown procedure whose name starts with sp_ gets the pair of errors for
            // unsupported metadata discovery; any other unknown name gets error 2812.
            if (lower(s.proc.name).rfind("sp_", 0) == 0)
                refuse(11527, 11528, "does not support metadata discovery.", s, src);
            throw SqlError(2812, "Could not find stored procedure '" +
                                     (s.proc.schema.empty() ? s.proc.name : s.proc.display()) + "'.",
                           Abort::Statement, 16, 62);
        }
        // Keyed by lowercased database and procedure name. If the key is already on stack_, the
        // procedure has reached itself again through some chain of calls, and it is refused
        // instead of recursing without end.
        const std::string key = lower(proc->dbName + "." + proc->name);
        for (const auto& open : stack_)
            if (open == key) refuse(11523, 11524, "causes indirect recursion.", s, src);
        // The frame holds the procedure's parameters, typed and without values; inScope's prescan
        // adds the variables the body declares.
        Frame f;
        f.isProc = true;
        f.procName = proc->name;
        for (const ProcParam& pp : proc->params) {
            Variable v;
            v.name = pp.name;
            v.type = pp.type;
            f.vars[lower(pp.name)] = v;
        }
        // Pushed before the walk and popped on both normal exit and error, so stack_ always lists
        // only the procedures still being walked.
        stack_.push_back(key);
        Paths inside;
        try {
            inside = inScope(std::move(f), proc->body,
                             [&] { return list(proc->body, Source{&proc->definition, proc->name}); });
        } catch (...) {
            stack_.pop_back();
            throw;
        }
        stack_.pop_back();
        // A RETURN ends the procedure, not the caller's path.
        inside.continues = inside.continues || inside.returns;
        // Cleared so that the RETURN does not mark the caller's path.
        inside.returns = false;
        return inside;
    }

    // The error number depends on where each statement lies: 11509 when both are in the batch,
    // 11510 when a is in the batch and b in a procedure, 11511 the other way round, and 11512 when
    // both are in procedures.
    [[noreturn]] void incompatible(const Candidate& a, const Candidate& b) const {
        const std::string head = "The metadata could not be determined because the statement '" + a.text + "'";
        const std::string tail = " is not compatible with the statement '" + b.text + "'";
        if (a.procName.empty() && b.procName.empty()) throw SqlError(11509, head + tail + ".", Abort::Statement);
        if (a.procName.empty())
            throw SqlError(11510, head + " in the main batch" + tail + " in procedure '" + b.procName + "'.",
                           Abort::Statement);
        if (b.procName.empty())
            throw SqlError(11511, head + " in procedure '" + a.procName + "'" + tail + " in the main batch.",
                           Abort::Statement);
        throw SqlError(11512, head + " in procedure '" + a.procName + "'" + tail + " in procedure '" + b.procName + "'.",
                       Abort::Statement);
    }

    // The first result sets of all paths as one: a name that differs between
    // them is none, a column nullable on one path is nullable; a different
    // number of columns or another type cannot be described.
    std::vector<ColumnMeta> merge(const std::vector<Candidate>& cands) const {
        // Starts from the first candidate, and every conflict is reported against it; cands must
        // not be empty, which describe checks. Only the type id has to agree, so precision and
        // scale stay as the first candidate has them.
        std::vector<ColumnMeta> cols = cands[0].columns;
        for (size_t k = 1; k < cands.size(); ++k) {
            const auto& other = cands[k].columns;
            if (other.size() != cols.size()) incompatible(cands[0], cands[k]);
            for (size_t i = 0; i < cols.size(); ++i) {
                if (other[i].type.id != cols[i].type.id) incompatible(cands[0], cands[k]);
                if (!iequals(other[i].name, cols[i].name)) cols[i].name.clear();
                cols[i].nullable = cols[i].nullable || other[i].nullable;
                // Takes the larger length, and -1 (max) absorbs any other. Example: varchar(10) on
                // one path and varchar(20) on another give 20; max on either path gives -1.
                if (cols[i].type.length >= 0 && (other[i].type.length < 0 || other[i].type.length > cols[i].type.length))
                    cols[i].type.length = other[i].type.length;
            }
        }
        return cols;
    }

    SessionImpl& s_;
    std::vector<std::string> stack_;  // procedures being described
    // The number of statements at the top level of the batch, used by the temporary-table rule in
    // result().
    size_t batchStatements_ = 0;
};

// Binds the arguments to the three parameters, checks @tsql, @params and @browse_information_mode,
// describes the batch, and then sends or captures one row per column found.
void SessionImpl::describeFirstResultSet(std::vector<Arg>& args) {
    const char* const names[] = {"@tsql", "@params", "@browse_information_mode"};
    const Arg* given[3] = {nullptr, nullptr, nullptr};
    size_t pos = 0;
    for (const Arg& a : args) {
        size_t idx = 3;
        // A positional argument takes the next free position, and a named one is matched without
        // regard to case. Anything left at index 3 raises 8144 for too many positional arguments
        // or 8145 for an unknown name. A later argument for the same slot replaces an earlier one.
        if (a.name.empty()) idx = pos++;
        else
            for (size_t k = 0; k < 3; ++k)
                if (iequals(a.name, names[k])) idx = k;
        if (idx >= 3)
            throw SqlError(a.name.empty() ? 8144 : 8145,
                           a.name.empty() ? "Procedure or function sp_describe_first_result_set has too many arguments specified."
                                          : a.name + " is not a parameter for procedure sp_describe_first_result_set.",
                           Abort::Statement, 16, 2);
        given[idx] = &a;
    }
    // A missing @tsql and one passed as DEFAULT both raise error 201. A non-null @tsql that is not
    // of a national string type raises 214.
    if (!given[0] || given[0]->value.isDefault)
        throw SqlError(201, "Procedure or function 'sp_describe_first_result_set' expects parameter '@tsql', which was not supplied.",
                       Abort::Statement, 16, 4);
    const TypedValue& tsql = given[0]->value;
    if (!tsql.value.isNull() && !isNationalType(tsql.type.id))
        throw SqlError(214, "Procedure expects parameter '@tsql' of type 'nvarchar(max)'.", Abort::Statement, 16, 3);
    std::string paramDecl;
    // An absent or null @params means that the batch declares no parameters.
    if (given[1] && !given[1]->value.value.isNull()) {
        if (!isNationalType(given[1]->value.type.id))
            throw SqlError(214, "Procedure expects parameter '@params' of type 'nvarchar(max)'.", Abort::Statement, 16, 3);
        paramDecl = valueToText(given[1]->value.value, given[1]->value.type);
    }
    if (given[2] && !given[2]->value.value.isNull()) {
        // The mode is converted to bigint only to check that it lies in 0–2.
        const int64_t mode = convertValue(given[2]->value.value, given[2]->value.type, makeType(TypeId::BigInt),
                                          ConvMode::Implicit).i;
        if (mode < 0 || mode > 2)
            throw SqlError(11552, "The @browse_information_mode parameter expects a tinyint with values 0, 1 or 2.",
                           Abort::Statement);
    }

    std::vector<ColumnMeta> found;
    // A null @tsql describes nothing, but the column metadata is still sent with no rows.
    if (!tsql.value.isNull())
        found = FirstResultSetDescriber(*this).describe(valueToText(tsql.value, tsql.type), paramDecl);

    auto col = [](const char* name, SqlType t, bool nullable) {
        ColumnMeta m;
        m.name = name;
        m.type = t;
        m.nullable = nullable;
        return m;
    };
    // The leading columns of SQL Server's description, in its order.
    const std::vector<ColumnMeta> cols = {
        col("is_hidden", makeType(TypeId::Bit), false),
        col("column_ordinal", makeType(TypeId::Int), false),
        col("name", makeType(TypeId::NVarChar, 128), true),
        col("is_nullable", makeType(TypeId::Bit), false),
        col("system_type_id", makeType(TypeId::Int), false),
        col("system_type_name", makeType(TypeId::NVarChar, 256), true),
        col("max_length", makeType(TypeId::SmallInt), false),
        col("precision", makeType(TypeId::TinyInt), false),
        col("scale", makeType(TypeId::TinyInt), false),
        col("collation_name", makeType(TypeId::NVarChar, 128), true),
    };
    // One row per described column, with a 1-based column_ordinal. The name is null where merge
    // cleared it, and the collation is null for types that are not strings.
    std::vector<std::vector<Value>> rows;
    for (size_t i = 0; i < found.size(); ++i) {
        const ColumnMeta& c = found[i];
        int maxLength = 0, precision = 0, scale = 0;
        typeSizes(c.type, maxLength, precision, scale);
        rows.push_back({Value::integer(0), Value::integer(static_cast<int64_t>(i + 1)),
                        c.name.empty() ? Value() : Value::text(c.name), Value::integer(c.nullable ? 1 : 0),
                        Value::integer(systemTypeId(c.type.id)), Value::text(systemTypeName(c.type)),
                        Value::integer(maxLength), Value::integer(precision), Value::integer(scale),
                        isStringType(c.type.id) ? Value::text(Collation) : Value()});
    }
    // While a capture is active, the rows go to it instead of the client. Its columns are set only
    // when still empty, and rowcount_ takes the number of columns described.
    if (capture_ && capture_->active) {
        if (capture_->columns.empty()) capture_->columns = cols;
        for (auto& r : rows) capture_->rows.push_back(std::move(r));
        rowcount_ = static_cast<int64_t>(found.size());
        return;
    }
    // Otherwise the metadata and rows are written to out_ when there is one, and rowsDone reports
    // the count in either case.
    beforeToken();
    if (out_) {
        out_->colMetadata(cols);
        for (const auto& r : rows) out_->row(r);
    }
    rowsDone(CMD_SELECT, static_cast<int64_t>(found.size()), true);
}

}  // namespace tsrv
