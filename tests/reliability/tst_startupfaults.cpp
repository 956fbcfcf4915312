// Start-up when the server is not there: down when the program starts, lost
// while the lists load, or taking the connection and never answering. The
// connect loop reports it, asks for the login again, and connects once the
// server is back; nothing is mistaken for a missing schema.
#include "FaultTools.h"
#include "ModalAnswerer.h"
#include "StartupTestMain.h"
#include "WindowFixture.h"
#include "untApplication.h"
#include "untDataModule.h"
#include "untMain.h"
#include "untSettingsFile.h"

#include <QElapsedTimer>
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

    std::unique_ptr<TTestFixture> F;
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
    F.reset();
    FDir.reset();
    SetServerTimeoutsForTesting(TServerTimeouts());
}

// A bootstrapped database with one view.
bool TTestStartupFaults::StartServer()
{
    F = std::make_unique<TTestFixture>(TTestFixture::TServerKind::Restartable);
    if (!F->Start() || !F->Connect()
        || !F->Exec(QStringLiteral("INSERT INTO MetaData_Views (ViewName) VALUES ('Customers')")))
        return false;
    // Each test makes the data module as the program does.
    F->Dm.reset();
    return true;
}

void TTestStartupFaults::WriteSettings(const QString& ADataSource)
{
    QVERIFY(WriteSettingsFile(FDir->path(), ADataSource, F ? F->Database : QStringLiteral("db")));
}

TModalAnswerer::TStep TTestStartupFaults::RestartThenLogIn()
{
    return [this](QWidget* AWindow) {
        QVERIFY(F->Restart());
        TModalAnswerer::LogIn(F->Server.DataSource(), QStringLiteral("sa"), QStringLiteral("x"),
                            F->Database)(AWindow);
    };
}

void TTestStartupFaults::serverDownAtStart()
{
    QVERIFY(StartServer());
    WriteSettings(F->Server.DataSource());
    F->Stop();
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
    WriteSettings(F->Server.DataSource());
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
            F->Stop();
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
