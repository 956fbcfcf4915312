// The table of T-SQL's built-in functions: arguments, result types, and the
// SQLite expressions that compute them. The rules come first, by family; the
// table that names them is at the end.
#include "FunctionTyping.h"

#include "Lexer.h"

#include <algorithm>
#include <unordered_map>

namespace tsrv {

// Gives argument i as text. String-typed arguments and NULL constants pass unchanged; any other
// type is converted to varchar(8000) with the translator's convert. The string rules call this, so
// an int such as 42 reaches a qv_ function as its text form.
TExpr FunctionCall::text(size_t i) const {
    const TExpr& a = args[i];
    if (isStringType(a.type.id) || a.isNull) return a;
    return tr.convert(a, makeType(TypeId::VarChar, 8000), true);
}

// Joins the arguments' sql with bare commas inside the parentheses, so call("f", {a, b}) gives
// "f(a,b)" and an empty list gives "f()".
std::string FunctionCall::call(const std::string& fn, const std::vector<TExpr>& as) {
    std::string s = fn + "(";
    for (size_t i = 0; i < as.size(); ++i) s += (i ? "," : "") + as[i].sql;
    return s + ")";
}

// A negative min skips the check. Otherwise n must be at least min and, unless max is negative (no
// upper bound), at most max. For example, between(2, 3) rejects both 1 and 4.
void checkArity(const FunctionTyping& f, size_t n) {
    const FunctionArity& a = f.arity;
    if (a.min < 0) return;
    if (n >= static_cast<size_t>(a.min) && (a.max < 0 || n <= static_cast<size_t>(a.max))) return;
    // Only listOf sets list. COALESCE with one argument therefore raises error 189, "requires 2 to
    // 254 arguments", quoting the table's min.
    if (a.list)
        throw SqlError(189, "The " + lower(f.name) + " function requires " + std::to_string(a.min) + " to 254 arguments.",
                       Abort::Batch, 15);
    // Every other kind raises error 174 and names only the minimum. CHARINDEX with four arguments
    // reads "requires 2 argument(s)." even though 3 is also accepted.
    throw SqlError(174, "The " + lower(f.name) + " function requires " + std::to_string(a.min) + " argument(s).",
                   Abort::Batch, 15);
}

namespace {

using Call = FunctionCall;

SqlType intType() { return makeType(TypeId::Int); }
SqlType floatType() { return makeType(TypeId::Float, 0, 53); }
SqlType sysnameType() { return makeType(TypeId::NVarChar, 128); }
// Chooses nvarchar or varchar by the national flag and keeps the length as given. Callers pass -1
// for text with no length bound.
SqlType varText(bool national, int length) {
    return makeType(national ? TypeId::NVarChar : TypeId::VarChar, length);
}
bool national(const TExpr& e) { return isNationalType(e.type.id); }
// The SQLite function that carries out a T-SQL function of the same name.
std::string qvName(const Call& c) { return "qv_" + lower(c.name()); }

// ---- NULLs and choices -----------------------------------------------------

void typeIsNull(Call& c) {
    const auto& as = c.args;
    // The result takes the first argument's type, or the second's when the first is the NULL
    // constant. Only the replacement is converted to that type.
    SqlType t = as[0].isNull ? as[1].type : as[0].type;
    c.r.type = t;
    c.r.sql = "coalesce(" + as[0].sql + "," + c.tr.convert(as[1], t, true).sql + ")";
    // The result can be NULL only if the replacement can be, since coalesce returns the first
    // argument whenever it is not NULL.
    c.r.nullable = as[1].nullable;
}

void typeCoalesce(Call& c) {
    SqlType t;
    bool have = false;
    // The result type is folded left over the arguments that are not NULL constants. For (int,
    // NULL, float) it is commonType(int, float).
    for (const auto& a : c.args)
        if (!a.isNull) { t = have ? commonType(t, a.type) : a.type; have = true; }
    // When every argument is the NULL constant, no type can be chosen, so this is an error.
    if (!have) throw SqlError(4127, "At least one of the arguments to COALESCE must be an expression that is not the NULL constant.", Abort::Batch);
    std::vector<TExpr> cs;
    // Every argument is converted to the common type, the NULL constants included.
    for (const auto& a : c.args) cs.push_back(c.tr.convert(a, t));
    c.r.type = t;
    c.r.sql = Call::call("coalesce", cs);
}

void typeNullIf(Call& c) {
    const auto& as = c.args;
    c.r.type = as[0].type;
    // The equality goes through the translator's compare rather than plain "=", so NULLIF matches
    // the way the rest of the translation compares values. When the two are equal the result is
    // NULL; otherwise it is the first argument, keeping that argument's type.
    c.r.sql = "CASE WHEN " + c.tr.compare("=", as[0], as[1]).sql + " THEN NULL ELSE " + as[0].sql + " END";
}

void typeIif(Call& c) {
    const auto& as = c.args;
    // A NULL-constant branch gives way to the other branch's type. Only when both branches are
    // real values are their types combined. The condition's sql is used as it stands.
    SqlType t = as[1].isNull ? as[2].type : as[2].isNull ? as[1].type : commonType(as[1].type, as[2].type);
    c.r.type = t;
    c.r.sql = "CASE WHEN " + as[0].sql + " THEN " + c.tr.convert(as[1], t).sql + " ELSE " + c.tr.convert(as[2], t).sql + " END";
}

void typeChoose(Call& c) {
    const auto& as = c.args;
    // The type comes from the choices only, which start at argument 1. The index in argument 0
    // goes to qv_choose first and unconverted, followed by the converted choices.
    SqlType t = as[1].type;
    for (size_t i = 2; i < as.size(); ++i) t = commonType(t, as[i].type);
    std::vector<TExpr> cs{as[0]};
    for (size_t i = 1; i < as.size(); ++i) cs.push_back(c.tr.convert(as[i], t));
    c.r.type = t;
    c.r.sql = Call::call("qv_choose", cs);
}

// ---- text ------------------------------------------------------------------

void typeLen(Call& c) {
    c.r.type = intType();
    c.r.sql = Call::call("qv_len", {c.text(0)});
}

void typeDataLength(Call& c) {
    c.r.type = intType();
    // Passes the value together with its TypeId as an integer, so qv_datalength is told the T-SQL
    // type. The number is the enum's underlying value, so reordering TypeId changes what is sent.
    c.r.sql = "qv_datalength(" + c.args[0].sql + "," + std::to_string(static_cast<int>(c.args[0].type.id)) + ")";
}

// LEFT, RIGHT, SUBSTRING: a part of the text, as long as the text at most.
void typePart(Call& c) {
    // Only the text argument is replaced; the count, start and length arguments stay numeric. The
    // result keeps the source length, so LEFT of a char(10) gives varchar(10).
    std::vector<TExpr> cs = c.args;
    cs[0] = c.text(0);
    c.r.type = varText(national(cs[0]), cs[0].type.length);
    c.r.sql = Call::call(qvName(c), cs);
}

void typeCharIndex(Call& c) {
    c.r.type = intType();
    std::vector<TExpr> cs{c.text(0), c.text(1)};
    // CHARINDEX's optional start position is passed as it stands, after the two texts.
    if (c.args.size() > 2) cs.push_back(c.args[2]);
    c.r.sql = Call::call("qv_charindex", cs);
}

void typePatIndex(Call& c) {
    c.r.type = intType();
    c.r.sql = Call::call("qv_patindex", {c.text(0), c.text(1)});
}

void typeReplace(Call& c) {
    TExpr s = c.text(0);
    // The result is national if any of the three raw arguments is national. Its length is
    // unbounded (-1) when the source is, else 4000 for national text and 8000 otherwise.
    bool nat = national(s) || national(c.args[1]) || national(c.args[2]);
    c.r.type = varText(nat, s.type.length < 0 ? -1 : nat ? 4000 : 8000);
    c.r.sql = Call::call("qv_replace", {s, c.text(1), c.text(2)});
    // capText receives the finished result, so it runs only after the type and sql are both set.
    c.r = capText(c.r);
}

void typeReplicate(Call& c) {
    TExpr s = c.text(0);
    c.r.type = varText(national(s), s.type.length < 0 ? -1 : 8000);
    // The repeat count is passed as it stands; only the text is converted.
    c.r.sql = Call::call("qv_replicate", {s, c.args[1]});
    c.r = capText(c.r);
}

void typeSpace(Call& c) {
    c.r.type = makeType(TypeId::VarChar, 8000);
    c.r.sql = Call::call("qv_space", c.args);
    c.r = capText(c.r);
}

// REVERSE, LTRIM, RTRIM, TRIM, UPPER, LOWER: the text's own type, but varying.
void typeSameText(Call& c) {
    // A non-text argument has already become varchar(8000) through text().
    TExpr s = c.text(0);
    c.r.type = s.type;
    // Fixed-length text becomes varying with the same length. RTRIM of char(10) gives varchar(10),
    // and RTRIM of nchar(5) gives nvarchar(5).
    if (c.r.type.id == TypeId::Char) c.r.type.id = TypeId::VarChar;
    if (c.r.type.id == TypeId::NChar) c.r.type.id = TypeId::NVarChar;
    c.r.sql = Call::call(qvName(c), {s});
}

void typeStuff(Call& c) {
    TExpr s = c.text(0);
    c.r.type = varText(national(s), s.type.length < 0 ? -1 : 8000);
    // The start and length stay numeric. Only the source and the inserted text (argument 3) go
    // through text().
    c.r.sql = Call::call("qv_stuff", {s, c.args[1], c.args[2], c.text(3)});
    c.r = capText(c.r);
}

void typeChar(Call& c) {
    // CHAR gives char(1) and NCHAR gives nchar(1). qvName maps them to qv_char and qv_nchar.
    c.r.type = makeType(c.name() == "CHAR" ? TypeId::Char : TypeId::NChar, 1);
    c.r.sql = Call::call(qvName(c), {c.args[0]});
}

// ASCII, UNICODE: the first character's code.
void typeCode(Call& c) {
    c.r.type = intType();
    // ASCII and UNICODE both emit qv_unicode, so they share one SQLite function.
    c.r.sql = Call::call("qv_unicode", {c.text(0)});
}

void typeConcat(Call& c) {
    bool nat = false;
    int len = 0;
    std::vector<TExpr> cs;
    for (size_t i = 0; i < c.args.size(); ++i) {
        TExpr t = c.text(i);
        nat = nat || national(t);
        // Once any part is unbounded, the length stays -1. Otherwise the lengths add up:
        // varchar(5) and an int (varchar(8000) after text()) give 8005 before capText.
        len = (len < 0 || t.type.length < 0) ? -1 : len + t.type.length;
        cs.push_back(t);
    }
    c.r.type = varText(nat, len);
    c.r.sql = Call::call("qv_concat", cs);
    // The result is marked as never NULL, whatever the arguments' nullability.
    c.r.nullable = false;
    c.r = capText(c.r);
}

void typeQuoteName(Call& c) {
    // Fixed at nvarchar(258), whichever of the one or two arguments is given.
    c.r.type = makeType(TypeId::NVarChar, 258);
    c.r.sql = Call::call("qv_quotename", c.args);
}

void typeStr(Call& c) {
    // Always varchar(10), whether or not a length argument is passed.
    c.r.type = makeType(TypeId::VarChar, 10);
    c.r.sql = Call::call("qv_str", c.args);
}

// ISNUMERIC, ISDATE: 1 or 0.
void typeIsKind(Call& c) {
    c.r.type = intType();
    // Only the first argument reaches qv_isnumeric or qv_isdate.
    c.r.sql = Call::call(qvName(c), {c.args[0]});
}

// ---- dates -----------------------------------------------------------------

// GETDATE, GETUTCDATE
void typeNow(Call& c) {
    c.r.type = makeType(TypeId::DateTime);
    // qvName yields qv_getdate or qv_getutcdate, called with no arguments.
    c.r.sql = qvName(c) + "()";
}

// SYSDATETIME; SYSUTCDATETIME gives the same local time.
void typeSysNow(Call& c) {
    // datetime2 with a scale of 7. Both names emit the same call.
    c.r.type = makeType(TypeId::DateTime2, 0, 0, 7);
    c.r.sql = "qv_sysdatetime()";
}

void typeDateAdd(Call& c) {
    // The parsed call's arguments 1 and 2 are translated here. Argument 0 is the date part, which
    // arrives as c.part.
    TExpr n = c.tr.expr(*c.e.args[1], c.sc);
    TExpr d = c.tr.expr(*c.e.args[2], c.sc);
    // A date given as text is converted to datetime first, so the result type and the type id sent
    // to qv_dateadd are those of a date type.
    if (isStringType(d.type.id)) d = c.tr.convert(d, makeType(TypeId::DateTime));
    c.r.type = d.type;
    c.r.sql = "qv_dateadd(" + c.part + "," + n.sql + "," + d.sql + "," + std::to_string(static_cast<int>(d.type.id)) + ")";
}

void typeDateDiff(Call& c) {
    TExpr from = c.tr.expr(*c.e.args[1], c.sc);
    TExpr to = c.tr.expr(*c.e.args[2], c.sc);
    c.r.type = intType();
    // DATEDIFF always yields an int. Neither date is converted, so text dates reach qv_datediff as
    // they stand.
    c.r.sql = "qv_datediff(" + c.part + "," + from.sql + "," + to.sql + ")";
}

// DATEPART, DATENAME
void typeDatePart(Call& c) {
    // DATEPART yields an int and DATENAME yields nvarchar(30). The second parsed argument is
    // translated directly.
    c.r.type = c.name() == "DATEPART" ? intType() : makeType(TypeId::NVarChar, 30);
    c.r.sql = qvName(c) + "(" + c.part + "," + c.tr.expr(*c.e.args[1], c.sc).sql + ")";
}

// YEAR, MONTH, DAY: DATEPART of that part.
void typeDateField(Call& c) {
    c.r.type = intType();
    // The lower-cased function name becomes the part literal, so YEAR(x) emits
    // qv_datepart('year',x).
    c.r.sql = "qv_datepart('" + lower(c.name()) + "'," + c.args[0].sql + ")";
}

void typeEoMonth(Call& c) {
    c.r.type = makeType(TypeId::Date);
    // Only the first argument is passed.
    c.r.sql = Call::call("qv_eomonth", {c.args[0]});
}

// ---- numbers ---------------------------------------------------------------

void typeAbs(Call& c) {
    c.r.type = c.args[0].type;
    // Uses SQLite's own abs, and the result keeps the argument's type.
    c.r.sql = Call::call("abs", {c.args[0]});
}

// ROUND, POWER, SIGN: the type of the first argument, float for text.
void typeNumeric(Call& c) {
    // ROUND('2.5', 0) is typed float. Every argument, including ROUND's optional third, is passed
    // unchanged.
    c.r.type = c.args[0].type;
    if (isStringType(c.r.type.id)) c.r.type = floatType();
    c.r.sql = Call::call(qvName(c), c.args);
}

// CEILING, FLOOR: as typeNumeric, and a decimal loses its fraction.
void typeWhole(Call& c) {
    typeNumeric(c);
    // Precision is kept and only the scale drops. CEILING of decimal(10,2) is typed decimal(10,0).
    if (c.r.type.id == TypeId::Decimal) c.r.type.scale = 0;
}

void typeSqrt(Call& c) {
    c.r.type = floatType();
    // Always typed float, and both arguments are passed when two are given.
    c.r.sql = Call::call("qv_sqrt", c.args);
}

void typePi(Call& c) {
    c.r.type = floatType();
    // A literal constant, whatever arguments appear.
    c.r.sql = "3.141592653589793";
}

void typeRand(Call& c) {
    c.r.type = floatType();
    c.r.sql = Call::call("qv_rand", c.args);
}

void typeNewId(Call& c) {
    c.r.type = makeType(TypeId::UniqueIdentifier);
    c.r.sql = "qv_newid()";
}

// ---- the catalogue and the session -----------------------------------------

void typeObjectId(Call& c) {
    c.r.type = intType();
    // All arguments are passed, whereas OBJECT_NAME passes only its first.
    c.r.sql = Call::call("qv_object_id", c.args);
}

void typeObjectName(Call& c) {
    c.r.type = sysnameType();
    c.r.sql = Call::call("qv_object_name", {c.args[0]});
}

void typeDbName(Call& c) {
    c.r.type = sysnameType();
    c.r.sql = "qv_db_name()";
}

void typeDbId(Call& c) {
    c.r.type = makeType(TypeId::SmallInt);
    // A fixed smallint literal, whatever the arguments.
    c.r.sql = "5";
}

// USER_NAME, SCHEMA_NAME: every session works as dbo.
void typeUserName(Call& c) {
    c.r.type = sysnameType();
    // A fixed literal, whatever argument is given.
    c.r.sql = "'dbo'";
}

void typeLoginName(Call& c) {
    c.r.type = sysnameType();
    c.r.sql = "qv_suser_name()";
}

// HOST_NAME, APP_NAME
void typeClientName(Call& c) {
    c.r.type = sysnameType();
    // HOST_NAME and APP_NAME both yield the same fixed literal.
    c.r.sql = "'quorvil'";
}

void typeScopeIdentity(Call& c) {
    c.r.type = makeType(TypeId::Decimal, 0, 38, 0);
    // The value is read from the session while the call is typed and then bound into the sql. It
    // is not looked up when the statement runs.
    c.r.sql = c.tr.bind(c.session.scopeIdentity());
}

// ERROR_MESSAGE() and its kin: the error a CATCH block handles, NULL outside one.
void typeErrorMessage(Call& c) {
    const auto& ci = c.session.catchInfo();
    c.r.type = makeType(TypeId::NVarChar, 4000);
    // The catch state is read at typing time as well. Outside a CATCH block the bound value is
    // NULL.
    c.r.sql = c.tr.bind(ci.active ? Value::text(ci.message) : Value());
}

void typeErrorProcedure(Call& c) {
    const auto& ci = c.session.catchInfo();
    c.r.type = sysnameType();
    // An empty procedure name also yields NULL, not an empty string.
    c.r.sql = c.tr.bind(ci.active && !ci.procName.empty() ? Value::text(ci.procName) : Value());
}

// ERROR_NUMBER, ERROR_SEVERITY, ERROR_STATE, ERROR_LINE
void typeErrorField(Call& c) {
    const auto& ci = c.session.catchInfo();
    const std::string& f = c.name();
    // Any name other than the first three falls through to the line number. In the table only
    // ERROR_LINE reaches it.
    int v = f == "ERROR_NUMBER" ? ci.number : f == "ERROR_SEVERITY" ? ci.severity : f == "ERROR_STATE" ? ci.state : ci.line;
    c.r.type = intType();
    c.r.sql = c.tr.bind(ci.active ? Value::integer(v) : Value());
}

void typeXactState(Call& c) {
    c.r.type = makeType(TypeId::SmallInt);
    // The transaction state is bound as it stands at typing time.
    c.r.sql = c.tr.bind(Value::integer(c.session.xactState()));
}

// ---- aggregates and window functions ---------------------------------------

// COUNT, COUNT_BIG
void typeCount(Call& c) {
    // COUNT gives int and COUNT_BIG gives bigint, and both emit SQLite's count.
    c.r.type = makeType(c.name() == "COUNT" ? TypeId::Int : TypeId::BigInt);
    // An inner text already filled in is kept. With DISTINCT the argument is collated, so
    // duplicate text is judged by the server's collation.
    if (c.inner.empty()) c.inner = c.e.distinct ? "DISTINCT " + Translator::collate(c.args[0]) : c.args[0].sql;
    c.sqlName = "count";
}

// SUM, AVG: SQL Server's result types; the average of whole numbers is whole.
void typeSumAvg(Call& c) {
    const std::string& f = c.name();
    SqlType t = c.args[0].type;
    // Text and bit operands are rejected with error 8117, naming the type in lower-case function
    // wording.
    if (isStringType(t.id))
        throw SqlError(8117, "Operand data type " + baseTypeName(t.id) + " is invalid for " + lower(f) + " operator.",
                       Abort::Batch);
    if (t.id == TypeId::Bit)
        throw SqlError(8117, "Operand data type bit is invalid for " + lower(f) + " operator.", Abort::Batch);
    if (t.id == TypeId::TinyInt || t.id == TypeId::SmallInt) t = intType();
    // SUM keeps the scale. AVG raises it to at least 6, so AVG of decimal(10,2) gives
    // decimal(38,6) and SUM gives decimal(38,2).
    if (t.id == TypeId::Decimal) t = makeType(TypeId::Decimal, 0, 38, f == "AVG" ? std::max(6, t.scale) : t.scale);
    if (t.id == TypeId::SmallMoney) t = makeType(TypeId::Money, 0, 19, 4);
    if (t.id == TypeId::Real) t = floatType();
    c.r.type = t;
    c.inner = (c.e.distinct ? "DISTINCT " : "") + c.args[0].sql;
    // An average over int or bigint is cast to an integer. After the widening above, tinyint and
    // smallint count as int here.
    c.castToInteger = f == "AVG" && isIntegerType(t.id);
}

// MIN, MAX: text by the server's collation.
void typeMinMax(Call& c) {
    c.r.type = c.args[0].type;
    // The comparison text is collated, so text minimum and maximum follow the server's collation.
    c.inner = Translator::collate(c.args[0]);
}

void typeStringAgg(Call& c) {
    // The result is unbounded text, national when the first argument is.
    c.r.type = varText(national(c.args[0]), -1);
    c.sqlName = "group_concat";
    // Emitted as group_concat, with the value as text and the separator passed as it stands.
    c.inner = c.text(0).sql + "," + c.args[1].sql;
}

// ROW_NUMBER, RANK, DENSE_RANK, NTILE: a bigint; LAG, LEAD, FIRST_VALUE,
// LAST_VALUE: the value's own type.
void typeWindow(Call& c) {
    const std::string& f = c.name();
    // Without an OVER clause these functions are an error.
    if (!c.e.isWindow)
        throw SqlError(10753, "The function '" + lower(f) + "' must have an OVER clause.", Abort::Batch, 15);
    c.r.type = makeType(TypeId::BigInt);
    if (f == "LAG" || f == "LEAD" || f == "FIRST_VALUE" || f == "LAST_VALUE")
        c.r.type = c.args.empty() ? intType() : c.args[0].type;
    // The arguments are joined with commas into the inner text.
    for (size_t i = 0; i < c.args.size(); ++i) c.inner += (i ? "," : "") + c.args[i].sql;
}

// Table entries bound to this function parse and check arity, then fail through notSupported with
// their own name.
void notSupportedHere(Call& c) { notSupported(c.name()); }

constexpr FunctionArity any() { return {}; }
// The fields are min, max, list and the fourth flag. Only oneOrStar sets the fourth.
constexpr FunctionArity exactly(int n) { return {n, n, false, false}; }
constexpr FunctionArity between(int lo, int hi) { return {lo, hi, false, false}; }
constexpr FunctionArity atLeast(int lo) { return {lo, -1, false, false}; }
constexpr FunctionArity listOf(int lo) { return {lo, -1, true, false}; }
constexpr FunctionArity oneOrStar() { return {1, 1, false, true}; }

constexpr FunctionKind Scalar = FunctionKind::Scalar;
constexpr FunctionKind DatePart = FunctionKind::DatePart;
constexpr FunctionKind Aggregate = FunctionKind::Aggregate;
constexpr FunctionKind Window = FunctionKind::Window;

// Each entry holds the upper-case name, kind, arity and typing function. Lookup compares names
// exactly, so only upper-case names are found.
const FunctionTyping kFunctions[] = {
    // NULLs and choices
    {"ISNULL", Scalar, exactly(2), typeIsNull},
    {"COALESCE", Scalar, listOf(2), typeCoalesce},
    {"NULLIF", Scalar, exactly(2), typeNullIf},
    {"IIF", Scalar, exactly(3), typeIif},
    {"CHOOSE", Scalar, atLeast(2), typeChoose},
    // text
    {"LEN", Scalar, exactly(1), typeLen},
    {"DATALENGTH", Scalar, exactly(1), typeDataLength},
    {"LEFT", Scalar, exactly(2), typePart},
    {"RIGHT", Scalar, exactly(2), typePart},
    {"SUBSTRING", Scalar, exactly(3), typePart},
    {"CHARINDEX", Scalar, between(2, 3), typeCharIndex},
    {"PATINDEX", Scalar, exactly(2), typePatIndex},
    {"REPLACE", Scalar, exactly(3), typeReplace},
    {"REPLICATE", Scalar, exactly(2), typeReplicate},
    {"SPACE", Scalar, exactly(1), typeSpace},
    {"REVERSE", Scalar, exactly(1), typeSameText},
    {"LTRIM", Scalar, exactly(1), typeSameText},
    {"RTRIM", Scalar, exactly(1), typeSameText},
    {"TRIM", Scalar, exactly(1), typeSameText},
    {"UPPER", Scalar, exactly(1), typeSameText},
    {"LOWER", Scalar, exactly(1), typeSameText},
    {"STUFF", Scalar, exactly(4), typeStuff},
    {"CHAR", Scalar, exactly(1), typeChar},
    {"NCHAR", Scalar, exactly(1), typeChar},
    {"ASCII", Scalar, exactly(1), typeCode},
    {"UNICODE", Scalar, exactly(1), typeCode},
    {"CONCAT", Scalar, listOf(2), typeConcat},
    {"QUOTENAME", Scalar, between(1, 2), typeQuoteName},
    {"STR", Scalar, between(1, 3), typeStr},
    {"ISNUMERIC", Scalar, exactly(1), typeIsKind},
    {"ISDATE", Scalar, exactly(1), typeIsKind},
    // dates
    {"GETDATE", Scalar, exactly(0), typeNow},
    {"GETUTCDATE", Scalar, exactly(0), typeNow},
    {"SYSDATETIME", Scalar, exactly(0), typeSysNow},
    {"SYSUTCDATETIME", Scalar, exactly(0), typeSysNow},
    {"DATEADD", DatePart, exactly(3), typeDateAdd},
    {"DATEDIFF", DatePart, exactly(3), typeDateDiff},
    {"DATEPART", DatePart, exactly(2), typeDatePart},
    {"DATENAME", DatePart, exactly(2), typeDatePart},
    {"YEAR", Scalar, exactly(1), typeDateField},
    {"MONTH", Scalar, exactly(1), typeDateField},
    {"DAY", Scalar, exactly(1), typeDateField},
    {"EOMONTH", Scalar, exactly(1), typeEoMonth},
    // numbers
    {"ABS", Scalar, exactly(1), typeAbs},
    {"CEILING", Scalar, exactly(1), typeWhole},
    {"FLOOR", Scalar, exactly(1), typeWhole},
    {"ROUND", Scalar, between(2, 3), typeNumeric},
    {"POWER", Scalar, exactly(2), typeNumeric},
    {"SIGN", Scalar, exactly(1), typeNumeric},
    {"SQRT", Scalar, between(1, 2), typeSqrt},
    {"EXP", Scalar, between(1, 2), notSupportedHere},
    {"LOG", Scalar, between(1, 2), notSupportedHere},
    {"LOG10", Scalar, between(1, 2), notSupportedHere},
    {"SIN", Scalar, between(1, 2), notSupportedHere},
    {"COS", Scalar, between(1, 2), notSupportedHere},
    {"TAN", Scalar, between(1, 2), notSupportedHere},
    {"PI", Scalar, any(), typePi},
    {"RAND", Scalar, any(), typeRand},
    {"NEWID", Scalar, any(), typeNewId},
    // the catalogue and the session
    {"OBJECT_ID", Scalar, between(1, 2), typeObjectId},
    {"OBJECT_NAME", Scalar, between(1, 2), typeObjectName},
    {"DB_NAME", Scalar, any(), typeDbName},
    {"DB_ID", Scalar, any(), typeDbId},
    {"USER_NAME", Scalar, any(), typeUserName},
    {"SCHEMA_NAME", Scalar, any(), typeUserName},
    {"SUSER_SNAME", Scalar, any(), typeLoginName},
    {"SUSER_NAME", Scalar, any(), typeLoginName},
    {"ORIGINAL_LOGIN", Scalar, any(), typeLoginName},
    {"HOST_NAME", Scalar, any(), typeClientName},
    {"APP_NAME", Scalar, any(), typeClientName},
    {"SCOPE_IDENTITY", Scalar, any(), typeScopeIdentity},
    {"IDENT_CURRENT", Scalar, any(), notSupportedHere},
    {"ERROR_MESSAGE", Scalar, any(), typeErrorMessage},
    {"ERROR_PROCEDURE", Scalar, any(), typeErrorProcedure},
    {"ERROR_NUMBER", Scalar, any(), typeErrorField},
    {"ERROR_SEVERITY", Scalar, any(), typeErrorField},
    {"ERROR_STATE", Scalar, any(), typeErrorField},
    {"ERROR_LINE", Scalar, any(), typeErrorField},
    {"XACT_STATE", Scalar, any(), typeXactState},
    // aggregates and window functions
    {"COUNT", Aggregate, oneOrStar(), typeCount},
    {"COUNT_BIG", Aggregate, oneOrStar(), typeCount},
    {"SUM", Aggregate, exactly(1), typeSumAvg},
    {"AVG", Aggregate, exactly(1), typeSumAvg},
    {"MIN", Aggregate, exactly(1), typeMinMax},
    {"MAX", Aggregate, exactly(1), typeMinMax},
    {"STRING_AGG", Aggregate, exactly(2), typeStringAgg},
    {"STDEV", Aggregate, any(), notSupportedHere},
    {"VAR", Aggregate, any(), notSupportedHere},
    {"ROW_NUMBER", Window, any(), typeWindow},
    {"RANK", Window, any(), typeWindow},
    {"DENSE_RANK", Window, any(), typeWindow},
    {"NTILE", Window, any(), typeWindow},
    {"LAG", Window, any(), typeWindow},
    {"LEAD", Window, any(), typeWindow},
    {"FIRST_VALUE", Window, any(), typeWindow},
    {"LAST_VALUE", Window, any(), typeWindow},
};

}  // namespace

const FunctionTyping* findFunction(const std::string& name) {
    // Built on first use from kFunctions, and once only, since a function-local static is
    // initialised once. The map points into the table, which lives for the whole program. emplace
    // keeps the first entry if a name were listed twice.
    static const std::unordered_map<std::string, const FunctionTyping*> byName = [] {
        std::unordered_map<std::string, const FunctionTyping*> m;
        for (const FunctionTyping& f : kFunctions) m.emplace(f.name, &f);
        return m;
    }();
    auto it = byName.find(name);
    // An unknown name gives nullptr.
    return it == byName.end() ? nullptr : it->second;
}

}  // namespace tsrv
