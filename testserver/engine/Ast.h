// Syntax tree of T-SQL batches and procedure bodies.
#pragma once

#include "Engine.h"

#include <memory>
#include <string>
#include <vector>

namespace tsrv {

struct Select;
struct Expr;
using ExprPtr = std::shared_ptr<Expr>;
using SelectPtr = std::shared_ptr<Select>;

// A possibly qualified object name: [db].[schema].[name]; parts may be empty.
struct ObjectName {
    std::string db, schema, name;
    bool empty() const { return name.empty(); }
    bool isTemp() const { return !name.empty() && name[0] == '#'; }
    std::string display() const;  // as SQL Server names it in messages
};

struct OrderItem {
    ExprPtr expr;
    bool desc = false;
};

struct Expr {
    enum Kind {
        Literal,     // value + litType
        Column,      // parts: [db.][schema.][table.]column
        Variable,    // name "@x"
        SysVar,      // name "@@ROWCOUNT" (upper)
        Star,        // '*' or 't.*' in select lists and COUNT(*); parts = qualifier
        Unary,       // op "-", "+", "~"
        Binary,      // op + - * / % & | ^
        Compare,     // op = <> < > <= >=
        And, Or, Not,
        IsNull,      // negated: IS NOT NULL
        Like,        // args: value, pattern[, escape]
        InList,      // args[0] IN (args[1..])
        InSelect,    // args[0] IN (subquery)
        Between,     // args: value, low, high
        Exists,      // subquery
        Subquery,    // scalar subquery
        Case,        // args: [operand] then pairs (when, then) ..., [else]; hasOperand, hasElse
        Func,        // name (upper), args; distinct; star arg as Star expr
        Cast,        // args[0], castType; name "CAST"/"CONVERT"/"TRY_CAST"/"TRY_CONVERT"; style in args[1]
        Default      // the DEFAULT keyword in VALUES / EXEC arguments
    };
    Kind kind = Literal;
    std::string op;                 // operator or upper-case function / variable name
    std::vector<std::string> parts; // column name parts
    Value value;                    // literal
    SqlType litType;                // literal's type
    std::vector<ExprPtr> args;
    SelectPtr subquery;
    SqlType castType;
    bool negated = false;
    bool distinct = false;
    bool hasOperand = false, hasElse = false;
    // window functions: FUNC(...) OVER (PARTITION BY ... ORDER BY ...)
    bool isWindow = false;
    std::vector<ExprPtr> partitionBy;
    std::vector<OrderItem> windowOrder;
    int line = 1;
};

struct TableRef;
using TableRefPtr = std::shared_ptr<TableRef>;

struct TableRef {
    enum Kind { Named, Derived, Join, Values };
    Kind kind = Named;
    ObjectName name;
    std::string alias;
    SelectPtr derived;                     // Derived
    std::vector<std::vector<ExprPtr>> values;  // Values rows
    std::vector<std::string> columnAliases;  // (a, b) after a derived table alias
    // Join
    std::string joinType;  // "INNER", "LEFT", "RIGHT", "FULL", "CROSS"
    TableRefPtr left, right;
    ExprPtr on;
    int line = 1;
};

struct SelectItem {
    ExprPtr expr;
    std::string alias;
    bool hasAlias = false;
    std::string assignVar;  // SELECT @v = expr
    std::string assignOp;   // "=", "+=" ...
};

struct Cte {
    std::string name;
    std::vector<std::string> columns;
    SelectPtr query;
};

struct SelectCore {
    bool distinct = false;
    ExprPtr top;
    bool topPercent = false;
    bool withTies = false;
    std::vector<SelectItem> items;
    ObjectName into;
    std::vector<TableRefPtr> from;  // comma-separated sources (cross joined)
    ExprPtr where;
    std::vector<ExprPtr> groupBy;
    ExprPtr having;
};

struct Select {
    std::vector<Cte> ctes;
    std::vector<SelectCore> cores;
    std::vector<std::string> setOps;  // between cores: "UNION", "UNION ALL", "EXCEPT", "INTERSECT"
    std::vector<OrderItem> orderBy;
    ExprPtr offset, fetch;
    int line = 1;
};

struct ColumnDef {
    std::string name;
    SqlType type;
    bool nullable = true;
    bool nullSpecified = false;
    bool identity = false;
    int64_t identSeed = 1, identStep = 1;
    std::string defaultName;
    ExprPtr defaultExpr;
    std::string defaultText;  // as written, for the catalogue
    bool primaryKey = false;  // column constraint
    bool unique = false;
    std::string pkName, uniqueName;
    ObjectName refTable;      // column-level REFERENCES
    std::string refColumn, fkName;
    ExprPtr computed;         // AS expr (computed columns)
};

struct TableConstraint {
    enum Kind { PrimaryKey, Unique, ForeignKey, Check, Default };
    Kind kind = PrimaryKey;
    std::string name;
    std::vector<std::string> columns;
    ObjectName refTable;
    std::vector<std::string> refColumns;
    ExprPtr check;
    std::string checkText;
    ExprPtr defaultExpr;       // ADD CONSTRAINT x DEFAULT (..) FOR col
    std::string defaultText;
    std::string forColumn;
    std::string onDelete, onUpdate;  // "CASCADE", "SET NULL", "NO ACTION"
};

struct ProcParam {
    std::string name;  // with "@"
    SqlType type;
    bool isTableType = false;
    ExprPtr defaultExpr;
    bool hasDefault = false;
    bool output = false;
    bool readonly = false;
};

struct ExecArg {
    std::string name;  // "@p" when named
    ExprPtr value;     // Default kind for DEFAULT
    bool output = false;
};

struct Stmt;
using StmtPtr = std::shared_ptr<Stmt>;

struct SetOption {
    std::vector<std::string> names;  // upper
    std::string value;               // "ON", "OFF", or a word / number
    ExprPtr valueExpr;
};

struct Stmt {
    enum Kind {
        SelectStmt, Insert, Update, Delete, Truncate,
        CreateTable, DropTable, AlterTable, CreateIndex, DropIndex,
        CreateProc, DropProc, CreateView, DropView,
        CreateDatabase, DropDatabase, Use,
        Declare, SetVar, SetOptions, If, While, Block, Break, Continue, Return,
        TryCatch, RaiseError, Throw, Print, Exec, ExecDynamic,
        BeginTran, CommitTran, RollbackTran, SaveTran, Empty, WaitFor
    };
    Kind kind = Empty;
    int line = 1;
    size_t startPos = 0, endPos = 0;  // span in the source text

    // SELECT / INSERT ... SELECT
    SelectPtr select;

    // INSERT / UPDATE / DELETE / TRUNCATE / DROP TABLE / CREATE INDEX target
    ObjectName target;
    std::string targetAlias;        // UPDATE t SET ... FROM x t
    std::vector<std::string> columns;
    std::vector<std::vector<ExprPtr>> values;
    bool defaultValues = false;
    std::shared_ptr<Stmt> execSource;  // INSERT ... EXEC
    std::vector<std::pair<std::vector<std::string>, ExprPtr>> sets;  // UPDATE SET col = expr (col parts), op in setOps
    std::vector<std::string> setOps;
    std::vector<TableRefPtr> from;
    ExprPtr where;
    ExprPtr top;
    std::vector<Cte> ctes;

    // CREATE TABLE / DECLARE @t TABLE
    std::vector<ColumnDef> columnDefs;
    std::vector<TableConstraint> constraints;

    // ALTER TABLE
    std::string alterAction;  // "ADD", "DROP COLUMN", "DROP CONSTRAINT", "ALTER COLUMN", "NOCHECK", "CHECK"
    std::vector<std::string> dropNames;

    // DROP lists
    std::vector<ObjectName> names;
    bool ifExists = false;

    // CREATE INDEX
    std::string indexName;
    bool unique = false;
    std::vector<std::string> indexColumns;

    // CREATE PROCEDURE / VIEW
    ObjectName procName;
    std::vector<ProcParam> params;
    std::vector<StmtPtr> body;
    bool orAlter = false, isAlter = false;
    std::string definition;  // full text of CREATE ... for the catalogue

    // DATABASE / USE / transaction names
    std::string name;

    // DECLARE
    struct VarDecl {
        std::string name;
        SqlType type;
        ExprPtr init;
        bool isTable = false;
        std::vector<ColumnDef> tableColumns;
        std::vector<TableConstraint> tableConstraints;
        bool isCursor = false;
    };
    std::vector<VarDecl> decls;

    // SET @v = expr / SET options
    std::string varName;
    std::string assignOp;
    ExprPtr expr;             // also IF / WHILE condition, RETURN value, PRINT, EXEC (dynamic) text
    std::vector<SetOption> options;

    // IF / WHILE / BLOCK / TRY-CATCH
    StmtPtr thenStmt, elseStmt;   // IF; WHILE body in thenStmt
    std::vector<StmtPtr> tryBody, catchBody;

    // RAISERROR / THROW
    std::vector<ExprPtr> args;
    std::vector<std::string> withOptions;

    // EXEC
    std::string returnVar;
    ObjectName proc;
    std::string procVar;  // EXEC @procname
    std::vector<ExecArg> execArgs;
};

// Parses a batch. Throws SqlError on a syntax error.
std::vector<StmtPtr> parseBatch(const std::string& sql, bool quotedIdentifier = true);
// Parses a type name such as "varchar(50)" (used for sp_executesql parameter lists).
SqlType parseTypeName(const std::string& text);
// Parses "@a int, @b varchar(10) OUTPUT" into parameters.
std::vector<ProcParam> parseParamList(const std::string& text);

}  // namespace tsrv
