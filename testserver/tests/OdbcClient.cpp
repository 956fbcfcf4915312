#include "OdbcClient.h"

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <sql.h>
#include <sqlext.h>

namespace tsrv::tests {

namespace {

// Long enough for any statement of the tests; short enough that a blocked
// session fails its test quickly.
constexpr SQLULEN kQueryTimeoutSeconds = 10;
constexpr SQLULEN kLoginTimeoutSeconds = 10;

std::vector<Diag> readDiags(SQLSMALLINT type, SQLHANDLE handle) {
    std::vector<Diag> out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[8] = {0};
        SQLINTEGER native = 0;
        SQLCHAR text[4096] = {0};
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &len);
        if (!SQL_SUCCEEDED(rc)) break;
        out.push_back({reinterpret_cast<char*>(state), static_cast<long>(native),
                       stripDriverPrefixes(reinterpret_cast<char*>(text))});
    }
    return out;
}

std::string renderDiag(const Diag& d) {
    if (d.state.compare(0, 2, "01") == 0) return "info " + std::to_string(d.native) + ": " + d.text;
    if (d.native != 0) return "error " + std::to_string(d.native) + ": " + d.text;
    return "driver error " + d.state + ": " + d.text;
}

// Driver-level failures (lost link, function sequence) say nothing more on a retry.
bool onlyDriverErrors(const std::vector<Diag>& diags) {
    for (const auto& d : diags)
        if (d.native != 0) return false;
    return true;
}

std::set<int> socketFds() {
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return fds;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) fds.insert(fd);
    }
    closedir(dir);
    return fds;
}

std::string getText(SQLHSTMT st, SQLUSMALLINT col, bool* isNull, std::vector<Diag>* diags) {
    std::string value;
    *isNull = false;
    char buf[4096];
    for (;;) {
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(st, col, SQL_C_CHAR, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
            auto d = readDiags(SQL_HANDLE_STMT, st);
            diags->insert(diags->end(), d.begin(), d.end());
            break;
        }
        if (ind == SQL_NULL_DATA) {
            *isNull = true;
            break;
        }
        if (rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf))) {
            value.append(buf, sizeof buf - 1);  // truncated chunk: more follows
            continue;
        }
        value.append(buf, ind >= 0 ? static_cast<size_t>(ind) : std::strlen(buf));
        break;
    }
    return value;
}

// A value keeps to its line: line breaks and tabs are shown escaped.
std::string escapeControls(const std::string& v) {
    std::string out;
    for (char ch : v) {
        if (ch == '\n') out += "\\n";
        else if (ch == '\r') out += "\\r";
        else if (ch == '\t') out += "\\t";
        else out += ch;
    }
    return out;
}

}  // namespace

std::string stripDriverPrefixes(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && text[at] == '[') {
        size_t close = text.find(']', at);
        if (close == std::string::npos) break;
        at = close + 1;
    }
    return text.substr(at);
}

std::string freetdsDriver() {
    static const std::string driver = [] {
        SQLHENV env = SQL_NULL_HENV;
        bool registered = false;
        if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
            SQLCHAR name[256], attrs[1024];
            SQLSMALLINT nameLen, attrsLen;
            SQLUSMALLINT dir = SQL_FETCH_FIRST;
            while (SQL_SUCCEEDED(SQLDrivers(env, dir, name, sizeof name, &nameLen, attrs, sizeof attrs, &attrsLen))) {
                if (std::strcmp(reinterpret_cast<char*>(name), "FreeTDS") == 0) registered = true;
                dir = SQL_FETCH_NEXT;
            }
            SQLFreeHandle(SQL_HANDLE_ENV, env);
        }
        if (registered) return std::string("{FreeTDS}");
        for (const char* path : {"/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so",
                                 "/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so",
                                 "/usr/lib/odbc/libtdsodbc.so"}) {
            if (access(path, R_OK) == 0) return std::string(path);
        }
        return std::string("{FreeTDS}");
    }();
    return driver;
}

std::string connectionString(const ConnectInfo& info) {
    std::string s = "DRIVER=" + freetdsDriver() + ";SERVER=127.0.0.1;PORT=" + std::to_string(info.port) +
                    ";UID=" + info.user + ";PWD=" + info.password;
    if (!info.database.empty()) s += ";DATABASE=" + info.database;
    s += ";TDS_Version=7.4;ClientCharset=UTF-8";
    return s;
}

std::unique_ptr<Connection> Connection::open(const ConnectInfo& info, std::vector<Diag>* diags) {
    std::unique_ptr<Connection> c(new Connection());
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw std::runtime_error("cannot allocate an ODBC environment");
    c->env_ = env;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
        throw std::runtime_error("cannot allocate an ODBC connection");
    c->dbc_ = dbc;
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);

    const std::set<int> before = socketFds();
    const std::string cs = connectionString(info);
    SQLCHAR out[2048];
    SQLSMALLINT outLen = 0;
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(cs.c_str())),
                                    SQL_NTS, out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        if (diags) *diags = readDiags(SQL_HANDLE_DBC, dbc);
        return nullptr;  // the destructor frees the handles
    }
    c->dbc_ = dbc;
    for (int fd : socketFds())
        if (!before.count(fd)) c->socketFd_ = fd;
    return c;
}

Connection::~Connection() {
    if (dbc_) {
        SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

void Connection::dropSocket() {
    if (socketFd_ < 0) throw std::runtime_error("the connection's socket was not found");
    shutdown(socketFd_, SHUT_RDWR);
}

std::vector<std::string> Connection::run(const std::string& sql, const std::vector<Param>& params, bool prepared) {
    return runStatement(sql, params, prepared, -1);
}

std::vector<std::string> Connection::runCancelledAfter(const std::string& sql, int afterMs) {
    return runStatement(sql, {}, false, afterMs);
}

std::vector<std::string> Connection::runStatement(const std::string& sql, const std::vector<Param>& params,
                                                  bool prepared, int cancelAfterMs) {
    std::vector<std::string> lines;
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st))) {
        for (const auto& d : readDiags(SQL_HANDLE_DBC, dbc_)) lines.push_back(renderDiag(d));
        if (lines.empty()) lines.push_back("driver error: cannot allocate a statement");
        return lines;
    }
    SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kQueryTimeoutSeconds), 0);

    // Parameter buffers must live until the statement has run.
    std::vector<long long> ints(params.size());
    std::vector<std::string> texts(params.size());
    std::vector<SQLLEN> inds(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        const Param& p = params[i];
        SQLUSMALLINT no = static_cast<SQLUSMALLINT>(i + 1);
        SQLRETURN rc = SQL_SUCCESS;
        switch (p.kind) {
        case Param::Kind::Int:
            ints[i] = p.i;
            inds[i] = 0;
            rc = SQLBindParameter(st, no, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                                  (p.i >= INT32_MIN && p.i <= INT32_MAX) ? SQL_INTEGER : SQL_BIGINT, 0, 0,
                                  &ints[i], 0, &inds[i]);
            break;
        case Param::Kind::NullInt:
            inds[i] = SQL_NULL_DATA;
            rc = SQLBindParameter(st, no, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 0, 0, &ints[i], 0, &inds[i]);
            break;
        case Param::Kind::Text:
            texts[i] = p.s;
            inds[i] = static_cast<SQLLEN>(texts[i].size());
            rc = SQLBindParameter(st, no, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                  texts[i].empty() ? 1 : texts[i].size(), 0, texts[i].data(),
                                  static_cast<SQLLEN>(texts[i].size()), &inds[i]);
            break;
        case Param::Kind::NullText:
            inds[i] = SQL_NULL_DATA;
            texts[i].resize(1);
            rc = SQLBindParameter(st, no, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, texts[i].data(), 1,
                                  &inds[i]);
            break;
        }
        if (!SQL_SUCCEEDED(rc)) {
            for (const auto& d : readDiags(SQL_HANDLE_STMT, st)) lines.push_back(renderDiag(d));
            SQLFreeHandle(SQL_HANDLE_STMT, st);
            return lines;
        }
    }

    SQLCHAR* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str()));
    std::thread canceller;
    if (cancelAfterMs >= 0)
        canceller = std::thread([st, cancelAfterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfterMs));
            SQLCancel(st);
        });
    SQLRETURN rc;
    if (prepared) {
        rc = SQLPrepare(st, text, SQL_NTS);
        if (SQL_SUCCEEDED(rc)) rc = SQLExecute(st);
    } else {
        rc = SQLExecDirect(st, text, SQL_NTS);
    }

    // Every result comes out as lines in the order the driver reports them:
    // its messages first, then its rows or its count. A result that failed
    // may still carry rows (the driver hands out an error together with the
    // result set that follows it); those are shown too. After a failed first
    // result the driver manager offers nothing more, just as the program sees it.
    bool first = true;
    for (int guard = 0; guard < 100000; ++guard, first = false) {
        if (rc == SQL_NO_DATA) break;
        std::vector<Diag> diags = readDiags(SQL_HANDLE_STMT, st);
        for (const auto& d : diags) lines.push_back(renderDiag(d));
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_ERROR) {
            lines.push_back("driver error: unexpected return code " + std::to_string(rc));
            break;
        }
        if (rc == SQL_ERROR) {
            if (diags.empty()) lines.push_back("driver error: SQL_ERROR without a diagnostic");
            if (onlyDriverErrors(diags) || first) break;
        }
        SQLSMALLINT ncols = 0;
        SQLNumResultCols(st, &ncols);
        if (ncols > 0) {
            std::string header = "result";
            for (SQLUSMALLINT c = 1; c <= ncols; ++c) {
                SQLCHAR name[512] = {0};
                SQLSMALLINT nameLen = 0, dataType = 0, digits = 0, nullable = 0;
                SQLULEN size = 0;
                SQLDescribeCol(st, c, name, sizeof name, &nameLen, &dataType, &size, &digits, &nullable);
                std::string n = reinterpret_cast<char*>(name);
                header += (c == 1 ? " " : " | ") + (n.empty() ? std::string("(no name)") : n);
            }
            lines.push_back(header);
            for (;;) {
                SQLRETURN f = SQLFetch(st);
                if (f == SQL_NO_DATA) break;
                if (!SQL_SUCCEEDED(f)) {
                    for (const auto& d : readDiags(SQL_HANDLE_STMT, st)) lines.push_back(renderDiag(d));
                    break;
                }
                std::string row = " ";
                std::vector<Diag> valueDiags;
                for (SQLUSMALLINT c = 1; c <= ncols; ++c) {
                    bool isNull = false;
                    std::string v = getText(st, c, &isNull, &valueDiags);
                    row += (c == 1 ? " " : " | ") + (isNull ? std::string("NULL") : escapeControls(v));
                }
                lines.push_back(row);
                for (const auto& d : valueDiags) lines.push_back(renderDiag(d));
            }
        } else if (rc != SQL_ERROR) {
            SQLLEN count = -1;
            SQLRowCount(st, &count);
            if (count >= 0) lines.push_back("rowcount " + std::to_string(count));
        }
        rc = SQLMoreResults(st);
    }
    if (canceller.joinable()) canceller.join();
    SQLFreeStmt(st, SQL_CLOSE);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return lines;
}

std::string Connection::scalar(const std::string& sql) {
    auto lines = run(sql);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].compare(0, 7, "result ") == 0 && lines[i + 1].compare(0, 2, "  ") == 0) {
            std::string row = lines[i + 1].substr(2);
            auto bar = row.find(" | ");
            return bar == std::string::npos ? row : row.substr(0, bar);
        }
    }
    std::string all;
    for (const auto& l : lines) all += "\n  " + l;
    throw std::runtime_error("no value from: " + sql + all);
}

}  // namespace tsrv::tests
