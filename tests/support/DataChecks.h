// Checks on the data module for the tests: the error a call throws, the
// requests a connection sends, and a query's rows as values.
#pragma once

#include "untDataError.h"
#include "untDataModule.h"

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>

// The error a call throws; one numbered -1 when it throws none.
inline TDataError CatchDataError(const std::function<void()>& ACall)
{
    try {
        ACall();
    } catch (const TDataError& Error) {
        return Error;
    }
    return TDataError(QStringLiteral("<no error>"), -1);
}

// The SQL texts a connection sends, in order ("" for a login).
class TRequestLog : public QObject
{
public:
    explicit TRequestLog(TConnection* AConnection)
    {
        connect(AConnection, &TConnection::requestSent, this,
                [this](const QString& ASql) { Requests.append(ASql); });
    }
    // How many requests hold AText.
    int Count(const QString& AText) const
    {
        int Result = 0;
        for (const QString& Request : Requests)
            Result += Request.contains(AText, Qt::CaseInsensitive) ? 1 : 0;
        return Result;
    }
    QStringList Requests;
};

// Rows of a query as lists of field values, for comparing in one go.
inline QVector<QVariantList> QueryRows(TQuery* AQuery)
{
    QVector<QVariantList> Rows;
    AQuery->First();
    while (!AQuery->Eof()) {
        QVariantList Row;
        for (const TField* Field : AQuery->Fields())
            Row.append(Field->Value());
        Rows.append(Row);
        AQuery->Next();
    }
    return Rows;
}

// The values of one field over all rows, as text.
inline QStringList FieldTexts(TQuery* AQuery, const QString& AFieldName)
{
    QStringList Texts;
    AQuery->First();
    while (!AQuery->Eof()) {
        Texts.append(AQuery->FieldByName(AFieldName)->AsString());
        AQuery->Next();
    }
    return Texts;
}
