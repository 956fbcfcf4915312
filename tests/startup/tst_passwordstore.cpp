// Where the password goes: into the desktop's credential store when there is
// one (run under with-keyring.sh, a private gnome-keyring), else into the
// settings file, readable by its owner only. Which of the two this run checks
// is set by QUORVIL_TEST_PASSWORD_STORE ("keyring" or "none").
#include "ModalAnswerer.h"
#include "StartupTestMain.h"
#include "TestServer.h"
#include "untApplication.h"
#include "untDataModule.h"
#include "untINICreate.h"
#include "untIniFile.h"
#include "untMain.h"
#include "untPasswordStore.h"
#include "untSettingsFile.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <memory>

namespace {

bool OwnerOnly(const QString& APath)
{
    return (QFile::permissions(APath)
            & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther))
        == QFileDevice::Permissions();
}

} // namespace

// Skips a test meant for the other run; a store that should be there and is
// not fails the test rather than passing it as the fallback.
#define REQUIRE_STORE_MODE(AMode)                                                               \
    do {                                                                                        \
        const QString Mode = qEnvironmentVariable("QUORVIL_TEST_PASSWORD_STORE");               \
        if (Mode.isEmpty())                                                                     \
            QSKIP("run through ctest, which sets up the credential store for it");              \
        if (Mode != QLatin1String(AMode))                                                       \
            QSKIP("checked in the other run");                                                  \
        QCOMPARE(PasswordStoreAvailable(), Mode == QLatin1String("keyring"));                   \
    } while (false)

class TestPasswordStore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void keyringKeepsThePassword();
    void keyringPasswordConnects();
    void passwordInOlderFileStillRead();
    void fallbackWithoutStore();

private:
    QString SettingsPath() const { return QDir(FDir->path()).filePath(QStringLiteral("QuorvilProperties.ini")); }
    void WriteSettings(const QByteArray& AText)
    {
        QFile File(SettingsPath());
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write(AText);
    }
    std::optional<QString> FilePassword() const
    {
        return ReadIniValue(SettingsPath(), QStringLiteral("Quorvil"), QStringLiteral("Password"));
    }

    std::unique_ptr<QTemporaryDir> FDir;
};

void TestPasswordStore::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    SetSettingsFolderForTesting(FDir->path());
    ClearProgramEndRequestForTesting();
}

void TestPasswordStore::cleanup()
{
    delete frmMain;
    delete dmData;
    if (FDir)
        DeleteStoredPassword(PasswordStoreKey(SettingsPath()));
    SetSettingsFolderForTesting(QString());
    FDir.reset();
}

void TestPasswordStore::keyringKeepsThePassword()
{
    REQUIRE_STORE_MODE("keyring");
    const QString Password = QString::fromUtf8("k;ey=\"ü\" ");
    {
        TfrmINICreate Dialog;
        TModalAnswerer Driver;
        Driver.Add([&](QWidget* AWindow) {
            // Nothing to warn about: the note stays hidden.
            QVERIFY(!AWindow->findChild<QLabel*>(QStringLiteral("lbPasswordNote"))->isVisible());
            TModalAnswerer::LogIn(QStringLiteral("srv"), QStringLiteral("u"), Password, QStringLiteral("db"))(AWindow);
        });
        QCOMPARE(Dialog.exec(), int(QDialog::Accepted));
    }
    QCOMPARE(FilePassword(), std::optional<QString>());
    QCOMPARE(ReadStoredPassword(PasswordStoreKey(SettingsPath())), std::optional(Password));
    const TLoginSettings Settings = ReadLoginSettings(SettingsPath());
    QCOMPARE(Settings.Server, QStringLiteral("srv"));
    QCOMPARE(Settings.Password, Password);
    QCOMPARE(Settings.Database, QStringLiteral("db"));

    // Each settings file has its own entry.
    QTemporaryDir OtherDir;
    QCOMPARE(ReadLoginSettings(OtherDir.filePath(QStringLiteral("QuorvilProperties.ini"))).Password, QString());

    // An empty password is nothing to hide: it goes into the file, and the old
    // one leaves the store.
    TfrmINICreate Second;
    TModalAnswerer Again;
    Again.Add(TModalAnswerer::LogIn(QStringLiteral("srv"), QStringLiteral("u"), QString(), QStringLiteral("db")));
    QCOMPARE(Second.exec(), int(QDialog::Accepted));
    QCOMPARE(FilePassword(), std::optional(QString("")));
    QCOMPARE(ReadStoredPassword(PasswordStoreKey(SettingsPath())), std::optional<QString>());
}

void TestPasswordStore::keyringPasswordConnects()
{
    REQUIRE_STORE_MODE("keyring");
    const QString Password = QStringLiteral("se;cret");
    TTestServer Server;
    const QString Database = TTestServer::UniqueDatabaseName();
    TTestServer::TOptions Options;
    Options.Password = Password;
    Options.Databases = {Database};
    Options.Inits = {Database + QLatin1Char('=') + TTestServer::Fixture(QStringLiteral("navigation.sql"))};
    QVERIFY2(Server.Start(Options), qPrintable(Server.Error()));
    WriteSettings("[Quorvil]\nServer=" + Server.DataSource().toUtf8() + "\nUser=sa\n[Database]\nDatabase="
                  + Database.toUtf8() + "\n");
    QVERIFY(WriteStoredPassword(PasswordStoreKey(SettingsPath()), Password));
    TModalAnswerer Driver;
    dmData = new TdmData;
    frmMain = new TfrmMain;
    QVERIFY(Driver.Seen.isEmpty());
    QVERIFY(dmData->Connection->Connected());
    QVERIFY(!ProgramEndRequested());
}

void TestPasswordStore::passwordInOlderFileStillRead()
{
    REQUIRE_STORE_MODE("keyring");
    // A file with its password in it keeps working, even with a store at hand.
    WriteSettings("[Quorvil]\nServer=s\nUser=u\nPassword=from file\n");
    QVERIFY(WriteStoredPassword(PasswordStoreKey(SettingsPath()), QStringLiteral("stale")));
    QCOMPARE(ReadLoginSettings(SettingsPath()).Password, QStringLiteral("from file"));
    // The next Log In moves it into the store and out of the file.
    TfrmINICreate Dialog;
    TModalAnswerer Driver;
    Driver.Add(TModalAnswerer::LogIn(QStringLiteral("s"), QStringLiteral("u"), QStringLiteral("new"), QString()));
    QCOMPARE(Dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(FilePassword(), std::optional<QString>());
    QCOMPARE(ReadLoginSettings(SettingsPath()).Password, QStringLiteral("new"));
}

void TestPasswordStore::fallbackWithoutStore()
{
    REQUIRE_STORE_MODE("none");
    TfrmINICreate Dialog;
    TModalAnswerer Driver;
    Driver.Add([&](QWidget* AWindow) {
        QVERIFY(AWindow->findChild<QLabel*>(QStringLiteral("lbPasswordNote"))->isVisible());
        TModalAnswerer::LogIn(QStringLiteral("s"), QStringLiteral("u"), QStringLiteral("p;w"), QStringLiteral("d"))(AWindow);
    });
    QCOMPARE(Dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(FilePassword(), std::optional(QStringLiteral("p;w")));
    QVERIFY(OwnerOnly(SettingsPath()));
    QCOMPARE(ReadLoginSettings(SettingsPath()).Password, QStringLiteral("p;w"));

    // A store that was thought to be there but fails on writing: the file again.
    QFile::setPermissions(SettingsPath(), QFile::permissions(SettingsPath()) | QFileDevice::ReadOther);
    QCOMPARE(SavePassword(SettingsPath(), QStringLiteral("q"), true), TPasswordPlace::SettingsFile);
    QCOMPARE(FilePassword(), std::optional(QStringLiteral("q")));
    QVERIFY(OwnerOnly(SettingsPath()));
}

QUORVIL_STARTUP_TEST_MAIN(TestPasswordStore)
#include "tst_passwordstore.moc"
