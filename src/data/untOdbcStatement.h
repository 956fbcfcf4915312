// Requests run straight on the connection's ODBC handle. QSqlQuery costs as
// much per statement as the driver's own work (it scans the text again for
// named parameters, files every bound value under a generated name), sends a
// statement with values as a prepared one, which takes a second round trip to
// release, and reads only the first result of a batch. Here values are bound
// with the C and SQL types QODBC (Qt 6) binds them with, a request goes in one
// round trip, and every result of a batch can be read.
#pragma once

#include "untDataError.h"

#include <QList>
#include <QMetaType>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <mutex>
#include <optional>

class QSqlDatabase;

// The ODBC connection handle (SQLHDBC) under an open Qt SQL connection; null
// when it is not open or not an ODBC one.
void* OdbcConnectionHandle(const QSqlDatabase& ADatabase);

// The rows of a statement's first result that has columns, or the row count of
// an executed statement.
struct TResultSet
{
    QStringList ColumnNames;          // as the server named them (may be empty)
    QList<QMetaType> ColumnTypes;
    QVector<QVector<QVariant>> Rows;
    int RowsAffected = -1;
};

// How much of a request's results is read.
enum class TResultReading {
    None,         // the batch is run to its end; only the first row count is kept
    FirstRowSet,  // the rows of the first result that has columns; later ones are passed over
    AllRowSets    // the rows of every result that has columns
};

// What a request gave back, in order, as far as the driver offers it: each
// result that has columns (when they are read), and each error. After an error
// that ends the request (a failing first statement, a lost link) nothing follows.
struct TRequestPart
{
    TResultSet Result;                // a result that has columns
    std::optional<TDataError> Error;  // or an error
};
struct TRequestOutcome
{
    QVector<TRequestPart> Parts;
    int RowsAffected = -1;   // the first statement's row count (-1 when the driver does not tell)

    // The first error part, or null.
    const TDataError* FirstError() const;
};

// The statement a request is running, for another thread to cancel: the
// thread that runs the request registers its statement handle while it uses
// it; Cancel sends the driver's cancel (SQLCancel, a TDS attention) to it.
class TStatementInFlight
{
public:
    void Set(void* AStatement);
    void Clear();
    // From another thread. The driver may wait here for the server's answer to
    // the cancel; call it where that may block. True when the cancel went to a
    // statement that was running.
    bool Cancel();

private:
    std::mutex FMutex;
    void* FStatement = nullptr;
};

// How a request's statement is run: its time-out in seconds (0: none; -1: the
// connection's), and where it is registered while it runs.
struct TStatementOptions
{
    int QueryTimeoutSeconds = -1;
    TStatementInFlight* InFlight = nullptr;
};

// Sends ASql, its "?" markers bound to AValues in order, on ADatabase's ODBC
// connection in one request, SQLExecDirect: a language batch without values,
// one sp_executesql call with them (a prepared statement would cost a second
// round trip for its sp_unprepare). Reads the results as AReading says, the
// batch always to its end. Returns std::nullopt, having sent nothing, when the
// connection is not an ODBC one or a value has a type that this leaves to
// QSqlQuery (dates, binary data). The server's errors come back as parts;
// only a failure before anything was sent throws (TDataError).
std::optional<TRequestOutcome> SendStatement(const QSqlDatabase& ADatabase, const QString& ASql,
                                             const QVector<QVariant>& AValues, TResultReading AReading,
                                             const TStatementOptions& AOptions = TStatementOptions());
