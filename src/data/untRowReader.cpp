// Rows read straight from the ODBC statement.
#include "untRowReader.h"

#include "untDataError.h"

#include <QSqlDriver>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlResult>

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "text is read as UTF-16");

namespace {

enum class TColumnRead { Int, UInt, LongLong, ULongLong, Text };

// Text columns up to this many characters are read into buffers bound to the
// statement; a longer (or unknown) length makes the whole result go value by
// value through SQLGetData.
constexpr int MaxBoundTextLength = 8000;

bool PlanColumn(const QSqlField& AField, TColumnRead& ARead)
{
    switch (AField.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
        ARead = TColumnRead::Int;
        return true;
    case QMetaType::UInt:
    case QMetaType::UShort:
        ARead = TColumnRead::UInt;
        return true;
    case QMetaType::LongLong:
        ARead = TColumnRead::LongLong;
        return true;
    case QMetaType::ULongLong:
        ARead = TColumnRead::ULongLong;
        return true;
    case QMetaType::QString:
        ARead = TColumnRead::Text;
        return true;
    default:
        return false;
    }
}

[[noreturn]] void ThrowDriverError(const QSqlQuery& AQuery, const char* AWhat)
{
    const TDataError Error = ErrorFromQuery(AQuery);
    if (!Error.Message().isEmpty())
        throw Error;
    throw TDataError(QStringLiteral("Unable to %1").arg(QLatin1String(AWhat)), Error.NativeError(),
                     Error.SqlState());
}

// FreeTDS, told ClientCharset=UTF-8 by the connection string, hands out text as
// UTF-8 more cheaply than as UTF-16; other drivers give 8-bit text in a code
// page of their own, so they are asked for UTF-16.
bool DriverGivesUtf8(const QSqlQuery& AQuery)
{
    const QSqlDriver* Driver = AQuery.driver();
    if (!Driver)
        return false;
    const QVariant Handle = Driver->handle();
    if (!Handle.isValid() || Handle.metaType() != QMetaType::fromType<void*>())
        return false;
    const SQLHDBC Dbc = *static_cast<void* const*>(Handle.constData());
    if (!Dbc)
        return false;
    SQLCHAR Name[256] = {};
    SQLSMALLINT Length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(Dbc, SQL_DRIVER_NAME, Name, sizeof(Name), &Length)))
        return false;
    return QByteArray(reinterpret_cast<const char*>(Name)).contains("tdsodbc");
}

// A value as QODBC makes it: integers as int, uint or qlonglong, a null integer
// as a null int or qlonglong, text as QString (empty text as an empty, not a
// null, string) and null text as an invalid QVariant.
QVariant IntegerValue(TColumnRead ARead, const void* AData, SQLLEN AIndicator)
{
    switch (ARead) {
    case TColumnRead::Int:
    case TColumnRead::UInt: {
        if (AIndicator == SQL_NULL_DATA)
            return QVariant(QMetaType::fromType<int>());
        SQLINTEGER Value;
        std::memcpy(&Value, AData, sizeof(Value));
        return ARead == TColumnRead::Int ? QVariant(int(Value)) : QVariant(uint(Value));
    }
    default: {
        if (AIndicator == SQL_NULL_DATA)
            return QVariant(QMetaType::fromType<qlonglong>());
        SQLBIGINT Value;
        std::memcpy(&Value, AData, sizeof(Value));
        return ARead == TColumnRead::LongLong ? QVariant(qlonglong(Value)) : QVariant(qulonglong(Value));
    }
    }
}

QVariant TextValue(const char* AData, SQLLEN ABytes, bool AUtf8)
{
    if (ABytes == 0)
        return QVariant(QString(QLatin1String("")));
    if (AUtf8)
        return QVariant(QString::fromUtf8(AData, qsizetype(ABytes)));
    return QVariant(QString(reinterpret_cast<const QChar*>(AData), qsizetype(ABytes / SQLLEN(sizeof(SQLWCHAR)))));
}

SQLSMALLINT CType(TColumnRead ARead, bool AUtf8)
{
    switch (ARead) {
    case TColumnRead::Int: return SQL_C_SLONG;
    case TColumnRead::UInt: return SQL_C_ULONG;
    case TColumnRead::LongLong: return SQL_C_SBIGINT;
    case TColumnRead::ULongLong: return SQL_C_UBIGINT;
    case TColumnRead::Text: break;
    }
    return AUtf8 ? SQL_C_CHAR : SQL_C_WCHAR;
}

// Bytes a bound buffer needs for a value of the field: a character takes at
// most 4 bytes in UTF-8 and 2 UTF-16 units, and the driver adds a null.
SQLLEN BoundWidth(TColumnRead ARead, const QSqlField& AField, bool AUtf8)
{
    switch (ARead) {
    case TColumnRead::Int:
    case TColumnRead::UInt:
        return sizeof(SQLINTEGER);
    case TColumnRead::LongLong:
    case TColumnRead::ULongLong:
        return sizeof(SQLBIGINT);
    case TColumnRead::Text:
        break;
    }
    const int Length = AField.length();
    if (Length <= 0 || Length > MaxBoundTextLength)
        return 0;
    return AUtf8 ? SQLLEN(Length) * 4 + 1 : (SQLLEN(Length) * 2 + 1) * SQLLEN(sizeof(SQLWCHAR));
}

// A text value read with SQLGetData, in pieces when it is longer than the
// buffer. Pieces may end inside a character, so the bytes are joined first.
QVariant ReadText(const QSqlQuery& AQuery, SQLHSTMT AStmt, SQLUSMALLINT AColumn, bool AUtf8,
                  std::vector<char>& ABuffer)
{
    const SQLLEN Bytes = SQLLEN(ABuffer.size());
    const SQLLEN Terminator = AUtf8 ? 1 : SQLLEN(sizeof(SQLWCHAR));
    const SQLSMALLINT Type = AUtf8 ? SQL_C_CHAR : SQL_C_WCHAR;
    QByteArray Joined;
    bool Pieces = false;
    for (;;) {
        SQLLEN Indicator = 0;
        const SQLRETURN Got = SQLGetData(AStmt, AColumn, Type, ABuffer.data(), Bytes, &Indicator);
        if (Got == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(Got))
            ThrowDriverError(AQuery, "read a value");
        if (Indicator == SQL_NULL_DATA)
            return QVariant();
        // A piece fills the buffer but for its terminating null while the
        // value goes on.
        const bool More = Got == SQL_SUCCESS_WITH_INFO && (Indicator == SQL_NO_TOTAL || Indicator >= Bytes);
        const SQLLEN Piece = More ? Bytes - Terminator : Indicator;
        if (!More && !Pieces)
            return TextValue(ABuffer.data(), Piece, AUtf8);
        Joined.append(ABuffer.data(), qsizetype(Piece));
        Pieces = true;
        if (!More)
            break;
    }
    return TextValue(Joined.constData(), Joined.size(), AUtf8);
}

// Columns bound to the statement for as long as it lives; unbound again on
// every exit, since QODBC reads any later result of the batch value by value.
class TBoundColumns
{
public:
    explicit TBoundColumns(SQLHSTMT AStmt) : FStmt(AStmt) {}
    ~TBoundColumns()
    {
        if (FBound)
            SQLFreeStmt(FStmt, SQL_UNBIND);
    }
    bool Bind(SQLUSMALLINT AColumn, SQLSMALLINT ACType, char* ABuffer, SQLLEN AWidth, SQLLEN* AIndicator)
    {
        FBound = true;
        return SQL_SUCCEEDED(SQLBindCol(FStmt, AColumn, ACType, ABuffer, AWidth, AIndicator));
    }

private:
    SQLHSTMT FStmt;
    bool FBound = false;
};

// QODBC takes a warning on a fetch (a truncated value among them) for a failure
// as well; true for a row, false at the end.
bool FetchRow(const QSqlQuery& AQuery, SQLHSTMT AStmt)
{
    const SQLRETURN Fetched = SQLFetch(AStmt);
    if (Fetched == SQL_NO_DATA)
        return false;
    if (Fetched != SQL_SUCCESS)
        ThrowDriverError(AQuery, "fetch the next row");
    return true;
}

} // namespace

bool ReadRowsFromStatement(const QSqlQuery& AQuery, const QSqlRecord& ARecord,
                           QVector<QVector<QVariant>>& ARows)
{
    const QSqlResult* Result = AQuery.result();
    if (!Result)
        return false;
    const QVariant Handle = Result->handle();
    if (!Handle.isValid() || Handle.metaType() != QMetaType::fromType<void*>())
        return false;
    const SQLHSTMT Stmt = *static_cast<void* const*>(Handle.constData());
    if (!Stmt)
        return false;

    const int Count = ARecord.count();
    std::vector<TColumnRead> Plan(Count);
    for (int I = 0; I < Count; ++I) {
        if (!PlanColumn(ARecord.field(I), Plan[I]))
            return false;
    }
    const bool Utf8 = DriverGivesUtf8(AQuery);

    // Buffers bound to the statement: the driver fills a whole row in one call.
    std::vector<SQLLEN> Width(Count);
    std::vector<SQLLEN> Offset(Count);
    SQLLEN RowBytes = 0;
    bool Bindable = true;
    for (int I = 0; I < Count && Bindable; ++I) {
        Width[I] = BoundWidth(Plan[I], ARecord.field(I), Utf8);
        Bindable = Width[I] > 0;
        Offset[I] = RowBytes;
        RowBytes += (Width[I] + 7) / 8 * 8;
    }
    if (Bindable) {
        std::vector<char> Buffer(size_t(RowBytes) + 8);
        std::vector<SQLLEN> Indicators(Count);
        TBoundColumns Bound(Stmt);
        for (int I = 0; I < Count; ++I) {
            if (!Bound.Bind(SQLUSMALLINT(I + 1), CType(Plan[I], Utf8), Buffer.data() + Offset[I], Width[I],
                            &Indicators[I]))
                ThrowDriverError(AQuery, "bind a column");
        }
        // A text equal to the one above it in its column (a procedure's name on
        // every column row, a category beside each of its nodes) shares that string.
        std::vector<std::string> LastBytes(Count);  // reused, so no allocation a value
        std::vector<QVariant> LastText(Count);
        while (FetchRow(AQuery, Stmt)) {
            QVector<QVariant> Row(Count);
            for (int I = 0; I < Count; ++I) {
                const char* Data = Buffer.data() + Offset[I];
                const SQLLEN Indicator = Indicators[I];
                if (Plan[I] != TColumnRead::Text) {
                    Row[I] = IntegerValue(Plan[I], Data, Indicator);
                } else if (Indicator == SQL_NULL_DATA) {
                    Row[I] = QVariant();
                } else if (LastText[I].isValid() && LastBytes[I].size() == size_t(Indicator)
                           && std::memcmp(LastBytes[I].data(), Data, size_t(Indicator)) == 0) {
                    Row[I] = LastText[I];
                } else {
                    Row[I] = TextValue(Data, Indicator, Utf8);
                    LastBytes[I].assign(Data, size_t(Indicator));
                    LastText[I] = Row[I];
                }
            }
            ARows.append(std::move(Row));
        }
        return true;
    }

    // Value by value: one buffer for all text values; a longer one comes in pieces.
    std::vector<char> TextBuffer(2048);
    while (FetchRow(AQuery, Stmt)) {
        QVector<QVariant> Row(Count);
        for (int I = 0; I < Count; ++I) {
            const SQLUSMALLINT Column = SQLUSMALLINT(I + 1);
            if (Plan[I] == TColumnRead::Text) {
                Row[I] = ReadText(AQuery, Stmt, Column, Utf8, TextBuffer);
                continue;
            }
            SQLBIGINT Value = 0;
            SQLLEN Indicator = 0;
            const SQLLEN Size = BoundWidth(Plan[I], ARecord.field(I), Utf8);
            if (!SQL_SUCCEEDED(SQLGetData(Stmt, Column, CType(Plan[I], Utf8), &Value, Size, &Indicator)))
                ThrowDriverError(AQuery, "read a value");
            Row[I] = IntegerValue(Plan[I], &Value, Indicator);
        }
        ARows.append(std::move(Row));
    }
    return true;
}
