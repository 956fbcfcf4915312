#include "Wire.h"

namespace tsrv::tds {
namespace {

// CP1252 0x80..0x9F; the five unassigned bytes map to the C1 code point of the same value.
const uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void appendUtf8(std::string& o, uint32_t cp) {
    if (cp < 0x80) {
        o.push_back(char(cp));
    } else if (cp < 0x800) {
        o.push_back(char(0xC0 | cp >> 6));
        o.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        o.push_back(char(0xE0 | cp >> 12));
        o.push_back(char(0x80 | (cp >> 6 & 0x3F)));
        o.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        o.push_back(char(0xF0 | cp >> 18));
        o.push_back(char(0x80 | (cp >> 12 & 0x3F)));
        o.push_back(char(0x80 | (cp >> 6 & 0x3F)));
        o.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Decodes one code point at s[i], advancing i; U+FFFD for a malformed sequence.
uint32_t nextCodePoint(const std::string& s, size_t& i) {
    auto c = uint8_t(s[i++]);
    if (c < 0x80) return c;
    int extra;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
    else return 0xFFFD;
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || (uint8_t(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        cp = cp << 6 | (uint8_t(s[i++]) & 0x3F);
    }
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
}

}  // namespace

std::string Reader::ucs2(size_t chars) {
    const uint8_t* b = take(chars * 2);
    return utf16ToUtf8(b, chars * 2);
}

std::string utf8ToUtf16(const std::string& s) {
    std::string o;
    o.reserve(s.size() * 2);
    for (size_t i = 0; i < s.size();) {
        auto c = uint8_t(s[i]);
        if (c < 0x80) {  // fast path for ASCII
            o.push_back(char(c));
            o.push_back('\0');
            ++i;
            continue;
        }
        uint32_t cp = nextCodePoint(s, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put16(o, uint16_t(0xD800 | cp >> 10));
            put16(o, uint16_t(0xDC00 | (cp & 0x3FF)));
        } else {
            put16(o, uint16_t(cp));
        }
    }
    return o;
}

std::string utf16ToUtf8(const uint8_t* d, size_t bytes) {
    std::string o;
    o.reserve(bytes / 2);
    size_t n = bytes / 2;
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = uint32_t(d[2 * i] | d[2 * i + 1] << 8);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            uint32_t lo = uint32_t(d[2 * i + 2] | d[2 * i + 3] << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                appendUtf8(o, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        appendUtf8(o, u);
    }
    return o;
}

std::string cp1252ToUtf8(const std::string& s) {
    std::string o;
    o.reserve(s.size());
    for (char ch : s) {
        auto c = uint8_t(ch);
        if (c < 0x80) o.push_back(ch);
        else if (c < 0xA0) appendUtf8(o, kCp1252High[c - 0x80]);
        else appendUtf8(o, c);
    }
    return o;
}

std::string utf8ToCp1252(const std::string& s) {
    std::string o;
    o.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto c = uint8_t(s[i]);
        if (c < 0x80) { o.push_back(char(c)); ++i; continue; }
        uint32_t cp = nextCodePoint(s, i);
        char out = '?';
        if (cp >= 0xA0 && cp <= 0xFF) {
            out = char(cp);
        } else {
            for (int k = 0; k < 32; ++k)
                if (kCp1252High[k] == cp) { out = char(0x80 + k); break; }
        }
        o.push_back(out);
    }
    return o;
}

size_t utf16Units(const std::string& s) {
    size_t n = 0;
    for (char ch : s) {
        auto c = uint8_t(ch);
        if ((c & 0xC0) != 0x80) n += (c >= 0xF0) ? 2 : 1;
    }
    return n;
}

void putBVarchar(std::string& o, const std::string& utf8) {
    std::string u = utf8ToUtf16(utf8);
    if (u.size() > 255 * 2) u.resize(255 * 2);
    put8(o, uint8_t(u.size() / 2));
    o += u;
}

void putUsVarchar(std::string& o, const std::string& utf8) {
    std::string u = utf8ToUtf16(utf8);
    if (u.size() > 65535 * 2) u.resize(65535 * 2);
    put16(o, uint16_t(u.size() / 2));
    o += u;
}

}  // namespace tsrv::tds
