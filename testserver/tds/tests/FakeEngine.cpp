// A stand-in engine for the protocol tests only: it answers a handful of
// fixed commands with canned tokens and echoes RPC parameters back, so that
// the wire protocol can be tested through the real ODBC driver on its own.
#include "engine/Engine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace tsrv {
namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n;");
    size_t b = s.find_last_not_of(" \t\r\n;");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string hex(const std::string& b) {
    static const char* h = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : b) { r.push_back(h[c >> 4]); r.push_back(h[c & 15]); }
    return r;
}

std::string valueText(const Value& v) {
    char buf[64];
    switch (v.kind) {
    case Value::Kind::Null: return "NULL";
    case Value::Kind::Int: return std::to_string(v.i);
    case Value::Kind::Real: std::snprintf(buf, sizeof buf, "%.17g", v.r); return buf;
    case Value::Kind::Text: return v.s;
    case Value::Kind::Blob: return "0x" + hex(v.s);
    }
    return "";
}

ColumnMeta col(const std::string& name, TypeId id, int length = 0, int precision = 0, int scale = 0) {
    ColumnMeta c;
    c.name = name;
    c.type = SqlType{id, length, precision, scale};
    return c;
}

// Every type the protocol encodes, with a row of values, a row of other source kinds and a row of NULLs.
void allTypes(TokenSink& out) {
    std::vector<ColumnMeta> cols = {
        col("c_bit", TypeId::Bit), col("c_tinyint", TypeId::TinyInt), col("c_smallint", TypeId::SmallInt),
        col("c_int", TypeId::Int), col("c_bigint", TypeId::BigInt), col("c_decimal", TypeId::Decimal, 0, 18, 4),
        col("c_decimal38", TypeId::Decimal, 0, 38, 10), col("c_money", TypeId::Money),
        col("c_smallmoney", TypeId::SmallMoney), col("c_float", TypeId::Float), col("c_real", TypeId::Real),
        col("c_char", TypeId::Char, 5), col("c_varchar", TypeId::VarChar, 20), col("c_varcharmax", TypeId::VarChar, -1),
        col("c_text", TypeId::Text), col("c_nchar", TypeId::NChar, 4), col("c_nvarchar", TypeId::NVarChar, 30),
        col("c_nvarcharmax", TypeId::NVarChar, -1), col("c_ntext", TypeId::NText), col("c_date", TypeId::Date),
        col("c_datetime", TypeId::DateTime), col("c_smalldatetime", TypeId::SmallDateTime),
        col("c_datetime2", TypeId::DateTime2, 0, 0, 7), col("c_time", TypeId::Time, 0, 0, 3),
        col("c_binary", TypeId::Binary, 4), col("c_varbinary", TypeId::VarBinary, 10),
        col("c_varbinarymax", TypeId::VarBinary, -1), col("c_guid", TypeId::UniqueIdentifier), col("", TypeId::Int)};
    cols[3].identity = true;
    cols[3].nullable = false;
    cols[4].updatable = true;
    out.colMetadata(cols);
    std::string longText, longWide, longBlob;
    for (int i = 0; i < 10000; ++i) longText += "0123456789";
    for (int i = 0; i < 3000; ++i) longWide += "äöü€漢字😀";
    for (int i = 0; i < 20000; ++i) longBlob.push_back(char(i % 251));
    out.row({Value::integer(1), Value::integer(255), Value::integer(-32768), Value::integer(2147483647),
             Value::integer(INT64_MAX), Value::real(12345.6789), Value::text("-12345678901234567890.0123456789"),
             Value::text("-922337203685477.5808"), Value::integer(5), Value::real(1.5e300), Value::real(3.25),
             Value::text("ab"), Value::text("Grüße €"), Value::text(longText), Value::text("text value"),
             Value::text("ñ"), Value::text("漢字 😀"), Value::text(longWide), Value::text("ntext ✓"),
             Value::text("2024-02-29"), Value::text("2024-01-31 13:45:59.997"), Value::text("2024-01-31 13:45:00.000"),
             Value::text("2024-01-31 13:45:59.1234567"), Value::text("13:45:59.123"), Value::blob("\x01\x02"),
             Value::blob("\xDE\xAD\xBE\xEF"), Value::blob(longBlob), Value::text("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
             Value::integer(-1)});
    out.row({Value::text("true"), Value::text("7"), Value::real(-2.9), Value::text("42"), Value::real(1e15),
             Value::integer(7), Value::real(-0.5), Value::integer(-3), Value::text("1.23456"), Value::text("2.5"),
             Value::integer(-4), Value::integer(12), Value::real(0.1), Value::text(""), Value::text(""),
             Value::text("x"), Value::text("日本"), Value::text(""), Value::text(""),
             Value::text("2024-03-01 10:00:00.000"), Value::text("2024-03-01"), Value::text("2079-06-06 23:59:29.998"),
             Value::text("1753-01-01"), Value::text("23:59:59.9996"), Value::text("AB"), Value::text(""),
             Value::blob(""), Value::text("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"), Value::integer(0)});
    out.row(std::vector<Value>(cols.size()));
    out.done(DoneKind::Done, DONE_COUNT, CMD_SELECT, 3);
}

class FakeSession : public Session {
public:
    FakeSession(std::string db, std::string user) : db_(std::move(db)), user_(std::move(user)) {}

    void executeBatch(const std::string& sql, TokenSink& out) override {
        log("BATCH " + sql);
        std::string cmd = lower(trim(sql));
        auto startsWith = [&](const char* p) { return cmd.rfind(p, 0) == 0; };
        if (cmd == "select 1") {
            out.colMetadata({col("", TypeId::Int)});
            out.row({Value::integer(1)});
            out.done(DoneKind::Done, DONE_COUNT, CMD_SELECT, 1);
        } else if (cmd == "select types") {
            allTypes(out);
        } else if (startsWith("select rows ")) {
            long n = std::atol(cmd.c_str() + 12);
            out.colMetadata({col("n", TypeId::Int), col("label", TypeId::NVarChar, 40)});
            long i = 0;
            for (; i < n && !out.cancelled(); ++i)
                out.row({Value::integer(i), Value::text("row number " + std::to_string(i))});
            out.done(DoneKind::Done, DONE_COUNT, CMD_SELECT, uint64_t(i));
        } else if (startsWith("select slowrows ")) {  // a row every millisecond
            long n = std::atol(cmd.c_str() + 16);
            out.colMetadata({col("n", TypeId::Int)});
            long i = 0;
            for (; i < n && !out.cancelled(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                out.row({Value::integer(i)});
            }
            out.done(DoneKind::Done, DONE_COUNT, CMD_SELECT, uint64_t(i));
        } else if (startsWith("wait ")) {  // a slow statement without output
            long ms = std::atol(cmd.c_str() + 5);
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (std::chrono::steady_clock::now() < end && !out.cancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            out.done(DoneKind::Done, DONE_FINAL, CMD_NONE, 0);
        } else if (cmd == "select echo" || startsWith("select echo ")) {
            out.colMetadata({col("text", TypeId::NVarChar, -1), col("text8", TypeId::VarChar, -1)});
            std::string rest = sql.size() > 12 ? trim(sql).substr(12) : "";
            out.row({Value::text(rest), Value::text(rest)});
            out.done(DoneKind::Done, DONE_COUNT, CMD_SELECT, 1);
        } else if (cmd == "select db") {
            out.colMetadata({col("db", TypeId::NVarChar, 128), col("user", TypeId::NVarChar, 128)});
            out.row({Value::text(db_), Value::text(user_)});
            out.done(DoneKind::Done, DONE_COUNT, CMD_SELECT, 1);
        } else if (cmd == "fail") {
            Message m;
            m.number = 50000;
            m.severity = 16;
            m.state = 1;
            m.text = "Fake failure ✗";
            m.procName = "fake_proc";
            m.line = 3;
            out.message(m);
            out.done(DoneKind::Done, DONE_ERROR, CMD_NONE, 0);
        } else if (cmd == "select badconversion") {
            out.colMetadata({col("n", TypeId::Int)});
            out.row({Value::integer(1)});
            out.row({Value::text("not a number")});
            out.row({Value::integer(3)});
            out.done(DoneKind::Done, DONE_COUNT, CMD_SELECT, 3);
        } else if (cmd == "multi") {  // a row count, then a result, as a batch with an UPDATE first
            out.done(DoneKind::Done, DONE_COUNT, CMD_UPDATE, 2);
            out.colMetadata({col("v", TypeId::VarChar, 10)});
            out.row({Value::text("second")});
            out.done(DoneKind::Done, DONE_COUNT, CMD_SELECT, 1);
        } else if (startsWith("begin tran")) {
            ++tran_;
            std::string desc(8, '\0');
            desc[0] = char(tran_);
            desc_ = desc;
            out.envChange(EnvChangeType::BeginTran, desc, "");
            out.done(DoneKind::Done, DONE_FINAL, CMD_BEGINXACT, 0);
        } else if (startsWith("commit") || startsWith("rollback")) {
            bool commit = startsWith("commit");
            out.envChange(commit ? EnvChangeType::CommitTran : EnvChangeType::RollbackTran, "", desc_);
            desc_.clear();
            out.done(DoneKind::Done, DONE_FINAL, commit ? CMD_COMMIT : CMD_ROLLBACK, 0);
        } else {
            // SET options and whatever else a driver sends on its own.
            out.done(DoneKind::Done, DONE_FINAL, CMD_NONE, 0);
        }
    }

    void executeRpc(const RpcRequest& rpc, TokenSink& out, bool last) override {
        std::string line = "RPC " + rpc.procName + (last ? "" : " (more)");
        for (const auto& p : rpc.params)
            line += " | " + p.name + (p.output ? " OUT" : "") + " t" + std::to_string(int(p.type.id)) + "(" +
                    std::to_string(p.type.length) + "," + std::to_string(p.type.precision) + "," +
                    std::to_string(p.type.scale) + ")=" + valueText(p.value).substr(0, 60);
        log(line);
        std::vector<ColumnMeta> cols = {col("name", TypeId::NVarChar, 128), col("type", TypeId::Int),
                                        col("length", TypeId::Int), col("prec", TypeId::Int),
                                        col("scale", TypeId::Int), col("kind", TypeId::Int),
                                        col("value", TypeId::NVarChar, -1)};
        out.colMetadata(cols);
        for (const auto& p : rpc.params)
            out.row({Value::text(p.name), Value::integer(int(p.type.id)), Value::integer(p.type.length),
                     Value::integer(p.type.precision), Value::integer(p.type.scale),
                     Value::integer(int(p.value.kind)), Value::text(valueText(p.value))});
        out.done(DoneKind::DoneInProc, DONE_COUNT, CMD_SELECT, rpc.params.size());
        out.returnStatus(0);
        for (size_t k = 0; k < rpc.params.size(); ++k) {
            const RpcParam& p = rpc.params[k];
            if (!p.output) continue;
            // A prepared-statement handle for the sp_prep* calls; other values changed so that
            // the client visibly gets them back.
            Value v = p.value;
            if (rpc.procName.rfind("sp_prep", 0) == 0 && k == 0) v = Value::integer(1);
            else if (v.kind == Value::Kind::Int) v.i *= 2;
            else if (v.kind == Value::Kind::Text) v.s += " back";
            out.returnValue(uint16_t(k), p.name, false, p.type, v);
        }
        out.done(DoneKind::DoneProc, last ? DONE_FINAL : DONE_MORE, CMD_EXECUTE, 0);
    }

    std::string currentDatabase() const override { return db_; }

private:
    static void log(const std::string& s) {
        static std::mutex m;
        const char* path = std::getenv("TSRV_FAKE_LOG");
        if (!path) return;
        std::lock_guard<std::mutex> lock(m);
        std::ofstream(path, std::ios::app) << s << "\n";
    }

    std::string db_, user_, desc_;
    int tran_ = 0;
};

class FakeEngine : public Engine {
public:
    explicit FakeEngine(EngineConfig c) : config_(std::move(c)) {}

    void runScript(const std::string& database, const std::string& script) override {
        if (script.find("FAIL") != std::string::npos)
            throw std::runtime_error("Incorrect syntax near 'FAIL' in " + database + ".");
    }

    std::unique_ptr<Session> login(const LoginRequest& req, Message& error) override {
        bool ok = false;
        for (const auto& [name, password] : config_.logins) ok = ok || (name == req.user && password == req.password);
        if (!ok) {
            error = Message{};
            error.number = 18456;
            error.severity = 14;
            error.text = "Login failed for user '" + req.user + "'.";
            return nullptr;
        }
        std::string db = req.database.empty() ? "master" : req.database;
        bool known = db == "master";
        for (const auto& d : config_.databases) known = known || lower(d) == lower(db);
        if (!known) {
            error = Message{};
            error.number = 4060;
            error.severity = 11;
            error.text = "Cannot open database \"" + db + "\" requested by the login. The login failed.";
            return nullptr;
        }
        return std::make_unique<FakeSession>(db, req.user);
    }

private:
    EngineConfig config_;
};

}  // namespace

std::unique_ptr<Engine> createEngine(const EngineConfig& config) {
    return std::make_unique<FakeEngine>(config);
}

}  // namespace tsrv
