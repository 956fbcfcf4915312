// Statements that return no rows, run straight on the connection's ODBC handle.
// For the short statements the program sends by the thousand (a column
// synchronisation is an INSERT per column), QSqlQuery costs as much as the
// driver's own work: it scans the text again for named parameters, files every
// bound value under a generated name and describes each result column. Here a
// statement takes the calls QODBC (Qt 6) makes, with the same parameter types,
// so the driver sends the server the same requests.
#pragma once

#include <QVariant>
#include <QVector>

#include <optional>

class QSqlDatabase;

// Runs ASql, its "?" placeholders bound to AValues in order, on ADatabase's ODBC
// connection and reads the batch to its end. Returns the rows that its first
// statement affected (-1 when the driver does not tell), or std::nullopt, having
// sent nothing, when the connection is not an ODBC one or a value has a type
// that this leaves to QSqlQuery (dates, binary data). Throws TDataError with the
// server's message when the driver reports a failure.
std::optional<int> ExecuteWithoutRows(const QSqlDatabase& ADatabase, const QString& ASql,
                                      const QVector<QVariant>& AValues);
