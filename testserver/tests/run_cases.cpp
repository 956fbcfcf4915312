// Runs a case file against a fresh quorvil-testserver through unixODBC and
// the FreeTDS driver. Every case gets its own database and connection.
//
//   tsrv_cases SERVER FILE.sqlcases [--case TEXT] [--show]
//
// --case runs only the cases whose title contains TEXT; --show prints what
// every batch reported, which is handy when writing a case.
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "CaseFile.h"
#include "OdbcClient.h"
#include "TestServer.h"

using namespace tsrv::tests;

namespace {

const char* const kLogin = "tester";
const char* const kPassword = "Tester-Pw1";

std::string substitute(std::string text, const std::string& db) {
    const std::pair<std::string, std::string> vars[] = {{"$DB", db}, {"$LOGIN", kLogin}};
    for (const auto& [name, value] : vars) {
        size_t at = 0;
        while ((at = text.find(name, at)) != std::string::npos) {
            text.replace(at, name.size(), value);
            at += value.size();
        }
    }
    return text;
}

std::string databaseFor(size_t index) {
    char name[16];
    std::snprintf(name, sizeof name, "case%03zu", index + 1);
    return name;
}

// Runs the batches on one connection; returns the report of those whose
// output differs from what was expected (empty when all agree).
std::string runBatches(Connection& conn, const std::vector<Batch>& batches, const std::string& db,
                       const std::string& label, const std::string& file, bool show, const std::string& title) {
    std::string report;
    for (size_t bi = 0; bi < batches.size(); ++bi) {
        const Batch& b = batches[bi];
        std::vector<std::string> expected;
        for (const auto& l : b.expected) expected.push_back(substitute(l, db));
        std::string sql = substitute(b.sql, db);
        while (!sql.empty() && (sql.back() == '\n' || sql.back() == ' ')) sql.pop_back();
        std::vector<std::string> actual = conn.run(sql, b.params, b.prepared);
        for (auto& l : actual)
            while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.pop_back();
        if (show) {
            std::cout << "--- " << title << " / " << label << " " << bi + 1 << " (line " << b.line << ")\n";
            for (const auto& l : actual) std::cout << l << "\n";
        }
        if (!outputMatches(b, expected, actual)) {
            report += "  " + label + " " + std::to_string(bi + 1) + " at " + file + ":" + std::to_string(b.line) +
                      " (- expected, + actual):\n" + diffLines(expected, actual);
        }
    }
    return report;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " SERVER FILE.sqlcases [--case TEXT] [--show]\n";
        return 2;
    }
    const std::string server = argv[1];
    const std::string file = argv[2];
    std::string only;
    bool show = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--case") == 0 && i + 1 < argc) only = argv[++i];
        else if (std::strcmp(argv[i], "--show") == 0) show = true;
        else {
            std::cerr << "unknown option " << argv[i] << "\n";
            return 2;
        }
    }

    std::vector<Case> cases;
    try {
        cases = parseCaseFile(file);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }

    // A case titled "setup" runs at the start of every other case.
    std::optional<Case> setup;
    for (auto it = cases.begin(); it != cases.end(); ++it) {
        if (it->title == "setup") {
            setup = *it;
            cases.erase(it);
            break;
        }
    }

    std::vector<std::string> args{"--login", std::string(kLogin) + ":" + kPassword};
    for (size_t i = 0; i < cases.size(); ++i) {
        args.push_back("--database");
        args.push_back(databaseFor(i));
    }

    int passed = 0, failed = 0;
    try {
        TestServer srv(server, args);
        for (size_t ci = 0; ci < cases.size(); ++ci) {
            const Case& c = cases[ci];
            if (!only.empty() && c.title.find(only) == std::string::npos) continue;
            const std::string db = databaseFor(ci);
            std::string report;

            if (!srv.running()) {
                report = "  the server is no longer running\n";
            } else {
                std::vector<Diag> diags;
                auto conn = Connection::open({srv.port(), kLogin, kPassword, db}, &diags);
                if (!conn) {
                    report = "  cannot connect to " + db + ":\n";
                    for (const auto& d : diags)
                        report += "    " + d.state + " " + std::to_string(d.native) + " " + d.text + "\n";
                } else {
                    if (setup) report += runBatches(*conn, setup->batches, db, "setup batch", file, show, c.title);
                    report += runBatches(*conn, c.batches, db, "batch", file, show, c.title);
                }
            }
            if (report.empty()) {
                ++passed;
                std::cout << "ok   " << c.title << "\n";
            } else {
                ++failed;
                std::cout << "FAIL " << c.title << " (" << file << ":" << c.line << ")\n" << report;
            }
        }
        std::string end = srv.stop();
        if (!end.empty()) {
            ++failed;
            std::cout << "FAIL the server, on SIGTERM: " << end << "\n";
        }
    } catch (const std::exception& e) {
        std::cout << "FAIL " << e.what() << "\n";
        ++failed;
    }
    std::cout << passed << " passed, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}
