// The database layer when the server is not there: a port where nothing
// answers, a server that takes the connection and says nothing, a server that
// hangs in the middle of a session or goes away and comes back. Every case ends
// in an error within a bounded time, and nothing that failed is half done.
#include "DataChecks.h"
#include "FaultTools.h"
#include "TestFixture.h"
#include "untDataError.h"
#include "untDataModule.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// A loopback port on which nothing listens: connecting is refused at once.
quint16 ClosedPort()
{
    const int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
    socklen_t Length = sizeof Address;
    ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length);
    ::close(Socket);
    return ntohs(Address.sin_port);
}

const QString Lost = QStringLiteral("The connection to the database server was lost");

} // namespace

class TTestConnectionFaults : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void unreachableServerFailsInTime_data();
    void unreachableServerFailsInTime();
    void hungServerEndsTheRequestInTime();
    void slowViewProcedureIsWaitedFor();
    void lostServer_data();
    void lostServer();
    void connectSequenceStopsAtALostLink();
    void cancelEndsTheWait_data();
    void cancelEndsTheWait();
    void cancelWithALinkThatCannotBeDropped();

private:
    std::unique_ptr<TTestFixture> F;
};

void TTestConnectionFaults::init()
{
    // Short enough to watch, and apart, so that a test sees which one acted;
    // the program's own are LoginTimeoutSeconds and DefaultRequestTimeoutSeconds.
    SetServerTimeoutsForTesting({2, 30});
    F = std::make_unique<TTestFixture>(TTestFixture::TServerKind::Restartable);
}

void TTestConnectionFaults::cleanup()
{
    F->Dm.reset();
    const QString Reports = F->StopAndReadReports();
    QVERIFY2(Reports.isEmpty(), qPrintable(Reports));
    F.reset();
    SetServerTimeoutsForTesting(TServerTimeouts());
}

void TTestConnectionFaults::unreachableServerFailsInTime_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("cause");
    QTest::newRow("takes the connection, never answers") << 0 << "did not answer the login within 2 seconds";
    QTest::newRow("nothing answers") << 1 << "unavailable or does not exist";
    QTest::newRow("connection refused") << 2 << "unavailable or does not exist";
}

void TTestConnectionFaults::unreachableServerFailsInTime()
{
    QFETCH(int, kind);
    QFETCH(QString, cause);
    std::unique_ptr<TSilentListener> Listener;
    QString Source;
    if (kind == 2) {
        Source = QStringLiteral("127.0.0.1,%1").arg(ClosedPort());
    } else {
        Listener = std::make_unique<TSilentListener>(kind == 0 ? TSilentListener::TMode::Accepting
                                                               : TSilentListener::TMode::Unanswered);
        QVERIFY(Listener->IsValid());
        Source = Listener->DataSource();
    }
    QElapsedTimer Clock;
    Clock.start();
    QVERIFY(!F->Dm->QuorvilConnected(Source, QStringLiteral("sa"), QStringLiteral("x"), QStringLiteral("db")));
    QVERIFY2(Clock.elapsed() < 8000, qPrintable(QString::number(Clock.elapsed())));

    // The same attempt made directly shows what the error box would name.
    F->Dm->Connection->SetConnectionString({Source, QStringLiteral("sa"), QStringLiteral("x"), QStringLiteral("db")});
    Clock.restart();
    const TDataError Error = CatchDataError([&] { F->Dm->Connection->Open(); });
    QVERIFY2(Clock.elapsed() < 8000, qPrintable(QString::number(Clock.elapsed())));
    QVERIFY2(Error.Message().contains(cause), qPrintable(Error.Message()));
}

void TTestConnectionFaults::hungServerEndsTheRequestInTime()
{
    SetServerTimeoutsForTesting({10, 2});
    QVERIFY(F->Start());
    QVERIFY(F->Connect());
    F->Freeze();
    QElapsedTimer Clock;
    Clock.start();
    F->Dm->QryViewList->Close();
    const TDataError Error = CatchDataError([&] { F->Dm->QryViewList->Open(); });
    QVERIFY2(Clock.elapsed() < 15000, qPrintable(QString::number(Clock.elapsed())));
    QVERIFY2(Error.Message().startsWith("The database server did not answer within 2 seconds"),
             qPrintable(Error.Message()));
    QVERIFY(F->Dm->Connection->LinkLost());
    // Once the server goes on, the next request logs in afresh and works.
    F->Thaw();
    F->Dm->QryViewList->Open();
    QVERIFY(F->Dm->QryViewList->Active());
    QVERIFY(!F->Dm->Connection->LinkLost());
}

void TTestConnectionFaults::slowViewProcedureIsWaitedFor()
{
    QVERIFY(F->Start(TTestFixture::ServedApplication() << QStringLiteral("../reliability/slow_view.sql")));
    SetServerTimeoutsForTesting({2, 10});
    QVERIFY(F->Connect());
    F->Dm->QryFieldlist->SetSQL(QStringLiteral("EXEC [Slow_View] "));
    F->Dm->QryFieldlist->Open();
    QCOMPARE(F->Dm->QryFieldlist->FieldNames(), QStringList({"OrderID", "Item"}));

    // A procedure slower than the limit is cancelled, and the next request works.
    SetServerTimeoutsForTesting({2, 1});
    F->Dm->Connection->Close();
    QVERIFY(F->Connect());
    F->Dm->QryFieldlist->Close();
    const TDataError Error = CatchDataError([&] { F->Dm->QryFieldlist->Open(); });
    QVERIFY2(Error.Message().contains("did not answer within 1 seconds"), qPrintable(Error.Message()));
    F->Dm->QryViewList->Close();
    F->Dm->QryViewList->Open();
    QVERIFY(F->Dm->QryViewList->Active());
}

void TTestConnectionFaults::lostServer_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("asItGoes");
    for (const char* Request : {"open a list", "post the view row", "insert a column row", "delete a button row"}) {
        QTest::addRow("%s, server stopped while idle", Request) << Request << false;
        QTest::addRow("%s, server stopped as it goes", Request) << Request << true;
    }
}

void TTestConnectionFaults::lostServer()
{
    QFETCH(QString, request);
    QFETCH(bool, asItGoes);
    QVERIFY(F->Start());
    QVERIFY(F->Connect());
    {
        TSqlHelper Sql(F->Server, F->Database);
        QVERIFY(Sql.Exec("INSERT INTO MetaData_Views (ViewName, GridCaption) VALUES ('V', 'Before')\n"
                         "INSERT INTO MetaData_Buttons (ViewID, ButtonName) VALUES (1, 'btnA')"));
    }
    for (TQuery* Query : {F->Dm->qryViewDetail, F->Dm->QryButtons}) {
        Query->ParamByName(QStringLiteral("ViewID")).SetValue(1);
        Query->Open();
    }
    F->Dm->qryViewDetailGridCaption->SetValue(QStringLiteral("After"));

    const std::function<void()> Request = [&] {
        if (request == QLatin1String("open a list")) {
            F->Dm->QryViewList->Close();
            F->Dm->QryViewList->Open();
        } else if (request == QLatin1String("post the view row")) {
            F->Dm->qryViewDetail->Post();
        } else if (request == QLatin1String("insert a column row")) {
            TQuery* Insert = F->Dm->qryMetaDataInsert;
            Insert->ParamByName(QStringLiteral("ViewID")).SetValue(1);
            Insert->ParamByName(QStringLiteral("ProcName")).SetValue(QStringLiteral("P_List"));
            Insert->ParamByName(QStringLiteral("FieldPos")).SetValue(0);
            Insert->ParamByName(QStringLiteral("FieldName")).SetValue(QStringLiteral("A"));
            Insert->ParamByName(QStringLiteral("FieldCaption")).SetValue(QStringLiteral("A"));
            Insert->ExecSQL();
        } else {
            F->Dm->QryButtons->Delete();
        }
    };

    QMetaObject::Connection Hook;
    if (asItGoes)
        Hook = connect(F->Dm->Connection, &TConnection::requestSent, this, [this] { F->Stop(); });
    else
        F->Stop();
    const TDataError Error = CatchDataError(Request);
    disconnect(Hook);
    QVERIFY2(Error.Message().startsWith(Lost), qPrintable(Error.Message()));
    QVERIFY(F->Dm->Connection->LinkLost());
    // What the layer held stays: the lists, the view row and its pending change.
    QCOMPARE(F->Dm->qryViewDetail->State(), TDataSetState::Edit);
    QCOMPARE(F->Dm->qryViewDetailGridCaption->AsString(), QStringLiteral("After"));
    QCOMPARE(F->Dm->QryButtons->RecordCount(), 1);

    QVERIFY(F->Restart());
    {
        // Nothing of the failed request reached the database.
        TSqlHelper Sql(F->Server, F->Database);
        QCOMPARE(Sql.Rows("SELECT GridCaption, (SELECT count(*) FROM MetaData_Columns), "
                          "(SELECT count(*) FROM MetaData_Buttons) FROM MetaData_Views"),
                 QVector<QVariantList>({{"Before", 0, 1}}));
    }
    // The same request again: the layer logs in afresh and it is done.
    Request();
    QVERIFY(!F->Dm->Connection->LinkLost());
    F->Dm->qryViewDetail->Post();
    TSqlHelper Sql(F->Server, F->Database);
    QCOMPARE(Sql.Scalar("SELECT GridCaption FROM MetaData_Views").toString(), QStringLiteral("After"));
    if (request == QLatin1String("insert a column row"))
        QCOMPARE(Sql.Scalar("SELECT count(*) FROM MetaData_Columns").toInt(), 1);
    if (request == QLatin1String("delete a button row"))
        QCOMPARE(Sql.Scalar("SELECT count(*) FROM MetaData_Buttons").toInt(), 0);
}

void TTestConnectionFaults::connectSequenceStopsAtALostLink()
{
    QVERIFY(F->Start());
    QVERIFY(F->Connect());
    F->Dm->Connection->Close();
    // The next attempt loses the server while it loads the lists: it fails
    // without taking the schema for missing.
    QStringList Sent;
    int Lists = 0;
    const auto Hook = connect(F->Dm->Connection, &TConnection::requestSent, this, [&](const QString& ASql) {
        Sent << ASql;
        // The lists go in one request.
        if (ASql.contains(QLatin1String("sysobjects")) && ++Lists == 1)
            F->Stop();
    });
    QVERIFY(!F->Connect());
    disconnect(Hook);
    for (TQuery* Bootstrap : F->Dm->BootstrapQueries())
        QVERIFY2(!Sent.contains(Bootstrap->SQL()), qPrintable(Bootstrap->Name()));
    QVERIFY(Lists >= 1);
    QVERIFY(F->Restart());
    QVERIFY(F->Connect());
    QCOMPARE(F->Dm->QryViewList->RecordCount(), 0);
}

void TTestConnectionFaults::cancelEndsTheWait_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("frozen");   // the server answers nothing, not even the cancel
    QTest::newRow("a slow batch, the server answers the cancel") << "request" << false;
    QTest::newRow("a request, the server frozen") << "request" << true;
    QTest::newRow("the login, the server frozen") << "login" << true;
}

void TTestConnectionFaults::cancelWithALinkThatCannotBeDropped()
{
    SetServerTimeoutsForTesting({30, 60});
    QVERIFY(F->Start());
    QVERIFY(F->Connect());
    QVERIFY(F->Dm->Connection->Run(QStringLiteral("CREATE TABLE Scratch (ID INT)"), {}, false).RowsAffected <= 0);
    F->Dm->Connection->ForgetLinkSocketForTesting();
    F->Freeze();
    QTimer::singleShot(500, this, [this] { F->Dm->Connection->CancelRequest(); });
    QElapsedTimer Clock;
    Clock.start();
    const TDataError Error = CatchDataError([this] {
        F->Dm->Connection->Run(QStringLiteral("INSERT INTO Scratch VALUES (1)"), {}, false);
    });
    const qint64 Took = Clock.elapsed();
    QCOMPARE(Error.Message(), CancelledMessage);
    // Given up: the wait ended, the request did not.
    QVERIFY2(Took >= 500 + CancelGiveUpMs - 200 && Took < 5500, qPrintable(QString::number(Took)));
    QVERIFY(F->Dm->Connection->LinkLost());
    QVERIFY(F->Dm->Connection->Busy());

    // Once the server goes on, the request ends as cancelled (the attention
    // reached the server with it), and the next one logs in afresh.
    F->Thaw();
    QTRY_VERIFY_WITH_TIMEOUT(!F->Dm->Connection->Busy(), 10000);
    QCOMPARE(F->Dm->Connection->Run(QStringLiteral("SELECT count(*) FROM Scratch"), {}, true).Rows.value(0).value(0).toInt(),
             0);
    QVERIFY(!F->Dm->Connection->LinkLost());
}

void TTestConnectionFaults::cancelEndsTheWait()
{
    QFETCH(QString, when);
    QFETCH(bool, frozen);
    // No time-out would end these waits before the test does.
    SetServerTimeoutsForTesting({30, 60});
    QVERIFY(F->Start());
    QVERIFY(F->Connect());
    QVERIFY(F->Dm->Connection->Run(QStringLiteral("CREATE TABLE Scratch (ID INT)"), {}, false).RowsAffected <= 0);
    if (when == QLatin1String("login"))
        F->Dm->Connection->Close();
    if (frozen)
        F->Freeze();
    QStringList Sent;
    const auto Hook = connect(F->Dm->Connection, &TConnection::requestSent, this,
                              [&Sent](const QString& ASql) { Sent << ASql; });

    // The wait processes events: the cancel comes from one, as from the wait
    // window's button.
    // Nothing sent meanwhile goes out: requests go one at a time.
    bool BusyMeanwhile = false;
    QString SecondRequest;
    QTimer::singleShot(500, this, [this, &BusyMeanwhile, &SecondRequest] {
        BusyMeanwhile = F->Dm->Connection->Busy();
        SecondRequest = CatchDataError([this] { F->Dm->Connection->Run(QStringLiteral("SELECT 1"), {}, true); }).Message();
        F->Dm->Connection->CancelRequest();
    });
    QElapsedTimer Clock;
    Clock.start();
    TDataError Error{QString()};
    if (when == QLatin1String("login")) {
        QVERIFY(!F->Connect());
        Error = F->Dm->LastFailure()->Error;
        QCOMPARE(F->Dm->LastFailureCause(), CancelledMessage);
    } else {
        // XACT_ABORT OFF: a cancel the server answers leaves the transaction
        // open, for the layer to end.
        Error = CatchDataError([this] {
            F->Dm->Connection->Run(QStringLiteral("BEGIN TRANSACTION\nINSERT INTO Scratch VALUES (1)\n"
                                               "WAITFOR DELAY '00:00:20'\nCOMMIT"),
                                {}, false);
        });
    }
    const qint64 Took = Clock.elapsed();
    QVERIFY(BusyMeanwhile);
    QCOMPARE(SecondRequest, QStringLiteral("Another request to the database server is under way"));
    QVERIFY(!F->Dm->Connection->Busy());
    QCOMPARE(Error.Message(), CancelledMessage);
    QVERIFY2(Took < 5000, qPrintable(QString::number(Took)));
    // A server that answers keeps its link; a frozen one's is dropped once the
    // cancel has had its time.
    if (frozen)
        QVERIFY2(Took >= (when == QLatin1String("login") ? 400 : CancelGraceMs), qPrintable(QString::number(Took)));
    QCOMPARE(F->Dm->Connection->LinkLost(), frozen && when == QLatin1String("request"));

    F->Thaw();
    Sent.clear();
    if (when == QLatin1String("login")) {
        QVERIFY(F->Connect());
    } else {
        QCOMPARE(F->Dm->Connection->Run(QStringLiteral("SELECT @@TRANCOUNT"), {}, true).Rows.value(0).value(0).toInt(), 0);
        // Logged in afresh only after the link was dropped.
        QCOMPARE(Sent.count(QString()), frozen ? 1 : 0);
    }
    // Whatever the server had not done when the link went, it does not do
    // later: the session ended with its transaction.
    QTRY_COMPARE(F->Dm->Connection->Run(QStringLiteral("SELECT count(*) FROM Scratch"), {}, true)
                     .Rows.value(0).value(0).toInt(),
                 0);
    disconnect(Hook);
}

QTEST_GUILESS_MAIN(TTestConnectionFaults)
#include "tst_connectionfaults.moc"
