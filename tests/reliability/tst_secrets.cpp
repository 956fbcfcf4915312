// The password stays out of every text the program and its test server show or
// log: error messages (a refused login, an unreachable server, a lost
// connection, a failed reconnect, a server error), the causes the connect loop
// tells, the error box, window
// titles, Qt's and QODBC's warnings, and the server's own log.
#include "FaultTools.h"
#include "ModalAnswerer.h"
#include "TestServer.h"
#include "untApplication.h"
#include "untDataError.h"
#include "untDataModule.h"
#include "untINICreate.h"
#include "untMain.h"
#include "untMessages.h"

#include <QMutex>
#include <QtTest>

namespace {

// Semicolons and braces, so that the quoting of the connection string is used.
const QString Secret = QStringLiteral("Pw;7f3c{secret}");

QStringList& Logged()
{
    static QStringList Lines;
    return Lines;
}

QtMessageHandler PreviousHandler = nullptr;

void Collect(QtMsgType AType, const QMessageLogContext& AContext, const QString& AMessage)
{
    static QMutex Lock;
    {
        QMutexLocker Locked(&Lock);
        Logged().append(AMessage);
    }
    if (PreviousHandler)
        PreviousHandler(AType, AContext, AMessage);
}

QString Message(const std::function<void()>& ACall)
{
    try {
        ACall();
    } catch (const std::exception& Error) {
        return QString::fromUtf8(Error.what());
    }
    return QString();
}

} // namespace

class TTestSecrets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void passwordAppearsNowhere();
};

void TTestSecrets::initTestCase()
{
    PreviousHandler = qInstallMessageHandler(Collect);
    SetServerTimeoutsForTesting({2, 5});
}

void TTestSecrets::cleanupTestCase()
{
    qInstallMessageHandler(PreviousHandler);
    SetServerTimeoutsForTesting(TServerTimeouts());
}

void TTestSecrets::passwordAppearsNowhere()
{
    TTestServer Server;
    TTestServer::TOptions Options;
    const QString Database = TTestServer::UniqueDatabaseName();
    Options.Password = Secret;
    Options.Databases << Database;
    Options.Inits << Database + "=" + TTestServer::Fixture("navigation.sql");
    QVERIFY2(Server.Start(Options), qPrintable(Server.Error()));

    QStringList Texts;   // everything shown or raised
    TdmData Dm;
    dmData = &Dm;
    const auto Attempt = [&](const QString& ASource, const QString& APassword) {
        Dm.Connection->Close();
        Dm.Connection->SetConnectionString({ASource, "sa", APassword, Database});
        Texts << Message([&] { Dm.Connection->Open(); });
    };
    // A refused login with a password one letter off, the right one, an
    // unreachable server and one that never answers.
    Attempt(Server.DataSource(), Secret + "x");
    TSilentListener Silent(TSilentListener::TMode::Accepting);
    Attempt(Silent.DataSource(), Secret);
    Attempt(QStringLiteral("127.0.0.1,1"), Secret);
    // The causes the connect loop tells for such failures.
    for (const QString& Source : {Server.DataSource(), QStringLiteral("127.0.0.1,1")}) {
        QVERIFY(!Dm.QuorvilConnected(Source, "sa", Secret + "x", Database));
        Texts << Dm.LastFailureCause();
    }
    QVERIFY(Dm.QuorvilConnected(Server.DataSource(), "sa", Secret, Database));
    // Nothing of the login string is kept by Qt once the connection is open.
    Dm.Connection->InspectDatabase([&Texts](const QSqlDatabase& ADb) {
        Texts << ADb.databaseName() << ADb.connectOptions() << ADb.password();
    });
    // A server error, then the server gone, then a reconnect that fails.
    Dm.qryViewDetail->SetSQL(QStringLiteral("SELECT * FROM NoSuchTable WHERE ViewID = :ViewID"));
    Texts << Message([&] { Dm.qryViewDetail->Open(); });

    // The windows: the main window's and the login dialog's titles, and the
    // error box of a lost connection.
    {
        TfrmINICreate Login;
        Texts << Login.windowTitle();
        TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
        Server.Stop();
        Texts << Message([&] { Dm.QryViewList->Close(); Dm.QryViewList->Open(); });
        Texts << Message([&] { Dm.QryViewList->Open(); });
        GuardHandler([&] { Dm.QryViewList->Open(); });
        QTRY_COMPARE(Boxes.Texts.size(), 1);
        Texts << Boxes.Texts << Boxes.Titles;
    }
    Texts << ProgramTitle();

    for (const QString& Text : std::as_const(Texts))
        QVERIFY2(!Text.contains(Secret) && !Text.contains(QStringLiteral("7f3c")), qPrintable(Text));
    for (const QString& Line : std::as_const(Logged()))
        QVERIFY2(!Line.contains(QStringLiteral("7f3c")), qPrintable(Line));
    QVERIFY(!Server.ServerLog().contains(QStringLiteral("7f3c")));
    // The messages did say what went wrong.
    QVERIFY2(Texts.first().contains("Login failed"), qPrintable(Texts.first()));
    QVERIFY2(Texts.join('\n').contains("cannot be made again"), qPrintable(Texts.join('\n')));
    dmData = nullptr;
}

QTEST_MAIN(TTestSecrets)
#include "tst_secrets.moc"
