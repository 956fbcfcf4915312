// Errors raised while running T-SQL, with SQL Server's numbers and texts.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tsrv {

// How far an error unwinds, as SQL Server decides per error.
enum class Abort {
    Statement,  // the statement fails, the batch goes on
    Scope,      // the procedure (or the batch at top level) ends; the caller goes on
    Batch       // the whole batch ends
};

struct SqlError : std::runtime_error {
    int number;
    int severity;
    int state;
    Abort abort;
    int line = 0;  // filled in by the executor when 0
    std::string procName;
    bool reported = false;  // already sent to the client
    // Errors SQL Server sends right after this one (e.g. 1750 after a failed constraint).
    std::vector<std::pair<int, std::string>> followUps;
    bool terminated = false;  // followed by "The statement has been terminated."
    SqlError(int number, std::string text, Abort abort = Abort::Statement, int severity = 16,
             int state = 1)
        : std::runtime_error(std::move(text)), number(number), severity(severity), state(state),
          abort(abort) {}
};

[[noreturn]] void syntaxError(const std::string& near);

// What the test server does not run: a clear error, never a wrong result.
[[noreturn]] inline void notSupported(const std::string& what) {
    throw SqlError(50000, what + " is not supported by the test server.", Abort::Batch, 16);
}

}  // namespace tsrv
