// Shared set-up of the data tests: a test server with a fresh database for each
// test, a data module connected to it, and a record of what the module sends.
#pragma once

#include "TestServer.h"
#include "untDataError.h"
#include "untDataModule.h"

#include <QtTest>
#include <functional>
#include <memory>

// The error a call throws; an error numbered -1 when it throws none.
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
    QStringList Requests;
};

struct TDataFixture
{
    TTestServer Server;
    QString Database;
    std::unique_ptr<TdmData> Dm;

    // Starts a server whose database runs the given fixture scripts, and makes a
    // data module (not yet connected).
    bool Start(const QStringList& AFixtures, TTestServer::TOptions AOptions = TTestServer::TOptions())
    {
        Database = TTestServer::UniqueDatabaseName();
        AOptions.Databases.prepend(Database);
        for (const QString& Fixture : AFixtures)
            AOptions.Inits.append(Database + QLatin1Char('=') + TTestServer::Fixture(Fixture));
        if (!Server.Start(AOptions))
            return false;
        Dm = std::make_unique<TdmData>();
        return true;
    }

    bool Connect(const QString& APassword = QStringLiteral("x"))
    {
        return Dm->QuorvilConnected(Server.DataSource(), QStringLiteral("sa"), APassword, Database);
    }

    // The served application with its navigation tables and procedures, connected
    // and bootstrapped by the data module.
    bool StartBootstrapped()
    {
        return Start({QStringLiteral("navigation.sql"), QStringLiteral("procedures.sql")}) && Connect();
    }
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
