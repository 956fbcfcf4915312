#include "CaseFile.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

namespace tsrv::tests {

namespace {

std::string rtrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    return s;
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

[[noreturn]] void fail(const std::string& path, int line, const std::string& message) {
    throw std::runtime_error(path + ":" + std::to_string(line) + ": " + message);
}

std::vector<Param> parseParams(const std::string& text, const std::string& path, int line) {
    std::vector<Param> params;
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    for (;;) {
        skipBlanks();
        if (i >= text.size()) break;
        Param p;
        if (text[i] == '\'') {
            // 'text', 'text' * N (repeated), and terms joined by +.
            p.kind = Param::Kind::Text;
            for (;;) {
                std::string term;
                ++i;
                for (;;) {
                    if (i >= text.size()) fail(path, line, "unterminated text parameter");
                    if (text[i] == '\'') {
                        if (i + 1 < text.size() && text[i + 1] == '\'') {
                            term += '\'';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    term += text[i++];
                }
                skipBlanks();
                if (i < text.size() && text[i] == '*') {
                    ++i;
                    skipBlanks();
                    size_t end = i;
                    while (end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) ++end;
                    if (end == i) fail(path, line, "expected a count after '*'");
                    const long times = std::stol(text.substr(i, end - i));
                    std::string repeated;
                    for (long k = 0; k < times; ++k) repeated += term;
                    term = repeated;
                    i = end;
                    skipBlanks();
                }
                p.s += term;
                if (i < text.size() && text[i] == '+') {
                    ++i;
                    skipBlanks();
                    if (i >= text.size() || text[i] != '\'') fail(path, line, "expected a text after '+'");
                    continue;
                }
                break;
            }
        } else if (text.compare(i, 8, "NULL:int") == 0) {
            p.kind = Param::Kind::NullInt;
            i += 8;
        } else if (text.compare(i, 4, "NULL") == 0) {
            p.kind = Param::Kind::NullText;
            i += 4;
        } else {
            size_t end = i;
            if (end < text.size() && text[end] == '-') ++end;
            while (end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) ++end;
            if (end == i) fail(path, line, "cannot read a parameter at: " + text.substr(i));
            p.kind = Param::Kind::Int;
            p.i = std::stoll(text.substr(i, end - i));
            i = end;
        }
        params.push_back(p);
        skipBlanks();
        if (i < text.size()) {
            if (text[i] != ',') fail(path, line, "expected ',' between parameters");
            ++i;
        }
    }
    return params;
}

}  // namespace

std::vector<Case> parseCaseFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);

    // BeforeBatch: after a title (or before the first case); Sql: reading a
    // batch's text; Expect: reading what the batch must report.
    enum class State { BeforeBatch, Sql, Expect };
    State state = State::BeforeBatch;
    std::vector<Case> cases;
    std::string raw;
    int lineNo = 0;

    auto startBatch = [&](int line, std::string options) {
        Batch b;
        b.line = line;
        auto ltrim = [](std::string& s) {
            while (!s.empty() && s.front() == ' ') s.erase(0, 1);
        };
        ltrim(options);
        if (startsWith(options, "unordered")) {
            b.unordered = true;
            options.erase(0, 9);
            ltrim(options);
        }
        if (startsWith(options, "prepare ")) {
            b.prepared = true;
            options.erase(0, 8);
            ltrim(options);
        }
        if (startsWith(options, "params:")) {
            b.params = parseParams(options.substr(7), path, line);
        } else if (!options.empty()) {
            fail(path, line, "unknown batch option: " + options);
        }
        cases.back().batches.push_back(b);
        state = State::Sql;
    };

    while (std::getline(in, raw)) {
        ++lineNo;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string line = rtrim(raw);
        if (startsWith(line, "===")) {
            if (state == State::Sql) fail(path, lineNo, "new case before the batch's '---'");
            Case c;
            c.line = lineNo;
            c.title = line.substr(3);
            while (!c.title.empty() && c.title.front() == ' ') c.title.erase(0, 1);
            if (c.title.empty()) fail(path, lineNo, "a case needs a title");
            cases.push_back(c);
            state = State::BeforeBatch;
            continue;
        }
        switch (state) {
        case State::BeforeBatch:
        case State::Expect:
            if (startsWith(line, ">>>")) {
                if (cases.empty()) fail(path, lineNo, "'>>>' before the first case");
                startBatch(lineNo, line.substr(3));
            } else if (line.empty() || line[0] == '#') {
                // blank or comment
            } else if (state == State::Expect) {
                cases.back().batches.back().expected.push_back(line);
            } else {
                if (cases.empty()) fail(path, lineNo, "text before the first case");
                startBatch(lineNo, "");
                cases.back().batches.back().sql = raw + "\n";
            }
            break;
        case State::Sql:
            if (startsWith(line, ">>>")) fail(path, lineNo, "'>>>' before the batch's '---'");
            if (line == "---") {
                if (cases.back().batches.back().sql.find_first_not_of(" \t\n") == std::string::npos)
                    fail(path, lineNo, "empty batch");
                state = State::Expect;
            } else {
                cases.back().batches.back().sql += raw + "\n";
            }
            break;
        }
    }
    if (state == State::Sql) fail(path, lineNo, "the last batch has no '---'");
    for (const auto& c : cases)
        if (c.batches.empty()) fail(path, c.line, "case without a batch: " + c.title);
    return cases;
}

bool lineMatches(const std::string& expectedLine, const std::string& actual) {
    const std::string expected = startsWith(expectedLine, "? ") ? expectedLine.substr(2) : expectedLine;
    if (expected == actual) return true;
    for (const char* kind : {"error ", "info "}) {
        if (!startsWith(expected, kind)) continue;
        // "error 2628" alone: the number is checked, the text is not.
        std::string number = expected.substr(std::string(kind).size());
        bool bare = !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
        if (bare && startsWith(actual, std::string(kind) + number + ":")) return true;
    }
    return false;
}

namespace {

// Sorts each run of row lines that follows a "result" line.
void sortRows(std::vector<std::string>& lines) {
    size_t i = 0;
    while (i < lines.size()) {
        if (!startsWith(lines[i], "result")) {
            ++i;
            continue;
        }
        size_t first = ++i;
        while (i < lines.size() && startsWith(lines[i], "  ")) ++i;
        std::sort(lines.begin() + static_cast<long>(first), lines.begin() + static_cast<long>(i));
    }
}

bool optionalLine(const std::string& expected) {
    return startsWith(expected, "? ");
}

// Matches expected lines against actual ones; an optional expected line
// ("? ...") may match or be left out. Only optional lines branch, so plain
// outputs of any length are matched without deep recursion.
bool matchFrom(const std::vector<std::string>& expected, size_t i, const std::vector<std::string>& actual, size_t j) {
    for (; i < expected.size(); ++i, ++j) {
        if (optionalLine(expected[i])) {
            if (j < actual.size() && lineMatches(expected[i], actual[j]) && matchFrom(expected, i + 1, actual, j + 1))
                return true;
            return matchFrom(expected, i + 1, actual, j);
        }
        if (j >= actual.size() || !lineMatches(expected[i], actual[j])) return false;
    }
    return j == actual.size();
}

}  // namespace

bool outputMatches(const Batch& batch, std::vector<std::string> expected, std::vector<std::string> actual) {
    if (batch.unordered) {
        sortRows(expected);
        sortRows(actual);
    }
    return matchFrom(expected, 0, actual, 0);
}

std::string diffLines(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
    const size_t n = expected.size(), m = actual.size();
    // Longest common subsequence table, from the end.
    std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            lcs[i][j] = lineMatches(expected[i], actual[j]) ? lcs[i + 1][j + 1] + 1
                                                            : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    std::string out;
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && lineMatches(expected[i], actual[j])) {
            out += "    " + actual[j] + "\n";
            ++i, ++j;
        } else if (j < m && (i == n || lcs[i][j + 1] >= lcs[i + 1][j])) {
            out += "  + " + actual[j++] + "\n";
        } else {
            out += "  - " + expected[i++] + "\n";
        }
    }
    return out;
}

}  // namespace tsrv::tests
