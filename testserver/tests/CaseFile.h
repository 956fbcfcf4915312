// Case files (*.sqlcases): T-SQL batches with the results SQL Server gives.
//
//   # a comment (outside SQL text)
//   === Title of the case
//   CREATE TABLE T (ID INT)        first batch: the lines up to "---"
//   INSERT INTO T VALUES (1)
//   ---
//   rowcount 1                     what that batch must report, in order
//   >>> params: 7, 'x', NULL       another batch; optional parameters bound
//   SELECT ID FROM T WHERE ID < ?  by position ("prepare params:" runs it with
//   ---                            SQLPrepare + SQLExecute instead)
//   result ID
//     1
//
// Expected lines are those of OdbcClient.h. "error N" or "info N" without a
// text matches that number with any text; a line that begins with "? " may
// be there or not. Blank lines and trailing blanks do
// not count. $DB stands for the case's database, $LOGIN for the login.
// Parameters: integers, 'text' ('' for a quote; 'ab' * 3 + 'c' builds long
// texts), NULL (text) or NULL:int.
// ">>> unordered" compares the rows of each result set in any order (for
// queries whose text fixes no order). A case titled "setup" is no case of its
// own: its batches run, and are checked, at the start of every case of the file.
#pragma once

#include <string>
#include <vector>

#include "OdbcClient.h"

namespace tsrv::tests {

struct Batch {
    int line = 0;
    std::string sql;
    std::vector<Param> params;
    bool prepared = false;
    bool unordered = false;
    std::vector<std::string> expected;
};

struct Case {
    int line = 0;
    std::string title;
    std::vector<Batch> batches;
};

// Throws std::runtime_error with "file:line: message" for malformed input.
std::vector<Case> parseCaseFile(const std::string& path);

// Whether an actual line satisfies an expected one (see "error N" above).
bool lineMatches(const std::string& expected, const std::string& actual);

// Whether a batch's output is what was expected (rows sorted first when unordered).
bool outputMatches(const Batch& batch, std::vector<std::string> expected, std::vector<std::string> actual);

// A line diff of expected against actual, "- " for missing, "+ " for unexpected.
std::string diffLines(const std::vector<std::string>& expected, const std::vector<std::string>& actual);

}  // namespace tsrv::tests
