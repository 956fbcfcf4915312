// SQL texts for posting and deleting rows; nothing else builds write-back SQL.
#include "untRowWriter.h"

namespace {

QString WhereClause(const QVector<TRowCondition>& AWhere)
{
    QStringList Parts;
    for (const TRowCondition& Condition : AWhere) {
        Parts.append(QuoteIdentifier(Condition.FieldName)
                     + (Condition.IsNull ? QLatin1String(" IS NULL") : QLatin1String(" = ?")));
    }
    return QLatin1String(" WHERE ") + Parts.join(QLatin1String(" AND "));
}

QStringList Quoted(const QStringList& ANames)
{
    QStringList Result;
    for (const QString& Name : ANames)
        Result.append(QuoteIdentifier(Name));
    return Result;
}

} // namespace

QString QuoteIdentifier(const QString& AName)
{
    QString Escaped = AName;
    Escaped.replace(QLatin1String("]"), QLatin1String("]]"));
    return QLatin1Char('[') + Escaped + QLatin1Char(']');
}

QString BuildUpdateSql(const QString& ATable, const QStringList& ASetFields,
                       const QVector<TRowCondition>& AWhere)
{
    QStringList Assignments;
    for (const QString& Name : ASetFields)
        Assignments.append(QuoteIdentifier(Name) + QLatin1String(" = ?"));
    return QLatin1String("UPDATE ") + ATable + QLatin1String(" SET ")
        + Assignments.join(QLatin1String(", ")) + WhereClause(AWhere);
}

QString BuildDeleteSql(const QString& ATable, const QVector<TRowCondition>& AWhere)
{
    return QLatin1String("DELETE FROM ") + ATable + WhereClause(AWhere);
}

QString BuildInsertSql(const QString& ATable, const QStringList& AInsertFields,
                       const QStringList& ASelectFields, const QString& AIdentityField,
                       const QVector<TRowCondition>& AKeyWhere)
{
    QString Sql = QLatin1String("INSERT INTO ") + ATable;
    if (AInsertFields.isEmpty()) {
        Sql += QLatin1String(" DEFAULT VALUES");
    } else {
        QStringList Markers;
        for (int I = 0; I < AInsertFields.size(); ++I)
            Markers.append(QStringLiteral("?"));
        Sql += QLatin1String(" (") + Quoted(AInsertFields).join(QLatin1String(", "))
            + QLatin1String(") VALUES (") + Markers.join(QLatin1String(", ")) + QLatin1Char(')');
    }
    if (AIdentityField.isEmpty() && AKeyWhere.isEmpty())
        return Sql;
    // Read the row back in the same batch, so that server defaults and the
    // identity show in the row as the server stored it.
    Sql += QLatin1String("\nSELECT ") + Quoted(ASelectFields).join(QLatin1String(", "))
        + QLatin1String(" FROM ") + ATable;
    if (!AIdentityField.isEmpty())
        Sql += QLatin1String(" WHERE ") + QuoteIdentifier(AIdentityField)
            + QLatin1String(" = SCOPE_IDENTITY()");
    else
        Sql += WhereClause(AKeyWhere);
    return Sql;
}
