// A thin client over unixODBC and the FreeTDS driver that runs a batch and
// renders everything the driver reports as lines of text:
//
//   result <name> | <name> ...   a result set's column names ("(no name)" for none)
//     <value> | <value> ...      one line per row, indented; NULL for null
//   rowcount <n>                 a result without columns that reports a count
//   error <n>: <text>            an error, native number and the server's text
//   info <n>: <text>             an informational message (PRINT, 3621, 5701 ...)
//   driver error <state>: <text> a failure of the driver itself (lost link ...)
//
// Texts lose the driver's prefixes ("[FreeTDS][SQL Server]"); line breaks and
// tabs in values are shown as \n, \r and \t. When the first result of a batch
// fails, the driver manager offers nothing after it, as for any ODBC program.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tsrv::tests {

struct Diag {
    std::string state;
    long native = 0;
    std::string text;
};

struct Param {
    enum class Kind { Int, Text, NullInt, NullText };
    Kind kind = Kind::NullText;
    long long i = 0;
    std::string s;
};

struct ConnectInfo {
    int port = 0;
    std::string user;
    std::string password;
    std::string database;  // empty: the login's default
};

// The driver as ODBC knows it: "{FreeTDS}" when registered, else the library's path.
std::string freetdsDriver();
std::string connectionString(const ConnectInfo& info);
std::string stripDriverPrefixes(const std::string& text);

class Connection {
public:
    // Connects; on failure returns null and fills 'diags' with what the
    // driver and the server reported.
    static std::unique_ptr<Connection> open(const ConnectInfo& info, std::vector<Diag>* diags = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one batch (SQLExecDirect, or SQLPrepare + SQLExecute when
    // 'prepared') with the parameters bound by position, reads every result
    // and returns the rendered lines.
    std::vector<std::string> run(const std::string& sql, const std::vector<Param>& params = {},
                                 bool prepared = false);
    // Runs a batch as run() does and, after 'afterMs' milliseconds, cancels it
    // from another thread (SQLCancel: a TDS attention), as a client whose
    // administrator gave up would.
    std::vector<std::string> runCancelledAfter(const std::string& sql, int afterMs);

    // The first value of the first result set, "NULL" for null; throws
    // std::runtime_error with the rendered output when there is none.
    std::string scalar(const std::string& sql);

    // Closes the underlying socket without a goodbye, as a crashed client would.
    void dropSocket();

private:
    Connection() = default;
    std::vector<std::string> runStatement(const std::string& sql, const std::vector<Param>& params, bool prepared,
                                          int cancelAfterMs);
    void* env_ = nullptr;
    void* dbc_ = nullptr;
    int socketFd_ = -1;
};

}  // namespace tsrv::tests
