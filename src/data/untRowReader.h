// Reading the rows of a result straight from its ODBC statement. QODBC (Qt 6.4)
// first asks for the length of every text value with a null buffer; unixODBC
// refuses that call (HY009) and builds a diagnostic record each time, which
// costs more than reading the value, so large lists took twice as long as the
// driver needs. It also returns a VARCHAR(n) value of n characters that are two
// bytes in UTF-8 as null. Here a value takes one call (a long one a few) and
// comes back whole.
#pragma once

#include <QSqlRecord>
#include <QVariant>
#include <QVector>

class QSqlQuery;

// Reads every row of AQuery's current result, whose fields ARecord describes,
// from its statement, each value as QODBC would give it (integers as int, uint
// or qlonglong, null integers as a null int or qlonglong, text as QString and
// null text as an invalid QVariant). Returns false, having read nothing, when a
// column has a type it leaves to QSqlQuery (dates, decimals, binary data) or the
// query has no ODBC statement. Throws TDataError when the driver fails.
bool ReadRowsFromStatement(const QSqlQuery& AQuery, const QSqlRecord& ARecord,
                           QVector<QVector<QVariant>>& ARows);
