// What a case file cannot show: several connections at once, logins, a
// client that vanishes, and the server's start-up options.
//
//   tsrv_sessions SERVER TEST [DEMO_SCRIPT]
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "CaseFile.h"
#include "OdbcClient.h"
#include "TestServer.h"

using namespace tsrv::tests;
namespace fs = std::filesystem;

namespace {

int failures = 0;
std::string serverExe;
std::string extraArg;  // the demo script for demo_sample

void expectLines(int line, const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
    bool same = actual.size() == expected.size();
    for (size_t i = 0; same && i < expected.size(); ++i) same = lineMatches(expected[i], actual[i]);
    if (same) return;
    ++failures;
    std::cout << "FAIL at tst_sessions.cpp:" << line << " (- expected, + actual):\n" << diffLines(expected, actual);
}
#define EXPECT_LINES(actual, ...) expectLines(__LINE__, (actual), std::vector<std::string>{__VA_ARGS__})

void check(int line, bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::cout << "FAIL at tst_sessions.cpp:" << line << ": " << what << "\n";
}
#define CHECK(cond, what) check(__LINE__, (cond), (what))

std::unique_ptr<Connection> connect(const TestServer& srv, const std::string& user, const std::string& password,
                                    const std::string& db) {
    std::vector<Diag> diags;
    auto c = Connection::open({srv.port(), user, password, db}, &diags);
    if (!c) {
        std::string text;
        for (const auto& d : diags) text += "\n  " + d.state + " " + std::to_string(d.native) + " " + d.text;
        throw std::runtime_error("cannot connect as " + user + " to " + db + ":" + text);
    }
    return c;
}

// Whether the diagnostics of a refused login hold the server's own message.
bool hasDiag(const std::vector<Diag>& diags, long native, const std::string& text) {
    for (const auto& d : diags)
        if (d.native == native && d.text == text) return true;
    return false;
}

std::string describe(const std::vector<Diag>& diags) {
    std::string s;
    for (const auto& d : diags) s += "\n    " + d.state + " " + std::to_string(d.native) + " " + d.text;
    return s.empty() ? " (none)" : s;
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tsrv-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void checkCleanStop(int line, TestServer& srv) {
    std::string end = srv.stop();
    check(line, end.empty(), "the server did not stop cleanly on SIGTERM: " + end);
}

// ---------------------------------------------------------------------------

void twoSessions() {
    TestServer srv(serverExe, {"--login", "tester:pw1", "--database", "shared"});
    auto a = connect(srv, "tester", "pw1", "shared");
    auto b = connect(srv, "tester", "pw1", "shared");

    EXPECT_LINES(a->run("CREATE TABLE T (ID INT NOT NULL)\nCREATE TABLE U (ID INT NOT NULL)"));

    // Each session has its own temporary tables and its own SET options.
    EXPECT_LINES(a->run("SET NOCOUNT ON\nCREATE TABLE #Mine (V VARCHAR(10))\nINSERT INTO #Mine VALUES ('a')"));
    EXPECT_LINES(b->run("CREATE TABLE #Mine (V VARCHAR(10))\nINSERT INTO #Mine VALUES ('b')"), "rowcount 1");
    EXPECT_LINES(a->run("SELECT V FROM #Mine"), "result V", "  a");
    EXPECT_LINES(b->run("SELECT V FROM #Mine"), "result V", "  b");

    // A's open transaction is A's alone; B reads a table A has not written
    // meanwhile. (While a transaction that wrote is open, the test server holds
    // its database for writing, where SQL Server locks only rows; so B writes
    // once A's transaction has ended. See testserver/README.md.)
    EXPECT_LINES(a->run("BEGIN TRANSACTION\nINSERT INTO T VALUES (1)"));
    EXPECT_LINES(a->run("SELECT @@TRANCOUNT AS N"), "result N", "  1");
    EXPECT_LINES(b->run("SELECT @@TRANCOUNT AS N"), "result N", "  0");
    EXPECT_LINES(b->run("SELECT COUNT(*) AS N FROM U"), "result N", "  0");
    EXPECT_LINES(a->run("ROLLBACK TRANSACTION"));
    EXPECT_LINES(b->run("INSERT INTO U VALUES (10)"), "rowcount 1");
    EXPECT_LINES(a->run("SELECT COUNT(*) AS N FROM T"), "result N", "  0");
    EXPECT_LINES(b->run("SELECT COUNT(*) AS N FROM T"), "result N", "  0");
    EXPECT_LINES(b->run("SELECT ID FROM U"), "result ID", "  10");

    // What A commits, B sees.
    EXPECT_LINES(a->run("BEGIN TRANSACTION\nINSERT INTO T VALUES (2)\nCOMMIT TRANSACTION"));
    EXPECT_LINES(b->run("SELECT ID FROM T"), "result ID", "  2");

    // B's rollback undoes B's writes only.
    EXPECT_LINES(b->run("BEGIN TRANSACTION\nINSERT INTO U VALUES (11)"), "rowcount 1");
    EXPECT_LINES(a->run("SELECT COUNT(*) AS N FROM T"), "result N", "  1");
    EXPECT_LINES(b->run("ROLLBACK"));
    EXPECT_LINES(a->run("INSERT INTO T VALUES (3)"));
    EXPECT_LINES(b->run("SELECT ID FROM T ORDER BY ID"), "result ID", "  2", "  3");
    EXPECT_LINES(a->run("SELECT ID FROM U"), "result ID", "  10");
    checkCleanStop(__LINE__, srv);
}

void tempTableScope() {
    TestServer srv(serverExe, {"--login", "tester:pw1", "--database", "scope"});
    auto a = connect(srv, "tester", "pw1", "scope");
    auto b = connect(srv, "tester", "pw1", "scope");

    EXPECT_LINES(a->run("SET NOCOUNT ON\nCREATE TABLE #t (x INT)\nINSERT INTO #t VALUES (1)"));
    EXPECT_LINES(a->run("SELECT x FROM #t"), "result x", "  1");
    EXPECT_LINES(b->run("SELECT x FROM #t"), "error 208: Invalid object name '#t'.");

    // A procedure sees its caller's temporary table; one it makes ends with it.
    EXPECT_LINES(a->run("CREATE PROCEDURE Temp_Make AS\n"
                        "SET NOCOUNT ON\n"
                        "CREATE TABLE #inner (y INT)\n"
                        "INSERT INTO #inner SELECT x + 1 FROM #t\n"
                        "SELECT y FROM #inner"));
    EXPECT_LINES(a->run("EXEC Temp_Make"), "result y", "  2");
    EXPECT_LINES(a->run("SELECT y FROM #inner"), "error 208: Invalid object name '#inner'.");
    EXPECT_LINES(a->run("EXEC Temp_Make"), "result y", "  2");

    // A temporary table made through sp_executesql (a statement with
    // parameters) ends with that call. (NOCOUNT is still on for this session.)
    EXPECT_LINES(a->run("CREATE TABLE #viaRpc (z INT)\nINSERT INTO #viaRpc VALUES (?)", {Param{Param::Kind::Int, 5, ""}}));
    EXPECT_LINES(a->run("SELECT z FROM #viaRpc"), "error 208: Invalid object name '#viaRpc'.");

    // Temporary tables end with their session.
    a.reset();
    auto a2 = connect(srv, "tester", "pw1", "scope");
    EXPECT_LINES(a2->run("CREATE TABLE #t (x INT)\nSELECT COUNT(*) AS n FROM #t"), "result n", "  0");
    checkCleanStop(__LINE__, srv);
}

void loginErrors() {
    TestServer srv(serverExe, {"--login", "tester:pw1", "--database", "known"});
    std::vector<Diag> diags;

    CHECK(!Connection::open({srv.port(), "tester", "wrong", "known"}, &diags), "a wrong password was accepted");
    CHECK(hasDiag(diags, 18456, "Login failed for user 'tester'."),
          "wrong password: no 18456 \"Login failed for user 'tester'.\" among" + describe(diags));

    diags.clear();
    CHECK(!Connection::open({srv.port(), "nobody", "pw1", "known"}, &diags), "an unknown login was accepted");
    CHECK(hasDiag(diags, 18456, "Login failed for user 'nobody'."),
          "unknown login: no 18456 \"Login failed for user 'nobody'.\" among" + describe(diags));

    diags.clear();
    CHECK(!Connection::open({srv.port(), "tester", "pw1", "nowhere"}, &diags), "an unknown database was accepted");
    CHECK(hasDiag(diags, 4060, "Cannot open database \"nowhere\" requested by the login. The login failed."),
          "unknown database: no 4060 among" + describe(diags));

    // The refusals leave the server serving.
    auto ok = connect(srv, "tester", "pw1", "known");
    EXPECT_LINES(ok->run("SELECT DB_NAME() AS db"), "result db", "  known");
    checkCleanStop(__LINE__, srv);
}

void droppedConnection() {
    TestServer srv(serverExe, {"--login", "tester:pw1", "--database", "drop"});
    auto a = connect(srv, "tester", "pw1", "drop");
    auto b = connect(srv, "tester", "pw1", "drop");
    EXPECT_LINES(b->run("CREATE TABLE T (ID INT NOT NULL)"));
    EXPECT_LINES(a->run("BEGIN TRANSACTION\nINSERT INTO T VALUES (1)"), "rowcount 1");

    // The client vanishes mid-transaction: the server rolls its work back.
    a->dropSocket();
    std::string count;
    for (int i = 0; i < 100; ++i) {
        count = b->scalar("SELECT COUNT(*) FROM T");
        if (count == "0") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    CHECK(count == "0", "the vanished session's insert is still there (COUNT(*) = " + count + ")");
    a.reset();

    // Everyone else goes on.
    EXPECT_LINES(b->run("INSERT INTO T VALUES (2)"), "rowcount 1");
    auto c = connect(srv, "tester", "pw1", "drop");
    EXPECT_LINES(c->run("SELECT ID FROM T"), "result ID", "  2");
    checkCleanStop(__LINE__, srv);
}

void denyPermission() {
    TempDir dir;
    fs::path script = dir.path / "init.sql";
    std::ofstream(script) << "CREATE TABLE MetaData_Views (ViewID INT, ViewName VARCHAR(100))\n"
                             "GO\n"
                             "INSERT INTO MetaData_Views VALUES (1, 'Customers')\n"
                             "CREATE TABLE Other (ID INT)\n"
                             "GO\n";
    TestServer srv(serverExe, {"--login", "admin:pw1", "--login", "reader:pw2", "--database", "app", "--init",
                               "app=" + script.string(), "--deny", "reader:MetaData_Views"});
    auto reader = connect(srv, "reader", "pw2", "app");
    const std::string denied =
        "error 229: The SELECT permission was denied on the object 'MetaData_Views', database 'app', schema 'dbo'.";
    EXPECT_LINES(reader->run("SELECT * FROM MetaData_Views"), denied);
    EXPECT_LINES(reader->run("SELECT ViewName FROM dbo.MetaData_Views"), denied);
    EXPECT_LINES(reader->run("SELECT COUNT(*) AS n FROM Other"), "result n", "  0");

    auto admin = connect(srv, "admin", "pw1", "app");
    EXPECT_LINES(admin->run("SELECT * FROM MetaData_Views"), "result ViewID | ViewName", "  1 | Customers");
    checkCleanStop(__LINE__, srv);
}

void initScript() {
    TempDir dir;
    fs::path script = dir.path / "init.sql";
    // Lower-case "go" and blanks around it separate batches as well; a
    // procedure's body ends at its GO.
    std::ofstream(script) << "CREATE TABLE Items (ID INT IDENTITY(1,1) PRIMARY KEY, Name VARCHAR(20))\n"
                             "GO\n"
                             "CREATE PROCEDURE Items_List AS\n"
                             "SELECT ID, Name FROM Items ORDER BY ID\n"
                             "go\n"
                             "INSERT INTO Items (Name) VALUES ('first')\n"
                             "INSERT INTO Items (Name) VALUES ('second')\n"
                             "  GO  \n"
                             "-- a last batch without GO\n"
                             "UPDATE Items SET Name = 'Second' WHERE ID = 2\n";
    TestServer srv(serverExe, {"--login", "tester:pw1", "--database", "app", "--init", "app=" + script.string()});
    auto c = connect(srv, "tester", "pw1", "app");
    EXPECT_LINES(c->run("EXEC Items_List"), "result ID | Name", "  1 | first", "  2 | Second");
    EXPECT_LINES(c->run("EXEC Items_List"), "result ID | Name", "  1 | first", "  2 | Second");
    checkCleanStop(__LINE__, srv);
}

void dataDirectory() {
    TempDir dir;
    {
        TestServer srv(serverExe, {"--login", "tester:pw1", "--data", dir.path.string(), "--database", "kept"});
        auto c = connect(srv, "tester", "pw1", "kept");
        EXPECT_LINES(c->run("CREATE TABLE Notes (ID INT IDENTITY(1,1), Body VARCHAR(50))\n"
                            "INSERT INTO Notes (Body) VALUES ('written before the restart')"),
                     "rowcount 1");
        EXPECT_LINES(c->run("CREATE PROCEDURE Notes_List AS SELECT ID, Body FROM Notes"));
        c.reset();
        checkCleanStop(__LINE__, srv);
    }
    // Started again on the same folder, with the database named again, the
    // server finds everything as it was.
    TestServer srv(serverExe, {"--login", "tester:pw1", "--data", dir.path.string(), "--database", "kept"});
    auto c = connect(srv, "tester", "pw1", "kept");
    EXPECT_LINES(c->run("EXEC Notes_List"), "result ID | Body", "  1 | written before the restart");
    EXPECT_LINES(c->run("INSERT INTO Notes (Body) VALUES ('after')\nSELECT MAX(ID) AS m FROM Notes"), "rowcount 1",
                 "result m", "  2");
    checkCleanStop(__LINE__, srv);
}

// The demo database of run.sh loads and answers the program's first queries.
void demoSample() {
    if (extraArg.empty()) throw std::runtime_error("demo_sample needs the path of demo/sample.sql");
    TestServer srv(serverExe, {"--login", "quorvil:pw1", "--database", "QuorvilDemo", "--init",
                               "QuorvilDemo=" + extraArg});
    auto c = connect(srv, "quorvil", "pw1", "QuorvilDemo");
    EXPECT_LINES(c->run("SELECT ViewID, ViewName FROM MetaData_Views ORDER BY ViewName"), "result ViewID | ViewName",
                 "  1 | Customers", "  2 | Orders");
    EXPECT_LINES(c->run("SET ANSI_WARNINGS OFF"));
    auto procs = c->run("SELECT so.name, isnull(count(isp.SPECIFIC_NAME),0) AS ParamCount\n"
                        "FROM sysobjects so\n"
                        "LEFT JOIN information_schema.parameters isp\n"
                        "ON so.name = isp.SPECIFIC_NAME\n"
                        "WHERE so.xtype = 'P'\n"
                        "AND so.name NOT LIKE 'SP_%'\n"
                        "AND (so.name LIKE '%[_]List' OR so.name LIKE '%[_]View')\n"
                        "GROUP BY so.name");
    if (procs.size() > 1) std::sort(procs.begin() + 1, procs.end());
    EXPECT_LINES(procs, "result name | ParamCount", "  Customer_List | 1", "  Order_List | 1",
                 "  Order_Summary_View | 0");
    EXPECT_LINES(c->run("EXEC Order_List NULL"), "result OrderID | OrderDate | Customer | Status | Amount",
                 "  1000 | 2024-03-01 10:00:00.000 | Alfreds Futterkiste | Open | 120.50",
                 "  1001 | 2024-03-05 14:30:00.000 | Alfreds Futterkiste | Shipped | 75.00",
                 "  1002 | 2024-03-07 09:15:00.000 | Bólido Comidas | Open | 310.00",
                 "  1003 | 2024-03-09 16:45:00.000 | Du monde entier | Cancelled | 42.10");
    checkCleanStop(__LINE__, srv);
}

}  // namespace

int main(int argc, char** argv) {
    const std::map<std::string, std::function<void()>> tests = {
        {"two_sessions", twoSessions},          {"temp_table_scope", tempTableScope},
        {"login_errors", loginErrors},          {"dropped_connection", droppedConnection},
        {"deny_permission", denyPermission},    {"init_script", initScript},
        {"data_directory", dataDirectory},      {"demo_sample", demoSample},
    };
    if (argc < 3 || argc > 4 || (tests.count(argv[2]) == 0 && std::string(argv[2]) != "all")) {
        std::cerr << "usage: " << argv[0] << " SERVER TEST\ntests: all";
        for (const auto& t : tests) std::cerr << " " << t.first;
        std::cerr << "\n";
        return 2;
    }
    serverExe = argv[1];
    if (argc == 4) extraArg = argv[3];
    int passed = 0, failed = 0;
    for (const auto& [name, fn] : tests) {
        if (std::string(argv[2]) != "all" && name != argv[2]) continue;
        const int before = failures;
        try {
            fn();
        } catch (const std::exception& e) {
            ++failures;
            std::cout << "FAIL " << name << ": " << e.what() << "\n";
        }
        if (failures == before) {
            ++passed;
            std::cout << "ok   " << name << "\n";
        } else {
            ++failed;
            std::cout << "FAIL " << name << "\n";
        }
    }
    std::cout << passed << " passed, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}
