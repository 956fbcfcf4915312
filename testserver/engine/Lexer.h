// Tokeniser for T-SQL batches.
#pragma once

#include <string>
#include <vector>

namespace tsrv {

enum class Tok {
    End,
    Ident,      // plain word (keywords too; the parser decides), or #temp
    QuotedIdent,// [name] or "name"
    Variable,   // @name
    SysVar,     // @@name
    Number,     // 12, 1.5, 1e3
    String,     // 'text' (national when N'text')
    Binary,     // 0x0A0B
    Op          // punctuation and operators
};

struct Token {
    Tok type = Tok::End;
    std::string text;   // identifiers unquoted, strings unescaped, ops as written
    bool national = false;
    int line = 1;
    size_t pos = 0;     // byte offset in the batch
    size_t endPos = 0;
};

// Throws SqlError (102 / 105) on an unterminated string or comment.
std::vector<Token> tokenize(const std::string& sql, bool quotedIdentifier = true);

bool iequals(const std::string& a, const char* b);
bool iequals(const std::string& a, const std::string& b);
std::string upper(std::string s);
std::string lower(std::string s);

}  // namespace tsrv
