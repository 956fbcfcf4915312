// The causes the data module tells for failed connection attempts and lost
// links, through the real driver against the test server: the server's refusal,
// nothing listening, an unknown host, a silent browser service, a bootstrap the
// server refuses, and a driver that is missing (in a child run of this program
// whose environment takes the driver away).
#include "DataChecks.h"
#include "TestFixture.h"

#include <QtTest>
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

// Used by the test server and by the child run alike. The tests check that no cause ever repeats
// it.
const QString Password = QStringLiteral("Pw-7f3c");

// The cause a child run of this program tells after one attempt, with
// AEnvironment added to its own.
QString ChildAttemptCause(const QStringList& AEnvironment)
{
    QProcess Child;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    // Each entry is split at its first '='. "ODBCSYSINI=/tmp/x" gives the name ODBCSYSINI and the
    // value /tmp/x, and "A=b=c" gives A and "b=c". An entry without '=' gets an empty value.
    // Entries replace any inherited value of the same name.
    for (const QString& Entry : AEnvironment)
        Environment.insert(Entry.section(QLatin1Char('='), 0, 0), Entry.section(QLatin1Char('='), 1));
    Child.setProcessEnvironment(Environment);
    // Runs this same executable with the one argument that main turns into a single connection
    // attempt instead of the test run.
    Child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--attempt")});
    // After a minute, a marker text is returned that matches no expected cause, so the comparison
    // fails and shows it.
    if (!Child.waitForFinished(60000))
        return QStringLiteral("<the child did not finish>");
    // Only standard output is read; whatever the child writes to standard error is not part of the
    // cause.
    return QString::fromUtf8(Child.readAllStandardOutput());
}

} // namespace

class TTestFailureCauses : public QObject
{
    Q_OBJECT
private slots:
    void refusedOrUnreachable_data();
    void refusedOrUnreachable();
    void bootstrapRefused_data();
    void bootstrapRefused();
    void successClearsTheCause();
    void missingDriver_data();
    void missingDriver();
    void lostLinkTellsTheCause();

private:
    // A member rather than a local, so the folder and the odbcinst.ini written by
    // missingDriver_data still exist when missingDriver's rows start the child.
    QTemporaryDir FDriverList;
};

void TTestFailureCauses::refusedOrUnreachable_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("cause");  // %1: the server's host and port
    QTest::newRow("wrong password")
        << "password" << "The server refused the login: Login failed for user 'sa'. Check the user name and the password.";
    QTest::newRow("unknown login")
        << "login" << "The server refused the login: Login failed for user 'nobody'. Check the user name and the "
                      "password.";
    QTest::newRow("unknown database")
        << "database" << "The server refused the login: Cannot open database \"NoSuchDatabase\" requested by the "
                         "login. The login failed. Check the database name, and that the login may open that database.";
    // The server is stopped for this row, so the port it had has nothing listening.
    QTest::newRow("nothing listening")
        << "port" << "No SQL Server answered at %1. Check the server name and port, and that the server is running "
                     "and accepts TCP/IP connections.";
    QTest::newRow("unknown host")
        << "host" << "The server name \"quorvil-no-such-host.invalid\" is not known. Check its spelling, or give the "
                     "server's IP address.";
    // FreeTDS asks the browser service for sixteen seconds before it gives up.
    QTest::newRow("instance, no browser service")
        << "instance" << "The SQL Server Browser service on 127.0.0.1 (UDP port 1434) did not answer for the instance "
                         "QUORVILTEST. Check that the service is running and that UDP port 1434 is open on the way, "
                         "or give the instance's port instead: 127.0.0.1,PORT.";
}

void TTestFailureCauses::refusedOrUnreachable()
{
    QFETCH(QString, what);
    QFETCH(QString, cause);
    TTestFixture F;
    TTestServer::TOptions Options;
    Options.Password = Password;
    // Every row starts a server with the known password, then changes exactly one of source, user,
    // password or database.
    QVERIFY2(F.Start({"navigation.sql"}, Options), qPrintable(F.Server.Error()));
    QString Source = F.Server.DataSource();
    cause.replace(QLatin1String("%1"), QStringLiteral("127.0.0.1, port %1").arg(F.Server.Port()));
    QString User = QStringLiteral("sa");
    QString Database = F.Database;
    QString Secret = Password;
    if (what == "password") {
        Secret = QStringLiteral("Wrong-9d2e");
    } else if (what == "login") {
        User = QStringLiteral("nobody");
    } else if (what == "database") {
        Database = QStringLiteral("NoSuchDatabase");
    } else if (what == "port") {
        F.Server.Stop();
    } else if (what == "host") {
        // The .invalid top-level name is reserved and never resolves.
        Source = QStringLiteral("quorvil-no-such-host.invalid,1433");
    } else {
        // The remaining "instance" row gives a named instance without a port, so the driver has to
        // ask the browser service, which the test server does not run.
        Source = QStringLiteral("127.0.0.1\\QUORVILTEST");
    }
    // Connects with explicit arguments instead of the fixture's, so the changed value is the one
    // used.
    QVERIFY(!F.Dm->QuorvilConnected(Source, User, Secret, Database));
    QCOMPARE(F.Dm->LastFailure()->Step, TFailureStep::Connect);
    QCOMPARE(F.Dm->LastFailureCause(), cause);
    // Checks the secret actually sent, which is the wrong password in the first row.
    QVERIFY(!F.Dm->LastFailureCause().contains(Secret));
}

void TTestFailureCauses::bootstrapRefused_data()
{
    QTest::addColumn<QStringList>("fixtures");
    QTest::addColumn<QString>("deny");
    QTest::addColumn<QString>("cause");  // %1: the database
    // The first three rows share this opening: the check fails at MetaData_Views, and creation is
    // attempted afterward.
    const QString Missing =
        QStringLiteral("The check of the metadata tables failed at MetaData_Views: Invalid object name "
                       "'MetaData_Views'. ");
    QTest::newRow("no right to create tables")
        << QStringList{"navigation.sql"} << "sa:CREATE TABLE"
        << Missing + "Creating the missing tables and procedures then failed at the table dbo.MetaData_Views: CREATE "
                     "TABLE permission denied in database '%1'.";
    QTest::newRow("no right to create procedures")
        << QStringList{"navigation.sql"} << "sa:CREATE PROCEDURE"
        << Missing + "Creating the missing tables and procedures then failed at the procedure MetaData_FieldGroups: "
                     "CREATE PROCEDURE permission denied in database '%1'.";
    QTest::newRow("column table left from elsewhere")
        << QStringList{"navigation.sql", "columns_without_views.sql"} << ""
        << Missing + "Creating the missing tables and procedures then failed at the table dbo.MetaData_Columns: "
                     "There is already an object named 'MetaData_Columns' in the database.";
    QTest::newRow("navigation tables missing")
        << QStringList{"views_without_navigation.sql"} << ""
        << "The check of the metadata tables failed at NavBarNodes and NavBarCategories: Invalid object name "
           "'NavBarNodes'. Creating the missing tables and procedures then failed at the table dbo.MetaData_Views: "
           "There is already an object named 'MetaData_Views' in the database.";
}

void TTestFailureCauses::bootstrapRefused()
{
    QFETCH(QStringList, fixtures);
    QFETCH(QString, deny);
    QFETCH(QString, cause);
    TTestFixture F;
    TTestServer::TOptions Options;
    // Rows with an empty deny add nothing, so the server refuses nothing.
    if (!deny.isEmpty())
        Options.Denies << deny;
    QVERIFY2(F.Start(fixtures, Options), qPrintable(F.Server.Error()));
    QVERIFY(!F.Connect());
    QCOMPARE(F.Dm->LastFailure()->Step, TFailureStep::Bootstrap);
    // replace changes cause in place and returns it, so the comparison uses the text with the
    // database name filled in.
    QCOMPARE(F.Dm->LastFailureCause(), cause.replace(QLatin1String("%1"), F.Database));
}

void TTestFailureCauses::successClearsTheCause()
{
    TTestFixture F;
    QVERIFY2(F.Start({"navigation.sql"}), qPrintable(F.Server.Error()));
    // A failed attempt leaves a cause; the successful one after it must clear both the cause text
    // and LastFailure.
    QVERIFY(!F.Connect(QStringLiteral("wrong")));
    QVERIFY(!F.Dm->LastFailureCause().isEmpty());
    QVERIFY(F.Connect());
    QCOMPARE(F.Dm->LastFailureCause(), QString());
    QVERIFY(!F.Dm->LastFailure());
}

void TTestFailureCauses::missingDriver_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("cause");
    // The driver manager's own list of drivers names FreeTDS, whose library
    // has gone: what an uninstalled package that left its registration gives.
    QFile Ini(FDriverList.filePath(QStringLiteral("odbcinst.ini")));
    // A QVERIFY in a _data function stops the data step, so no row runs with a missing file.
    QVERIFY(Ini.open(QIODevice::WriteOnly));
    Ini.write("[FreeTDS]\nDescription=FreeTDS, uninstalled\nDriver=/nonexistent/quorvil/libtdsodbc.so\n");
    Ini.close();
    const QString Packages = QStringLiteral(
        "Install FreeTDS's ODBC driver, the package tdsodbc (freetds on Fedora), or Microsoft's ODBC Driver 18 for "
        "SQL Server (msodbcsql18).");
    QTest::newRow("driver registered, library gone")
        << "ODBCSYSINI=" + FDriverList.path()
        << "The ODBC driver for SQL Server cannot be loaded (Can't open lib '/nonexistent/quorvil/libtdsodbc.so' : "
           "file not found). " + Packages;
    QTest::newRow("no Qt ODBC plug-in")
        << "QUORVIL_TEST_NO_PLUGINS=1"
        << "The Qt ODBC driver (QODBC) is not installed. Install the package libqt6sql6-odbc (qt6-qtbase-odbc on "
           "Fedora).";
}

void TTestFailureCauses::missingDriver()
{
    QFETCH(QString, environment);
    QFETCH(QString, cause);
    const QString Told = ChildAttemptCause({environment});
    QCOMPARE(Told, cause);
    // The child is given the same password, and its output must not contain it.
    QVERIFY(!Told.contains(Password));
}

void TTestFailureCauses::lostLinkTellsTheCause()
{
    TTestFixture F;
    // The port is saved before the server stops so the second message can be built with it.
    QVERIFY2(F.StartBootstrapped(), qPrintable(F.Server.Error()));
    const quint16 Port = F.Server.Port();
    F.Server.Stop();
    // Close and Open force a fresh request each time; CatchDataError returns the error that
    // request raised.
    const auto Reopen = [&F] {
        return CatchDataError([&F] {
            F.Dm->QryViewList->Close();
            F.Dm->QryViewList->Open();
        });
    };
    // The request that finds the link gone, then the one that cannot log in again.
    const TDataError First = Reopen();
    // Only the opening of the first message is fixed here.
    QVERIFY2(First.Message().startsWith("The connection to the database server was lost. The server closed the "
                                        "connection, or the network on the way dropped it"),
             qPrintable(First.Message()));
    // The second request tries to log in again, finds nothing listening, and adds the same
    // unreachable cause that refusedOrUnreachable expects, with the saved port.
    QCOMPARE(Reopen().Message(),
             QStringLiteral("The connection to the database server was lost and cannot be made again. No SQL Server "
                            "answered at 127.0.0.1, port %1. Check the server name and port, and that the server is "
                            "running and accepts TCP/IP connections.")
                 .arg(Port));
}

// A hand-written main, instead of QTEST_GUILESS_MAIN, so that a child started with "--attempt"
// makes one attempt instead of running the tests.
int main(int argc, char* argv[])
{
    // A child run: one attempt with what its environment leaves it, the cause on
    // standard output.
    if (argc == 2 && qstrcmp(argv[1], "--attempt") == 0) {
        QCoreApplication Application(argc, argv);
        // Emptied before the first database object is made, so the plug-in lookup finds no paths.
        if (qEnvironmentVariableIsSet("QUORVIL_TEST_NO_PLUGINS"))
            QCoreApplication::setLibraryPaths({});
        TdmData Dm;
        const bool Connected = Dm.QuorvilConnected(QStringLiteral("127.0.0.1,1"), QStringLiteral("sa"), Password,
                                                   QStringLiteral("Ledger"));
        // The cause is written with no newline, so the parent's output compares equal to the
        // expected text. On success the output reads "<connected>" instead, which matches no
        // expected cause.
        QTextStream(stdout) << (Connected ? QStringLiteral("<connected>") : Dm.LastFailureCause());
        // Exits with 0 either way; the parent reads only standard output.
        return 0;
    }
    QCoreApplication Application(argc, argv);
    TTestFailureCauses Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "tst_failurecauses.moc"
