// The start-up against the test server: the data module and the main window made
// in the program's order, the connect loop with its message and login dialogs,
// and the program itself finding its settings beside its executable.
#include "ModalAnswerer.h"
#include "ReadOnlyFolder.h"
#include "StartupTestMain.h"
#include "TestServer.h"
#include "untApplication.h"
#include "untDataModule.h"
#include "untINICreate.h"
#include "untIniFile.h"
#include "untMain.h"
#include "untSettingsFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

namespace {

// The exact text every connect-failure box must show.
const QString ConnectMessage =
    QStringLiteral("Unable to connect to Tolvar Ledger, please re-enter administrator login");

// The connect loop's message box, checked for its look and, when ACause is
// given, for the cause beneath the message.
TModalAnswerer::TStep ConnectFailedMessage(const QString& ACause = QString())
{
    // ACause is captured by value because the step runs later, when the box appears.
    return [ACause](QWidget* AWindow) {
        auto* Box = qobject_cast<QMessageBox*>(AWindow);
        QVERIFY(Box);
        QCOMPARE(Box->text(), ConnectMessage);
        // A cause must be present even when its text is not checked.
        QVERIFY(!Box->informativeText().isEmpty());
        if (!ACause.isEmpty())
            QCOMPARE(Box->informativeText(), ACause);
        QCOMPARE(Box->icon(), QMessageBox::NoIcon);
        QCOMPARE(Box->windowTitle(), ProgramTitle());
        // Ok is the only button, so this step answers the box with it.
        QCOMPARE(Box->buttons().size(), 1);
        TModalAnswerer::ClickLater(Box->button(QMessageBox::Ok));
    };
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstStartLogIn();
    void firstStartCancelled_data();
    void firstStartCancelled();
    void wrongPasswordThenCorrected();
    void cancelAfterFailedAttempt();
    void closedLoginDialogsKeepNoPassword();
    void fileWithoutKeys();
    void everyBoxEmpty();
    void passwordWithSemicolonSavedAndUsed();
    void longServerNameCut();
    void programReadsTheFileBesideItsExecutable();
    void encryptionSettingsFromTheFile();
    void readOnlyProgramFolder();

private:
    // The default password "x" is the one the tests type into Log In.
    bool StartServer(const QString& APassword = QStringLiteral("x"),
                     const TTestServer::TOptions& ATls = TTestServer::TOptions());
    void WriteSettings(const QByteArray& AText);
    QString SettingsPath() const { return QDir(FDir->path()).filePath(QStringLiteral("QuorvilProperties.ini")); }
    // The program's start-up: the data module, then the main window.
    void StartProgram(TModalAnswerer& ADriver);
    // The program ended and started again: it connects without a dialog.
    void StartAgainWithoutLogin();
    // Returns no value for a missing key, which is kept apart from a key saved empty.
    std::optional<QString> Saved(const QString& ASection, const QString& AKey) const
    {
        return ReadIniValue(SettingsPath(), ASection, AKey);
    }

    // FLogins counts requestSent signals that carry empty SQL. Tests compare it with the number of
    // connection attempts, e.g. 2 after one wrong and one right password.
    std::unique_ptr<TTestServer> FServer;
    std::unique_ptr<QTemporaryDir> FDir;
    // The database created by StartServer, unique per call.
    QString FDatabase;
    int FLogins = 0;
};

void TestStartup::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    SetSettingsFolderForTesting(FDir->path());
    // A Cancel from an earlier test must not read as this test's program end.
    ClearProgramEndRequestForTesting();
    FLogins = 0;
}

void TestStartup::cleanup()
{
    delete frmMain;
    delete dmData;
    // Both globals must read null once their objects are deleted, so the next test starts with no
    // data module and no main window.
    QVERIFY(!frmMain && !dmData);
    SetSettingsFolderForTesting(QString());
    ClearProgramEndRequestForTesting();
    // The server stops before the folder goes away.
    FServer.reset();
    FDir.reset();
}

bool TestStartup::StartServer(const QString& APassword, const TTestServer::TOptions& ATls)
{
    FServer = std::make_unique<TTestServer>();
    FDatabase = TTestServer::UniqueDatabaseName();
    // Starts from the caller's TLS options, then sets the password, database and fixtures over
    // them.
    TTestServer::TOptions Options = ATls;
    Options.Password = APassword;
    Options.Databases = {FDatabase};
    // The database is filled from both fixtures, in this order.
    Options.Inits = {FDatabase + QLatin1Char('=') + TTestServer::Fixture(QStringLiteral("navigation.sql")),
                     FDatabase + QLatin1Char('=') + TTestServer::Fixture(QStringLiteral("procedures.sql"))};
    // On failure the server's error goes to the log, and the caller's QVERIFY fails with it there.
    if (!FServer->Start(Options)) {
        qWarning("%s", qPrintable(FServer->Error()));
        return false;
    }
    return true;
}

void TestStartup::WriteSettings(const QByteArray& AText)
{
    QFile File(SettingsPath());
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write(AText);
}

void TestStartup::StartProgram(TModalAnswerer& ADriver)
{
    // The data module is made before the main window, as in the program.
    dmData = new TdmData;
    // The counter is hooked up before the main window is made, so attempts made after this point
    // are counted.
    connect(dmData->Connection, &TConnection::requestSent, this, [this](const QString& ASql) {
        if (ASql.isEmpty())
            ++FLogins;
    });
    frmMain = new TfrmMain;
    // Every planned step must have been used and no unplanned window met.
    QVERIFY2(ADriver.Unexpected.isEmpty(), qPrintable(ADriver.Unexpected.join(QLatin1String("; "))));
    QCOMPARE(ADriver.StepsLeft(), 0);
    // The main window is shown by the program only after a successful start-up.
    QVERIFY(!frmMain->isVisible());
}

void TestStartup::StartAgainWithoutLogin()
{
    // The settings file stays, so the new instances read what the last start saved.
    delete frmMain;
    delete dmData;
    TModalAnswerer Again;
    StartProgram(Again);
    QVERIFY(dmData->Connection->Connected());
    // No window at all appears on the second start.
    QCOMPARE(Again.Seen.size(), 0);
}

void TestStartup::firstStartLogIn()
{
    QVERIFY(StartServer());
    TModalAnswerer Driver;
    Driver.Add(TModalAnswerer::LogIn(FServer->DataSource(), QStringLiteral("sa"), QStringLiteral("x"), FDatabase));
    StartProgram(Driver);
    QVERIFY(!ProgramEndRequested());
    QVERIFY(dmData->Connection->Connected());
    QVERIFY(dmData->QryViewList->Active());
    // One Log In gives exactly one attempt.
    QCOMPARE(FLogins, 1);
    QCOMPARE(frmMain->Server(), FServer->DataSource());
    // The server is also readable as the Qt property Server.
    QCOMPARE(frmMain->property("Server").toString(), FServer->DataSource());
    QCOMPARE(Saved(QStringLiteral("Quorvil"), QStringLiteral("Server")), std::optional(FServer->DataSource()));
    QCOMPARE(Saved(QStringLiteral("Quorvil"), QStringLiteral("User")), std::optional(QStringLiteral("sa")));
    QCOMPARE(Saved(QStringLiteral("Quorvil"), QStringLiteral("Password")), std::optional(QStringLiteral("x")));
    QCOMPARE(Saved(QStringLiteral("Database"), QStringLiteral("Database")), std::optional(FDatabase));
    QCOMPARE(Driver.Seen.size(), 1);
}

void TestStartup::firstStartCancelled_data()
{
    QTest::addColumn<bool>("CloseWindow");
    QTest::newRow("Cancel") << false;
    QTest::newRow("window closed") << true;
}

void TestStartup::firstStartCancelled()
{
    QFETCH(bool, CloseWindow);
    QVERIFY(StartServer());
    TModalAnswerer Driver;
    // Closing the login window ends the program just as Cancel does.
    Driver.Add(CloseWindow ? TModalAnswerer::CloseWindow() : TModalAnswerer::Cancel());
    StartProgram(Driver);
    QVERIFY(ProgramEndRequested());
    // Nothing is saved and no request is sent after a cancelled first start.
    QVERIFY(!QFile::exists(SettingsPath()));
    QCOMPARE(dmData->Connection->RequestCount(), quint64(0));
    QCOMPARE(Driver.Seen.size(), 1);
    QCOMPARE(frmMain->Server(), QString());
}

void TestStartup::wrongPasswordThenCorrected()
{
    QVERIFY(StartServer());
    WriteSettings("[Quorvil]\nServer=" + FServer->DataSource().toUtf8() + "\nUser=sa\nPassword=wrong\n"
                  "[Database]\nDatabase=" + FDatabase.toUtf8() + "\n");
    TModalAnswerer Driver;
    // The wrong password in the file fails first, so the box comes before the login dialog.
    Driver.Add(ConnectFailedMessage(QStringLiteral(
        "The server refused the login: Login failed for user 'sa'. Check the user name and the password.")));
    Driver.Add(TModalAnswerer::LogIn(FServer->DataSource(), QStringLiteral("sa"), QStringLiteral("x"), FDatabase));
    StartProgram(Driver);
    QVERIFY(!ProgramEndRequested());
    QVERIFY(dmData->Connection->Connected());
    // Two attempts: one from the file, one from Log In.
    QCOMPARE(FLogins, 2);
    QCOMPARE(Saved(QStringLiteral("Quorvil"), QStringLiteral("Password")), std::optional(QStringLiteral("x")));
}

void TestStartup::cancelAfterFailedAttempt()
{
    QVERIFY(StartServer());
    WriteSettings("[Quorvil]\nServer=" + FServer->DataSource().toUtf8() + "\nUser=sa\nPassword=wrong\n"
                  "[Database]\nDatabase=" + FDatabase.toUtf8() + "\n");
    TModalAnswerer Driver;
    Driver.Add(ConnectFailedMessage());
    Driver.Add(TModalAnswerer::LogIn(FServer->DataSource(), QStringLiteral("nobody"), QStringLiteral("also wrong"),
                                   FDatabase));
    Driver.Add(ConnectFailedMessage());
    Driver.Add(TModalAnswerer::Cancel());
    StartProgram(Driver);
    QVERIFY(ProgramEndRequested());
    QVERIFY(!dmData->Connection->Connected());
    // One attempt per Log In, none after the Cancel.
    QCOMPARE(FLogins, 2);
    // Values typed into a failed Log In are saved all the same.
    QCOMPARE(Saved(QStringLiteral("Quorvil"), QStringLiteral("User")), std::optional(QStringLiteral("nobody")));
    QCOMPARE(Saved(QStringLiteral("Quorvil"), QStringLiteral("Password")),
             std::optional(QStringLiteral("also wrong")));
}

void TestStartup::closedLoginDialogsKeepNoPassword()
{
    // Two failed attempts, each followed by a login dialog: once connected,
    // no text box holds a password typed into them, not even to undo.
    const QString Right = QStringLiteral("Kv8-right");
    QVERIFY(StartServer(Right));
    WriteSettings("[Quorvil]\nServer=" + FServer->DataSource().toUtf8() + "\nUser=sa\nPassword=wrong\n"
                  "[Database]\nDatabase=" + FDatabase.toUtf8() + "\n");
    TModalAnswerer Driver;
    Driver.Add(ConnectFailedMessage());
    Driver.Add(TModalAnswerer::LogIn(FServer->DataSource(), QStringLiteral("sa"), QStringLiteral("Kv8-wrong"),
                                     FDatabase));
    Driver.Add(ConnectFailedMessage());
    Driver.Add(TModalAnswerer::LogIn(FServer->DataSource(), QStringLiteral("sa"), Right, FDatabase));
    StartProgram(Driver);
    QVERIFY(dmData->Connection->Connected());
    // Counts login dialogs still alive after connecting.
    int Dialogs = 0;
    for (QWidget* Widget : QApplication::allWidgets()) {
        Dialogs += qobject_cast<TfrmINICreate*>(Widget) ? 1 : 0;
        auto* Box = qobject_cast<QLineEdit*>(Widget);
        if (!Box)
            continue;
        // No text box anywhere may hold either typed password.
        QVERIFY2(!Box->text().contains(QLatin1String("Kv8-")), qPrintable(Box->objectName()));
        if (qobject_cast<TfrmINICreate*>(Box->window())) {
            // Shown, as after a click on the eye, where undo would bring it back.
            Box->setEchoMode(QLineEdit::Normal);
            // Undo would bring back earlier text if the box still kept it.
            Box->undo();
            QVERIFY2(!Box->text().contains(QLatin1String("Kv8-")), qPrintable(Box->objectName()));
        }
    }
    // The last dialog, whose result the connect loop read; not one per attempt.
    QCOMPARE(Dialogs, 1);
}

void TestStartup::fileWithoutKeys()
{
    QVERIFY(StartServer());
    // Keys under another section count as no keys, so all four values are empty.
    WriteSettings("; nothing for the program here\n[Other]\nServer=elsewhere\n");
    TModalAnswerer Driver;
    Driver.Add(ConnectFailedMessage(
        QStringLiteral("No server is named. Enter the SQL Server as host, host,port or host\\instance.")));
    Driver.Add(TModalAnswerer::Cancel());
    StartProgram(Driver);
    QVERIFY(ProgramEndRequested());
    QCOMPARE(frmMain->Server(), QString());
    // The attempt was made with four empty values.
    QCOMPARE(dmData->Connection->ConnectionString(), QStringLiteral("User ID=;Initial Catalog=;Data Source="));
}

void TestStartup::everyBoxEmpty()
{
    QVERIFY(StartServer());
    TModalAnswerer Driver;
    // Log In with all four boxes empty saves empty strings and makes an attempt.
    Driver.Add(TModalAnswerer::LogIn(QString(), QString(), QString(), QString()));
    Driver.Add(ConnectFailedMessage());
    Driver.Add(TModalAnswerer::Cancel());
    StartProgram(Driver);
    QVERIFY(ProgramEndRequested());
    // Holds "", as distinct from a missing key.
    const std::optional<QString> Empty(QString(""));
    QCOMPARE(Saved(QStringLiteral("Quorvil"), QStringLiteral("Server")), Empty);
    QCOMPARE(Saved(QStringLiteral("Quorvil"), QStringLiteral("User")), Empty);
    QCOMPARE(Saved(QStringLiteral("Quorvil"), QStringLiteral("Password")), Empty);
    QCOMPARE(Saved(QStringLiteral("Database"), QStringLiteral("Database")), Empty);
    QCOMPARE(dmData->Connection->ConnectionString(), QStringLiteral("User ID=;Initial Catalog=;Data Source="));
}

void TestStartup::passwordWithSemicolonSavedAndUsed()
{
    // Semicolons, equals signs, spaces and braces must be saved and used verbatim.
    const QString Password = QStringLiteral("a;b=c d{e}f;");
    QVERIFY(StartServer(Password));
    {
        TModalAnswerer Driver;
        Driver.Add(TModalAnswerer::LogIn(FServer->DataSource(), QStringLiteral("sa"), Password, FDatabase));
        StartProgram(Driver);
    }
    QVERIFY(dmData->Connection->Connected());
    QCOMPARE(Saved(QStringLiteral("Quorvil"), QStringLiteral("Password")), std::optional(Password));
    // And read back from the file by the next start.
    StartAgainWithoutLogin();
}

void TestStartup::longServerNameCut()
{
    QVERIFY(StartServer());
    // That is 2046 'h' plus "0123", 2050 bytes in all. The first 2047 are kept: 2046 'h' and '0'.
    const QByteArray Long = QByteArray(2046, 'h') + "0123";
    WriteSettings("[Quorvil]\nServer=" + Long + "\n");
    TModalAnswerer Driver;
    Driver.Add(ConnectFailedMessage());
    Driver.Add(TModalAnswerer::Cancel());
    StartProgram(Driver);
    QCOMPARE(frmMain->Server(), QString::fromLatin1(Long.left(2047)));
}

void TestStartup::encryptionSettingsFromTheFile()
{
    // A server that takes only encrypted connections, its certificate beside the
    // settings file and named there relative to it.
    TTestServer::TOptions Tls;
    Tls.TlsCertificate = QDir(FDir->path()).filePath(QStringLiteral("server.pem"));
    Tls.TlsKey = QDir(FDir->path()).filePath(QStringLiteral("server.key"));
    Tls.TlsRequired = true;
    QString Error;
    QVERIFY2(MakeTestCertificate(Tls.TlsCertificate, Tls.TlsKey, QStringLiteral("IP:127.0.0.1"), Error),
             qPrintable(Error));
    QVERIFY(StartServer(QStringLiteral("x"), Tls));
    const QByteArray Login = "Server=" + FServer->DataSource().toUtf8() + "\nUser=sa\nPassword=x\n";
    const QByteArray Database = "[Database]\nDatabase=" + FDatabase.toUtf8() + "\n";
    // CertificateFile gives only a file name, which is found beside the settings file.
    WriteSettings("[Quorvil]\n" + Login + "Encrypt=yes\nCertificateFile=server.pem\n" + Database);
    {
        TModalAnswerer Driver;
        StartProgram(Driver);
        QVERIFY(dmData->Connection->Connected());
        QCOMPARE(Driver.Seen.size(), 0);
    }
    // The first start ends before the file is rewritten, so the second start reads the new file.
    delete frmMain;
    delete dmData;
    // Encrypt=no from the file: refused by that server, and the box says why.
    WriteSettings("[Quorvil]\n" + Login + "Encrypt=no\n" + Database);
    TModalAnswerer Driver;
    Driver.Add(ConnectFailedMessage(QStringLiteral(
        "The server accepts only encrypted connections, and Encrypt=no turns encryption off. Set Encrypt=yes, or "
        "remove Encrypt from the settings file.")));
    Driver.Add(TModalAnswerer::Cancel());
    StartProgram(Driver);
    QVERIFY(ProgramEndRequested());
    // The file's Encrypt value is kept as written.
    QCOMPARE(dmData->Connection->EncryptionSettings().Encrypt, QStringLiteral("no"));
}

void TestStartup::programReadsTheFileBesideItsExecutable()
{
    // A copy of the program in one folder with a good settings file, started
    // from another folder whose settings file names another database.
    FDatabase = TTestServer::UniqueDatabaseName();
    const QString Other = TTestServer::UniqueDatabaseName();
    FServer = std::make_unique<TTestServer>();
    TTestServer::TOptions Options;
    Options.Databases = {FDatabase, Other};
    Options.Inits = {FDatabase + QLatin1Char('=') + TTestServer::Fixture(QStringLiteral("navigation.sql")),
                     Other + QLatin1Char('=') + TTestServer::Fixture(QStringLiteral("navigation.sql"))};
    // Both databases start from the same fixture, so only the bootstrap marks which one the
    // program used.
    QVERIFY2(FServer->Start(Options), qPrintable(FServer->Error()));

    QTemporaryDir ProgramDir;
    QTemporaryDir WorkingDir;
    const QString Program = ProgramDir.filePath(QStringLiteral("Quorvil"));
    // QUORVIL_PROGRAM gives the built program's path, and the copy runs from its own folder.
    QVERIFY(QFile::copy(QStringLiteral(QUORVIL_PROGRAM), Program));
    const auto Settings = [this](const QString& ADatabase) {
        return "[Quorvil]\nServer=" + FServer->DataSource().toUtf8() + "\nUser=sa\nPassword=x\n[Database]\nDatabase="
            + ADatabase.toUtf8() + "\n";
    };
    // The program folder's file names FDatabase, and the working folder's file names Other.
    for (const auto& [Folder, Database] : {std::pair{ProgramDir.path(), FDatabase}, std::pair{WorkingDir.path(), Other}}) {
        QFile File(QDir(Folder).filePath(QStringLiteral("QuorvilProperties.ini")));
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write(Settings(Database));
    }

    QProcess Process;
    Process.setWorkingDirectory(WorkingDir.path());
    Process.setProgram(Program);
    Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Process.start();
    QVERIFY(Process.waitForStarted());
    // The test watches the server directly, since it cannot see inside the process.
    TSqlHelper Sql(*FServer, FDatabase);
    QVERIFY2(Sql.IsOpen(), qPrintable(Sql.Error()));
    bool Bootstrapped = false;
    // Polls for up to 60 seconds, stopping early if the process exits.
    QDeadlineTimer Deadline(60000);
    while (!Deadline.hasExpired() && Process.state() == QProcess::Running) {
        // MetaData_Views appearing in FDatabase shows the program connected there and set it up.
        if (Sql.Scalar(QStringLiteral("SELECT COUNT(*) FROM sysobjects WHERE name = 'MetaData_Views'")).toInt() == 1) {
            Bootstrapped = true;
            break;
        }
        // Waits 200 ms between checks, or less if the process finishes.
        Process.waitForFinished(200);
    }
    // Connected and still running: its main window is up.
    const bool Running = Process.state() == QProcess::Running;
    Process.kill();
    Process.waitForFinished();
    QVERIFY(Bootstrapped);
    QVERIFY(Running);
    TSqlHelper OtherSql(*FServer, Other);
    // The working folder's database stays untouched, so its settings file was never read.
    QCOMPARE(OtherSql.Scalar(QStringLiteral("SELECT COUNT(*) FROM sysobjects WHERE name = 'MetaData_Views'")).toInt(), 0);
}

void TestStartup::readOnlyProgramFolder()
{
    // Installed for all users: the program's folder takes no file. The first
    // start asks for the login, keeps it in the user's own file and connects;
    // the next start finds it there.
    QVERIFY(StartServer());
    // The folder holding the settings is read-only for the whole test.
    TReadOnlyFolder ReadOnly(FDir->path());
    QVERIFY(ReadOnly.Holds());
    const QString UserFile = UserSettingsFilePath();
    // The user file must not exist yet, and it is removed at the end so the next run starts the
    // same way.
    QVERIFY(!QFile::exists(UserFile));
    {
        TModalAnswerer Driver;
        Driver.Add(TModalAnswerer::LogIn(FServer->DataSource(), QStringLiteral("sa"), QStringLiteral("x"), FDatabase));
        StartProgram(Driver);
    }
    QVERIFY(!ProgramEndRequested());
    QVERIFY(dmData->Connection->Connected());
    // Nothing is written to the read-only folder.
    QVERIFY(!QFile::exists(SettingsPath()));
    QCOMPARE(ReadIniValue(UserFile, QStringLiteral("Database"), QStringLiteral("Database")), std::optional(FDatabase));
    StartAgainWithoutLogin();
    QVERIFY(QFile::remove(UserFile));
}

QUORVIL_STARTUP_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
