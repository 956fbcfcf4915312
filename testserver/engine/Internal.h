// Internal structures of the T-SQL engine shared by its source files.
#pragma once

#include "Ast.h"
#include "Engine.h"
#include "Errors.h"
#include "SqlTypes.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tsrv {

class EngineImpl;
struct SelectOut;
class SessionImpl;

struct ColInfo {
    std::string name;
    SqlType type;
    bool nullable = true;
    bool identity = false;
    int64_t seed = 1, step = 1;
    std::string defaultName;
    std::string defaultText;   // expression text, e.g. "((0))"
    ExprPtr defaultExpr;       // parsed lazily from defaultText
    bool computed = false;
    std::string computedText;
    ExprPtr computedExpr;
};

struct KeyInfo {
    std::string name;      // constraint or index name
    char kind = 'I';       // 'P' primary key, 'U' unique constraint, 'I' unique index, 'N' plain index
    std::vector<std::string> columns;
    std::string sqliteName;
};

struct FkInfo {
    std::string name;
    std::vector<std::string> columns;
    std::string refTable;
    std::vector<std::string> refColumns;
    std::string onDelete, onUpdate;
};

struct CheckInfo {
    std::string name;
    std::string text;
};

// A table the translator can read from or write to.
struct TableInfo {
    enum Kind { Base, Temp, TableVar, View, Catalog };
    Kind kind = Base;
    std::string dbName;      // the database's name as created (Base/View/Catalog)
    std::string schema;      // SQLite schema: "db_<name>" or "temp"
    std::string sqlName;     // SQLite table name
    std::string name;        // as SQL Server names it: MetaData_Views, #Fields, @Result
    int64_t objectId = 0;
    std::vector<ColInfo> columns;
    std::vector<KeyInfo> keys;
    std::vector<FkInfo> fks;
    std::vector<CheckInfo> checks;
    int identityCol = -1;
    std::shared_ptr<int64_t> localIdentity;  // temp tables and table variables
    bool localIdentityUsed = false;
    std::string viewSql;     // Catalog: a SELECT over the catalogue tables; View: definition
    SelectPtr viewSelect;    // View: parsed definition
    std::vector<std::string> viewColumns;  // View: column list given at creation
    std::vector<std::string> ddl;          // TableVar: statements that make it again after a ROLLBACK

    std::string qualified() const { return "\"" + schema + "\".\"" + sqlName + "\""; }
    // SQL Server's name for messages: dbo.T
    std::string displayName() const { return kind == Base || kind == View ? "dbo." + name : name; }
    int findColumn(const std::string& n) const;
};
using TablePtr = std::shared_ptr<TableInfo>;

struct Variable {
    std::string name;
    SqlType type;
    Value value;
    TablePtr table;  // table variables
};

// A scope of variables: a batch, a procedure call or a dynamic statement.
struct Frame {
    std::map<std::string, Variable> vars;  // key: lower-case name
    std::string procName;                  // empty outside procedures
    int tempScope = 0;
    bool isProc = false;
    Value scopeIdentity;
    std::vector<std::string> tableVars;    // SQLite names to drop at the end
};

struct ProcDef {
    int64_t objectId = 0;
    std::string name;
    std::string dbName;
    std::vector<ProcParam> params;
    std::vector<StmtPtr> body;
    std::string definition;
};
using ProcPtr = std::shared_ptr<ProcDef>;

struct DatabaseInfo {
    std::string name;  // as created
    std::string path;
};

// The catalogue kept in each database's own SQLite tables.
namespace catalog {
void ensure(sqlite3* db, const std::string& schema);
std::string schemaFor(const std::string& dbName);
}  // namespace catalog

class EngineImpl : public Engine {
public:
    explicit EngineImpl(const EngineConfig& cfg);
    ~EngineImpl() override;
    void runScript(const std::string& database, const std::string& script) override;
    std::unique_ptr<Session> login(const LoginRequest& req, Message& error) override;

    const EngineConfig& config() const { return cfg_; }
    bool findDatabase(const std::string& name, DatabaseInfo& out);
    std::vector<DatabaseInfo> databases();
    DatabaseInfo createDatabase(const std::string& name);  // throws 1801
    void dropDatabase(const std::string& name);            // throws 3701/3702
    bool isDenied(const std::string& login, const std::string& object) const;

    int64_t nextIdentity(const std::string& db, int64_t objectId, int64_t seed, int64_t step,
                         const std::function<std::optional<int64_t>()>& currentMax);
    void forgetIdentity(const std::string& db, int64_t objectId);
    // An explicit value (IDENTITY_INSERT ON) beyond the current one moves it.
    void observeIdentity(const std::string& db, int64_t objectId, int64_t value, int64_t step,
                         const std::function<std::optional<int64_t>()>& currentMax);
    uint64_t schemaGeneration() const { return schemaGen_.load(); }
    void bumpSchema() { ++schemaGen_; }

    ProcPtr cachedProc(const std::string& db, int64_t id, const std::string& stamp);
    void storeProc(const std::string& db, int64_t id, const std::string& stamp, ProcPtr p);

    int newSpid() { return nextSpid_++; }
    void sessionUsing(const std::string& db, int delta);
    int sessionsUsing(const std::string& db);

private:
    EngineConfig cfg_;
    std::string dir_;
    bool tempDir_ = false;
    mutable std::mutex mu_;
    std::map<std::string, DatabaseInfo> dbs_;  // key: lower-case name
    std::map<std::pair<std::string, int64_t>, int64_t> identity_;
    std::map<std::pair<std::string, int64_t>, std::pair<std::string, ProcPtr>> procs_;
    std::map<std::string, int> inUse_;
    std::atomic<uint64_t> schemaGen_{1};
    std::atomic<int> nextSpid_{51};
    std::string pathFor(const std::string& name) const;
};

// Output of the translator for one query.
struct QueryPlan {
    std::string sql;
    std::vector<Value> binds;
    std::vector<ColumnMeta> columns;
};

class Cancelled : public std::exception {};

enum class Flow { Normal, Break, Continue, Return };

// A value with the type it has in T-SQL.
struct TypedValue {
    Value value;
    SqlType type;
    bool isDefault = false;  // the DEFAULT keyword
};

// Result sets captured instead of sent (INSERT ... EXEC).
struct Capture {
    std::vector<ColumnMeta> columns;
    std::vector<std::vector<Value>> rows;
    bool active = false;
};

class FirstResultSetDescriber;

class SessionImpl : public Session {
    friend class FirstResultSetDescriber;
public:
    SessionImpl(EngineImpl& eng, const std::string& login, const std::string& database, bool internal = false);
    ~SessionImpl() override;
    void executeBatch(const std::string& sql, TokenSink& out) override;
    void executeRpc(const RpcRequest& rpc, TokenSink& out, bool last) override;
    std::string currentDatabase() const override { return curDb_; }

    EngineImpl& engine() { return eng_; }
    const std::string& loginName() const { return login_; }
    sqlite3* db() { return db_; }

    // ---- used by the translator and the SQLite functions ----
    std::string attach(const std::string& dbName);  // the database's SQLite schema
    TablePtr resolveTable(const ObjectName& n, bool forWrite, bool mustExist = true);
    Variable* findVariable(const std::string& name);
    std::string currentDbName() const { return curDb_; }
    Value sysVar(const std::string& name);
    int64_t objectIdOf(const std::string& name, const std::string& type);
    std::string objectNameOf(int64_t id);
    Value scopeIdentity() const;
    bool cancelled();
    // The client's attention ends the request here; XACT_ABORT as it stands
    // at this point decides what becomes of an open transaction.
    [[noreturn]] void throwCancelled();
    // Busy handler of the session's SQLite connection: waits for another
    // session's write lock in short steps, up to LOCK_TIMEOUT, and gives up at
    // once when the client's attention comes.
    bool waitForLock(int attempt);
    struct CatchInfo {
        bool active = false;
        int number = 0, severity = 0, state = 0, line = 0;
        std::string message, procName;
    };
    const CatchInfo& catchInfo() const { return catch_; }
    // XACT_STATE(): 0 without a transaction, 1 for one that can commit, -1 for
    // one that an error doomed (only a rollback is left).
    int xactState() const { return trancount_ == 0 ? 0 : doomed_ ? -1 : 1; }

    // ---- SQLite access ----
    sqlite3_stmt* prepare(const std::string& sql);
    void release(sqlite3_stmt* st);
    void bindValues(sqlite3_stmt* st, const std::vector<Value>& binds);
    Value column(sqlite3_stmt* st, int i);
    [[noreturn]] void sqliteError(int rc);
    [[noreturn]] void sqliteError(int rc, const std::string& msg);
    // A statement's step failed: keeps the message, resets the statement, throws.
    [[noreturn]] void failStep(sqlite3_stmt* st, int rc);
    void exec(const std::string& sql, const std::vector<Value>& binds = {});
    std::vector<std::vector<Value>> query(const std::string& sql, const std::vector<Value>& binds = {});

private:
    EngineImpl& eng_;
    std::string login_;
    std::string curDb_;
    int spid_;
    bool internal_;
    sqlite3* db_ = nullptr;
    std::map<std::string, std::string> attached_;  // lower db name -> schema
    TokenSink* out_ = nullptr;
    Capture* capture_ = nullptr;

    // options and state
    bool nocount_ = false;
    bool xactAbort_ = false;
    bool xactAbortAtCancel_ = false;  // XACT_ABORT where the attention stopped the request
    int64_t lockTimeoutMs_ = 10000;
    std::chrono::steady_clock::time_point lockWaitStart_;
    bool quotedIdentifier_ = true;
    int trancount_ = 0;
    bool doomed_ = false;       // an error under XACT_ABORT ON inside TRY: only a rollback is left
    int commits_ = 0;           // explicit commits, for EngineConfig::dropLinkAfterCommits
    int64_t rowcount_ = 0;
    int lastError_ = 0;
    int64_t rowcountLimit_ = 0;
    Value identity_;
    Value returnValue_;
    std::vector<Frame> frames_;
    std::vector<std::map<std::string, TablePtr>> tempScopes_;
    std::string identityInsert_;  // lower name of the table with IDENTITY_INSERT ON
    int tryDepth_ = 0;
    CatchInfo catch_;
    uint64_t counter_ = 0;
    int nestLevel_ = 0;
    std::string procName_;
    uint64_t tranId_ = 0;

    uint64_t cacheGen_ = 0;
    std::map<std::string, TablePtr> tableCache_;

    struct Prepared {
        std::vector<ProcParam> params;
        std::string text;
        std::vector<StmtPtr> stmts;
    };
    std::map<int, Prepared> prepared_;
    int nextHandle_ = 1;

    std::unordered_map<std::string, sqlite3_stmt*> stmtCache_;
    std::list<std::string> stmtLru_;

    struct PendingDone {
        bool has = false;
        DoneKind kind = DoneKind::Done;
        uint16_t status = 0, cmd = 0;
        uint64_t count = 0;
    } pending_;

    // ---- token output ----
    void flushPending(bool more);
    void beforeToken();
    void done(uint16_t status, uint16_t cmd, uint64_t count);
    void finish(DoneKind kind, uint16_t status);
    void sendMessage(const Message& m);
    void info(int number, const std::string& text, int severity = 0);
    void report(const SqlError& e);
    DoneKind doneKind() const { return nestLevel_ > 0 ? DoneKind::DoneInProc : DoneKind::Done; }
    void rowsDone(uint16_t cmd, int64_t n, bool resultSet = false);

    // ---- execution ----
    void runStatements(const std::vector<StmtPtr>& stmts);
    void validate(const std::vector<StmtPtr>& stmts);
    void validateStatement(const Stmt& s);
    Flow execList(const std::vector<StmtPtr>& list);
    Flow execGuarded(const Stmt& s);
    Flow exec(const Stmt& s);
    void checkCancel();
    // After an attention: SQL Server rolls back the open transaction when
    // XACT_ABORT was ON, and leaves it open otherwise.
    void endCancelledRequest();
    void refreshCache();

    void prescan(const std::vector<StmtPtr>& list, Frame& f);
    void declareVar(Frame& f, const Stmt::VarDecl& d);
    void pushScope(Frame f);
    void popScope();

    TypedValue eval(const Expr& e);
    bool evalCondition(const Expr& e);
    void assign(Variable& v, const TypedValue& tv, const std::string& op);

    void execSelect(const Stmt& s);
    void sendResult(const std::string& sql, const std::vector<Value>& binds, const std::vector<ColumnMeta>& cols);
    void selectInto(const SelectOut& out, const std::vector<Value>& binds);
    void execInsert(const Stmt& s);
    void insertRows(TableInfo& t, const std::vector<int>& targetCols,
                    const std::vector<std::vector<TypedValue>>& rows, const char* stmtKind);
    void execUpdate(const Stmt& s);
    void execDelete(const Stmt& s);
    void execTruncate(const Stmt& s);
    Value storeValue(const TypedValue& v, const ColInfo& col, const TableInfo& t, const char* stmtKind);
    Value defaultValue(ColInfo& col);
    int64_t nextIdentity(TableInfo& t);
    [[noreturn]] void uniqueViolation(const TableInfo& t, const std::string& msg,
                                      const std::map<std::string, Value>& keyValues);
    std::string tableForMessage(const TableInfo& t) const;

    void execCreateTable(const Stmt& s);
    void createTable(const ObjectName& name, const std::vector<ColumnDef>& cols,
                     const std::vector<TableConstraint>& cons, TableInfo::Kind kind, TablePtr* out = nullptr);
    void addConstraint(TableInfo& t, const TableConstraint& c, bool creating);
    void createUniqueIndex(TableInfo& t, const KeyInfo& k, const std::string& ddl, const std::string& objDisplay,
                           bool constraint);
    void dropKeyObjects(TableInfo& t, const KeyInfo& k);
    void execDropTable(const Stmt& s);
    void dropTable(TableInfo& t, const std::string& asWritten);
    void execAlterTable(const Stmt& s);
    void execCreateIndex(const Stmt& s);
    void execDropIndex(const Stmt& s);
    void execCreateProc(const Stmt& s);
    void execDropObject(const Stmt& s, const char* xtype, const char* what);
    void execCreateView(const Stmt& s);
    void execUse(const Stmt& s);
    void execDeclare(const Stmt& s);
    void execSetOptions(const Stmt& s);
    void execRaiserror(const Stmt& s);
    void execThrow(const Stmt& s);
    void execPrint(const Stmt& s);
    void execExec(const Stmt& s);
    void execDynamic(const Stmt& s);
    void execTran(const Stmt& s);
    void execWaitFor(const Stmt& s);

    ProcPtr loadProc(const ObjectName& name);
    struct Arg {
        std::string name;
        TypedValue value;
        bool output = false;
        std::string outVar;  // the caller's variable for an OUTPUT argument
    };
    struct OutValue {
        std::string name;
        SqlType type;
        Value value;
        size_t argIndex = 0;
    };
    int callProc(const ProcDef& p, std::vector<Arg>& args, std::vector<OutValue>& outs);
    void runDynamic(const std::vector<StmtPtr>& stmts, const std::vector<ProcParam>& params,
                    std::vector<Arg>& args, std::vector<OutValue>& outs, const std::string& what);
    bool systemProc(const std::string& name, std::vector<Arg>& args, std::vector<OutValue>& outs, int& status);
    // sp_describe_first_result_set (Describe.cpp): sends the description, runs nothing.
    void describeFirstResultSet(std::vector<Arg>& args);

    // SET options that a procedure or a dynamic batch changes are restored
    // when it ends, as in SQL Server.
    struct ScopedOptions {
        bool nocount, xactAbort;
    };
    ScopedOptions saveOptions() const { return {nocount_, xactAbort_}; }
    void restoreOptions(const ScopedOptions& o) { nocount_ = o.nocount; xactAbort_ = o.xactAbort; }
    void checkNotDoomed();
    bool endOfBatchTransactionCheck();  // true when it rolled one back

    void beginTransaction();
    void commitTransaction();
    void rollbackTransaction();
    void pruneTempTables();
    void statementSavepoint();
    void releaseSavepoint(bool ok);

    TablePtr loadTable(const std::string& dbName, const std::string& name);
    TablePtr catalogView(const ObjectName& n, const std::string& dbName);
    TablePtr findTemp(const std::string& name);
    std::string newName(const std::string& base);
    std::map<std::string, TablePtr>& currentTempScope();
};

// Registers collations and functions on a new connection; 'session' may be null.
void registerFunctions(sqlite3* db, SessionImpl* session);

// Encodes an SQL Server error into an SQLite error text and back.
std::string encodeError(const SqlError& e);
bool decodeError(const std::string& msg, SqlError& out);

}  // namespace tsrv
