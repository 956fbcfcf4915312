// Start-up when the server is not there: down when the program starts, lost
// while the lists load, or taking the connection and never answering. The
// connect loop reports it, asks for the login again, and connects once the
// server is back; nothing is mistaken for a missing schema.
#include "FaultTools.h"
#include "ModalAnswerer.h"
#include "StartupTestMain.h"
#include "untApplication.h"
#include "untDataModule.h"
#include "untMain.h"
#include "untSettingsFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

namespace {

const QString ConnectMessage =
    QStringLiteral("Unable to connect to Tolvar Ledger, please re-enter administrator login");

} // namespace

class TTestStartupFaults : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void serverDownAtStart();
    void serverLostWhileTheListsLoad();
    void serverThatNeverAnswers();

private:
    bool StartServer();
    void WriteSettings(const QString& ADataSource);
    TModalAnswerer::TStep RestartThenLogIn();

    std::unique_ptr<TRestartableServer> FServer;
    std::unique_ptr<QTemporaryDir> FDir;
};

void TTestStartupFaults::init()
{
    SetServerTimeoutsForTesting({2, 5});
    FDir = std::make_unique<QTemporaryDir>();
    SetSettingsFolderForTesting(FDir->path());
    ClearProgramEndRequestForTesting();
}

void TTestStartupFaults::cleanup()
{
    delete frmMain;
    delete dmData;
    SetSettingsFolderForTesting(QString());
    ClearProgramEndRequestForTesting();
    FServer.reset();
    FDir.reset();
    SetServerTimeoutsForTesting(TServerTimeouts());
}

// A bootstrapped database with one view.
bool TTestStartupFaults::StartServer()
{
    FServer = std::make_unique<TRestartableServer>();
    if (!FServer->Start())
        return false;
    TdmData Dm;
    if (!Dm.QuorvilConnected(FServer->Server.DataSource(), QStringLiteral("sa"), QStringLiteral("x"),
                             FServer->Database))
        return false;
    TSqlHelper Sql(FServer->Server, FServer->Database);
    return Sql.Exec(QStringLiteral("INSERT INTO MetaData_Views (ViewName) VALUES ('Customers')"));
}

void TTestStartupFaults::WriteSettings(const QString& ADataSource)
{
    QFile File(QDir(FDir->path()).filePath(SettingsFileName));
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write(QStringLiteral("[Quorvil]\nServer=%1\nUser=sa\nPassword=x\n[Database]\nDatabase=%2\n")
                   .arg(ADataSource, FServer ? FServer->Database : QStringLiteral("db"))
                   .toUtf8());
}

TModalAnswerer::TStep TTestStartupFaults::RestartThenLogIn()
{
    return [this](QWidget* AWindow) {
        QVERIFY(FServer->Restart());
        TModalAnswerer::LogIn(FServer->Server.DataSource(), QStringLiteral("sa"), QStringLiteral("x"),
                            FServer->Database)(AWindow);
    };
}

void TTestStartupFaults::serverDownAtStart()
{
    QVERIFY(StartServer());
    WriteSettings(FServer->Server.DataSource());
    FServer->Stop();
    TModalAnswerer Driver;
    Driver.Add(TModalAnswerer::OkMessage());
    Driver.Add(RestartThenLogIn());
    dmData = new TdmData;
    frmMain = new TfrmMain;
    QVERIFY2(Driver.Unexpected.isEmpty(), qPrintable(Driver.Unexpected.join("; ")));
    QCOMPARE(Driver.StepsLeft(), 0);
    QVERIFY(Driver.Seen.first().endsWith(ConnectMessage));
    QVERIFY(!ProgramEndRequested());
    QCOMPARE(dmData->QryViewList->RecordCount(), 1);
}

void TTestStartupFaults::serverLostWhileTheListsLoad()
{
    QVERIFY(StartServer());
    WriteSettings(FServer->Server.DataSource());
    TModalAnswerer Driver;
    Driver.Add(TModalAnswerer::OkMessage());
    Driver.Add(RestartThenLogIn());
    dmData = new TdmData;
    QStringList Sent;
    int Lists = 0;
    connect(dmData->Connection, &TConnection::requestSent, this, [&](const QString& ASql) {
        Sent << ASql;
        // The lists go in one request.
        if (ASql.contains(QLatin1String("sysobjects")) && ++Lists == 1)
            FServer->Stop();
    });
    frmMain = new TfrmMain;
    QVERIFY2(Driver.Unexpected.isEmpty(), qPrintable(Driver.Unexpected.join("; ")));
    QCOMPARE(Driver.StepsLeft(), 0);
    QVERIFY(!ProgramEndRequested());
    // No bootstrap statement was sent over the broken link or after it.
    for (TQuery* Bootstrap : dmData->BootstrapQueries())
        QVERIFY2(!Sent.contains(Bootstrap->SQL()), qPrintable(Bootstrap->Name()));
    QCOMPARE(dmData->QryViewList->RecordCount(), 1);
}

void TTestStartupFaults::serverThatNeverAnswers()
{
    TSilentListener Listener(TSilentListener::TMode::Accepting);
    QVERIFY(Listener.IsValid());
    WriteSettings(Listener.DataSource());
    TModalAnswerer Driver;
    Driver.Add(TModalAnswerer::OkMessage());
    Driver.Add(TModalAnswerer::Cancel());
    QElapsedTimer Clock;
    Clock.start();
    dmData = new TdmData;
    frmMain = new TfrmMain;
    // The login time-out (2 seconds here) ends the attempt; the message follows.
    QVERIFY2(Clock.elapsed() < 15000, qPrintable(QString::number(Clock.elapsed())));
    QCOMPARE(Driver.StepsLeft(), 0);
    QVERIFY(Driver.Seen.first().endsWith(ConnectMessage));
    QVERIFY(ProgramEndRequested());
}

QUORVIL_STARTUP_TEST_MAIN(TTestStartupFaults)
#include "tst_startupfaults.moc"
