#include "Codec.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tsrv::tds {

const char kCollation[5] = {'\x09', '\x04', '\xD0', '\x00', '\x34'};

namespace {

using u128 = unsigned __int128;

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = 86400 * kTicksPerSecond;
const int64_t kDay1900 = daysFromCivil(1900, 1, 1);
const int64_t kDay0001 = daysFromCivil(1, 1, 1);

u128 pow10u(int n) {
    u128 r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

int64_t pow10i(int n) {
    int64_t r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

const char* typeName(TypeId id) {
    switch (id) {
    case TypeId::Bit: return "bit";
    case TypeId::TinyInt: return "tinyint";
    case TypeId::SmallInt: return "smallint";
    case TypeId::Int: return "int";
    case TypeId::BigInt: return "bigint";
    case TypeId::Decimal: return "numeric";
    case TypeId::Money: return "money";
    case TypeId::SmallMoney: return "smallmoney";
    case TypeId::Float: return "float";
    case TypeId::Real: return "real";
    case TypeId::Date: return "date";
    case TypeId::DateTime: return "datetime";
    case TypeId::SmallDateTime: return "smalldatetime";
    case TypeId::DateTime2: return "datetime2";
    case TypeId::Time: return "time";
    case TypeId::UniqueIdentifier: return "uniqueidentifier";
    default: return "varchar";
    }
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return s.substr(a, b - a);
}

[[noreturn]] void convFail(int32_t number, std::string text) { throw ConversionError{number, std::move(text)}; }

std::string valueText(const Value& v) {
    switch (v.kind) {
    case Value::Kind::Int: return std::to_string(v.i);
    case Value::Kind::Real: return formatReal(v.r);
    default: return v.s;
    }
}

int64_t toInt64(const Value& v, TypeId id) {
    int64_t x = 0;
    switch (v.kind) {
    case Value::Kind::Int: x = v.i; break;
    case Value::Kind::Real:
        if (!std::isfinite(v.r) || std::fabs(v.r) >= 9.2233720368547758e18)
            convFail(8115, std::string("Arithmetic overflow error converting float to data type ") + typeName(id) + ".");
        x = int64_t(v.r);
        break;
    default: {
        std::string t = trim(v.s);
        char* end = nullptr;
        errno = 0;
        long long r = t.empty() ? 0 : std::strtoll(t.c_str(), &end, 10);
        if (v.kind == Value::Kind::Blob || (!t.empty() && (*end != '\0' || errno == ERANGE)))
            convFail(245, "Conversion failed when converting the varchar value '" + v.s +
                              "' to data type " + typeName(id) + ".");
        x = r;
    }
    }
    int64_t lo = INT64_MIN, hi = INT64_MAX;
    switch (id) {
    case TypeId::TinyInt: lo = 0; hi = 255; break;
    case TypeId::SmallInt: lo = -32768; hi = 32767; break;
    case TypeId::Int: lo = INT32_MIN; hi = INT32_MAX; break;
    default: break;
    }
    if (x < lo || x > hi) {
        if (id == TypeId::TinyInt || id == TypeId::SmallInt)
            convFail(220, std::string("Arithmetic overflow error for data type ") + typeName(id) +
                              ", value = " + std::to_string(x) + ".");
        convFail(8115, std::string("Arithmetic overflow error converting expression to data type ") + typeName(id) + ".");
    }
    return x;
}

double toDouble(const Value& v) {
    switch (v.kind) {
    case Value::Kind::Int: return double(v.i);
    case Value::Kind::Real: return v.r;
    default: {
        std::string t = trim(v.s);
        char* end = nullptr;
        double r = t.empty() ? 0 : std::strtod(t.c_str(), &end);
        if (v.kind == Value::Kind::Blob || (!t.empty() && *end != '\0'))
            convFail(8114, "Error converting data type varchar to float.");
        return r;
    }
    }
}

bool toBool(const Value& v) {
    if (v.kind == Value::Kind::Text) {
        std::string t = trim(v.s);
        for (auto& c : t) c = char(std::tolower(uint8_t(c)));
        if (t == "true") return true;
        if (t == "false") return false;
    }
    if (v.kind == Value::Kind::Real) return v.r != 0;
    return toInt64(v, TypeId::BigInt) != 0;
}

// Exact decimal text to a scaled magnitude, rounding half away from zero at 'scale'.
bool parseDecimalText(const std::string& text, int scale, bool& neg, u128& mag) {
    std::string t = trim(text);
    size_t i = 0;
    neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    u128 m = 0;
    int digits = 0, frac = 0;
    bool dot = false, roundUp = false, any = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c == '.' && !dot) { dot = true; continue; }
        if (c < '0' || c > '9') break;
        any = true;
        if (dot) {
            if (frac < scale) { m = m * 10 + unsigned(c - '0'); ++frac; }
            else if (frac == scale) { roundUp = c >= '5'; ++frac; }
            continue;
        }
        if (++digits > 38) return false;
        m = m * 10 + unsigned(c - '0');
    }
    if (!any) return false;
    if (i < t.size()) {  // exponent form: go through double
        if (t[i] != 'e' && t[i] != 'E') return false;
        char* end = nullptr;
        long double d = std::strtold(t.c_str(), &end);
        if (*end != '\0' || !std::isfinite(d)) return false;
        neg = d < 0;
        long double x = std::roundl(std::fabs(d) * std::pow(10.0L, scale));
        if (x >= 1e38L) return false;
        mag = u128(x);
        return true;
    }
    for (int k = frac > scale ? scale : frac; k < scale; ++k) m *= 10;
    if (roundUp) ++m;
    mag = m;
    return true;
}

void toDecimal(const Value& v, int precision, int scale, TypeId id, bool& neg, u128& mag) {
    const std::string overflow = std::string("Arithmetic overflow error converting ") +
        (v.kind == Value::Kind::Int ? "int" : v.kind == Value::Kind::Real ? "float" : "varchar") +
        " to data type " + typeName(id) + ".";
    switch (v.kind) {
    case Value::Kind::Int:
        neg = v.i < 0;
        mag = u128(neg ? -(v.i + 1) + uint64_t(1) : uint64_t(v.i));
        if (scale > 0 && mag > pow10u(38 - scale)) convFail(8115, overflow);
        mag *= pow10u(scale);
        break;
    case Value::Kind::Real: {
        if (!std::isfinite(v.r)) convFail(8115, overflow);
        neg = v.r < 0;
        long double x = std::roundl(std::fabs(static_cast<long double>(v.r)) * std::pow(10.0L, scale));
        if (x >= 1e38L) convFail(8115, overflow);
        mag = u128(x);
        break;
    }
    default:
        if (v.kind == Value::Kind::Blob || !parseDecimalText(v.s, scale, neg, mag))
            convFail(8114, std::string("Error converting data type varchar to ") + typeName(id) + ".");
    }
    if (mag >= pow10u(precision)) convFail(8115, overflow);
    if (mag == 0) neg = false;
}

int decimalSize(int precision) {
    return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

void putDecimalBytes(std::string& o, int size, bool neg, u128 mag) {
    put8(o, uint8_t(size));
    put8(o, neg ? 0 : 1);
    for (int k = 0; k < size - 1; ++k) {
        put8(o, uint8_t(mag & 0xFF));
        mag >>= 8;
    }
}

DateTimeParts toDateTime(const Value& v, TypeId id) {
    DateTimeParts p;
    if (v.kind == Value::Kind::Int || v.kind == Value::Kind::Real) {
        // SQL Server reads a number as days since 1900-01-01.
        double d = v.kind == Value::Kind::Int ? double(v.i) : v.r;
        double whole = std::floor(d);
        if (std::fabs(whole) > 3e6) convFail(8115, std::string("Arithmetic overflow error converting expression to data type ") + typeName(id) + ".");
        civilFromDays(kDay1900 + int64_t(whole), p.year, p.month, p.day);
        p.ticks = int64_t(std::llround((d - whole) * double(kTicksPerDay)));
        if (p.ticks >= kTicksPerDay) p.ticks = kTicksPerDay - 1;
        p.hasDate = p.hasTime = true;
        return p;
    }
    if (v.kind == Value::Kind::Blob || !parseDateTime(v.s, p))
        convFail(241, "Conversion failed when converting date and/or time from character string.");
    return p;
}

[[noreturn]] void outOfRange(TypeId id) {
    convFail(242, std::string("The conversion of a varchar data type to a ") + typeName(id) +
                      " data type resulted in an out-of-range value.");
}

int timeBytes(int scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

void putUnsigned(std::string& o, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) { put8(o, uint8_t(v & 0xFF)); v >>= 8; }
}

// Rounds the time of day to 'scale' digits; carries into the date when it reaches midnight.
int64_t scaledTime(DateTimeParts& p, int scale, bool carry) {
    int64_t unit = pow10i(7 - scale);
    int64_t units = (p.ticks + unit / 2) / unit;
    if (units * unit >= kTicksPerDay) {
        if (carry) {
            int64_t d = daysFromCivil(p.year, p.month, p.day) + 1;
            civilFromDays(d, p.year, p.month, p.day);
            units = 0;
        } else {
            units = (kTicksPerDay - 1) / unit;
        }
    }
    return units;
}

// The text SQL Server gives these types, for clients before TDS 7.3.
std::string textOfDateType(const SqlType& t, DateTimeParts p) {
    int s = t.scale;
    if (t.id == TypeId::Date) return formatDate(p.year, p.month, p.day);
    int64_t ticks = scaledTime(p, s, t.id != TypeId::Time) * pow10i(7 - s);
    std::string time = formatTime(ticks, s, s);
    return t.id == TypeId::Time ? time : formatDate(p.year, p.month, p.day) + " " + time;
}

void putBytesValue(std::string& o, const SqlType& t, const std::string& bytes, bool utf16) {
    if (isLegacyLob(t)) {
        put8(o, 16);
        o.append(16, '\x01');  // text pointer: any non-null value
        o.append(8, '\0');     // timestamp
        put32(o, uint32_t(bytes.size()));
        o += bytes;
        return;
    }
    if (t.length == -1) {  // PLP: total length, one chunk, terminator
        put64(o, bytes.size());
        if (!bytes.empty()) {
            put32(o, uint32_t(bytes.size()));
            o += bytes;
        }
        put32(o, 0);
        return;
    }
    size_t max = size_t(t.length) * (utf16 ? 2 : 1);
    bool fixed = t.id == TypeId::Char || t.id == TypeId::NChar || t.id == TypeId::Binary;
    size_t n = bytes.size() > max ? max : bytes.size();
    if (utf16 && n % 2) --n;
    put16(o, uint16_t(fixed ? max : n));
    o.append(bytes, 0, n);
    if (fixed && n < max) {
        if (t.id == TypeId::Binary) o.append(max - n, '\0');
        else if (utf16) for (size_t k = n; k < max; k += 2) { put8(o, ' '); put8(o, 0); }
        else o.append(max - n, ' ');
    }
}

void putGuid(std::string& o, const Value& v) {
    uint8_t b[16];
    if (v.kind == Value::Kind::Blob && v.s.size() == 16) {
        std::memcpy(b, v.s.data(), 16);
    } else if (v.kind != Value::Kind::Text || !guidFromText(v.s, b)) {
        convFail(8169, "Conversion failed when converting from a character string to uniqueidentifier.");
    }
    put8(o, 16);
    o.append(reinterpret_cast<const char*>(b), 16);
}

std::string hexDigits(uint8_t c) {
    static const char* h = "0123456789ABCDEF";
    return std::string{h[c >> 4], h[c & 15]};
}

}  // namespace

int64_t daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * unsigned(m > 2 ? m - 3 : m + 9) + 2) / 5 + unsigned(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400) + (m <= 2);
}

bool parseDateTime(const std::string& text, DateTimeParts& out) {
    std::string t = trim(text);
    const char* s = t.c_str();
    size_t i = 0, n = t.size();
    auto digits = [&](int minD, int maxD, int& v) {
        int k = 0;
        v = 0;
        while (i < n && k < maxD && s[i] >= '0' && s[i] <= '9') { v = v * 10 + (s[i++] - '0'); ++k; }
        return k >= minD;
    };
    DateTimeParts p;
    // Date part: YYYY-MM-DD or YYYYMMDD.
    size_t dash = t.find('-');
    size_t colon = t.find(':');
    if (dash != std::string::npos && (colon == std::string::npos || dash < colon)) {
        if (!digits(4, 4, p.year) || i >= n || s[i++] != '-' || !digits(1, 2, p.month) ||
            i >= n || s[i++] != '-' || !digits(1, 2, p.day))
            return false;
        p.hasDate = true;
    } else if (n >= 8 && colon == std::string::npos) {
        int v;
        if (!digits(8, 8, v)) return false;
        p.year = v / 10000; p.month = v / 100 % 100; p.day = v % 100;
        p.hasDate = true;
    }
    if (p.hasDate) {
        static const int mdays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (p.year < 1 || p.month < 1 || p.month > 12 || p.day < 1 || p.day > mdays[p.month - 1])
            return false;
        if (p.month == 2 && p.day == 29 && !(p.year % 4 == 0 && (p.year % 100 != 0 || p.year % 400 == 0)))
            return false;
        if (i < n && (s[i] == ' ' || s[i] == 'T')) {
            while (i < n && (s[i] == ' ' || s[i] == 'T')) ++i;
        }
    }
    if (i < n && s[i] >= '0' && s[i] <= '9') {
        int h, mi, sec = 0;
        if (!digits(1, 2, h) || i >= n || s[i++] != ':' || !digits(2, 2, mi)) return false;
        int64_t frac = 0;
        if (i < n && s[i] == ':') {
            ++i;
            if (!digits(2, 2, sec)) return false;
            if (i < n && s[i] == '.') {
                ++i;
                int k = 0;
                while (i < n && s[i] >= '0' && s[i] <= '9') {
                    if (k < 7) frac = frac * 10 + (s[i] - '0');
                    else if (k == 7 && s[i] >= '5') frac += 1;  // round the 8th digit
                    ++k;
                    ++i;
                }
                for (; k < 7; ++k) frac *= 10;
            }
        }
        if (h > 23 || mi > 59 || sec > 59) return false;
        p.ticks = (int64_t(h) * 3600 + mi * 60 + sec) * kTicksPerSecond + frac;
        if (p.ticks >= kTicksPerDay) p.ticks = kTicksPerDay - 1;
        p.hasTime = true;
    }
    while (i < n && s[i] == ' ') ++i;
    if (i < n && (s[i] == '+' || s[i] == '-') && (p.hasDate || p.hasTime)) {
        int sign = s[i++] == '-' ? -1 : 1, oh, om;
        if (!digits(2, 2, oh) || i >= n || s[i++] != ':' || !digits(2, 2, om) || oh > 14 || om > 59) return false;
        p.offsetMinutes = sign * (oh * 60 + om);
    } else if (i < n && s[i] == 'Z') {
        ++i;
    }
    if (i != n || !(p.hasDate || p.hasTime)) return false;
    out = p;
    return true;
}

std::string formatDate(int y, int m, int d) {
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", y % 10000, m % 100, d % 100);
    return b;
}

std::string formatTime(int64_t ticks, int minFrac, int maxFrac) {
    int64_t secs = ticks / kTicksPerSecond;
    int64_t frac = ticks % kTicksPerSecond;
    char b[40];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", int(secs / 3600 % 24), int(secs / 60 % 60), int(secs % 60));
    std::string r = b;
    if (maxFrac > 0) {
        char f[24];
        std::snprintf(f, sizeof f, "%07lld", static_cast<long long>(frac));
        int len = maxFrac;
        while (len > minFrac && f[len - 1] == '0') --len;
        if (len > 0) { r.push_back('.'); r.append(f, size_t(len)); }
    }
    return r;
}

std::string formatReal(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.15g", v);
    if (std::strtod(b, nullptr) != v) std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

std::string guidToText(const uint8_t* b) {
    static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string r;
    for (int k = 0; k < 16; ++k) {
        if (k == 4 || k == 6 || k == 8 || k == 10) r.push_back('-');
        r += hexDigits(b[order[k]]);
    }
    return r;
}

bool guidFromText(const std::string& text, uint8_t* out) {
    std::string t = trim(text);
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    if (t.size() != 36) return false;
    static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    int k = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i++] != '-') return false;
            continue;
        }
        int v = 0;
        for (int h = 0; h < 2; ++h, ++i) {
            char c = t[i];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        out[order[k++]] = uint8_t(v);
    }
    return true;
}

SqlType wireType(const SqlType& in, uint32_t ver) {
    SqlType t = in;
    switch (t.id) {
    case TypeId::Decimal:
        if (t.precision <= 0) t.precision = 18;
        if (t.precision > 38) t.precision = 38;
        if (t.scale < 0) t.scale = 0;
        if (t.scale > t.precision) t.scale = t.precision;
        break;
    case TypeId::Char: case TypeId::VarChar: case TypeId::Binary: case TypeId::VarBinary: {
        bool binary = t.id == TypeId::Binary || t.id == TypeId::VarBinary;
        if (t.length == 0) t.length = 8000;
        if (t.length < 0 || t.length > 8000) t.length = -1;
        if (t.length == -1 || in.length == 0) t.id = binary ? TypeId::VarBinary : TypeId::VarChar;
        break;
    }
    case TypeId::NChar: case TypeId::NVarChar:
        if (t.length == 0) t.length = 4000;
        if (t.length < 0 || t.length > 4000) t.length = -1;
        if (t.length == -1 || in.length == 0) t.id = TypeId::NVarChar;
        break;
    case TypeId::DateTime2: case TypeId::Time:
        if (t.scale < 0) t.scale = 0;
        if (t.scale > 7) t.scale = 7;
        break;
    default: break;
    }
    if (ver < TDS72 && t.length == -1) {
        // (n)varchar(max) and varbinary(max) came with 7.2: older clients get TEXT, NTEXT and IMAGE.
        if (t.id == TypeId::VarChar) t = SqlType{TypeId::Text, 0, 0, 0};
        else if (t.id == TypeId::NVarChar) t = SqlType{TypeId::NText, 0, 0, 0};
        else if (t.id == TypeId::VarBinary) t = SqlType{TypeId::Binary, -1, 0, 0};  // IMAGE, see isImage
    }
    return t;
}

bool isImage(const SqlType& t) {
    return t.id == TypeId::Binary && t.length == -1;
}

bool isLegacyLob(const SqlType& t) {
    return t.id == TypeId::Text || t.id == TypeId::NText || isImage(t);
}

void putTypeInfo(std::string& o, const SqlType& t, uint32_t ver) {
    auto sized = [&](uint8_t code, uint8_t len) { put8(o, code); put8(o, len); };
    auto chars = [&](uint8_t code, int bytes) {
        put8(o, code);
        put16(o, bytes < 0 ? 0xFFFF : uint16_t(bytes));
        o.append(kCollation, 5);
    };
    bool dates = ver >= TDS73;
    switch (t.id) {
    case TypeId::Bit: sized(T_BITN, 1); break;
    case TypeId::TinyInt: sized(T_INTN, 1); break;
    case TypeId::SmallInt: sized(T_INTN, 2); break;
    case TypeId::Int: sized(T_INTN, 4); break;
    case TypeId::BigInt: sized(T_INTN, 8); break;
    case TypeId::Decimal:
        sized(T_DECIMALN, uint8_t(decimalSize(t.precision)));
        put8(o, uint8_t(t.precision));
        put8(o, uint8_t(t.scale));
        break;
    case TypeId::Money: sized(T_MONEYN, 8); break;
    case TypeId::SmallMoney: sized(T_MONEYN, 4); break;
    case TypeId::Float: sized(T_FLTN, 8); break;
    case TypeId::Real: sized(T_FLTN, 4); break;
    case TypeId::Char: chars(T_BIGCHAR, t.length); break;
    case TypeId::VarChar: chars(T_BIGVARCHR, t.length); break;
    case TypeId::NChar: chars(T_NCHAR, t.length * 2); break;
    case TypeId::NVarChar: chars(T_NVARCHAR, t.length < 0 ? -1 : t.length * 2); break;
    case TypeId::Text: put8(o, T_TEXT); put32(o, 0x7FFFFFFF); o.append(kCollation, 5); break;
    case TypeId::NText: put8(o, T_NTEXT); put32(o, 0x7FFFFFFE); o.append(kCollation, 5); break;
    case TypeId::Date:
        if (dates) put8(o, T_DATEN);
        else chars(T_NVARCHAR, 2 * 10);
        break;
    case TypeId::Time:
        if (dates) { put8(o, T_TIMEN); put8(o, uint8_t(t.scale)); }
        else chars(T_NVARCHAR, 2 * (8 + (t.scale ? t.scale + 1 : 0)));
        break;
    case TypeId::DateTime2:
        if (dates) { put8(o, T_DATETIME2N); put8(o, uint8_t(t.scale)); }
        else chars(T_NVARCHAR, 2 * (19 + (t.scale ? t.scale + 1 : 0)));
        break;
    case TypeId::DateTime: sized(T_DATETIMN, 8); break;
    case TypeId::SmallDateTime: sized(T_DATETIMN, 4); break;
    case TypeId::Binary:
        if (isImage(t)) { put8(o, T_IMAGE); put32(o, 0x7FFFFFFF); break; }
        put8(o, T_BIGBINARY);
        put16(o, uint16_t(t.length));
        break;
    case TypeId::VarBinary: put8(o, T_BIGVARBIN); put16(o, t.length < 0 ? 0xFFFF : uint16_t(t.length)); break;
    case TypeId::UniqueIdentifier: sized(T_GUID, 16); break;
    }
}

void putValue(std::string& o, const SqlType& t, const Value& v, uint32_t ver) {
    bool dates = ver >= TDS73;
    if (v.isNull()) {
        switch (t.id) {
        case TypeId::Char: case TypeId::VarChar: case TypeId::NChar: case TypeId::NVarChar:
        case TypeId::Binary: case TypeId::VarBinary:
            if (isImage(t)) put8(o, 0);
            else if (t.length == -1) put64(o, ~uint64_t(0));
            else put16(o, 0xFFFF);
            break;
        case TypeId::Date: case TypeId::Time: case TypeId::DateTime2:
            if (dates) put8(o, 0);
            else put16(o, 0xFFFF);
            break;
        default: put8(o, 0); break;  // nullable fixed types and text pointers
        }
        return;
    }
    switch (t.id) {
    case TypeId::Bit: put8(o, 1); put8(o, toBool(v) ? 1 : 0); break;
    case TypeId::TinyInt: put8(o, 1); put8(o, uint8_t(toInt64(v, t.id))); break;
    case TypeId::SmallInt: put8(o, 2); put16(o, uint16_t(toInt64(v, t.id))); break;
    case TypeId::Int: put8(o, 4); put32(o, uint32_t(toInt64(v, t.id))); break;
    case TypeId::BigInt: put8(o, 8); put64(o, uint64_t(toInt64(v, t.id))); break;
    case TypeId::Decimal: {
        bool neg;
        u128 mag;
        toDecimal(v, t.precision, t.scale, t.id, neg, mag);
        putDecimalBytes(o, decimalSize(t.precision), neg, mag);
        break;
    }
    case TypeId::Money: case TypeId::SmallMoney: {
        bool neg;
        u128 mag;
        toDecimal(v, t.id == TypeId::Money ? 19 : 10, 4, t.id, neg, mag);
        if (t.id == TypeId::SmallMoney && mag > u128(INT32_MAX) + (neg ? 1 : 0))
            convFail(8115, "Arithmetic overflow error converting expression to data type smallmoney.");
        if (mag > u128(INT64_MAX) + (neg ? 1 : 0))
            convFail(8115, "Arithmetic overflow error converting expression to data type money.");
        int64_t units = neg ? int64_t(-(mag - 1)) - 1 : int64_t(mag);
        if (t.id == TypeId::Money) {
            put8(o, 8);
            put32(o, uint32_t(uint64_t(units) >> 32));
            put32(o, uint32_t(uint64_t(units)));
        } else {
            put8(o, 4);
            put32(o, uint32_t(int32_t(units)));
        }
        break;
    }
    case TypeId::Float: {
        double d = toDouble(v);
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        put8(o, 8);
        put64(o, bits);
        break;
    }
    case TypeId::Real: {
        float f = float(toDouble(v));
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put8(o, 4);
        put32(o, bits);
        break;
    }
    case TypeId::Char: case TypeId::VarChar: case TypeId::Text:
        putBytesValue(o, t, v.kind == Value::Kind::Blob ? v.s : utf8ToCp1252(valueText(v)), false);
        break;
    case TypeId::NChar: case TypeId::NVarChar: case TypeId::NText:
        putBytesValue(o, t, v.kind == Value::Kind::Blob ? v.s : utf8ToUtf16(valueText(v)), true);
        break;
    case TypeId::Binary: case TypeId::VarBinary: {
        std::string bytes;
        if (v.kind == Value::Kind::Int) {
            for (int k = 7; k >= 0; --k) bytes.push_back(char(uint64_t(v.i) >> (8 * k)));
        } else if (v.kind == Value::Kind::Real) {
            convFail(529, "Explicit conversion from data type float to varbinary is not allowed.");
        } else {
            bytes = v.s;
        }
        putBytesValue(o, t, bytes, false);
        break;
    }
    case TypeId::UniqueIdentifier: putGuid(o, v); break;
    case TypeId::Date: case TypeId::Time: case TypeId::DateTime2: {
        DateTimeParts p = toDateTime(v, t.id);
        if (!dates) {
            std::string s = utf8ToUtf16(textOfDateType(t, p));
            put16(o, uint16_t(s.size()));
            o += s;
            break;
        }
        if (t.id == TypeId::Date) {
            put8(o, 3);
            putUnsigned(o, uint64_t(daysFromCivil(p.year, p.month, p.day) - kDay0001), 3);
        } else if (t.id == TypeId::Time) {
            int64_t units = scaledTime(p, t.scale, false);
            put8(o, uint8_t(timeBytes(t.scale)));
            putUnsigned(o, uint64_t(units), timeBytes(t.scale));
        } else {
            int64_t units = scaledTime(p, t.scale, true);
            if (p.year > 9999) outOfRange(t.id);
            put8(o, uint8_t(timeBytes(t.scale) + 3));
            putUnsigned(o, uint64_t(units), timeBytes(t.scale));
            putUnsigned(o, uint64_t(daysFromCivil(p.year, p.month, p.day) - kDay0001), 3);
        }
        break;
    }
    case TypeId::DateTime: case TypeId::SmallDateTime: {
        DateTimeParts p = toDateTime(v, t.id);
        int64_t days = daysFromCivil(p.year, p.month, p.day) - kDay1900;
        if (t.id == TypeId::DateTime) {
            int64_t ticks = (p.ticks * 3 + 50000) / 100000;  // 1/300 s
            if (ticks >= 300LL * 86400) { ticks = 0; ++days; }
            if (days < daysFromCivil(1753, 1, 1) - kDay1900 || days > daysFromCivil(9999, 12, 31) - kDay1900)
                outOfRange(t.id);
            put8(o, 8);
            put32(o, uint32_t(int32_t(days)));
            put32(o, uint32_t(ticks));
        } else {
            int64_t minutes = (p.ticks + 300010000) / 600000000;
            if (minutes >= 1440) { minutes = 0; ++days; }
            if (days < 0 || days > daysFromCivil(2079, 6, 6) - kDay1900) outOfRange(t.id);
            put8(o, 4);
            put16(o, uint16_t(days));
            put16(o, uint16_t(minutes));
        }
        break;
    }
    }
}

namespace {

std::string readPlp(Reader& r, bool& isNull) {
    uint64_t total = r.u64();
    isNull = total == ~uint64_t(0);
    std::string data;
    if (isNull) return data;
    if (total != ~uint64_t(0) - 1 && total <= r.remaining()) data.reserve(size_t(total));
    for (;;) {
        uint32_t chunk = r.u32();
        if (chunk == 0) break;
        const uint8_t* b = r.take(chunk);
        data.append(reinterpret_cast<const char*>(b), chunk);
    }
    return data;
}

int64_t readSigned(const uint8_t* b, int n) {
    uint64_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = v << 8 | b[k];
    if (n < 8 && (b[n - 1] & 0x80)) v |= ~uint64_t(0) << (8 * n);
    return int64_t(v);
}

uint64_t readUnsigned(const uint8_t* b, int n) {
    uint64_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = v << 8 | b[k];
    return v;
}

Value dateTimeValue(int64_t days1900, int64_t ticks100ns, bool withTime, int minFrac, int maxFrac) {
    int y, m, d;
    civilFromDays(kDay1900 + days1900, y, m, d);
    std::string s = formatDate(y, m, d);
    if (withTime) s += " " + formatTime(ticks100ns, minFrac, maxFrac);
    return Value::text(s);
}

}  // namespace

void readParam(Reader& r, SqlType& type, Value& value) {
    uint8_t code = r.u8();
    type = SqlType{};
    value = Value::null();
    auto fixedLen = [&](uint8_t c) -> int {
        switch (c) {
        case T_INT1: case T_BIT: return 1;
        case T_INT2: return 2;
        case T_INT4: case T_DATETIM4: case T_FLT4: case T_MONEY4: return 4;
        case T_MONEY: case T_DATETIME: case T_FLT8: case T_INT8: return 8;
        default: return 0;
        }
    };
    int len = 0;         // value length of the fixed and byte-length types
    uint8_t base = code;  // the nullable type the fixed one belongs to
    switch (code) {
    case T_NULL:
        return;
    case T_INT1: case T_INT2: case T_INT4: case T_INT8: base = T_INTN; len = fixedLen(code); break;
    case T_BIT: base = T_BITN; len = 1; break;
    case T_FLT4: case T_FLT8: base = T_FLTN; len = fixedLen(code); break;
    case T_MONEY: case T_MONEY4: base = T_MONEYN; len = fixedLen(code); break;
    case T_DATETIME: case T_DATETIM4: base = T_DATETIMN; len = fixedLen(code); break;
    default: break;
    }
    if (base != code) {
        type.length = len;  // the declared size, read below like the nullable form
    }
    switch (base) {
    case T_INTN: case T_BITN: case T_FLTN: case T_MONEYN: case T_DATETIMN: case T_GUID: {
        int declared = base != code ? len : r.u8();
        len = base != code ? len : r.u8();
        auto okSize = [&](int s) {
            switch (base) {
            case T_INTN: return s == 1 || s == 2 || s == 4 || s == 8;
            case T_BITN: return s == 1;
            case T_GUID: return s == 16;
            default: return s == 4 || s == 8;
            }
        };
        if (!okSize(declared) || (len != 0 && !okSize(len))) throw ProtocolError("bad parameter length");
        switch (base) {
        case T_INTN: type.id = declared == 1 ? TypeId::TinyInt : declared == 2 ? TypeId::SmallInt
                             : declared == 4 ? TypeId::Int : TypeId::BigInt; break;
        case T_BITN: type.id = TypeId::Bit; break;
        case T_FLTN: type.id = declared == 4 ? TypeId::Real : TypeId::Float; break;
        case T_MONEYN: type.id = declared == 4 ? TypeId::SmallMoney : TypeId::Money; break;
        case T_DATETIMN: type.id = declared == 4 ? TypeId::SmallDateTime : TypeId::DateTime; break;
        default: type.id = TypeId::UniqueIdentifier; break;
        }
        type.length = 0;
        if (len == 0) return;
        const uint8_t* b = r.take(size_t(len));
        switch (base) {
        case T_INTN:
            value = Value::integer(len == 1 ? int64_t(b[0]) : readSigned(b, len));
            break;
        case T_BITN: value = Value::integer(b[0] ? 1 : 0); break;
        case T_FLTN:
            if (len == 4) { float f; std::memcpy(&f, b, 4); value = Value::real(f); }
            else { double d; std::memcpy(&d, b, 8); value = Value::real(d); }
            break;
        case T_MONEYN: {
            int64_t units = len == 4 ? readSigned(b, 4)
                                     : int64_t(uint64_t(readUnsigned(b, 4)) << 32 | readUnsigned(b + 4, 4));
            value = Value::real(double(units) / 10000.0);
            break;
        }
        case T_DATETIMN:
            if (len == 8) {
                int64_t days = readSigned(b, 4);
                int64_t ticks = int64_t(readUnsigned(b + 4, 4));
                if (ticks >= 300LL * 86400 || days < -53690 || days > 2958463) throw ProtocolError("bad datetime");
                // 1/300 s to 100 ns, rounded to the millisecond as SQL Server shows it
                int64_t ms = (ticks * 10 + 1) / 3;
                value = dateTimeValue(days, ms * 10000, true, 3, 3);
            } else {
                int64_t days = int64_t(readUnsigned(b, 2));
                int64_t mins = int64_t(readUnsigned(b + 2, 2));
                if (mins >= 1440) throw ProtocolError("bad smalldatetime");
                value = dateTimeValue(days, mins * 60 * kTicksPerSecond, true, 3, 3);
            }
            break;
        default: value = Value::text(guidToText(b)); break;
        }
        return;
    }
    case T_DECIMALN: case T_NUMERICN: case T_DECIMAL: case T_NUMERIC: {
        r.u8();  // maximum length
        int precision = r.u8(), scale = r.u8();
        if (precision < 1 || precision > 38 || scale > precision) throw ProtocolError("bad decimal precision");
        type.id = TypeId::Decimal;
        type.precision = precision;
        type.scale = scale;
        len = r.u8();
        if (len == 0) return;
        if (len < 2 || len > 17) throw ProtocolError("bad decimal length");
        const uint8_t* b = r.take(size_t(len));
        bool neg = b[0] == 0;
        u128 mag = 0;
        for (int k = len - 1; k >= 1; --k) mag = mag << 8 | b[k];
        if (scale == 0 && mag <= u128(INT64_MAX)) {
            value = Value::integer(neg ? -int64_t(mag) : int64_t(mag));
        } else {
            long double x = static_cast<long double>(mag) / std::pow(10.0L, scale);
            value = Value::real(double(neg ? -x : x));
        }
        return;
    }
    case T_DATEN: case T_TIMEN: case T_DATETIME2N: case T_DATETIMEOFFSETN: {
        int scale = 0;
        if (code != T_DATEN) {
            scale = r.u8();
            if (scale > 7) throw ProtocolError("bad time scale");
        }
        type.id = code == T_DATEN ? TypeId::Date : code == T_TIMEN ? TypeId::Time : TypeId::DateTime2;
        type.scale = scale;
        len = r.u8();
        if (len == 0) return;
        int tb = code == T_DATEN ? 0 : timeBytes(scale);
        int expect = tb + (code == T_TIMEN ? 0 : 3) + (code == T_DATETIMEOFFSETN ? 2 : 0);
        if (len != expect) throw ProtocolError("bad date/time length");
        const uint8_t* b = r.take(size_t(len));
        int64_t ticks = 0;
        if (tb) {
            ticks = int64_t(readUnsigned(b, tb)) * pow10i(7 - scale);
            if (ticks >= kTicksPerDay) throw ProtocolError("bad time value");
        }
        if (code == T_TIMEN) {
            value = Value::text(formatTime(ticks, 3, scale < 3 ? 3 : scale));
            return;
        }
        int64_t days = int64_t(readUnsigned(b + tb, 3)) + kDay0001;
        if (code == T_DATEN) {
            int y, m, d;
            civilFromDays(days, y, m, d);
            value = Value::text(formatDate(y, m, d));
            return;
        }
        std::string suffix;
        if (code == T_DATETIMEOFFSETN) {
            int offset = int(readSigned(b + tb + 3, 2));
            if (offset < -840 || offset > 840) throw ProtocolError("bad time zone offset");
            int64_t local = days * kTicksPerDay + ticks + int64_t(offset) * 60 * kTicksPerSecond;
            days = local / kTicksPerDay;
            ticks = local % kTicksPerDay;
            char z[16];
            int a = offset < 0 ? -offset : offset;
            std::snprintf(z, sizeof z, " %c%02d:%02d", offset < 0 ? '-' : '+', a / 60 % 100, a % 60);
            suffix = z;
        }
        Value v = dateTimeValue(days - kDay1900, ticks, true, 3, scale < 3 ? 3 : scale);
        v.s += suffix;
        value = v;
        return;
    }
    case T_BIGVARCHR: case T_BIGCHAR: case T_NVARCHAR: case T_NCHAR:
    case T_BIGVARBIN: case T_BIGBINARY: {
        bool text = code != T_BIGVARBIN && code != T_BIGBINARY;
        bool wide = code == T_NVARCHAR || code == T_NCHAR;
        uint16_t maxLen = r.u16();
        if (text) r.skip(5);  // collation: every 8-bit parameter is taken as CP1252
        bool plp = maxLen == 0xFFFF;
        if (plp && (code == T_BIGCHAR || code == T_NCHAR || code == T_BIGBINARY))
            throw ProtocolError("bad parameter length");
        switch (code) {
        case T_BIGVARCHR: type.id = TypeId::VarChar; break;
        case T_BIGCHAR: type.id = TypeId::Char; break;
        case T_NVARCHAR: type.id = TypeId::NVarChar; break;
        case T_NCHAR: type.id = TypeId::NChar; break;
        case T_BIGVARBIN: type.id = TypeId::VarBinary; break;
        default: type.id = TypeId::Binary; break;
        }
        type.length = plp ? -1 : wide ? maxLen / 2 : maxLen;
        std::string data;
        if (plp) {
            bool isNull;
            data = readPlp(r, isNull);
            if (isNull) return;
        } else {
            uint16_t n = r.u16();
            if (n == 0xFFFF) return;
            data = r.bytes(n);
        }
        if (!text) value = Value::blob(std::move(data));
        else if (wide) value = Value::text(utf16ToUtf8(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
        else value = Value::text(cp1252ToUtf8(data));
        return;
    }
    case T_TEXT: case T_NTEXT: case T_IMAGE: {
        r.u32();  // maximum length
        if (code != T_IMAGE) r.skip(5);
        type.id = code == T_TEXT ? TypeId::Text : code == T_NTEXT ? TypeId::NText : TypeId::VarBinary;
        type.length = -1;
        uint32_t n = r.u32();
        if (n == 0xFFFFFFFF) return;
        std::string data = r.bytes(n);
        if (code == T_IMAGE) value = Value::blob(std::move(data));
        else if (code == T_NTEXT) value = Value::text(utf16ToUtf8(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
        else value = Value::text(cp1252ToUtf8(data));
        return;
    }
    case T_XML: {
        if (r.u8()) {  // schema: database, owner, collection
            r.bVarchar();
            r.bVarchar();
            r.usVarchar();
        }
        type.id = TypeId::NVarChar;
        type.length = -1;
        bool isNull;
        std::string data = readPlp(r, isNull);
        if (!isNull) value = Value::text(utf16ToUtf8(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
        return;
    }
    default:
        throw UnsupportedError("parameters of type 0x" + hexDigits(code) + " are not supported");
    }
}

}  // namespace tsrv::tds
