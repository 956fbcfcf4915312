// Text as the server's collation sees it (SQL_Latin1_General_CP1_CI_AS, as far
// as the program, its tests and the demo need it): code points of UTF-8 text,
// case folding, the sort order, and LIKE patterns. No SQLite here; Functions.cpp
// registers these with each connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tsrv {

// The code points of UTF-8 text; a byte that starts no whole sequence stands for itself.
std::vector<uint32_t> codePoints(const std::string& s);
// UTF-8 for the code points [from, to) of v.
std::string fromCodePoints(const std::vector<uint32_t>& v, size_t from, size_t to);
void appendCp(std::string& out, uint32_t c);

// A code point in the case that compares: two texts are equal without regard to
// case when their folded code points are. Latin-1, Latin Extended-A, Greek and
// Cyrillic fold; other scripts compare as they are.
inline uint32_t fold(uint32_t c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c < 0x80) return c;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c < 0x180 && (c & 1)) return c - 1;  // Latin Extended-A pairs
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;  // Greek
    if (c >= 0x430 && c <= 0x44F) return c - 32;  // Cyrillic
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    return c;
}

std::string foldUpper(const std::string& s);  // UPPER()
std::string foldLower(const std::string& s);  // LOWER()

// The collation's order of two UTF-8 texts (<0, 0, >0): blanks and punctuation
// before digits, digits before letters, letters without regard to case, an
// accented letter next to its base letter; trailing blanks do not count.
int compareText(const char* a, int na, const char* b, int nb);

// A LIKE pattern compiled once: %, _, [set], [^set], [a-z] and an optional
// escape character, compared without regard to case.
class LikePattern {
public:
    LikePattern(const std::string& pattern, int escape);  // escape: a byte, or -1 for none

    // Whether the UTF-8 value matches; its trailing blanks do not count.
    bool matches(const char* value, size_t n) const;
    bool matches(const std::string& value) const { return matches(value.data(), value.size()); }

private:
    struct Element {
        enum Kind { Literal, Any, Many, Set } kind;
        uint32_t ch = 0;                                    // Literal, folded
        bool negate = false;                                // Set
        std::vector<std::pair<uint32_t, uint32_t>> ranges;  // Set, folded
    };
    std::vector<Element> elements_;

    bool one(const Element& e, uint32_t c) const;
    template <typename Ch>
    bool match(const Ch* v, size_t n) const;
};

bool likeMatch(const std::string& value, const std::string& pattern, int escape);

}  // namespace tsrv
