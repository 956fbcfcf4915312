// The SQLite side of T-SQL's built-in functions: the qv_ functions and the
// collation registered on every SQLite connection, giving T-SQL's semantics
// where SQLite's own differ. What each T-SQL function is typed as and which qv_
// function computes it: FunctionTyping.cpp; the collation, case folding and
// LIKE themselves: Collation.cpp.
#include "Collation.h"
#include "Internal.h"
#include "Lexer.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <random>

namespace tsrv {

// ---- errors through SQLite ---------------------------------------------

std::string encodeError(const SqlError& e) {
    // Packs the error into one string that SQLite can carry as a function's error message. It
    // holds the \x01QV| marker, then number, severity, state and abort kind separated by bars,
    // with the message text last so that the text may itself contain bars.
    return std::string("\x01QV|") + std::to_string(e.number) + "|" + std::to_string(e.severity) + "|" +
           std::to_string(e.state) + "|" + std::to_string(static_cast<int>(e.abort)) + "|" + e.what();
}

// Reverses encodeError. A message without the marker is an ordinary SQLite error and gives false.
// Exactly four numeric fields are read, in the order number, severity, state, abort. Everything
// after the fourth bar is the message, so a bar inside the text is kept.
bool decodeError(const std::string& msg, SqlError& out) {
    if (msg.compare(0, 4, "\x01QV|") != 0) return false;
    size_t p = 4;
    int fields[4];
    for (int& f : fields) {
        size_t bar = msg.find('|', p);
        if (bar == std::string::npos) return false;
        // atoi gives 0 for a field that is not a number rather than failing, so only a missing bar
        // makes decoding fail.
        f = std::atoi(msg.substr(p, bar - p).c_str());
        p = bar + 1;
    }
    // SqlError's constructor takes the message second and severity and state last, so the fields
    // are reordered here relative to the encoded order.
    out = SqlError(fields[0], msg.substr(p), static_cast<Abort>(fields[3]), fields[1], fields[2]);
    return true;
}

// ---- the collation --------------------------------------------------------

static int collateCi(void*, int na, const void* a, int nb, const void* b) {
    // Case-insensitive comparison behind the QV_CI collation. SQLite passes byte lengths and the
    // strings are not NUL-terminated, so the lengths must be handed on.
    return compareText(static_cast<const char*>(a), na, static_cast<const char*>(b), nb);
}

// ---- helpers for the SQLite functions ------------------------------------

namespace {

// Copies an SQLite argument into a Value of the matching kind. Text and blobs are built from the
// byte count, so embedded NUL bytes survive. The default case, which is SQLITE_NULL, becomes
// Value::null().
Value argValue(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return Value::integer(sqlite3_value_int64(v));
    case SQLITE_FLOAT: return Value::real(sqlite3_value_double(v));
    case SQLITE_TEXT:
        return Value::text(std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                       static_cast<size_t>(sqlite3_value_bytes(v))));
    case SQLITE_BLOB: {
        const void* p = sqlite3_value_blob(v);
        return Value::blob(std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v))));
    }
    default: return Value::null();
    }
}

// SQLITE_TRANSIENT makes SQLite copy text and blobs, so v may be destroyed as soon as this
// returns.
void setResult(sqlite3_context* ctx, const Value& v) {
    switch (v.kind) {
    case Value::Kind::Null: sqlite3_result_null(ctx); break;
    case Value::Kind::Int: sqlite3_result_int64(ctx, v.i); break;
    case Value::Kind::Real: sqlite3_result_double(ctx, v.r); break;
    case Value::Kind::Text: sqlite3_result_text(ctx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
    case Value::Kind::Blob: sqlite3_result_blob(ctx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
    }
}

// Sends a SqlError back through SQLite in encodeError's form, so that the side reading the SQLite
// error can rebuild it with decodeError.
void setError(sqlite3_context* ctx, const SqlError& e) {
    std::string m = encodeError(e);
    sqlite3_result_error(ctx, m.data(), static_cast<int>(m.size()));
}

// A NULL argument reads as the empty string, because sqlite3_value_text returns null for it.
// Callers that must tell NULL apart from '' check the type first.
std::string textArg(sqlite3_value* v) {
    const unsigned char* t = sqlite3_value_text(v);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_value_bytes(v))) : std::string();
}

// True when any of the first min(argc, upto) arguments is NULL. upto lets a function ignore
// trailing arguments: qv_stuff passes 3, so a NULL replacement string does not make its result
// NULL.
bool anyNull(int argc, sqlite3_value** argv, int upto) {
    for (int i = 0; i < argc && i < upto; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
    return false;
}

// Wraps a function body so that no C++ exception crosses SQLite's C callback. A SqlError is
// encoded with setError, and any other std::exception is reported with its plain message. An early
// return inside the body simply leaves the try block.
#define GUARD_BEGIN try {
#define GUARD_END                                                                 \
    }                                                                             \
    catch (const SqlError& e) { setError(ctx, e); }                              \
    catch (const std::exception& e) { sqlite3_result_error(ctx, e.what(), -1); }

// The integer id is cast straight to TypeId, so the number written into the generated SQL must be
// a TypeId value.
SqlType typeArg(int id, int len, int prec, int scale) {
    return makeType(static_cast<TypeId>(id), len, prec, scale);
}

// qv_cast(v, fromId, toId, len, prec, scale, style, try)
void fnCast(sqlite3_context* ctx, int, sqlite3_value** a) {
    GUARD_BEGIN
    Value v = argValue(a[0]);
    // A NULL value stays NULL whatever the target type, before any of the type arguments are read.
    if (v.isNull()) { sqlite3_result_null(ctx); return; }
    // The source type carries only its id. Its scale is cleared and, only for decimal, taken from
    // a ninth argument, which is why qv_cast is registered with 9 arguments.
    SqlType from = makeType(static_cast<TypeId>(sqlite3_value_int(a[1])));
    from.scale = 0;
    SqlType to = typeArg(sqlite3_value_int(a[2]), sqlite3_value_int(a[3]), sqlite3_value_int(a[4]),
                         sqlite3_value_int(a[5]));
    int style = sqlite3_value_int(a[6]);
    bool tryMode = sqlite3_value_int(a[7]) != 0;
    if (from.id == TypeId::Decimal) from.scale = sqlite3_value_int(a[8]);
    // In TRY mode only a SqlError from the conversion becomes NULL. Otherwise it is rethrown to
    // GUARD_END, which encodes it; exceptions of other kinds are not absorbed by TRY.
    try {
        setResult(ctx, convertValue(v, from, to, ConvMode::Explicit, style));
    } catch (const SqlError&) {
        if (tryMode) sqlite3_result_null(ctx);
        else throw;
    }
    GUARD_END
}

// qv_store(v, fromId, toId, len, prec, scale, nullable, table, column, stmt)
void fnStore(sqlite3_context* ctx, int, sqlite3_value** a) {
    GUARD_BEGIN
    Value v = argValue(a[0]);
    SqlType from = makeType(static_cast<TypeId>(sqlite3_value_int(a[1])));
    SqlType to = typeArg(sqlite3_value_int(a[2]), sqlite3_value_int(a[3]), sqlite3_value_int(a[4]),
                         sqlite3_value_int(a[5]));
    bool nullable = sqlite3_value_int(a[6]) != 0;
    std::string table = textArg(a[7]), column = textArg(a[8]), stmt = textArg(a[9]);
    // NULL is checked before conversion. A non-nullable column raises error 515, naming the
    // column, the table and the statement text from the tenth argument; a nullable one stores
    // NULL.
    if (v.isNull()) {
        if (!nullable)
            throw SqlError(515, "Cannot insert the value NULL into column '" + column + "', table '" + table +
                                    "'; column does not allow nulls. " + stmt + " fails.",
                           Abort::Statement, 16, 2);
        sqlite3_result_null(ctx);
        return;
    }
    // ConvMode::Store applies the rules of assigning to a column. exceedsLength then checks the
    // converted value against the column's declared length.
    Value out = convertValue(v, from, to, ConvMode::Store);
    if (exceedsLength(out, to)) {
        // The message shows the value cut to the column's length: bytes for binary types,
        // utf8Prefix for text. For a varchar(3) column and 'abcdef', the message ends with
        // Truncated value: 'abc'.
        std::string cut = isBinaryType(to.id) ? out.s.substr(0, to.length) : utf8Prefix(out.s, to.length);
        throw SqlError(2628, "String or binary data would be truncated in table '" + table + "', column '" + column +
                                 "'. Truncated value: '" + cut + "'.",
                       Abort::Statement, 16, 1);
    }
    setResult(ctx, out);
    GUARD_END
}

// Destructor handed to sqlite3_set_auxdata; SQLite calls it when it drops the compiled pattern.
void freeLikePattern(void* p) { delete static_cast<LikePattern*>(p); }

// qv_like(value, pattern[, escape]): the pattern is compiled once per statement
// while SQLite keeps it for us.
void fnLike(sqlite3_context* ctx, int argc, sqlite3_value** a) {
    // Any NULL operand, the escape included, makes the result NULL.
    if (anyNull(argc, a, argc)) { sqlite3_result_null(ctx); return; }
    // -1 means no escape character. Only the first byte of the escape string is used, and an empty
    // escape string leaves none.
    int esc = -1;
    if (argc > 2) {
        std::string e = textArg(a[2]);
        if (!e.empty()) esc = static_cast<unsigned char>(e[0]);
    }
    // Slot 1 ties the compiled pattern to argument 1, the pattern. SQLite keeps it between rows
    // only while that argument stays the same.
    auto* lp = static_cast<LikePattern*>(sqlite3_get_auxdata(ctx, 1));
    if (!lp) {
        // set_auxdata may destroy the object at once instead of keeping it, so the pointer is read
        // back rather than taken from new.
        sqlite3_set_auxdata(ctx, 1, new LikePattern(textArg(a[1]), esc), freeLikePattern);
        lp = static_cast<LikePattern*>(sqlite3_get_auxdata(ctx, 1));
        if (!lp) {
            // SQLite kept no copy (a pattern that changes per row)
            sqlite3_result_int(ctx, likeMatch(textArg(a[0]), textArg(a[1]), esc) ? 1 : 0);
            return;
        }
    }
    // Matched on the raw UTF-8 bytes with their count, without copying the value into a
    // std::string.
    const char* v = reinterpret_cast<const char*>(sqlite3_value_text(a[0]));
    sqlite3_result_int(ctx, lp->matches(v, static_cast<size_t>(sqlite3_value_bytes(a[0]))) ? 1 : 0);
}

// qv_div(a, b): division with SQL Server's divide-by-zero error
void fnDiv(sqlite3_context* ctx, int, sqlite3_value** a) {
    GUARD_BEGIN
    if (anyNull(2, a, 2)) { sqlite3_result_null(ctx); return; }
    Value x = argValue(a[0]), y = argValue(a[1]);
    // A divisor equal to zero, whether integer or real, raises 8134 before any division is done.
    if ((y.kind == Value::Kind::Int && y.i == 0) || (y.kind == Value::Kind::Real && y.r == 0))
        throw SqlError(8134, "Divide by zero error encountered.", Abort::Statement, 16, 1);
    // Two integers use C++ integer division, which truncates toward zero: -7 / 2 gives -3.
    if (x.kind == Value::Kind::Int && y.kind == Value::Kind::Int) {
        // INT64_MIN / -1 is the one integer quotient that does not fit in 64 bits, so it is
        // reported as error 8115 instead of being computed.
        if (x.i == INT64_MIN && y.i == -1) throw SqlError(8115, "Arithmetic overflow error converting expression to data type bigint.", Abort::Batch);
        sqlite3_result_int64(ctx, x.i / y.i);
    } else {
        // Any other pair is divided as doubles. A text operand is read with atof, which yields 0
        // for text that does not start with a number.
        double xv = x.kind == Value::Kind::Int ? static_cast<double>(x.i) : x.kind == Value::Kind::Real ? x.r : std::atof(x.s.c_str());
        double yv = y.kind == Value::Kind::Int ? static_cast<double>(y.i) : y.kind == Value::Kind::Real ? y.r : std::atof(y.s.c_str());
        sqlite3_result_double(ctx, xv / yv);
    }
    GUARD_END
}

void fnMod(sqlite3_context* ctx, int, sqlite3_value** a) {
    GUARD_BEGIN
    if (anyNull(2, a, 2)) { sqlite3_result_null(ctx); return; }
    Value x = argValue(a[0]), y = argValue(a[1]);
    if ((y.kind == Value::Kind::Int && y.i == 0) || (y.kind == Value::Kind::Real && y.r == 0))
        throw SqlError(8134, "Divide by zero error encountered.", Abort::Statement, 16, 1);
    // The integer remainder takes the sign of the dividend, so -7 % 3 is -1. Other operands go
    // through fmod, which follows the same sign rule.
    if (x.kind == Value::Kind::Int && y.kind == Value::Kind::Int) sqlite3_result_int64(ctx, x.i % y.i);
    else sqlite3_result_double(ctx, std::fmod(x.kind == Value::Kind::Int ? static_cast<double>(x.i) : x.r,
                                              y.kind == Value::Kind::Int ? static_cast<double>(y.i) : y.r));
    GUARD_END
}

void fnLen(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    std::string s = textArg(a[0]);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    sqlite3_result_int64(ctx, static_cast<int64_t>(utf8Length(s)));
}

// qv_datalength(v, typeId)
void fnDataLength(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    // The second argument is the expression's declared type. It decides the byte count, not the
    // kind of the stored SQLite value.
    TypeId t = static_cast<TypeId>(sqlite3_value_int(a[1]));
    Value v = argValue(a[0]);
    int64_t n;
    // Fixed-size types report a size regardless of the value. Unicode string types count two bytes
    // per character, so N'abc' gives 6. Binary types give their byte count. Types falling to the
    // default, such as varchar, count characters with utf8Length.
    switch (t) {
    case TypeId::Bit: case TypeId::TinyInt: n = 1; break;
    case TypeId::SmallInt: n = 2; break;
    case TypeId::Int: case TypeId::Real: case TypeId::SmallMoney: case TypeId::SmallDateTime: n = 4; break;
    case TypeId::BigInt: case TypeId::Float: case TypeId::Money: case TypeId::DateTime: n = 8; break;
    case TypeId::Date: n = 3; break;
    case TypeId::UniqueIdentifier: n = 16; break;
    case TypeId::NChar: case TypeId::NVarChar: case TypeId::NText: n = 2 * static_cast<int64_t>(utf8Length(v.s)); break;
    case TypeId::Binary: case TypeId::VarBinary: n = static_cast<int64_t>(v.s.size()); break;
    case TypeId::Decimal: n = 9; break;
    default: n = static_cast<int64_t>(utf8Length(v.s)); break;
    }
    sqlite3_result_int64(ctx, n);
}

// Copying text result helper shared by the string functions below.
void resultText(sqlite3_context* ctx, const std::string& s) {
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void fnLeft(sqlite3_context* ctx, int, sqlite3_value** a) {
    GUARD_BEGIN
    if (anyNull(2, a, 2)) { sqlite3_result_null(ctx); return; }
    int64_t n = sqlite3_value_int64(a[1]);
    // A negative length is error 536, which ends the statement.
    if (n < 0) throw SqlError(536, "Invalid length parameter passed to the left function.", Abort::Statement);
    resultText(ctx, utf8Prefix(textArg(a[0]), static_cast<size_t>(n)));
    GUARD_END
}

void fnRight(sqlite3_context* ctx, int, sqlite3_value** a) {
    GUARD_BEGIN
    if (anyNull(2, a, 2)) { sqlite3_result_null(ctx); return; }
    int64_t n = sqlite3_value_int64(a[1]);
    if (n < 0) throw SqlError(536, "Invalid length parameter passed to the right function.", Abort::Statement);
    // Worked on code points. RIGHT('hello', 3) gives from = 5 - 3 = 2 and returns 'llo'. When n is
    // at least the length, from is 0 and the whole string is returned.
    auto cps = codePoints(textArg(a[0]));
    size_t from = cps.size() > static_cast<size_t>(n) ? cps.size() - static_cast<size_t>(n) : 0;
    resultText(ctx, fromCodePoints(cps, from, cps.size()));
    GUARD_END
}

void fnSubstring(sqlite3_context* ctx, int, sqlite3_value** a) {
    GUARD_BEGIN
    if (anyNull(3, a, 3)) { sqlite3_result_null(ctx); return; }
    int64_t start = sqlite3_value_int64(a[1]);
    int64_t len = sqlite3_value_int64(a[2]);
    // Only a negative length is an error; a start below 1 is allowed.
    if (len < 0) throw SqlError(537, "Invalid length parameter passed to the LEFT or SUBSTRING function.", Abort::Statement);
    auto cps = codePoints(textArg(a[0]));
    // end is computed before start is clamped, so a start below 1 uses up part of the length.
    // SUBSTRING('abcdef', 0, 3) has end 3, start becomes 1, and code points 0..2 give 'ab'.
    // SUBSTRING('abcdef', -5, 3) has end -2, which is not past start, so the result is empty.
    int64_t end = start + len;  // exclusive, 1-based
    if (start < 1) start = 1;
    if (end <= start) { resultText(ctx, ""); return; }
    resultText(ctx, fromCodePoints(cps, static_cast<size_t>(start - 1), static_cast<size_t>(end - 1)));
    GUARD_END
}

// Returns the 1-based position of the first match at or after start, comparing code points after
// fold, so case is ignored. An empty search string gives 0. CHARINDEX('B', 'abcb', 3) starts at
// index 2 and finds position 4.
void fnCharIndex(sqlite3_context* ctx, int argc, sqlite3_value** a) {
    if (anyNull(2, a, 2)) { sqlite3_result_null(ctx); return; }
    auto f = codePoints(textArg(a[0]));
    auto s = codePoints(textArg(a[1]));
    // A missing or NULL start means 1, and values below 1 are raised to 1.
    int64_t start = argc > 2 && sqlite3_value_type(a[2]) != SQLITE_NULL ? sqlite3_value_int64(a[2]) : 1;
    if (start < 1) start = 1;
    if (f.empty()) { sqlite3_result_int(ctx, 0); return; }
    // The bound i + f.size() <= s.size() stops before a match could run past the end. It also ends
    // the loop at once when start lies beyond the string.
    for (size_t i = static_cast<size_t>(start - 1); i + f.size() <= s.size(); ++i) {
        bool ok = true;
        for (size_t k = 0; k < f.size() && ok; ++k) ok = fold(s[i + k]) == fold(f[k]);
        if (ok) { sqlite3_result_int64(ctx, static_cast<int64_t>(i + 1)); return; }
    }
    sqlite3_result_int(ctx, 0);
}

void fnPatIndex(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (anyNull(2, a, 2)) { sqlite3_result_null(ctx); return; }
    std::string pat = textArg(a[0]);
    std::string s = textArg(a[1]);
    auto cps = codePoints(s);
    // PATINDEX('%x%', s): find the first position where the pattern without its leading % matches a prefix
    std::string inner = pat;
    // Only a leading % lets the match begin later than the first character. Without one only
    // position 1 is tried, so PATINDEX('ab%', 'xab') is 0.
    bool lead = !inner.empty() && inner[0] == '%';
    if (lead) inner.erase(0, 1);
    // The pattern is compiled once, with no escape character, and tested against each suffix. For
    // PATINDEX('%c%', 'abcd') the inner pattern is 'c%', which first matches the suffix 'cd' at i
    // = 2, giving 3.
    LikePattern like(inner, -1);
    // i runs up to the length itself, so the empty suffix is tried too.
    for (size_t i = 0; i <= cps.size(); ++i) {
        std::string rest = fromCodePoints(cps, i, cps.size());
        if (like.matches(rest)) { sqlite3_result_int64(ctx, static_cast<int64_t>(i + 1)); return; }
        if (!lead) break;
    }
    sqlite3_result_int(ctx, 0);
}

// Matches case-insensitively through fold and copies unmatched code points unchanged. Matches
// never overlap, since i jumps past each one: REPLACE('aaa', 'aa', 'x') gives 'xa'. An empty
// search string returns the input as it was.
void fnReplace(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (anyNull(3, a, 3)) { sqlite3_result_null(ctx); return; }
    auto s = codePoints(textArg(a[0]));
    auto f = codePoints(textArg(a[1]));
    std::string r = textArg(a[2]);
    if (f.empty()) { resultText(ctx, textArg(a[0])); return; }
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        bool ok = i + f.size() <= s.size();
        for (size_t k = 0; ok && k < f.size(); ++k) ok = fold(s[i + k]) == fold(f[k]);
        if (ok) { out += r; i += f.size(); }
        else { appendCp(out, s[i]); ++i; }
    }
    resultText(ctx, out);
}

// A negative count gives NULL and a count of 0 gives the empty string. A result over 100,000,000
// bytes is refused with SQLite's too-big error before any copying.
void fnReplicate(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (anyNull(2, a, 2)) { sqlite3_result_null(ctx); return; }
    int64_t n = sqlite3_value_int64(a[1]);
    if (n < 0) { sqlite3_result_null(ctx); return; }
    std::string s = textArg(a[0]), out;
    if (s.size() * static_cast<size_t>(n) > 100000000) { sqlite3_result_error_toobig(ctx); return; }
    for (int64_t i = 0; i < n; ++i) out += s;
    resultText(ctx, out);
}

void fnSpace(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    int64_t n = sqlite3_value_int64(a[0]);
    if (n < 0) { sqlite3_result_null(ctx); return; }
    // At most 8000 spaces are returned, so SPACE(10000) gives 8000.
    resultText(ctx, std::string(static_cast<size_t>(std::min<int64_t>(n, 8000)), ' '));
}

void fnReverse(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    auto cps = codePoints(textArg(a[0]));
    // Reversed by code point, so multi-byte UTF-8 characters stay whole.
    std::vector<uint32_t> r(cps.rbegin(), cps.rend());
    resultText(ctx, fromCodePoints(r, 0, r.size()));
}

void fnStuff(sqlite3_context* ctx, int, sqlite3_value** a) {
    // Only the string, start and length make the result NULL. A NULL replacement deletes the
    // characters and inserts nothing.
    if (anyNull(4, a, 3)) { sqlite3_result_null(ctx); return; }
    auto s = codePoints(textArg(a[0]));
    int64_t start = sqlite3_value_int64(a[1]);
    int64_t len = sqlite3_value_int64(a[2]);
    // A start outside 1..length or a negative length gives NULL. Any start on an empty string
    // gives NULL too.
    if (start < 1 || start > static_cast<int64_t>(s.size()) || len < 0) { sqlite3_result_null(ctx); return; }
    std::string r = sqlite3_value_type(a[3]) == SQLITE_NULL ? std::string() : textArg(a[3]);
    std::string out = fromCodePoints(s, 0, static_cast<size_t>(start - 1)) + r;
    // The deleted span is clamped to the end. STUFF('abcdef', 2, 3, 'XY') keeps 'a', inserts 'XY',
    // resumes at index 4 and gives 'aXYef'. STUFF('abc', 2, 10, '') gives 'a'.
    size_t after = static_cast<size_t>(std::min<int64_t>(start - 1 + len, static_cast<int64_t>(s.size())));
    out += fromCodePoints(s, after, s.size());
    resultText(ctx, out);
}

// Strips only the space character, not tabs or newlines. left and right choose the ends: LTRIM
// strips the left, RTRIM the right, TRIM both.
void fnTrim(sqlite3_context* ctx, int, sqlite3_value** a, bool left, bool right) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    std::string s = textArg(a[0]);
    size_t b = 0, e = s.size();
    if (left) while (b < e && s[b] == ' ') ++b;
    if (right) while (e > b && s[e - 1] == ' ') --e;
    resultText(ctx, s.substr(b, e - b));
}
void fnLtrim(sqlite3_context* c, int n, sqlite3_value** a) { fnTrim(c, n, a, true, false); }
void fnRtrim(sqlite3_context* c, int n, sqlite3_value** a) { fnTrim(c, n, a, false, true); }
void fnBtrim(sqlite3_context* c, int n, sqlite3_value** a) { fnTrim(c, n, a, true, true); }

void fnUpper(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    resultText(ctx, foldUpper(textArg(a[0])));
}
void fnLower(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    resultText(ctx, foldLower(textArg(a[0])));
}

void fnChar(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    int64_t n = sqlite3_value_int64(a[0]);
    // Values outside 0..255 give NULL.
    if (n < 0 || n > 255) { sqlite3_result_null(ctx); return; }
    std::string out;
    static const uint32_t cp1252[32] = {0x20AC, 0x81, 0x201A, 0x192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x2C6, 0x2030, 0x160, 0x2039, 0x152, 0x8D, 0x17D, 0x8F,
                                        0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x2DC, 0x2122, 0x161, 0x203A, 0x153, 0x9D, 0x17E, 0x178};
    // Codes 0x80 through 0x9F are looked up in the table. Every other code is used as the code
    // point itself, and appendCp then encodes it as UTF-8.
    uint32_t cp = (n >= 0x80 && n < 0xA0) ? cp1252[n - 0x80] : static_cast<uint32_t>(n);
    appendCp(out, cp);
    resultText(ctx, out);
}

void fnNChar(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    std::string out;
    // The argument is used directly as the code point to encode.
    appendCp(out, static_cast<uint32_t>(sqlite3_value_int64(a[0])));
    resultText(ctx, out);
}

void fnUnicode(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    auto cps = codePoints(textArg(a[0]));
    // An empty string gives NULL; otherwise the result is the first code point's number.
    if (cps.empty()) sqlite3_result_null(ctx);
    else sqlite3_result_int64(ctx, cps[0]);
}

// NULL arguments are skipped rather than making the result NULL, so CONCAT(NULL, NULL) is the
// empty string. It is registered with -1, so any number of arguments is accepted.
void fnConcat(sqlite3_context* ctx, int argc, sqlite3_value** a) {
    std::string out;
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(a[i]) != SQLITE_NULL) out += textArg(a[i]);
    resultText(ctx, out);
}

void fnQuoteName(sqlite3_context* ctx, int argc, sqlite3_value** a) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    // The quote character defaults to '[', and only the first byte of the second argument counts.
    std::string q = argc > 1 ? textArg(a[1]) : "[";
    char open = q.empty() ? '[' : q[0];
    // Brackets pair with their closing partner, and any other character closes with itself. An
    // opening ']' is then treated as '['.
    char close = open == '[' || open == ']' ? ']' : open == '(' ? ')' : open == '<' ? '>' : open == '{' ? '}' : open;
    if (open == ']') open = '[';
    std::string s = textArg(a[0]);
    // A name longer than 128 characters gives NULL.
    if (utf8Length(s) > 128) { sqlite3_result_null(ctx); return; }
    std::string out(1, open);
    // Each closing character inside the name is doubled, so QUOTENAME('a]b') gives '[a]]b]'.
    // Working byte by byte is enough because the delimiters are ASCII, which never occur inside a
    // multi-byte UTF-8 sequence.
    for (char c : s) {
        out += c;
        if (c == close) out += c;
    }
    out += close;
    resultText(ctx, out);
}

void fnIsNumeric(sqlite3_context* ctx, int, sqlite3_value** a) {
    int t = sqlite3_value_type(a[0]);
    // Integers and reals are numeric; NULL and blobs are not.
    if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) { sqlite3_result_int(ctx, 1); return; }
    if (t != SQLITE_TEXT) { sqlite3_result_int(ctx, 0); return; }
    std::string s = textArg(a[0]);
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    s = s.substr(b, e - b);
    // Text that is empty, or only whitespace, is not numeric.
    if (s.empty()) { sqlite3_result_int(ctx, 0); return; }
    char* end = nullptr;
    // strtod must consume the whole trimmed text. '12.5' is numeric, while '12a' stops at 'a' and
    // is not.
    std::strtod(s.c_str(), &end);
    sqlite3_result_int(ctx, (end && *end == 0) ? 1 : 0);
}

void fnIsDate(sqlite3_context* ctx, int, sqlite3_value** a) {
    // Only text can be a date here: NULL, numbers and blobs all give 0. parseDateTime's outputs
    // are discarded, and only whether it succeeds matters.
    if (sqlite3_value_type(a[0]) != SQLITE_TEXT) { sqlite3_result_int(ctx, 0); return; }
    int y, mo, d, h, mi, s, ns;
    bool hd, ht;
    sqlite3_result_int(ctx, parseDateTime(textArg(a[0]), y, mo, d, h, mi, s, ns, hd, ht) ? 1 : 0);
}

void fnStr(sqlite3_context* ctx, int argc, sqlite3_value** a) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    double v = sqlite3_value_double(a[0]);
    // Without the optional arguments, the length is 10 and there are 0 decimals.
    int len = argc > 1 ? sqlite3_value_int(a[1]) : 10;
    int dec = argc > 2 ? sqlite3_value_int(a[2]) : 0;
    // A length out of 1..8000 or negative decimals give NULL, as on SQL Server;
    // more than 16 decimals are cut to 16.
    if (len < 1 || len > 8000 || dec < 0) { sqlite3_result_null(ctx); return; }
    dec = std::min(dec, 16);
    // snprintf is first called with no buffer to learn the size, then fills a string of exactly
    // that length. size + 1 covers the terminating NUL that std::string keeps. %*.*f right-aligns
    // the number in len columns.
    const int size = std::snprintf(nullptr, 0, "%*.*f", len, dec, v);
    std::string s(static_cast<size_t>(std::max(size, 0)), '\0');
    std::snprintf(s.data(), s.size() + 1, "%*.*f", len, dec, v);
    // A number wider than len columns becomes len asterisks: STR(123456, 3) gives '***'.
    // STR(3.14159, 6, 2) gives '  3.14'.
    if (static_cast<int>(s.size()) > len) s = std::string(static_cast<size_t>(len), '*');
    resultText(ctx, s);
}

void fnNewId(sqlite3_context* ctx, int, sqlite3_value**) {
    // One generator per thread, seeded once from random_device, so threads never share generator
    // state.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    uint64_t a = rng(), b = rng();
    char buf[40];
    // The third group starts with a literal 4, and the fourth group is 0x8000 ORed over 14 random
    // bits. The text therefore has the version and variant bits of a random UUID, and the other
    // digits come from the two 64-bit draws.
    std::snprintf(buf, sizeof buf, "%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    resultText(ctx, buf);
}

void fnRand(sqlite3_context* ctx, int, sqlite3_value**) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    // Uniform in [0, 1). The one-argument form is registered too, but its argument is not read.
    sqlite3_result_double(ctx, std::uniform_real_distribution<double>(0, 1)(rng));
}

// ---- dates

std::string nowText(bool utc, TypeId as) {
    // Whole seconds come from time_t, in local or UTC time. The fraction comes from the same time
    // point.
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    if (utc) gmtime_r(&t, &tm);
    else localtime_r(&t, &tm);
    // Modulo 1e9 keeps only the nanoseconds past the current second, passed to formatDateTime with
    // precision 7.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1000000000;
    return formatDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          static_cast<int>(ns), as, 7);
}

// GETDATE and GETUTCDATE are formatted as datetime, SYSDATETIME as datetime2.
void fnGetDate(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, nowText(false, TypeId::DateTime)); }
void fnGetUtcDate(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, nowText(true, TypeId::DateTime)); }
void fnSysDateTime(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, nowText(false, TypeId::DateTime2)); }

// Maps each date part name or abbreviation, in any case, to the one canonical name the date
// functions compare against. An unknown name is error 155, which aborts the batch.
std::string normPart(const std::string& p) {
    std::string u = upper(p);
    if (u == "YY" || u == "YYYY" || u == "YEAR") return "year";
    if (u == "QQ" || u == "Q" || u == "QUARTER") return "quarter";
    if (u == "MM" || u == "M" || u == "MONTH") return "month";
    if (u == "DY" || u == "Y" || u == "DAYOFYEAR") return "dayofyear";
    if (u == "DD" || u == "D" || u == "DAY") return "day";
    if (u == "WK" || u == "WW" || u == "WEEK") return "week";
    if (u == "DW" || u == "W" || u == "WEEKDAY") return "weekday";
    if (u == "HH" || u == "HOUR") return "hour";
    if (u == "MI" || u == "N" || u == "MINUTE") return "minute";
    if (u == "SS" || u == "S" || u == "SECOND") return "second";
    if (u == "MS" || u == "MILLISECOND") return "millisecond";
    if (u == "MCS" || u == "MICROSECOND") return "microsecond";
    if (u == "NS" || u == "NANOSECOND") return "nanosecond";
    throw SqlError(155, "'" + p + "' is not a recognized datepart option.", Abort::Batch, 15);
}

// Broken-down date and time. The defaults are 1900-01-01 00:00:00, and ok stays false until
// parsing succeeds.
struct DT {
    int y = 1900, mo = 1, d = 1, h = 0, mi = 0, s = 0, ns = 0;
    bool ok = false;
};

// Text must parse as a date or time, else error 241. A number is converted to datetime through
// convertValue, then parsed back from the text it yields. Any other type returns the defaults, so
// callers reject NULL first.
DT dtArg(sqlite3_value* v) {
    DT r;
    bool hd, ht;
    if (sqlite3_value_type(v) == SQLITE_TEXT) {
        r.ok = parseDateTime(textArg(v), r.y, r.mo, r.d, r.h, r.mi, r.s, r.ns, hd, ht);
        if (!r.ok) throw SqlError(241, "Conversion failed when converting date and/or time from character string.", Abort::Batch);
    } else if (sqlite3_value_type(v) == SQLITE_INTEGER || sqlite3_value_type(v) == SQLITE_FLOAT) {
        Value out = convertValue(argValue(v), makeType(TypeId::Int), makeType(TypeId::DateTime), ConvMode::Explicit);
        r.ok = parseDateTime(out.s, r.y, r.mo, r.d, r.h, r.mi, r.s, r.ns, hd, ht);
    }
    return r;
}

void fnDateAdd(sqlite3_context* ctx, int, sqlite3_value** a) {
    GUARD_BEGIN
    if (anyNull(3, a, 3)) { sqlite3_result_null(ctx); return; }
    // The fourth argument is the result type, which sets both the output format and the name in
    // the overflow message.
    std::string part = normPart(textArg(a[0]));
    int64_t n = sqlite3_value_int64(a[1]);
    DT t = dtArg(a[2]);
    TypeId as = static_cast<TypeId>(sqlite3_value_int(a[3]));
    // Year, quarter and month are added as months to a count of year * 12 + month - 1, and the day
    // is clamped to the new month's length. For 2024-01-31 plus 1 month, the total is 24288 + 0 +
    // 1 = 24289, giving 2024-02, and day 31 becomes 29.
    if (part == "year" || part == "quarter" || part == "month") {
        int64_t months = part == "year" ? n * 12 : part == "quarter" ? n * 3 : n;
        int64_t total = static_cast<int64_t>(t.y) * 12 + (t.mo - 1) + months;
        t.y = static_cast<int>(total / 12);
        t.mo = static_cast<int>(total % 12) + 1;
        static const int md[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Leap years follow the Gregorian rule: 2000 and 2024 have a 29 February, 1900 does not.
        int maxd = md[t.mo - 1] + ((t.mo == 2 && ((t.y % 4 == 0 && t.y % 100 != 0) || t.y % 400 == 0)) ? 1 : 0);
        if (t.d > maxd) t.d = maxd;
    } else {
        // Every other part is a fixed number of nanoseconds. dayofyear and weekday add whole days
        // like day, and nanosecond falls through to 1.
        int64_t unitNs;
        if (part == "day" || part == "dayofyear" || part == "weekday") unitNs = 86400LL * 1000000000LL;
        else if (part == "week") unitNs = 7 * 86400LL * 1000000000LL;
        else if (part == "hour") unitNs = 3600LL * 1000000000LL;
        else if (part == "minute") unitNs = 60LL * 1000000000LL;
        else if (part == "second") unitNs = 1000000000LL;
        else if (part == "millisecond") unitNs = 1000000LL;
        else if (part == "microsecond") unitNs = 1000LL;
        else unitNs = 1;
        int64_t days = daysFromCivil(t.y, t.mo, t.d);
        // The instant is held in long double nanoseconds counted from daysFromCivil's day 0.
        // Thousands of years in nanoseconds exceed int64's range, which long double can hold.
        long double total = (static_cast<long double>(days) * 86400 + t.h * 3600 + t.mi * 60 + t.s) * 1e9L + t.ns +
                            static_cast<long double>(n) * unitNs;
        long double dayNs = 86400.0L * 1e9L;
        // Whole days are split off with floor rather than truncation. For instants before day 0
        // the remainder stays within one day, so the clock fields are never negative.
        int64_t nd = static_cast<int64_t>(std::floor(total / dayNs));
        long double rem = total - static_cast<long double>(nd) * dayNs;
        civilFromDays(nd, t.y, t.mo, t.d);
        int64_t remNs = static_cast<int64_t>(rem);
        t.h = static_cast<int>(remNs / 3600000000000LL);
        t.mi = static_cast<int>((remNs / 60000000000LL) % 60);
        t.s = static_cast<int>((remNs / 1000000000LL) % 60);
        t.ns = static_cast<int>(remNs % 1000000000LL);
    }
    // A result outside years 1..9999 is error 517, named after the result type.
    if (t.y < 1 || t.y > 9999)
        throw SqlError(517, "Adding a value to a '" + baseTypeName(as) + "' column caused an overflow.", Abort::Batch);
    resultText(ctx, formatDateTime(t.y, t.mo, t.d, t.h, t.mi, t.s, t.ns, as, 7));
    GUARD_END
}

// Reads one normalised part from a date. Any part not tested below, which is only nanosecond,
// returns the nanoseconds.
int64_t partValue(const DT& t, const std::string& part) {
    if (part == "year") return t.y;
    if (part == "quarter") return (t.mo - 1) / 3 + 1;
    if (part == "month") return t.mo;
    if (part == "dayofyear") return daysFromCivil(t.y, t.mo, t.d) - daysFromCivil(t.y, 1, 1) + 1;
    if (part == "day") return t.d;
    // The double modulo keeps the weekday in 0..6 when the sum is negative, where C++ % gives a
    // negative remainder. Day -5 gives (-1 % 7 + 7) % 7 = 6, so 7.
    if (part == "weekday") return ((daysFromCivil(t.y, t.mo, t.d) + 4) % 7 + 7) % 7 + 1;  // Sunday = 1
    if (part == "week") {
        int64_t jan1 = daysFromCivil(t.y, 1, 1);
        int64_t wdJan1 = ((jan1 + 4) % 7 + 7) % 7;
        // Weeks are counted from the start of the week that holds January 1: add January 1's
        // weekday index to the day offset, divide by 7, add 1. If that index is 3, January 5 gives
        // (4 + 3) / 7 + 1 = 2.
        return (daysFromCivil(t.y, t.mo, t.d) - jan1 + wdJan1) / 7 + 1;
    }
    if (part == "hour") return t.h;
    if (part == "minute") return t.mi;
    if (part == "second") return t.s;
    // Milliseconds and microseconds are cut from the nanoseconds, not rounded.
    if (part == "millisecond") return t.ns / 1000000;
    if (part == "microsecond") return t.ns / 1000;
    return t.ns;
}

void fnDatePart(sqlite3_context* ctx, int, sqlite3_value** a) {
    GUARD_BEGIN
    if (anyNull(2, a, 2)) { sqlite3_result_null(ctx); return; }
    // The part comes back as an integer, so DATEPART(month, '2024-05-17') gives 5.
    sqlite3_result_int64(ctx, partValue(dtArg(a[1]), normPart(textArg(a[0]))));
    GUARD_END
}

void fnDateName(sqlite3_context* ctx, int, sqlite3_value** a) {
    GUARD_BEGIN
    if (anyNull(2, a, 2)) { sqlite3_result_null(ctx); return; }
    std::string part = normPart(textArg(a[0]));
    DT t = dtArg(a[1]);
    static const char* months[] = {"January", "February", "March", "April", "May", "June", "July",
                                   "August", "September", "October", "November", "December"};
    static const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    // Only month and weekday have names. Every other part is its number as text, so DATENAME(day,
    // '2024-05-17') gives '17'.
    if (part == "month") resultText(ctx, months[t.mo - 1]);
    else if (part == "weekday") resultText(ctx, days[partValue(t, "weekday") - 1]);
    else resultText(ctx, std::to_string(partValue(t, part)));
    GUARD_END
}

void fnDateDiff(sqlite3_context* ctx, int, sqlite3_value** a) {
    GUARD_BEGIN
    if (anyNull(3, a, 3)) { sqlite3_result_null(ctx); return; }
    std::string part = normPart(textArg(a[0]));
    DT x = dtArg(a[1]), y = dtArg(a[2]);
    int64_t r;
    // Year, quarter and month count boundaries crossed, not time elapsed: DATEDIFF(year,
    // '2023-12-31', '2024-01-01') is 1.
    if (part == "year") r = y.y - x.y;
    else if (part == "quarter") r = (y.y * 4 + (y.mo - 1) / 3) - (x.y * 4 + (x.mo - 1) / 3);
    else if (part == "month") r = (y.y * 12 + y.mo) - (x.y * 12 + x.mo);
    else {
        int64_t dx = daysFromCivil(x.y, x.mo, x.d), dy = daysFromCivil(y.y, y.mo, y.d);
        if (part == "day" || part == "dayofyear" || part == "weekday") r = dy - dx;
        else if (part == "week") r = ((dy + 4) - ((dy + 4) % 7 + 7) % 7 - ((dx + 4) - ((dx + 4) % 7 + 7) % 7)) / 7;
        else {
            int64_t sx = dx * 86400 + x.h * 3600 + x.mi * 60 + x.s;
            int64_t sy = dy * 86400 + y.h * 3600 + y.mi * 60 + y.s;
            // Hour and minute also count boundaries: 10:59:59 to 11:00:00 is one hour, though only
            // a second apart.
            if (part == "hour") r = sy / 3600 - sx / 3600;
            else if (part == "minute") r = sy / 60 - sx / 60;
            else if (part == "second") r = sy - sx;
            else if (part == "millisecond") r = (sy - sx) * 1000 + (y.ns / 1000000 - x.ns / 1000000);
            else if (part == "microsecond") r = (sy - sx) * 1000000 + (y.ns / 1000 - x.ns / 1000);
            else r = (sy - sx) * 1000000000 + (y.ns - x.ns);
        }
    }
    // A result outside the 32-bit int range is error 535, which aborts the batch.
    if (r > INT32_MAX || r < INT32_MIN)
        throw SqlError(535, "The datediff function resulted in an overflow. The number of dateparts separating two date/time instances is too large. Try to use datediff with a less precise datepart.", Abort::Batch);
    sqlite3_result_int64(ctx, r);
    GUARD_END
}

void fnEoMonth(sqlite3_context* ctx, int, sqlite3_value** a) {
    GUARD_BEGIN
    if (anyNull(1, a, 1)) { sqlite3_result_null(ctx); return; }
    DT t = dtArg(a[0]);
    static const int md[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gives the month's last day, with February's length by the Gregorian rule. The time is
    // dropped and the result is typed date: EOMONTH('2023-02-10') gives 2023-02-28.
    int d = md[t.mo - 1] + ((t.mo == 2 && ((t.y % 4 == 0 && t.y % 100 != 0) || t.y % 400 == 0)) ? 1 : 0);
    resultText(ctx, formatDateTime(t.y, t.mo, d, 0, 0, 0, 0, TypeId::Date));
    GUARD_END
}

// ---- math

double num(sqlite3_value* v) { return sqlite3_value_double(v); }

void fnCeiling(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    // An integer passes through unchanged and keeps its integer type; anything else is rounded as
    // a double.
    if (sqlite3_value_type(a[0]) == SQLITE_INTEGER) { sqlite3_result_int64(ctx, sqlite3_value_int64(a[0])); return; }
    sqlite3_result_double(ctx, std::ceil(num(a[0])));
}
void fnFloor(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    if (sqlite3_value_type(a[0]) == SQLITE_INTEGER) { sqlite3_result_int64(ctx, sqlite3_value_int64(a[0])); return; }
    sqlite3_result_double(ctx, std::floor(num(a[0])));
}
void fnRound(sqlite3_context* ctx, int argc, sqlite3_value** a) {
    if (anyNull(argc, a, 2)) { sqlite3_result_null(ctx); return; }
    // The second argument is the number of decimals. A nonzero third argument truncates instead of
    // rounding.
    int n = sqlite3_value_int(a[1]);
    bool trunc = argc > 2 && sqlite3_value_int(a[2]) != 0;
    double f = std::pow(10.0, n);
    if (sqlite3_value_type(a[0]) == SQLITE_INTEGER) {
        int64_t v = sqlite3_value_int64(a[0]);
        // An integer has no decimals, so a non-negative precision returns it as it is. A negative
        // one rounds to tens, hundreds and so on: ROUND(1234, -2) has f = 0.01, round(12.34) = 12,
        // and 12 / 0.01 = 1200.
        if (n >= 0) { sqlite3_result_int64(ctx, v); return; }
        double r = trunc ? std::trunc(v * f) / f : std::round(v * f) / f;
        sqlite3_result_int64(ctx, static_cast<int64_t>(r));
        return;
    }
    double v = num(a[0]);
    // std::round rounds halves away from zero: ROUND(2.5, 0) gives 3 and ROUND(-2.5, 0) gives -3.
    double r = trunc ? std::trunc(v * f) / f : std::round(v * f) / f;
    sqlite3_result_double(ctx, r);
}
void fnPower(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (anyNull(2, a, 2)) { sqlite3_result_null(ctx); return; }
    double r = std::pow(num(a[0]), num(a[1]));
    // An integer base with a whole result below 9e18 in magnitude comes back as an integer, so
    // POWER(2, 10) is 1024 rather than 1024.0.
    if (sqlite3_value_type(a[0]) == SQLITE_INTEGER && r == std::trunc(r) && std::fabs(r) < 9e18)
        sqlite3_result_int64(ctx, static_cast<int64_t>(r));
    else sqlite3_result_double(ctx, r);
}
void fnSqrt(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    sqlite3_result_double(ctx, std::sqrt(num(a[0])));
}
void fnSign(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    double v = num(a[0]);
    // The result is an integer for any input; SQLite converts the argument to a double first.
    sqlite3_result_int(ctx, v > 0 ? 1 : v < 0 ? -1 : 0);
}
void fnXor(sqlite3_context* ctx, int, sqlite3_value** a) {
    if (anyNull(2, a, 2)) { sqlite3_result_null(ctx); return; }
    // XOR of the two operands, taken as 64-bit integers.
    sqlite3_result_int64(ctx, sqlite3_value_int64(a[0]) ^ sqlite3_value_int64(a[1]));
}

void fnChoose(sqlite3_context* ctx, int argc, sqlite3_value** a) {
    if (sqlite3_value_type(a[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    int64_t i = sqlite3_value_int64(a[0]);
    // The index is 1-based over the arguments after the first, so it indexes a directly: CHOOSE(2,
    // 'a', 'b', 'c') returns a[2], 'b'. An index out of range gives NULL.
    if (i < 1 || i >= argc) { sqlite3_result_null(ctx); return; }
    // sqlite3_result_value returns the chosen argument with its own SQLite type.
    sqlite3_result_value(ctx, a[i]);
}

// ---- functions that need the session

void fnObjectId(sqlite3_context* ctx, int argc, sqlite3_value** a) {
    GUARD_BEGIN
    auto* s = static_cast<SessionImpl*>(sqlite3_user_data(ctx));
    if (sqlite3_value_type(a[0]) == SQLITE_NULL || !s) { sqlite3_result_null(ctx); return; }
    std::string type = argc > 1 ? textArg(a[1]) : std::string();
    // The optional second argument filters by object type and is empty when absent. An id of 0
    // means the object was not found and becomes NULL.
    int64_t id = s->objectIdOf(textArg(a[0]), type);
    if (id == 0) sqlite3_result_null(ctx);
    else sqlite3_result_int64(ctx, id);
    GUARD_END
}

void fnObjectName(sqlite3_context* ctx, int, sqlite3_value** a) {
    GUARD_BEGIN
    auto* s = static_cast<SessionImpl*>(sqlite3_user_data(ctx));
    if (sqlite3_value_type(a[0]) == SQLITE_NULL || !s) { sqlite3_result_null(ctx); return; }
    std::string name = s->objectNameOf(sqlite3_value_int64(a[0]));
    // An empty name means no object has that id.
    if (name.empty()) sqlite3_result_null(ctx);
    else resultText(ctx, name);
    GUARD_END
}

void fnDbName(sqlite3_context* ctx, int, sqlite3_value**) {
    auto* s = static_cast<SessionImpl*>(sqlite3_user_data(ctx));
    if (!s) { sqlite3_result_null(ctx); return; }
    resultText(ctx, s->currentDbName());
}

// USER_NAME always answers dbo.
void fnUserName(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, "dbo"); }

void fnSuserName(sqlite3_context* ctx, int, sqlite3_value**) {
    auto* s = static_cast<SessionImpl*>(sqlite3_user_data(ctx));
    // Without a session the login is reported as sa.
    resultText(ctx, s ? s->loginName() : std::string("sa"));
}

// qv_dupkey(kind, name, object, key values...): a duplicate key that holds NULL.
void fnDupKey(sqlite3_context* ctx, int argc, sqlite3_value** a) {
    // Never returns a value: both branches below end in setError. The three leading arguments are
    // text, and every later argument is one key column's value.
    std::string kind = textArg(a[0]), name = textArg(a[1]), obj = textArg(a[2]);
    std::string vals;
    for (int i = 3; i < argc; ++i) {
        Value v = argValue(a[i]);
        // NULL shows as <NULL>, text as it is, and other values through valueToText. The values
        // are joined with ', ' in argument order.
        std::string t = v.isNull() ? "<NULL>" : v.kind == Value::Kind::Text ? v.s
                                              : valueToText(v, typeOfValue(v));
        vals += (i > 3 ? ", " : "") + t;
    }
    // Kind P or U is a constraint violation, error 2627, worded as PRIMARY KEY or UNIQUE KEY. Any
    // other kind is a unique index, error 2601.
    if (kind == "P" || kind == "U")
        setError(ctx, SqlError(2627, std::string("Violation of ") + (kind == "P" ? "PRIMARY KEY" : "UNIQUE KEY") +
                                         " constraint '" + name + "'. Cannot insert duplicate key in object '" + obj +
                                         "'. The duplicate key value is (" + vals + ").",
                               Abort::Statement, 14, 1));
    else
        setError(ctx, SqlError(2601, "Cannot insert duplicate key row in object '" + obj + "' with unique index '" + name +
                                         "'. The duplicate key value is (" + vals + ").",
                               Abort::Statement, 14, 1));
}

// qv_single: the value of a scalar subquery, which may yield at most one row.
struct SingleState {
    // Rows seen so far, and a copy of the first row's value.
    int count;
    sqlite3_value* value;
};

void singleStep(sqlite3_context* ctx, int, sqlite3_value** a) {
    // sqlite3_aggregate_context zeroes the memory when it first allocates it, so count starts at 0
    // and value at null. A null return means the allocation failed.
    auto* st = static_cast<SingleState*>(sqlite3_aggregate_context(ctx, sizeof(SingleState)));
    if (!st) return;
    // A second row raises error 512 and duplicates nothing.
    if (++st->count > 1) {
        setError(ctx, SqlError(512, "Subquery returned more than 1 value. This is not permitted when the subquery follows =, !=, <, <= , >, >= or when the subquery is used as an expression.",
                               Abort::Statement, 16, 1));
        return;
    }
    // The value is duplicated because argument values are valid only during this call.
    st->value = sqlite3_value_dup(a[0]);
}

void singleFinal(sqlite3_context* ctx) {
    // Size 0 looks up the context without allocating it. When no row ever arrived it is null, and
    // the subquery's value is NULL.
    auto* st = static_cast<SingleState*>(sqlite3_aggregate_context(ctx, 0));
    if (!st || !st->value) {
        sqlite3_result_null(ctx);
        return;
    }
    // sqlite3_result_value copies the value, so the duplicate can be freed right after.
    sqlite3_result_value(ctx, st->value);
    sqlite3_value_free(st->value);
    st->value = nullptr;
}

// A nonzero return from SQLite's progress handler interrupts the running statement, so a cancelled
// session stops its query.
int progressHandler(void* p) {
    auto* s = static_cast<SessionImpl*>(p);
    return s && s->cancelled() ? 1 : 0;
}

}  // namespace

// Installs the collation, the qv_ scalar functions, the qv_single aggregate and, given a session,
// the cancellation check, all on one connection.
void registerFunctions(sqlite3* db, SessionImpl* session) {
    sqlite3_create_collation_v2(db, "QV_CI", SQLITE_UTF8, nullptr, collateCi, nullptr);
    struct F {
        const char* name;
        int args;
        void (*fn)(sqlite3_context*, int, sqlite3_value**);
        bool deterministic;
    };
    // A name listed more than once is registered once for each fixed argument count, and -1
    // accepts any count. Entries marked false are registered without SQLITE_DETERMINISTIC, so
    // SQLite will not evaluate them once and reuse the result.
    static const F fns[] = {
        {"qv_cast", 9, fnCast, true},       {"qv_store", 10, fnStore, true},
        {"qv_like", 2, fnLike, true},       {"qv_like", 3, fnLike, true},
        {"qv_div", 2, fnDiv, true},         {"qv_mod", 2, fnMod, true},
        {"qv_len", 1, fnLen, true},         {"qv_datalength", 2, fnDataLength, true},
        {"qv_left", 2, fnLeft, true},       {"qv_right", 2, fnRight, true},
        {"qv_substring", 3, fnSubstring, true}, {"qv_charindex", 2, fnCharIndex, true},
        {"qv_charindex", 3, fnCharIndex, true}, {"qv_patindex", 2, fnPatIndex, true},
        {"qv_replace", 3, fnReplace, true}, {"qv_replicate", 2, fnReplicate, true},
        {"qv_space", 1, fnSpace, true},     {"qv_reverse", 1, fnReverse, true},
        {"qv_stuff", 4, fnStuff, true},     {"qv_ltrim", 1, fnLtrim, true},
        {"qv_rtrim", 1, fnRtrim, true},     {"qv_trim", 1, fnBtrim, true},
        {"qv_upper", 1, fnUpper, true},     {"qv_lower", 1, fnLower, true},
        {"qv_char", 1, fnChar, true},       {"qv_nchar", 1, fnNChar, true},
        {"qv_unicode", 1, fnUnicode, true}, {"qv_concat", -1, fnConcat, true},
        {"qv_quotename", 1, fnQuoteName, true}, {"qv_quotename", 2, fnQuoteName, true},
        {"qv_isnumeric", 1, fnIsNumeric, true}, {"qv_isdate", 1, fnIsDate, true},
        {"qv_str", 1, fnStr, true},         {"qv_str", 2, fnStr, true},
        {"qv_str", 3, fnStr, true},         {"qv_newid", 0, fnNewId, false},
        {"qv_rand", 0, fnRand, false},      {"qv_rand", 1, fnRand, false},
        {"qv_getdate", 0, fnGetDate, false}, {"qv_getutcdate", 0, fnGetUtcDate, false},
        {"qv_sysdatetime", 0, fnSysDateTime, false}, {"qv_dateadd", 4, fnDateAdd, true},
        {"qv_datediff", 3, fnDateDiff, true}, {"qv_datepart", 2, fnDatePart, true},
        {"qv_datename", 2, fnDateName, true}, {"qv_eomonth", 1, fnEoMonth, true},
        {"qv_ceiling", 1, fnCeiling, true}, {"qv_floor", 1, fnFloor, true},
        {"qv_round", 2, fnRound, true},     {"qv_round", 3, fnRound, true},
        {"qv_power", 2, fnPower, true},     {"qv_sqrt", 1, fnSqrt, true},
        {"qv_sign", 1, fnSign, true},       {"qv_xor", 2, fnXor, true},
        {"qv_choose", -1, fnChoose, true},   {"qv_dupkey", -1, fnDupKey, false},
        {"qv_object_id", 1, fnObjectId, false}, {"qv_object_id", 2, fnObjectId, false},
        {"qv_db_name", 0, fnDbName, false}, {"qv_object_name", 1, fnObjectName, false}, {"qv_user_name", 0, fnUserName, false},
        {"qv_suser_name", 0, fnSuserName, false},
    };
    for (const F& f : fns) {
        int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
        // The session pointer becomes each function's user data, which the session functions read
        // back with sqlite3_user_data; it may be null.
        sqlite3_create_function_v2(db, f.name, f.args, flags, session, f.fn, nullptr, nullptr, nullptr);
    }
    // qv_single takes no user data and is not marked deterministic.
    sqlite3_create_function_v2(db, "qv_single", 1, SQLITE_UTF8, nullptr, nullptr, singleStep, singleFinal, nullptr);
    // The handler runs about every 20000 virtual machine instructions. Without a session there is
    // nothing to cancel, so none is installed.
    if (session) sqlite3_progress_handler(db, 20000, progressHandler, session);
}

}  // namespace tsrv
