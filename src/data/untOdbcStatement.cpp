// Requests straight on the ODBC connection.
#include "untOdbcStatement.h"

#include "untConnection.h"
#include "untDataError.h"
#include "untRowReader.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlRecord>

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <vector>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "statement texts go out as UTF-16");

namespace {

// One bound parameter and the storage the driver reads it from at execution.
struct TParamSlot
{
    SQLSMALLINT CType = SQL_C_BINARY;
    SQLSMALLINT SqlType = SQL_VARBINARY;
    SQLULEN Size = 0;
    alignas(8) unsigned char Number[sizeof(qlonglong)] = {};   // any number of NumberBindings
    QByteArray Bytes;
    bool Variable = false;   // bytes with a length, not a fixed-size number
    SQLLEN Indicator = 0;
};

// Null as QSqlQuery sees it: an empty or null-typed value, or a null string.
bool IsNullParam(const QVariant& AValue)
{
    if (AValue.isNull())
        return true;
    return AValue.typeId() == QMetaType::QString && static_cast<const QString*>(AValue.constData())->isNull();
}

// The numbers QODBC binds as they are held: their C and SQL types.
struct TNumberBinding
{
    int MetaType;
    SQLSMALLINT CType;
    SQLSMALLINT SqlType;
    SQLULEN Size;
};

constexpr TNumberBinding NumberBindings[] = {
    {QMetaType::Int, SQL_C_SLONG, SQL_INTEGER, 0},
    {QMetaType::UInt, SQL_C_ULONG, SQL_NUMERIC, 15},
    {QMetaType::Short, SQL_C_SSHORT, SQL_SMALLINT, 0},
    {QMetaType::UShort, SQL_C_USHORT, SQL_NUMERIC, 15},
    {QMetaType::LongLong, SQL_C_SBIGINT, SQL_BIGINT, 0},
    {QMetaType::ULongLong, SQL_C_UBIGINT, SQL_BIGINT, 0},
    {QMetaType::Double, SQL_C_DOUBLE, SQL_DOUBLE, 0},
    {QMetaType::Bool, SQL_C_BIT, SQL_BIT, 0},
};

// The C and SQL types QODBC binds a value of this type with; false for the
// types left to QSqlQuery.
bool PlanParam(const QVariant& AValue, bool AUnicode, TParamSlot& ASlot)
{
    const bool Null = IsNullParam(AValue);
    ASlot.Indicator = Null ? SQL_NULL_DATA : 0;
    for (const TNumberBinding& Binding : NumberBindings) {
        if (AValue.typeId() != Binding.MetaType)
            continue;
        ASlot.CType = Binding.CType;
        ASlot.SqlType = Binding.SqlType;
        ASlot.Size = Binding.Size;
        // The value's own bytes, as QODBC hands the driver the variant's data.
        std::memcpy(ASlot.Number, AValue.constData(), size_t(AValue.metaType().sizeOf()));
        return true;
    }
    switch (AValue.typeId()) {
    case QMetaType::QString: {
        const QString Text = AValue.toString();
        if (AUnicode) {
            ASlot.Bytes = QByteArray(reinterpret_cast<const char*>(Text.utf16()),
                                     Text.size() * qsizetype(sizeof(char16_t)));
            ASlot.CType = SQL_C_WCHAR;
            ASlot.SqlType = ASlot.Bytes.size() > 254 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
        } else {
            ASlot.Bytes = Text.toUtf8();
            ASlot.CType = SQL_C_CHAR;
            ASlot.SqlType = ASlot.Bytes.size() > 254 ? SQL_LONGVARCHAR : SQL_VARCHAR;
        }
        ASlot.Size = SQLULEN(ASlot.Bytes.size());
        ASlot.Variable = true;
        if (!Null)
            ASlot.Indicator = SQLLEN(ASlot.Bytes.size());
        return true;
    }
    case QMetaType::UnknownType:
        // A value without a type: a null of one byte of binary data.
        ASlot.CType = SQL_C_BINARY;
        ASlot.SqlType = SQL_VARBINARY;
        ASlot.Size = 1;
        ASlot.Variable = true;
        return true;
    default:
        return false;
    }
}

SQLRETURN BindParam(SQLHSTMT AStmt, SQLUSMALLINT ANumber, TParamSlot& ASlot)
{
    if (!ASlot.Variable) {
        // Numbers have their size; the indicator is only passed for a null.
        return SQLBindParameter(AStmt, ANumber, SQL_PARAM_INPUT, ASlot.CType, ASlot.SqlType, ASlot.Size, 0,
                                ASlot.Number, 0, ASlot.Indicator == SQL_NULL_DATA ? &ASlot.Indicator : nullptr);
    }
    const SQLLEN Length = ASlot.CType == SQL_C_BINARY ? 1 : SQLLEN(ASlot.Bytes.size());
    return SQLBindParameter(AStmt, ANumber, SQL_PARAM_INPUT, ASlot.CType, ASlot.SqlType, ASlot.Size, 0,
                            const_cast<char*>(ASlot.Bytes.constData()), Length, &ASlot.Indicator);
}

// A statement handle freed on every exit; freeing a prepared one makes the
// driver release it on the server.
class TStatementHandle
{
public:
    explicit TStatementHandle(SQLHDBC ADbc)
    {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, ADbc, &FStmt)))
            FStmt = SQL_NULL_HSTMT;
    }
    ~TStatementHandle()
    {
        if (FStmt)
            SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
    }
    TStatementHandle(const TStatementHandle&) = delete;
    TStatementHandle& operator=(const TStatementHandle&) = delete;
    SQLHSTMT Get() const { return FStmt; }

private:
    SQLHSTMT FStmt = SQL_NULL_HSTMT;
};

// The result the statement is on: its columns and its rows.
TResultSet ReadResult(SQLHSTMT AStmt, bool AUtf8)
{
    TResultSet Result;
    const QSqlRecord Description = DescribeStatementResult(AStmt);
    for (int I = 0; I < Description.count(); ++I) {
        Result.ColumnNames.append(Description.fieldName(I));
        Result.ColumnTypes.append(Description.field(I).metaType());
    }
    ReadStatementRows(AStmt, Description, AUtf8, Result.Rows);
    return Result;
}

bool HasDiagnostics(SQLHSTMT AStmt)
{
    SQLWCHAR State[SQL_SQLSTATE_SIZE + 1] = {};
    SQLINTEGER Native = 0;
    SQLSMALLINT Length = 0;
    return SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_STMT, AStmt, 1, State, &Native, nullptr, 0, &Length));
}

bool HasColumns(SQLHSTMT AStmt)
{
    SQLSMALLINT Count = 0;
    return SQL_SUCCEEDED(SQLNumResultCols(AStmt, &Count)) && Count > 0;
}

// An error after which the driver offers nothing more of the request.
bool EndsTheRequest(const TDataError& AError)
{
    return IsLinkFailure(AError) || IsTimeout(AError);
}

} // namespace

void* OdbcConnectionHandle(const QSqlDatabase& ADatabase)
{
    const QSqlDriver* Driver = ADatabase.driver();
    if (!Driver || !Driver->isOpen())
        return SQL_NULL_HDBC;
    const QVariant Handle = Driver->handle();
    if (!Handle.isValid() || Handle.metaType() != QMetaType::fromType<void*>())
        return SQL_NULL_HDBC;
    return *static_cast<void* const*>(Handle.constData());
}


void TStatementInFlight::Set(void* AStatement)
{
    std::lock_guard<std::mutex> Lock(FMutex);
    FStatement = AStatement;
}

void TStatementInFlight::Clear()
{
    // Waits for a cancel under way: the handle is freed after this.
    std::lock_guard<std::mutex> Lock(FMutex);
    FStatement = nullptr;
}

bool TStatementInFlight::Cancel()
{
    std::lock_guard<std::mutex> Lock(FMutex);
    if (!FStatement)
        return false;
    // FreeTDS only sends the attention when another thread is in the driver
    // with the statement, and reads the answer there; between two calls it
    // reads the answer itself, here.
    SQLCancel(static_cast<SQLHSTMT>(FStatement));
    return true;
}

// Registers a statement for the time it is in use.
class TInFlightScope
{
public:
    TInFlightScope(TStatementInFlight* AInFlight, SQLHSTMT AStatement) : FInFlight(AInFlight)
    {
        if (FInFlight)
            FInFlight->Set(AStatement);
    }
    ~TInFlightScope()
    {
        if (FInFlight)
            FInFlight->Clear();
    }
    TInFlightScope(const TInFlightScope&) = delete;
    TInFlightScope& operator=(const TInFlightScope&) = delete;

private:
    TStatementInFlight* FInFlight;
};

const TDataError* TRequestOutcome::FirstError() const
{
    for (const TRequestPart& Part : Parts) {
        if (Part.Error)
            return &*Part.Error;
    }
    return nullptr;
}

std::optional<TRequestOutcome> SendStatement(const QSqlDatabase& ADatabase, const QString& ASql,
                                             const QVector<QVariant>& AValues, TResultReading AReading,
                                             const TStatementOptions& AOptions)
{
    const SQLHDBC Dbc = OdbcConnectionHandle(ADatabase);
    if (!Dbc)
        return std::nullopt;
    const bool Unicode = ADatabase.driver()->hasFeature(QSqlDriver::Unicode);
    // Planned in full before anything is sent: a value left to QSqlQuery means
    // the whole request goes that way.
    std::vector<TParamSlot> Slots(size_t(AValues.size()));
    for (qsizetype I = 0; I < AValues.size(); ++I) {
        if (!PlanParam(AValues.at(I), Unicode, Slots[size_t(I)]))
            return std::nullopt;
    }

    const TStatementHandle Statement(Dbc);
    const SQLHSTMT Stmt = Statement.Get();
    if (!Stmt)
        return std::nullopt;
    // Forward-only: FreeTDS would open a server cursor for a scrollable one.
    if (!SQL_SUCCEEDED(SQLSetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY),
                                      SQL_IS_UINTEGER)))
        return std::nullopt;
    // Every driver honours the statement's time-out; Microsoft's know no other.
    if (AOptions.QueryTimeoutSeconds >= 0)
        SQLSetStmtAttr(Stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(AOptions.QueryTimeoutSeconds)),
                       SQL_IS_UINTEGER);
    for (size_t I = 0; I < Slots.size(); ++I) {
        if (!SQL_SUCCEEDED(BindParam(Stmt, SQLUSMALLINT(I + 1), Slots[I])))
            throw ErrorFromStatement(Stmt, QStringLiteral("Unable to bind variable"));
    }
    const bool Utf8 = DriverGivesUtf8(Dbc);
    const TInFlightScope InFlight(AOptions.InFlight, Stmt);

    TRequestOutcome Outcome;
    SQLWCHAR* const Text = const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(ASql.utf16()));
    SQLRETURN R = SQLExecDirectW(Stmt, Text, SQLINTEGER(ASql.size()));
    if (!SQL_SUCCEEDED(R) && R != SQL_NO_DATA) {
        // The driver offers nothing after a failing first statement.
        Outcome.Parts.append(TRequestPart{{}, ErrorFromStatement(Stmt, QStringLiteral("Unable to execute statement"))});
        return Outcome;
    }
    // SQL_NO_DATA: a first statement that changed no row; the batch goes on.
    SQLLEN Affected = -1;
    if (SQLRowCount(Stmt, &Affected) != SQL_SUCCESS)
        Affected = -1;
    Outcome.RowsAffected = int(Affected);

    // The connection takes one statement at a time: the batch is read to its
    // end, results and errors in the order they come.
    bool RowSetRead = false;
    int Silent = 0;
    for (;;) {
        if (R != SQL_NO_DATA && R != SQL_ERROR && AReading != TResultReading::None && HasColumns(Stmt)
            && (AReading == TResultReading::AllRowSets || !RowSetRead)) {
            RowSetRead = true;
            try {
                Outcome.Parts.append(TRequestPart{ReadResult(Stmt, Utf8), std::nullopt});
            } catch (const TDataError& Error) {
                Outcome.Parts.append(TRequestPart{{}, Error});
                if (EndsTheRequest(Error))
                    break;
            }
        }
        R = SQLMoreResults(Stmt);
        if (R == SQL_NO_DATA)
            break;
        if (R == SQL_ERROR) {
            // The end of a procedure call that failed comes as one more
            // failure without a record of its own: the error is already told.
            if (!HasDiagnostics(Stmt) && Outcome.FirstError()) {
                if (++Silent > 8)
                    break;
                continue;
            }
            const TDataError Error = ErrorFromStatement(Stmt, QStringLiteral("Unable to fetch last"));
            // A driver that repeats the same failure has nothing more to give.
            const std::optional<TDataError>& Last =
                Outcome.Parts.isEmpty() ? std::optional<TDataError>() : Outcome.Parts.last().Error;
            const bool Repeated =
                Last && Last->Message() == Error.Message() && Last->NativeError() == Error.NativeError();
            Outcome.Parts.append(TRequestPart{{}, Error});
            if (EndsTheRequest(Error) || Repeated)
                break;
        }
    }
    return Outcome;
}
