// The one fixture of the tests that need the test server: a quorvil-testserver
// with a fresh database of the test's own, loaded with fixture scripts; the
// program's data module (dmData), connected to it when the test asks; and a
// connection of the test's own to seed and check rows behind the program's
// back. The window tests build on it with TWindowFixture (WindowFixture.h).
//
//   TTestFixture F;
//   QVERIFY(F.StartBootstrapped());      // the served application, connected
//   F.Exec("INSERT INTO MetaData_Views (ViewName) VALUES ('Customers')");
//   F.Dm->QryViewList->Open();
//
// A restartable fixture keeps its databases in a folder of its own, so that a
// reliability test can stop, freeze, kill and start the server again on the
// same port with what it held.
#pragma once

#include "TestServer.h"
#include "untDataModule.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QVector>
#include <memory>

class TTestFixture
{
public:
    enum class TServerKind { Fresh, Restartable };

    // Makes the data module, which becomes dmData; the server starts with Start.
    explicit TTestFixture(TServerKind AKind = TServerKind::Fresh);
    virtual ~TTestFixture();
    TTestFixture(const TTestFixture&) = delete;
    TTestFixture& operator=(const TTestFixture&) = delete;

    // The served application's schema: its navigation tables and procedures.
    static QStringList ServedApplication();

    // Starts the server with a fresh database that runs AFixtures (scripts of
    // tests/fixtures); the data module is not yet connected. AServer: the server's other options (logins, more databases,
    // denied objects, TLS, fault options). False, with a warning, when the
    // server does not come up.
    bool Start(const QStringList& AFixtures = ServedApplication(),
               TTestServer::TOptions AServer = TTestServer::TOptions());
    // The data module connects as sa, and bootstraps the metadata tables when
    // they are missing.
    bool Connect(const QString& APassword = QStringLiteral("x"));
    // The served application and AMoreFixtures, connected and bootstrapped.
    bool StartBootstrapped(const QStringList& AMoreFixtures = QStringList(),
                           const QStringList& AServerArguments = QStringList());

    // The test's own connection (made at first use, and anew after a restart).
    TSqlHelper& Side();
    // Runs a batch there; false, with a warning, when it fails.
    bool Exec(const QString& ABatch);
    QVector<QVariantList> Rows(const QString& ASql);
    QVariant Scalar(const QString& ASql);

    // A restartable server only. Stop: SIGTERM, the server rolls back what
    // its sessions left open and ends, connections see the link close.
    void Stop();
    // On the same port, with the same data.
    bool Restart();
    // SIGSTOP: the server keeps its connections and its port but answers
    // nothing, as a hung machine does; Thaw lets it go on.
    void Freeze();
    void Thaw();
    // SIGKILL, frozen or not: what the server had not done yet it never does.
    void Kill();
    // Stops the server; the sanitizer report of its last run, if it wrote one
    // (a build with -DQUORVIL_SANITIZE=ON checks the server too).
    QString StopAndReadReports();

    TTestServer Server;
    QString Database;
    std::unique_ptr<TdmData> Dm;

private:
    TServerKind FKind;
    QTemporaryDir FDataDir;
    quint16 FPort = 0;
    bool FFrozen = false;
    std::unique_ptr<TSqlHelper> FSide;
};
