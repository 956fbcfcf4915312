#include "Lexer.h"

#include "Errors.h"

#include <cctype>

namespace tsrv {

bool iequals(const std::string& a, const char* b) {
    size_t n = a.size();
    for (size_t i = 0; i < n; ++i) {
        if (b[i] == 0) return false;
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return b[n] == 0;
}

bool iequals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void syntaxError(const std::string& near) {
    if (near.empty())
        throw SqlError(102, "Incorrect syntax near the end of the batch.", Abort::Batch, 15);
    throw SqlError(102, "Incorrect syntax near '" + near + "'.", Abort::Batch, 15);
}

namespace {

bool identStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80; }
bool identChar(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '#' || c == '@' || c == '$' || c >= 0x80;
}

}  // namespace

std::vector<Token> tokenize(const std::string& s, bool quotedIdentifier) {
    std::vector<Token> out;
    size_t i = 0, n = s.size();
    int line = 1;
    auto push = [&](Tok t, std::string text, size_t start, int startLine) {
        Token k;
        k.type = t;
        k.text = std::move(text);
        k.line = startLine;
        k.pos = start;
        k.endPos = i;
        out.push_back(std::move(k));
    };
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n') { ++line; ++i; continue; }
        if (std::isspace(c)) { ++i; continue; }
        size_t start = i;
        int startLine = line;
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            int depth = 0;
            while (i < n) {
                if (s[i] == '/' && i + 1 < n && s[i + 1] == '*') { ++depth; i += 2; continue; }
                if (s[i] == '*' && i + 1 < n && s[i + 1] == '/') {
                    i += 2;
                    if (--depth == 0) break;
                    continue;
                }
                if (s[i] == '\n') ++line;
                ++i;
            }
            if (depth != 0)
                throw SqlError(113, "Missing end comment mark '*/'.", Abort::Batch, 15);
            continue;
        }
        bool national = false;
        if ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'') {
            national = true;
            ++i;
            c = '\'';
        }
        if (c == '\'' || c == '[' || c == '"') {
            // a doubled closing character stands for itself
            const char close = c == '[' ? ']' : static_cast<char>(c);
            std::string text;
            ++i;
            bool closed = false;
            while (i < n) {
                if (s[i] == close) {
                    if (i + 1 < n && s[i + 1] == close) { text += close; i += 2; continue; }
                    ++i;
                    closed = true;
                    break;
                }
                if (s[i] == '\n') ++line;
                text += s[i++];
            }
            if (!closed)
                throw SqlError(105, "Unclosed quotation mark after the character string '" + text + "'.",
                               Abort::Batch, 15);
            Tok kind = c == '\'' ? Tok::String : c == '[' ? Tok::QuotedIdent
                                                : (quotedIdentifier ? Tok::QuotedIdent : Tok::String);
            push(kind, std::move(text), start, startLine);
            out.back().national = national;
            continue;
        }
        if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            i += 2;
            while (i < n && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
            push(Tok::Binary, s.substr(start + 2, i - start - 2), start, startLine);
            continue;
        }
        if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
            if (i < n && s[i] == '.') {
                ++i;
                while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
            }
            if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                size_t j = i + 1;
                if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
                if (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) {
                    i = j;
                    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
                }
            }
            push(Tok::Number, s.substr(start, i - start), start, startLine);
            continue;
        }
        if (c == '@') {
            bool sys = i + 1 < n && s[i + 1] == '@';
            i += sys ? 2 : 1;
            while (i < n && identChar(static_cast<unsigned char>(s[i]))) ++i;
            push(sys ? Tok::SysVar : Tok::Variable, s.substr(start, i - start), start, startLine);
            continue;
        }
        if (identStart(c)) {
            while (i < n && identChar(static_cast<unsigned char>(s[i]))) ++i;
            push(Tok::Ident, s.substr(start, i - start), start, startLine);
            continue;
        }
        // operators
        static const char* two[] = {"<>", "!=", "<=", ">=", "!<", "!>", "+=", "-=", "*=", "/=", "%=",
                                    "&=", "|=", "^=", "::", nullptr};
        bool matched = false;
        if (i + 1 < n) {
            for (int k = 0; two[k]; ++k) {
                if (s[i] == two[k][0] && s[i + 1] == two[k][1]) {
                    i += 2;
                    push(Tok::Op, two[k], start, startLine);
                    matched = true;
                    break;
                }
            }
        }
        if (matched) continue;
        if (std::string("(),.;=<>+-*/%&|^~!:").find(static_cast<char>(c)) != std::string::npos) {
            ++i;
            push(Tok::Op, std::string(1, static_cast<char>(c)), start, startLine);
            continue;
        }
        ++i;
        syntaxError(std::string(1, static_cast<char>(c)));
    }
    Token end;
    end.type = Tok::End;
    end.line = line;
    end.pos = n;
    end.endPos = n;
    out.push_back(end);
    return out;
}

}  // namespace tsrv
