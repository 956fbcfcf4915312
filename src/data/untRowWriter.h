// The write-back of one edited row: the UPDATE, INSERT and DELETE texts a query
// sends when a row is posted or deleted. Column names come from the declared
// fields; values always travel as bound "?" parameters.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Which table a writable query writes to, and how a row of it is found.
struct TUpdateTable
{
    QString TableName;         // e.g. "dbo.MetaData_Views"
    QStringList KeyFields;     // the row's key, compared with the values as read
    QStringList CheckFields;   // further columns that must still hold the values as read
    QString IdentityField;     // the key the server assigns on insert, if any

    bool IsEmpty() const { return TableName.isEmpty(); }
};

// One condition of a WHERE clause: a column and whether its value as read was null.
struct TRowCondition
{
    QString FieldName;
    bool IsNull = false;
};

// "[Name]", with "]" doubled.
QString QuoteIdentifier(const QString& AName);

// "UPDATE t SET [a] = ?, ... WHERE [k] = ? AND [c] IS NULL ...": the markers are
// the new values of ASetFields in order, then the conditions that are not null.
QString BuildUpdateSql(const QString& ATable, const QStringList& ASetFields,
                       const QVector<TRowCondition>& AWhere);

// "DELETE FROM t WHERE ...": markers for the conditions that are not null.
QString BuildDeleteSql(const QString& ATable, const QVector<TRowCondition>& AWhere);

// "INSERT INTO t ([a], ...) VALUES (?, ...)" or "INSERT INTO t DEFAULT VALUES",
// followed by a SELECT of ASelectFields for the new row: by SCOPE_IDENTITY()
// when AIdentityField is given, else by AKeyWhere (markers after the insert's);
// no SELECT when neither is given.
QString BuildInsertSql(const QString& ATable, const QStringList& AInsertFields,
                       const QStringList& ASelectFields, const QString& AIdentityField,
                       const QVector<TRowCondition>& AKeyWhere);
