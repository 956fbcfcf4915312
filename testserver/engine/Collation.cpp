// The server's collation, case folding and LIKE on UTF-8 text.
#include "Collation.h"

namespace tsrv {

// ---- code points and case -------------------------------------------------

namespace {

// Decodes one UTF-8 sequence at p and moves p past it; the caller must ensure p < end. The lead
// byte sets the length (0xF0 and above gives 4, 0xE0 gives 3, 0xC0 gives 2). A lone continuation
// byte, or a sequence that would run past end, comes back as the byte itself with p moved by one.
// Example: bytes C3 A9 give ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 0xE9.
inline uint32_t nextCp(const unsigned char*& p, const unsigned char* end) {
    unsigned char c = *p;
    if (c < 0x80) { ++p; return c; }
    int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n == 1 || p + n > end) { ++p; return c; }
    // The mask keeps only the payload bits of the lead byte: 0xFF >> 3 = 0x1F for two bytes, 0x0F
    // for three and 0x07 for four.
    uint32_t cp = c & (0xFF >> (n + 1));
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (p[k] & 0x3F);
    p += n;
    return cp;
}

// Maps case the opposite way to fold, for LOWER(). Capitals move up by 32 in ASCII, in Latin-1
// 0xC0–0xDE (except 0xD7), in Greek 0x391–0x3A9 and in Cyrillic 0x410–0x42F. Cyrillic 0x400–0x40F
// moves up by 80, and even Latin Extended-A code points move to the odd one above. 0x178 goes to
// 0xFF, the reverse of fold. Example: 0xC9 becomes 0xE9.
uint32_t lowerCp(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 0x80) return c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c == 0x178) return 0xFF;
    if (c >= 0x100 && c < 0x180 && !(c & 1)) return c + 1;
    if (c >= 0x391 && c <= 0x3A9) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

}  // namespace

// Picks the UTF-8 length from the thresholds 0x80, 0x800 and 0x10000, then writes the lead byte
// with its length marker and six payload bits per continuation byte. Example: 0xE9 gives C3 A9.
void appendCp(std::string& out, uint32_t c) {
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) { out += static_cast<char>(0xC0 | (c >> 6)); out += static_cast<char>(0x80 | (c & 0x3F)); }
    else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes, folds and re-encodes each code point. reserve is only a hint: a stray byte that nextCp
// returns as itself re-encodes as two bytes when it is 0x80 or above, so the result can be longer
// than s.
std::string foldUpper(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* e = p + s.size();
    while (p < e) appendCp(out, fold(nextCp(p, e)));
    return out;
}

// Uses the same decode, map and encode loop as foldUpper, with lowerCp as the map.
std::string foldLower(const std::string& s) {
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* e = p + s.size();
    while (p < e) appendCp(out, lowerCp(nextCp(p, e)));
    return out;
}

std::vector<uint32_t> codePoints(const std::string& s) {
    std::vector<uint32_t> v;
    // Each code point uses at least one byte, so s.size() entries are always enough.
    v.reserve(s.size());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* e = p + s.size();
    while (p < e) v.push_back(nextCp(p, e));
    return v;
}

// The range is clipped to v, so a to past the end stops at v.size(), and from >= to gives an empty
// string. Example: v of 3 code points with from 1 and to 10 encodes v[1] and v[2].
std::string fromCodePoints(const std::vector<uint32_t>& v, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < v.size(); ++i) appendCp(out, v[i]);
    return out;
}

// ---- the sort order -------------------------------------------------------

namespace {

// Sort keys of the server's collation: blanks and punctuation before digits,
// digits before letters, letters without regard to case, an accented letter
// next to its base letter (accents decide only between otherwise equal texts).
struct SortKey {
    // Band plus base character: 0x10000 for ASCII that is not a letter or digit and for Latin-1
    // non-letters, 0x20000 for digits, 0x30000 for letters keyed by their base letter, and 0x40000
    // for any other code point keyed by its folded value.
    uint32_t primary;
    // Zero for plain letters and for everything outside Latin-1 and Latin Extended-A letters.
    // compareText looks at it only when every primary ties.
    uint32_t accent;
};

SortKey sortKey(uint32_t c) {
    if (c < 0x80) {
        // Lowercase ASCII is keyed by its uppercase code, so 'b' and 'B' both give 0x30000 + 0x42
        // and compare equal.
        if (c >= 'a' && c <= 'z') return {0x30000 + (c - 32), 0};
        if (c >= 'A' && c <= 'Z') return {0x30000 + c, 0};
        if (c >= '0' && c <= '9') return {0x20000 + c, 0};
        return {0x10000 + c, 0};
    }
    static const char* base = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
    if (c >= 0xC0 && c <= 0xFF) {
        char b = base[c - 0xC0];
        // The table marks two code points with 'x' and '/'. They get no base letter and sort in
        // the punctuation band by their own value.
        if (b == 'x' || b == '/') return {0x10000 + c, 0};
        // A lowercase base letter is raised to uppercase so that the accented letter shares its
        // base letter's primary. The accent is 1 plus the low byte of the folded code point, so
        // both cases of one accented letter tie, and each sorts after the plain letter's accent of
        // 0.
        uint32_t up = static_cast<uint32_t>(b >= 'a' ? b - 32 : b);
        return {0x30000 + up, 1 + (fold(c) & 0xFF)};
    }
    if (c >= 0x100 && c < 0x180) {
        static const char* ext = "AAAAAACCCCCCCCDDDDEEEEEEEEEEGGGGGGGGHHHHIIIIIIIIIIJJJJKKKLLLLLLLLLLNNNNNNNNNOOOOOOOORRRRRRSSSSSSSSTTTTTTUUUUUUUUUUUUWWYYYZZZZZZs";
        // The base letter from the table becomes the primary. The accent is 0x100 plus the folded
        // code point, in the range 0x200–0x27F, so these accents sort after every Latin-1 accent,
        // which stay below 0xE0.
        return {0x30000 + static_cast<uint32_t>(ext[c - 0x100]), 0x100 + (fold(c) & 0xFFF)};
    }
    // Folding first lets Greek and Cyrillic case pairs tie, while all these code points sort after
    // every Latin letter.
    return {0x40000 + fold(c), 0};
}

// Caches the primary weights of the 128 ASCII codes for compareText's fast path. ASCII accents are
// always 0, so the primary alone decides for them.
struct AsciiWeights {
    uint32_t w[128];
    AsciiWeights() {
        for (uint32_t c = 0; c < 128; ++c) w[c] = sortKey(c).primary;
    }
};

}  // namespace

int compareText(const char* a, int na, const char* b, int nb) {
    // Built once, on the first call, as a function-local static.
    static const AsciiWeights ascii;
    const unsigned char* sa = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* ea = sa + na;
    const unsigned char* sb = reinterpret_cast<const unsigned char*>(b);
    const unsigned char* eb = sb + nb;
    // trailing blanks do not count
    while (ea > sa && ea[-1] == ' ') --ea;
    while (eb > sb && eb[-1] == ' ') --eb;
    // most names are ASCII: compare by table until the first other byte
    const unsigned char* pa = sa;
    const unsigned char* pb = sb;
    // Runs while both sides are ASCII and stops at the first byte of 0x80 or above on either side.
    // From there, the general loop decodes both texts.
    while (pa < ea && pb < eb && *pa < 0x80 && *pb < 0x80) {
        uint32_t wa = ascii.w[*pa], wb = ascii.w[*pb];
        if (wa != wb) return wa < wb ? -1 : 1;
        ++pa;
        ++pb;
    }
    // Keeps the first accent difference found. It decides only if all primaries and both lengths
    // agree. Example: "resume" against "résumé" ties on every primary, and the first 'e' against
    // 'é' gives 0 < nonzero, so the result is -1.
    int accentOrder = 0;
    while (pa < ea && pb < eb) {
        SortKey ka = sortKey(nextCp(pa, ea));
        SortKey kb = sortKey(nextCp(pb, eb));
        if (ka.primary != kb.primary) return ka.primary < kb.primary ? -1 : 1;
        if (!accentOrder && ka.accent != kb.accent) accentOrder = ka.accent < kb.accent ? -1 : 1;
    }
    // After equal primaries the longer text sorts after, so "ab" < "abc". This check comes before
    // accentOrder, so a length difference outweighs any earlier accent difference.
    if (pa < ea) return 1;
    if (pb < eb) return -1;
    return accentOrder;
}

// ---- LIKE -----------------------------------------------------------------

LikePattern::LikePattern(const std::string& pattern, int esc) {
    // The pattern is compiled over code points, so a multibyte character is one element. Every
    // literal and every set bound is stored folded, which lets one() compare folded values only.
    auto p = codePoints(pattern);
    for (size_t i = 0; i < p.size(); ++i) {
        Element e;
        uint32_t c = p[i];
        // The escape applies only when another character follows it. A trailing escape falls
        // through to the ordinary branches, and esc = -1 never matches.
        if (esc >= 0 && c == static_cast<uint32_t>(esc) && i + 1 < p.size()) {
            e.kind = Element::Literal;
            e.ch = fold(p[++i]);
        } else if (c == '%') {
            // A run of % becomes a single Many. The result is the same, with less backtracking in
            // match.
            if (!elements_.empty() && elements_.back().kind == Element::Many) continue;
            e.kind = Element::Many;
        } else if (c == '_') {
            e.kind = Element::Any;
        } else if (c == '[') {
            // Looks for the closing bracket. A ']' right after '[' or '[^' is a member, not the
            // close, so "[]a]" is the set {']', 'a'}.
            size_t close = i + 1;
            if (close < p.size() && p[close] == '^') ++close;
            if (close < p.size() && p[close] == ']') ++close;
            while (close < p.size() && p[close] != ']') ++close;
            // With no closing bracket the '[' is a literal, and the characters after it are read
            // as ordinary pattern text.
            if (close >= p.size()) {
                e.kind = Element::Literal;
                e.ch = '[';
            } else {
                e.kind = Element::Set;
                size_t k = i + 1;
                if (p[k] == '^') { e.negate = true; ++k; }
                for (; k < close; ++k) {
                    // An item becomes a range only when '-' has an item on both sides before the
                    // close; any other '-' is a member. Example: "[a-c-]" gives the range a–c and
                    // then '-' alone.
                    if (k + 2 < close && p[k + 1] == '-') {
                        e.ranges.push_back({fold(p[k]), fold(p[k + 2])});
                        k += 2;
                    } else {
                        e.ranges.push_back({fold(p[k]), fold(p[k])});
                    }
                }
                // Moves i to the ']' so that the loop's ++i resumes after the set.
                i = close;
            }
        } else {
            e.kind = Element::Literal;
            e.ch = fold(c);
        }
        elements_.push_back(std::move(e));
    }
}

// Any accepts every code point. Literal and Set compare c after folding, and negate flips a Set's
// answer. Example: "[^0-9]" against 'x' finds no range, so in is false and the result is true.
bool LikePattern::one(const Element& e, uint32_t c) const {
    if (e.kind == Element::Any) return true;
    uint32_t f = fold(c);
    if (e.kind == Element::Literal) return f == e.ch;
    bool in = false;
    for (const auto& r : e.ranges)
        if (f >= r.first && f <= r.second) { in = true; break; }
    return in != e.negate;
}

// Iterative matching with backtracking to the last '%'.
template <typename Ch>
bool LikePattern::match(const Ch* v, size_t n) const {
    // A greedy walk with one backtrack point: starP is the latest Many and starV is how far that
    // Many has been stretched. On a mismatch, the Many takes one more character and matching
    // restarts just after it. Example: "a%c" on "abcbc" first pairs 'c' with the value's third
    // character, runs out of pattern at the fourth, then stretches % twice more and matches the
    // last 'c'.
    size_t vi = 0, pi = 0;
    size_t starP = SIZE_MAX, starV = 0;
    const size_t m = elements_.size();
    while (vi < n) {
        if (pi < m && elements_[pi].kind == Element::Many) {
            starP = pi++;
            starV = vi;
            continue;
        }
        // Ch is an unsigned byte or a code point; the cast widens either to uint32_t.
        if (pi < m && one(elements_[pi], static_cast<uint32_t>(v[vi]))) {
            ++pi;
            ++vi;
            continue;
        }
        if (starP != SIZE_MAX) {
            pi = starP + 1;
            vi = ++starV;
            continue;
        }
        return false;
    }
    while (pi < m && elements_[pi].kind == Element::Many) ++pi;
    return pi == m;
}

bool LikePattern::matches(const char* value, size_t n) const {
    const unsigned char* v = reinterpret_cast<const unsigned char*>(value);
    while (n > 0 && v[n - 1] == ' ') --n;  // the value's trailing blanks do not count
    // An all-ASCII value is matched byte by byte with no decoding. Otherwise the value is decoded,
    // so that '_' covers a whole multibyte character.
    bool ascii = true;
    for (size_t i = 0; i < n; ++i)
        if (v[i] >= 0x80) { ascii = false; break; }
    if (ascii) return match(v, n);
    // Only the first n bytes are decoded, so the trailing blanks already dropped stay out.
    auto cps = codePoints(std::string(value, n));
    return match(cps.data(), cps.size());
}

bool likeMatch(const std::string& value, const std::string& pattern, int escape) {
    // Compiles the pattern on every call. A caller matching many values against one pattern can
    // keep a LikePattern instead.
    return LikePattern(pattern, escape).matches(value);
}

}  // namespace tsrv
