#include "SqlTypes.h"

#include "Errors.h"
#include "Lexer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tsrv {

SqlType makeType(TypeId id, int length, int precision, int scale) {
    SqlType t;
    t.id = id;
    t.length = length;
    t.precision = precision;
    t.scale = scale;
    return t;
}

bool typeFromName(const std::string& n, SqlType& t) {
    t = SqlType{};
    if (n == "INT" || n == "INTEGER") t.id = TypeId::Int;
    else if (n == "BIGINT") t.id = TypeId::BigInt;
    else if (n == "SMALLINT") t.id = TypeId::SmallInt;
    else if (n == "TINYINT") t.id = TypeId::TinyInt;
    else if (n == "BIT") t.id = TypeId::Bit;
    else if (n == "DECIMAL" || n == "NUMERIC" || n == "DEC") { t.id = TypeId::Decimal; t.precision = 18; t.scale = 0; }
    else if (n == "MONEY") { t.id = TypeId::Money; t.precision = 19; t.scale = 4; }
    else if (n == "SMALLMONEY") { t.id = TypeId::SmallMoney; t.precision = 10; t.scale = 4; }
    else if (n == "FLOAT") { t.id = TypeId::Float; t.precision = 53; }
    else if (n == "REAL") { t.id = TypeId::Real; t.precision = 24; }
    else if (n == "CHAR" || n == "CHARACTER") t.id = TypeId::Char;
    else if (n == "VARCHAR") t.id = TypeId::VarChar;
    else if (n == "TEXT") { t.id = TypeId::Text; t.length = -1; }
    else if (n == "NCHAR") t.id = TypeId::NChar;
    else if (n == "NVARCHAR") t.id = TypeId::NVarChar;
    else if (n == "NTEXT") { t.id = TypeId::NText; t.length = -1; }
    else if (n == "SYSNAME") { t.id = TypeId::NVarChar; t.length = 128; }
    else if (n == "XML" || n == "SQL_VARIANT") { t.id = TypeId::NVarChar; t.length = -1; }
    else if (n == "DATE") t.id = TypeId::Date;
    else if (n == "DATETIME") t.id = TypeId::DateTime;
    else if (n == "SMALLDATETIME") t.id = TypeId::SmallDateTime;
    else if (n == "DATETIME2" || n == "DATETIMEOFFSET") { t.id = TypeId::DateTime2; t.scale = 7; }
    else if (n == "TIME") { t.id = TypeId::Time; t.scale = 7; }
    else if (n == "BINARY") t.id = TypeId::Binary;
    else if (n == "VARBINARY") t.id = TypeId::VarBinary;
    else if (n == "IMAGE") { t.id = TypeId::VarBinary; t.length = -1; }
    else if (n == "TIMESTAMP" || n == "ROWVERSION") { t.id = TypeId::Binary; t.length = 8; }
    else if (n == "UNIQUEIDENTIFIER") t.id = TypeId::UniqueIdentifier;
    else return false;
    return true;
}

std::string baseTypeName(TypeId id) {
    switch (id) {
    case TypeId::Bit: return "bit";
    case TypeId::TinyInt: return "tinyint";
    case TypeId::SmallInt: return "smallint";
    case TypeId::Int: return "int";
    case TypeId::BigInt: return "bigint";
    case TypeId::Decimal: return "decimal";
    case TypeId::Money: return "money";
    case TypeId::SmallMoney: return "smallmoney";
    case TypeId::Float: return "float";
    case TypeId::Real: return "real";
    case TypeId::Char: return "char";
    case TypeId::VarChar: return "varchar";
    case TypeId::Text: return "text";
    case TypeId::NChar: return "nchar";
    case TypeId::NVarChar: return "nvarchar";
    case TypeId::NText: return "ntext";
    case TypeId::Date: return "date";
    case TypeId::DateTime: return "datetime";
    case TypeId::SmallDateTime: return "smalldatetime";
    case TypeId::DateTime2: return "datetime2";
    case TypeId::Time: return "time";
    case TypeId::Binary: return "binary";
    case TypeId::VarBinary: return "varbinary";
    case TypeId::UniqueIdentifier: return "uniqueidentifier";
    }
    return "int";
}

std::string typeName(const SqlType& t) {
    std::string b = baseTypeName(t.id);
    switch (t.id) {
    case TypeId::Char: case TypeId::VarChar: case TypeId::NChar: case TypeId::NVarChar:
    case TypeId::Binary: case TypeId::VarBinary:
        return b + "(" + (t.length < 0 ? std::string("max") : std::to_string(t.length)) + ")";
    case TypeId::Decimal:
        return b + "(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    default:
        return b;
    }
}

int typePrecedence(TypeId id) {
    switch (id) {
    case TypeId::DateTime2: return 30;
    case TypeId::DateTime: return 29;
    case TypeId::SmallDateTime: return 28;
    case TypeId::Date: return 27;
    case TypeId::Time: return 26;
    case TypeId::Float: return 25;
    case TypeId::Real: return 24;
    case TypeId::Decimal: return 23;
    case TypeId::Money: return 22;
    case TypeId::SmallMoney: return 21;
    case TypeId::BigInt: return 20;
    case TypeId::Int: return 19;
    case TypeId::SmallInt: return 18;
    case TypeId::TinyInt: return 17;
    case TypeId::Bit: return 16;
    case TypeId::NText: return 15;
    case TypeId::Text: return 14;
    case TypeId::UniqueIdentifier: return 12;
    case TypeId::NVarChar: return 11;
    case TypeId::NChar: return 10;
    case TypeId::VarChar: return 9;
    case TypeId::Char: return 8;
    case TypeId::VarBinary: return 7;
    case TypeId::Binary: return 6;
    }
    return 0;
}

bool isStringType(TypeId id) {
    return id == TypeId::Char || id == TypeId::VarChar || id == TypeId::Text || id == TypeId::NChar ||
           id == TypeId::NVarChar || id == TypeId::NText;
}
bool isNationalType(TypeId id) { return id == TypeId::NChar || id == TypeId::NVarChar || id == TypeId::NText; }
bool isIntegerType(TypeId id) {
    return id == TypeId::Bit || id == TypeId::TinyInt || id == TypeId::SmallInt || id == TypeId::Int ||
           id == TypeId::BigInt;
}
bool isNumericType(TypeId id) {
    return isIntegerType(id) || id == TypeId::Decimal || id == TypeId::Money || id == TypeId::SmallMoney ||
           id == TypeId::Float || id == TypeId::Real;
}
bool isDateType(TypeId id) {
    return id == TypeId::Date || id == TypeId::DateTime || id == TypeId::SmallDateTime ||
           id == TypeId::DateTime2 || id == TypeId::Time;
}
bool isBinaryType(TypeId id) { return id == TypeId::Binary || id == TypeId::VarBinary; }

// ---- UTF-8 and the code page ------------------------------------------

namespace {

// Decodes one code point; returns bytes consumed (1 for invalid bytes).
size_t decodeUtf8(const std::string& s, size_t i, uint32_t& cp) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { cp = c; return 1; }
    int n = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC0) ? 2 : 0;
    if (n == 0 || i + n > s.size()) { cp = 0xFFFD; return 1; }
    cp = c & (0xFF >> (n + 1));
    for (int k = 1; k < n; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) { cp = 0xFFFD; return 1; }
        cp = (cp << 6) | (cc & 0x3F);
    }
    return n;
}

bool inCodePage(uint32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return true;
    switch (cp) {
    case 0x20AC: case 0x201A: case 0x0192: case 0x201E: case 0x2026: case 0x2020: case 0x2021:
    case 0x02C6: case 0x2030: case 0x0160: case 0x2039: case 0x0152: case 0x017D: case 0x2018:
    case 0x2019: case 0x201C: case 0x201D: case 0x2022: case 0x2013: case 0x2014: case 0x02DC:
    case 0x2122: case 0x0161: case 0x203A: case 0x0153: case 0x017E: case 0x0178:
    case 0x81: case 0x8D: case 0x8F: case 0x90: case 0x9D:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::string toCodePage(const std::string& s) {
    bool ascii = true;
    for (unsigned char c : s)
        if (c >= 0x80) { ascii = false; break; }
    if (ascii) return s;
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        uint32_t cp;
        size_t n = decodeUtf8(s, i, cp);
        if (inCodePage(cp)) out.append(s, i, n);
        else out += '?';
        i += n;
    }
    return out;
}

size_t utf8Length(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string utf8Prefix(const std::string& s, size_t chars) {
    size_t n = 0, i = 0;
    for (; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) != 0x80) {
            if (n == chars) break;
            ++n;
        }
    }
    return s.substr(0, i);
}

// ---- dates ------------------------------------------------------------

int64_t daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

namespace {

int monthFromName(const std::string& w) {
    static const char* names[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::string u = upper(w.substr(0, 3));
    for (int i = 0; i < 12; ++i)
        if (u == names[i]) return i + 1;
    return 0;
}

bool validDate(int y, int m, int d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int md = mdays[m - 1];
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) md = 29;
    return d <= md;
}

}  // namespace

bool parseDateTime(const std::string& in, int& y, int& mo, int& d, int& h, int& mi, int& sec, int& nanos,
                   bool& hasDate, bool& hasTime, bool* outOfRange) {
    if (outOfRange) *outOfRange = false;
    std::string s = in;
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    y = 1900; mo = 1; d = 1; h = mi = sec = nanos = 0;
    hasDate = hasTime = false;
    auto digits = [&](size_t& p, int maxn, int& out) {
        size_t st = p;
        int v = 0;
        while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p])) && static_cast<int>(p - st) < maxn) {
            v = v * 10 + (s[p] - '0');
            ++p;
        }
        out = v;
        return static_cast<int>(p - st);
    };
    // date part
    size_t p = i;
    int a = 0;
    int na = digits(p, 8, a);
    if (na == 8 && (p == s.size() || s[p] == ' ' || s[p] == 'T')) {  // yyyymmdd
        y = a / 10000; mo = (a / 100) % 100; d = a % 100;
        hasDate = true;
    } else if (na == 4 && p < s.size() && (s[p] == '-' || s[p] == '/' || s[p] == '.')) {  // yyyy-mm-dd
        char sep = s[p++];
        y = a;
        if (digits(p, 2, mo) == 0 || p >= s.size() || s[p] != sep) return false;
        ++p;
        if (digits(p, 2, d) == 0) return false;
        hasDate = true;
    } else if (na >= 1 && na <= 2 && p < s.size() && (s[p] == '/' || s[p] == '-' || s[p] == '.')) {  // mdy
        char sep = s[p++];
        mo = a;
        if (digits(p, 2, d) == 0 || p >= s.size() || s[p] != sep) return false;
        ++p;
        int yy;
        int ny = digits(p, 4, yy);
        if (ny == 2) yy += yy < 50 ? 2000 : 1900;
        else if (ny != 4) return false;
        y = yy;
        hasDate = true;
    } else if (na == 0 && p < s.size() && std::isalpha(static_cast<unsigned char>(s[p]))) {  // Jan 31 2024
        size_t st = p;
        while (p < s.size() && std::isalpha(static_cast<unsigned char>(s[p]))) ++p;
        mo = monthFromName(s.substr(st, p - st));
        if (!mo) return false;
        while (p < s.size() && s[p] == ' ') ++p;
        if (digits(p, 2, d) == 0) return false;
        while (p < s.size() && (s[p] == ' ' || s[p] == ',')) ++p;
        if (digits(p, 4, y) != 4) return false;
        hasDate = true;
    } else {
        p = i;  // maybe only a time
    }
    if (hasDate && !validDate(y, mo, d)) {
        if (outOfRange) *outOfRange = true;
        return false;
    }
    // time part
    while (p < s.size() && (s[p] == ' ' || s[p] == 'T')) ++p;
    if (p < s.size()) {
        if (digits(p, 2, h) == 0) return false;
        if (p >= s.size() || s[p] != ':') {
            return false;
        }
        ++p;
        if (digits(p, 2, mi) == 0) return false;
        if (p < s.size() && s[p] == ':') {
            ++p;
            if (digits(p, 2, sec) == 0) return false;
            if (p < s.size() && (s[p] == '.' || s[p] == ':')) {
                ++p;
                size_t st = p;
                int64_t frac = 0;
                int nd = 0;
                while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
                    if (nd < 9) { frac = frac * 10 + (s[p] - '0'); ++nd; }
                    ++p;
                }
                if (p == st) return false;
                while (nd < 9) { frac *= 10; ++nd; }
                nanos = static_cast<int>(frac);
            }
        }
        while (p < s.size() && s[p] == ' ') ++p;
        if (p < s.size()) {
            std::string ampm = upper(s.substr(p));
            if (ampm == "AM") { if (h == 12) h = 0; }
            else if (ampm == "PM") { if (h < 12) h += 12; }
            else return false;
            p = s.size();
        }
        if (h > 23 || mi > 59 || sec > 59) {
            if (outOfRange) *outOfRange = true;
            return false;
        }
        hasTime = true;
    }
    return hasDate || hasTime;
}

std::string formatDateTime(int y, int mo, int d, int h, int mi, int sec, int nanos, TypeId as, int scale) {
    char buf[64];
    if (as == TypeId::Date) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
        return buf;
    }
    if (as == TypeId::Time || as == TypeId::DateTime2) {
        std::string frac;
        if (scale > 0) {
            char f[16];
            std::snprintf(f, sizeof f, "%09d", nanos);
            frac = "." + std::string(f).substr(0, scale);
        }
        if (as == TypeId::Time) {
            std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, mi, sec);
            return buf + frac;
        }
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, sec);
        return buf + frac;
    }
    if (as == TypeId::SmallDateTime) {
        // rounded to the minute
        if (sec >= 30) {
            int64_t days = daysFromCivil(y, mo, d);
            int64_t mins = days * 1440 + h * 60 + mi + 1;
            days = mins / 1440;
            mins %= 1440;
            civilFromDays(days, y, mo, d);
            h = static_cast<int>(mins / 60);
            mi = static_cast<int>(mins % 60);
        }
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:00.000", y, mo, d, h, mi);
        return buf;
    }
    // datetime: 1/300 second ticks, shown as .000, .003, .007
    int64_t ms = nanos / 1000000;
    int64_t sub = nanos % 1000000;
    int64_t ticks = (ms * 300 + (sub * 300) / 1000000 + 500) / 1000;
    int64_t days = daysFromCivil(y, mo, d);
    int64_t totalTicks = ((days * 86400) + h * 3600 + mi * 60 + sec) * 300 + ticks;
    days = totalTicks / (86400 * 300);
    int64_t rem = totalTicks % (86400 * 300);
    civilFromDays(days, y, mo, d);
    int64_t secs = rem / 300;
    int64_t t = rem % 300;
    int msOut = static_cast<int>((t * 1000 + 150) / 300);
    if (msOut == 1000) msOut = 997;
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, static_cast<int>(secs / 3600),
                  static_cast<int>((secs / 60) % 60), static_cast<int>(secs % 60), msOut);
    return buf;
}

// ---- conversions ------------------------------------------------------

namespace {

std::string trimSpaces(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string messageText(const std::string& s) {
    return s;
}

[[noreturn]] void conversionFailed(const Value& v, const SqlType& from, const SqlType& to) {
    throw SqlError(245, "Conversion failed when converting the " + baseTypeName(from.id) + " value '" +
                            messageText(v.s) + "' to data type " + baseTypeName(to.id) + ".",
                   Abort::Batch, 16);
}

std::string numericName(TypeId id) { return id == TypeId::Decimal ? "numeric" : baseTypeName(id); }

[[noreturn]] void overflow(const SqlType& from, const SqlType& to, int64_t value, bool haveValue) {
    if (haveValue && (to.id == TypeId::TinyInt || to.id == TypeId::SmallInt))
        throw SqlError(220, "Arithmetic overflow error for data type " + baseTypeName(to.id) + ", value = " +
                                std::to_string(value) + ".",
                       Abort::Batch, 16);
    std::string src = isIntegerType(from.id) || from.id == TypeId::Float || from.id == TypeId::Real
                          ? "expression"
                          : numericName(from.id);
    if (to.id == TypeId::Decimal) src = isIntegerType(from.id) ? baseTypeName(from.id) : numericName(from.id);
    throw SqlError(8115, "Arithmetic overflow error converting " + src + " to data type " + numericName(to.id) + ".",
                   Abort::Batch, 16);
}

bool parseIntText(const std::string& t, int64_t& out, bool& overflowed) {
    overflowed = false;
    std::string s = trimSpaces(t);
    if (s.empty()) { out = 0; return true; }
    size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') { neg = s[0] == '-'; ++i; }
    if (i >= s.size()) return false;
    unsigned long long v = 0;
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        if (v > 1000000000000000000ULL) overflowed = true;
        v = v * 10 + (s[i] - '0');
    }
    if (v > 9223372036854775807ULL) overflowed = true;
    out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

bool parseDecimalText(const std::string& t, double& out) {
    std::string s = trimSpaces(t);
    if (s.empty()) return false;
    size_t i = 0;
    if (s[0] == '+' || s[0] == '-') ++i;
    bool digit = false, dot = false;
    for (; i < s.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i]))) digit = true;
        else if (s[i] == '.' && !dot) dot = true;
        else return false;
    }
    if (!digit) return false;
    out = std::strtod(s.c_str(), nullptr);
    return true;
}

bool parseFloatText(const std::string& t, double& out) {
    std::string s = trimSpaces(t);
    if (s.empty()) { out = 0; return true; }
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end) return false;
    if (std::isnan(out) || std::isinf(out)) return false;
    return true;
}

int64_t intRangeMin(TypeId id) {
    switch (id) {
    case TypeId::TinyInt: return 0;
    case TypeId::SmallInt: return -32768;
    case TypeId::Int: return INT32_MIN;
    default: return INT64_MIN;
    }
}
int64_t intRangeMax(TypeId id) {
    switch (id) {
    case TypeId::TinyInt: return 255;
    case TypeId::SmallInt: return 32767;
    case TypeId::Int: return INT32_MAX;
    default: return INT64_MAX;
    }
}

double roundTo(double v, int scale) {
    // decimals are held as doubles: lean a hair away from zero so that
    // 1.005 rounds up as its decimal digits say
    double f = std::pow(10.0, scale);
    double r = std::round(v * f * (1 + 1e-13)) / f;
    return r == 0 ? 0 : r;
}

std::string fixedText(double v, int scale) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.*f", scale, v);
    std::string s = buf;
    if (s[0] == '-') {
        bool allZero = true;
        for (size_t i = 1; i < s.size(); ++i)
            if (s[i] != '0' && s[i] != '.') allZero = false;
        if (allZero) s.erase(0, 1);
    }
    return s;
}

std::string floatText(double v) {
    if (v == 0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    std::string s = buf;
    // SQL Server writes exponents with three digits: 1.23457e+008
    size_t e = s.find('e');
    if (e != std::string::npos) {
        std::string mant = s.substr(0, e);
        char sign = s[e + 1];
        std::string digits = s.substr(e + 2);
        while (digits.size() < 3) digits = "0" + digits;
        s = mant + "e" + sign + digits;
    }
    return s;
}

int decimalDigits(double v) {
    double a = std::fabs(v);
    int n = 0;
    while (a >= 1) { a /= 10; ++n; }
    return n;
}

void splitDate(const std::string& text, int& y, int& mo, int& d, int& h, int& mi, int& s, int& ns) {
    bool hd, ht;
    if (!parseDateTime(text, y, mo, d, h, mi, s, ns, hd, ht)) {
        y = 1900; mo = d = 1; h = mi = s = ns = 0;
    }
}

const char* monthAbbrev(int m) {
    static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return names[(m - 1) % 12];
}

std::string dateToText(const std::string& stored, TypeId from, int style) {
    int y, mo, d, h, mi, s, ns;
    splitDate(stored, y, mo, d, h, mi, s, ns);
    char buf[64];
    int ms = ns / 1000000;
    if (from == TypeId::Date && (style == 0 || style == 100)) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
        return buf;
    }
    if (from == TypeId::Time && (style == 0 || style == 100)) return formatDateTime(y, mo, d, h, mi, s, ns, TypeId::Time, 7);
    if (from == TypeId::DateTime2 && (style == 0 || style == 100)) return formatDateTime(y, mo, d, h, mi, s, ns, TypeId::DateTime2, 7);
    switch (style) {
    case 0: case 100: {
        int hh = h % 12;
        if (hh == 0) hh = 12;
        std::snprintf(buf, sizeof buf, "%s %2d %04d %2d:%02d%s", monthAbbrev(mo), d, y, hh, mi, h < 12 ? "AM" : "PM");
        return buf;
    }
    case 1: std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", mo, d, y % 100); return buf;
    case 101: std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", mo, d, y); return buf;
    case 102: std::snprintf(buf, sizeof buf, "%04d.%02d.%02d", y, mo, d); return buf;
    case 103: std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d, mo, y); return buf;
    case 104: std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d, mo, y); return buf;
    case 105: std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", d, mo, y); return buf;
    case 108: case 8: std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, mi, s); return buf;
    case 110: std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", mo, d, y); return buf;
    case 111: std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", y, mo, d); return buf;
    case 112: std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, mo, d); return buf;
    case 23: std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d); return buf;
    case 20: case 120: std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s); return buf;
    case 21: case 121: case 25:
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
        return buf;
    case 126: case 127:
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
        return buf;
    default:
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
        return buf;
    }
}

std::string padOrCut(std::string s, const SqlType& to, ConvMode mode) {
    if (to.length > 0) {
        size_t n = utf8Length(s);
        if (n > static_cast<size_t>(to.length) && mode != ConvMode::Store) s = utf8Prefix(s, to.length);
        if ((to.id == TypeId::Char || to.id == TypeId::NChar) && n < static_cast<size_t>(to.length))
            s.append(to.length - n, ' ');
    }
    return s;
}

}  // namespace

SqlType typeOfValue(const Value& v) {
    switch (v.kind) {
    case Value::Kind::Null: return makeType(TypeId::Int);
    case Value::Kind::Int:
        return (v.i >= INT32_MIN && v.i <= INT32_MAX) ? makeType(TypeId::Int) : makeType(TypeId::BigInt);
    case Value::Kind::Real: return makeType(TypeId::Float, 0, 53);
    case Value::Kind::Text: return makeType(TypeId::NVarChar, std::max<int>(1, static_cast<int>(utf8Length(v.s))));
    case Value::Kind::Blob: return makeType(TypeId::VarBinary, std::max<int>(1, static_cast<int>(v.s.size())));
    }
    return makeType(TypeId::Int);
}

std::string valueToText(const Value& v, const SqlType& from, int style) {
    switch (v.kind) {
    case Value::Kind::Null: return "";
    case Value::Kind::Text:
        if (isDateType(from.id)) return dateToText(v.s, from.id, style);
        return v.s;
    case Value::Kind::Blob: return v.s;
    case Value::Kind::Int:
        if (from.id == TypeId::Decimal && from.scale > 0) return fixedText(static_cast<double>(v.i), from.scale);
        if (from.id == TypeId::Money || from.id == TypeId::SmallMoney)
            return fixedText(static_cast<double>(v.i), style == 2 ? 4 : 2);
        if (from.id == TypeId::Float || from.id == TypeId::Real) return floatText(static_cast<double>(v.i));
        return std::to_string(v.i);
    case Value::Kind::Real:
        if (from.id == TypeId::Decimal) return fixedText(v.r, from.scale);
        if (from.id == TypeId::Money || from.id == TypeId::SmallMoney) return fixedText(v.r, style == 2 ? 4 : 2);
        if (isIntegerType(from.id)) return std::to_string(static_cast<int64_t>(v.r));
        return floatText(v.r);
    }
    return "";
}

bool exceedsLength(const Value& v, const SqlType& to) {
    if (v.kind != Value::Kind::Text && v.kind != Value::Kind::Blob) return false;
    if (to.length <= 0) return false;
    if (isBinaryType(to.id)) return v.s.size() > static_cast<size_t>(to.length);
    if (!isStringType(to.id)) return false;
    return utf8Length(v.s) > static_cast<size_t>(to.length);
}

Value convertValue(const Value& v, const SqlType& from, const SqlType& to, ConvMode mode, int style) {
    if (v.isNull()) return v;
    const TypeId t = to.id;

    // ---- to strings
    if (isStringType(t)) {
        std::string s = valueToText(v, from, style);
        if (!isNationalType(t)) s = toCodePage(s);
        if (v.kind == Value::Kind::Int || v.kind == Value::Kind::Real) {
            // a number that does not fit a short string gives '*'
            if (to.length > 0 && utf8Length(s) > static_cast<size_t>(to.length) && !isStringType(from.id)) {
                if (isIntegerType(from.id)) return Value::text("*");
                throw SqlError(8115, "Arithmetic overflow error converting " + numericName(from.id) +
                                         " to data type " + baseTypeName(t) + ".",
                               Abort::Batch);
            }
        }
        if (mode == ConvMode::Store && to.length > 0 && utf8Length(s) > static_cast<size_t>(to.length)) {
            // blanks beyond the length are dropped without an error
            std::string head = utf8Prefix(s, to.length);
            std::string rest = s.substr(head.size());
            if (rest.find_first_not_of(' ') == std::string::npos) s = head;
        }
        return Value::text(padOrCut(std::move(s), to, mode));
    }

    // ---- to binary
    if (isBinaryType(t)) {
        std::string bytes;
        if (v.kind == Value::Kind::Int) {
            int width = from.id == TypeId::BigInt ? 8 : from.id == TypeId::SmallInt ? 2
                        : from.id == TypeId::TinyInt || from.id == TypeId::Bit ? 1 : 4;
            for (int k = width - 1; k >= 0; --k) bytes += static_cast<char>((v.i >> (8 * k)) & 0xFF);
        } else {
            bytes = v.s;
        }
        if (to.length > 0 && bytes.size() > static_cast<size_t>(to.length) && mode != ConvMode::Store)
            bytes = bytes.substr(0, to.length);
        if (t == TypeId::Binary && to.length > 0 && bytes.size() < static_cast<size_t>(to.length))
            bytes.append(to.length - bytes.size(), '\0');
        return Value::blob(bytes);
    }

    // ---- to integers and bit
    if (isIntegerType(t)) {
        int64_t iv = 0;
        switch (v.kind) {
        case Value::Kind::Int: iv = v.i; break;
        case Value::Kind::Real:
            if (std::isnan(v.r) || v.r >= 9223372036854775808.0 || v.r < -9223372036854775808.0)
                overflow(from, to, 0, false);
            iv = static_cast<int64_t>(std::trunc(v.r));
            if (t == TypeId::Bit) return Value::integer(v.r != 0 ? 1 : 0);
            break;
        case Value::Kind::Text: {
            if (isDateType(from.id)) {
                if (from.id == TypeId::Date || from.id == TypeId::Time || from.id == TypeId::DateTime2)
                    throw SqlError(529, "Explicit conversion from data type " + baseTypeName(from.id) + " to " +
                                            baseTypeName(t) + " is not allowed.",
                                   Abort::Batch);
                int y, mo, d, h, mi, s, ns;
                splitDate(v.s, y, mo, d, h, mi, s, ns);
                iv = daysFromCivil(y, mo, d) - daysFromCivil(1900, 1, 1);
                if (h >= 12) ++iv;
                break;
            }
            if (t == TypeId::Bit) {
                std::string u = upper(trimSpaces(v.s));
                if (u == "TRUE") return Value::integer(1);
                if (u == "FALSE") return Value::integer(0);
            }
            bool of = false;
            if (!parseIntText(v.s, iv, of)) {
                double dv;
                // a decimal string converts to bit but not to an integer
                if (t == TypeId::Bit && parseDecimalText(v.s, dv)) return Value::integer(dv != 0 ? 1 : 0);
                conversionFailed(v, from, to);
            }
            if (of || iv < intRangeMin(t) || iv > intRangeMax(t)) {
                if (t == TypeId::Bit) return Value::integer(iv != 0 ? 1 : 0);
                throw SqlError(248, "The conversion of the " + baseTypeName(from.id) + " value '" + v.s +
                                        "' overflowed an " + baseTypeName(t) + " column.",
                               Abort::Batch);
            }
            break;
        }
        case Value::Kind::Blob: {
            for (unsigned char c : v.s) iv = (iv << 8) | c;
            break;
        }
        case Value::Kind::Null: break;
        }
        if (t == TypeId::Bit) return Value::integer(iv != 0 ? 1 : 0);
        if (iv < intRangeMin(t) || iv > intRangeMax(t)) overflow(from, to, iv, true);
        return Value::integer(iv);
    }

    // ---- to decimal, money, float
    if (t == TypeId::Decimal || t == TypeId::Money || t == TypeId::SmallMoney || t == TypeId::Float ||
        t == TypeId::Real) {
        double dv = 0;
        switch (v.kind) {
        case Value::Kind::Int: dv = static_cast<double>(v.i); break;
        case Value::Kind::Real: dv = v.r; break;
        case Value::Kind::Text:
            if (isDateType(from.id)) {
                if (t != TypeId::Float && t != TypeId::Real)
                    throw SqlError(529, "Explicit conversion from data type " + baseTypeName(from.id) + " to " +
                                            baseTypeName(t) + " is not allowed.",
                                   Abort::Batch);
                int y, mo, d, h, mi, s, ns;
                splitDate(v.s, y, mo, d, h, mi, s, ns);
                dv = static_cast<double>(daysFromCivil(y, mo, d) - daysFromCivil(1900, 1, 1)) +
                     (h * 3600 + mi * 60 + s) / 86400.0;
                break;
            }
            if (t == TypeId::Float || t == TypeId::Real) {
                if (!parseFloatText(v.s, dv))
                    throw SqlError(8114, "Error converting data type " + baseTypeName(from.id) + " to float.",
                                   Abort::Batch);
            } else if (t == TypeId::Money || t == TypeId::SmallMoney) {
                std::string s = trimSpaces(v.s);
                if (!s.empty() && s[0] == '$') s.erase(0, 1);
                std::string cleaned;
                for (char c : s)
                    if (c != ',') cleaned += c;
                if (cleaned.empty()) dv = 0;
                else if (!parseDecimalText(cleaned, dv))
                    throw SqlError(235, "Cannot convert a char value to money. The char value has incorrect syntax.",
                                   Abort::Batch);
            } else {
                if (!parseDecimalText(v.s, dv))
                    throw SqlError(8114, "Error converting data type " + baseTypeName(from.id) + " to numeric.",
                                   Abort::Batch);
            }
            break;
        case Value::Kind::Blob: conversionFailed(v, from, to);
        case Value::Kind::Null: break;
        }
        if (t == TypeId::Float) return Value::real(dv);
        if (t == TypeId::Real) return Value::real(static_cast<double>(static_cast<float>(dv)));
        if (t == TypeId::Money) {
            if (std::fabs(dv) > 922337203685477.5807) overflow(from, to, 0, false);
            return Value::real(roundTo(dv, 4));
        }
        if (t == TypeId::SmallMoney) {
            if (std::fabs(dv) > 214748.3647) overflow(from, to, 0, false);
            return Value::real(roundTo(dv, 4));
        }
        double r = roundTo(dv, to.scale);
        if (decimalDigits(r) > to.precision - to.scale) overflow(from, to, 0, false);
        return Value::real(r);
    }

    // ---- to dates
    if (isDateType(t)) {
        int y = 1900, mo = 1, d = 1, h = 0, mi = 0, s = 0, ns = 0;
        if (v.kind == Value::Kind::Text) {
            bool hd, ht, range = false;
            if (!parseDateTime(v.s, y, mo, d, h, mi, s, ns, hd, ht, &range)) {
                if (isDateType(from.id)) splitDate(v.s, y, mo, d, h, mi, s, ns);
                else if (range)
                    throw SqlError(242, "The conversion of a " + baseTypeName(from.id) + " data type to a " +
                                            baseTypeName(t) + " data type resulted in an out-of-range value.",
                                   Abort::Batch);
                else
                    throw SqlError(241, "Conversion failed when converting date and/or time from character string.",
                                   Abort::Batch);
            }
            if (t == TypeId::DateTime && y < 1753)
                throw SqlError(242, "The conversion of a " + baseTypeName(from.id) +
                                        " data type to a datetime data type resulted in an out-of-range value.",
                               Abort::Batch);
        } else if (v.kind == Value::Kind::Int || v.kind == Value::Kind::Real) {
            if (t == TypeId::Date || t == TypeId::Time || t == TypeId::DateTime2)
                throw SqlError(529, "Explicit conversion from data type " + baseTypeName(from.id) + " to " +
                                        baseTypeName(t) + " is not allowed.",
                               Abort::Batch);
            double days = v.kind == Value::Kind::Int ? static_cast<double>(v.i) : v.r;
            int64_t whole = static_cast<int64_t>(std::floor(days));
            double frac = days - static_cast<double>(whole);
            civilFromDays(daysFromCivil(1900, 1, 1) + whole, y, mo, d);
            int64_t msec = static_cast<int64_t>(std::llround(frac * 86400000.0));
            h = static_cast<int>(msec / 3600000);
            mi = static_cast<int>((msec / 60000) % 60);
            s = static_cast<int>((msec / 1000) % 60);
            ns = static_cast<int>((msec % 1000) * 1000000);
        } else {
            conversionFailed(v, from, to);
        }
        return Value::text(formatDateTime(y, mo, d, h, mi, s, ns, t, to.scale ? to.scale : 7));
    }

    if (t == TypeId::UniqueIdentifier) {
        std::string s = trimSpaces(v.s);
        if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
        bool ok = s.size() == 36;
        for (size_t i = 0; ok && i < s.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) ok = s[i] == '-';
            else ok = std::isxdigit(static_cast<unsigned char>(s[i])) != 0;
        }
        if (!ok)
            throw SqlError(8169, "Conversion failed when converting from a character string to uniqueidentifier.",
                           Abort::Batch);
        return Value::text(upper(s));
    }
    return v;
}

}  // namespace tsrv
