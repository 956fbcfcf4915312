// The settings file when the program's folder cannot be written, as for a copy
// installed for all users: the per-user file is written and read, over the
// site's file beside the executable, key by key. The folder is made read-only
// for real (for root too), so the program meets the refusal a user meets.
#include "ModalAnswerer.h"
#include "ReadOnlyFolder.h"
#include "StartupTestMain.h"
#include "untIniFile.h"
#include "untINICreate.h"
#include "untSettingsFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

namespace {

// QVERIFY2 inside a helper only returns from the helper. The failure is still recorded against the
// running test, but the caller carries on with its next line.
void WriteFile(const QString& APath, const QByteArray& AText)
{
    QFile File(APath);
    QVERIFY2(File.open(QIODevice::WriteOnly), qPrintable(APath));
    File.write(AText);
}

QByteArray FileBytes(const QString& APath)
{
    QFile File(APath);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<none>");
}

} // namespace

class TestSettingsPlaces : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void userFileInItsPlace();
    void readKeyByKey_data();
    void readKeyByKey();
    void logInWritesTheUserFile();
    void requestTimeout_data();
    void requestTimeout();

private:
    // Every path lies under the per-test temporary folder. The program folder stands in for the
    // folder beside the executable, because init points SetSettingsFolderForTesting at it.
    QString ProgramFolder() const { return FDir->filePath(QStringLiteral("program")); }
    QString SiteFile() const { return ProgramFolder() + QStringLiteral("/QuorvilProperties.ini"); }
    // The per-user file sits under the config home that init sets, in a folder named after the
    // application name set in initTestCase.
    QString UserFile() const { return FDir->filePath(QStringLiteral("config/Quorvil/QuorvilProperties.ini")); }

    std::unique_ptr<QTemporaryDir> FDir;
    // The XDG_CONFIG_HOME value found before any test ran. Each cleanup puts it back after init
    // has redirected it.
    QByteArray FConfigHome;
};

void TestSettingsPlaces::initTestCase()
{
    // As the program names itself.
    QCoreApplication::setApplicationName(QStringLiteral("Quorvil"));
    // Read once, before the first init overwrites the variable.
    FConfigHome = qgetenv("XDG_CONFIG_HOME");
}

void TestSettingsPlaces::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("program")));
    // Sends the per-user file into the temporary folder, so no test writes into the real home's
    // configuration.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(FDir->filePath(QStringLiteral("config"))));
    // Settings are looked for in the program folder, which is writable until a test makes it
    // read-only.
    SetSettingsFolderForTesting(ProgramFolder());
}

void TestSettingsPlaces::cleanup()
{
    // The override is dropped before the folder it names is deleted.
    SetSettingsFolderForTesting(QString());
    qputenv("XDG_CONFIG_HOME", FConfigHome);
    FDir.reset();
}

void TestSettingsPlaces::userFileInItsPlace()
{
    // The per-user path follows XDG_CONFIG_HOME and the application name, giving
    // <temp>/config/Quorvil/QuorvilProperties.ini.
    QCOMPARE(UserSettingsFilePath(), UserFile());
    // A program folder that can be written keeps the file beside the executable.
    QCOMPARE(FindSettingsFiles().User, QString());
    // The site file is chosen for writing even though it does not exist yet, because its folder
    // takes new files.
    QCOMPARE(SettingsFileForWriting(), SiteFile());
    // Asking for paths creates nothing: neither the site file nor the config folder appears.
    QVERIFY(!QFile::exists(SiteFile()));
    QVERIFY(!QDir(FDir->filePath(QStringLiteral("config"))).exists());
    {
        // The checks in this block rely on Holds being true, so they never run against a folder
        // that still takes files.
        TReadOnlyFolder ReadOnly(ProgramFolder());
        QVERIFY(ReadOnly.Holds());
        // The site path is reported even though no file is there yet.
        QCOMPARE(FindSettingsFiles().Site, SiteFile());
        QCOMPARE(FindSettingsFiles().User, UserFile());
        // Its folder is made for the first write.
        QCOMPARE(SettingsFileForWriting(), UserFile());
        // Asking for the file to write has a side effect: it creates the user file's folder.
        QVERIFY(QDir(QFileInfo(UserFile()).absolutePath()).exists());
    }
    // An existing file that can be written is written in place, even in a
    // folder that takes no new file.
    WriteFile(SiteFile(), "[Quorvil]\nServer=s\n");
    // WriteFile could create the site file only after the block above ended, so the folder is
    // locked again here until the end of the test.
    TReadOnlyFolder ReadOnly(ProgramFolder());
    QVERIFY(ReadOnly.Holds());
    QCOMPARE(FindSettingsFiles().User, QString());
}

void TestSettingsPlaces::readKeyByKey_data()
{
    // Each row sets whether the program folder is read-only, the site and user file contents, and
    // the four values expected back.
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QByteArray>("site");   // "" for no file
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QStringList>("read");  // server, user, password, database
    const QByteArray Site = "[Quorvil]\nServer=site-server\nUser=site-user\nPassword=site-pw\n"
                            "[Database]\nDatabase=SiteDb\n";
    const QByteArray Own = "[Quorvil]\nServer=own-server\nUser=own-user\nPassword=own-pw\n"
                           "[Database]\nDatabase=OwnDb\n";
    // With a writable program folder, the user's file is ignored even though it exists and holds
    // other values.
    QTest::newRow("writable program folder: its file alone")
        << false << Site << Own << QStringList{"site-server", "site-user", "site-pw", "SiteDb"};
    QTest::newRow("read-only, the site's file alone")
        << true << Site << QByteArray() << QStringList{"site-server", "site-user", "site-pw", "SiteDb"};
    QTest::newRow("read-only, the user's file alone")
        << true << QByteArray() << Own << QStringList{"own-server", "own-user", "own-pw", "OwnDb"};
    QTest::newRow("read-only, the user's file wins")
        << true << Site << Own << QStringList{"own-server", "own-user", "own-pw", "OwnDb"};
    // The files merge key by key: only Server comes from the user's file, and the rest falls back
    // to the site's.
    QTest::newRow("the site's values for keys the user's file lacks")
        << true << Site << QByteArray("[Quorvil]\nServer=own-server\n")
        << QStringList{"own-server", "site-user", "site-pw", "SiteDb"};
    // A key present with an empty value counts as set, so Database reads "" rather than SiteDb.
    QTest::newRow("an empty value in the user's file wins")
        << true << Site << QByteArray("[Database]\nDatabase=\n")
        << QStringList{"site-server", "site-user", "site-pw", ""};
    // The password belongs to the user name: never the site's for another login.
    QTest::newRow("own user name without a password")
        << true << Site << QByteArray("[Quorvil]\nUser=own-user\n")
        << QStringList{"site-server", "own-user", "", "SiteDb"};
    // The user's own password is dropped because the user name still comes from the site's file,
    // and the site's password goes with it.
    QTest::newRow("own password without a user name")
        << true << Site << QByteArray("[Quorvil]\nPassword=own-pw\n")
        << QStringList{"site-server", "site-user", "site-pw", "SiteDb"};
}

void TestSettingsPlaces::readKeyByKey()
{
    QFETCH(bool, readOnly);
    QFETCH(QByteArray, site);
    QFETCH(QByteArray, user);
    QFETCH(QStringList, read);
    // An empty site column means no file at all, not an empty file.
    if (!site.isEmpty())
        WriteFile(SiteFile(), site);
    if (!user.isEmpty()) {
        // The user file's folder does not exist beforehand, so it is made first.
        QVERIFY(QDir().mkpath(QFileInfo(UserFile()).absolutePath()));
        WriteFile(UserFile(), user);
    }
    std::unique_ptr<TReadOnlyFolder> ReadOnly;
    if (readOnly) {
        // The lock lives in a unique_ptr so that only read-only rows take it, and it lasts to the
        // end of the row.
        ReadOnly = std::make_unique<TReadOnlyFolder>(ProgramFolder());
        QVERIFY(ReadOnly->Holds());
        // The site's file itself is no more writable than its folder.
        if (!site.isEmpty())
            QVERIFY(QFile::setPermissions(SiteFile(), QFileDevice::ReadOwner | QFileDevice::ReadOther));
    }
    const TSettingsFiles Files = FindSettingsFiles();
    // Every row has at least one file, so the check must hold in every row.
    QVERIFY(SettingsFilesExist(Files));
    const TLoginSettings Settings = ReadLoginSettings(Files);
    // The order is server, user, password, database, the same as the read column.
    QCOMPARE((QStringList{Settings.Server, Settings.User, Settings.Password, Settings.Database}), read);
}

void TestSettingsPlaces::logInWritesTheUserFile()
{
    // The site's defaults beside the executable, in a folder the user cannot write.
    const QByteArray Site = "[Quorvil]\nServer=site-server\n[Database]\nDatabase=SiteDb\n";
    // The site file is made read-only before the folder, while the folder still allows the change.
    WriteFile(SiteFile(), Site);
    QVERIFY(QFile::setPermissions(SiteFile(), QFileDevice::ReadOwner | QFileDevice::ReadOther));
    TReadOnlyFolder ReadOnly(ProgramFolder());
    QVERIFY(ReadOnly.Holds());
    // With both the file and its folder refusing writes, the site file cannot be the one written.
    QVERIFY(!SettingsFileWritable(SiteFile()));

    TModalAnswerer Driver;
    // One step answers the login dialog with values that all differ from the site's.
    Driver.Add(TModalAnswerer::LogIn(QStringLiteral("own-server"), QStringLiteral("own-user"), QStringLiteral("own-pw"),
                                   QStringLiteral("OwnDb")));
    TfrmINICreate Dialog;
    QCOMPARE(Dialog.exec(), int(QDialog::Accepted));
    // Whatever the driver lists in Unexpected is joined into the failure message.
    QVERIFY2(Driver.Unexpected.isEmpty(), qPrintable(Driver.Unexpected.join(QLatin1String("; "))));

    // The site file stays byte for byte as written, so Log In went elsewhere.
    QCOMPARE(FileBytes(SiteFile()), Site);
    QCOMPARE(ReadIniValue(UserFile(), QStringLiteral("Quorvil"), QStringLiteral("Server")),
             std::optional(QStringLiteral("own-server")));
    QCOMPARE(ReadIniValue(UserFile(), QStringLiteral("Quorvil"), QStringLiteral("Password")),
             std::optional(QStringLiteral("own-pw")));
    QCOMPARE(ReadIniValue(UserFile(), QStringLiteral("Database"), QStringLiteral("Database")),
             std::optional(QStringLiteral("OwnDb")));
    // The password is in it: for its owner's eyes only.
    const QFileDevice::Permissions Others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther;
    // No group or other bit may be set: the file holds the password.
    QCOMPARE(QFile::permissions(UserFile()) & Others, QFileDevice::Permissions());
    // Read back through the merge, all four values come from the user's file.
    const TLoginSettings Settings = ReadLoginSettings(FindSettingsFiles());
    QCOMPARE((QStringList{Settings.Server, Settings.User, Settings.Password, Settings.Database}),
             (QStringList{"own-server", "own-user", "own-pw", "OwnDb"}));
}

void TestSettingsPlaces::requestTimeout_data()
{
    QTest::addColumn<QByteArray>("site");
    QTest::addColumn<QByteArray>("user");   // "" for none: the program folder can be written
    QTest::addColumn<int>("read");          // -1: none, the default applies
    // Builds a [Quorvil] section holding only RequestTimeout with the given text.
    const auto Line = [](const char* AValue) { return QByteArray("[Quorvil]\nRequestTimeout=") + AValue + "\n"; };
    // A missing key yields no value, which value_or turns into -1.
    QTest::newRow("missing") << QByteArray("[Quorvil]\nServer=s\n") << QByteArray() << -1;
    QTest::newRow("seconds") << Line("30") << QByteArray() << 30;
    QTest::newRow("no limit") << Line("0") << QByteArray() << 0;
    QTest::newRow("blanks around") << Line("  45 ") << QByteArray() << 45;
    // 2147483647 / 1000 rounds down to 2147483. That is the largest count whose thousandfold still
    // fits a signed 32-bit int, and one more is rejected.
    QTest::newRow("the largest") << Line("2147483") << QByteArray() << 2147483;
    QTest::newRow("too large") << Line("2147484") << QByteArray() << -1;
    // A number too large even for 64 bits is rejected rather than wrapped.
    QTest::newRow("beyond 64 bits") << Line("99999999999999999999") << QByteArray() << -1;
    QTest::newRow("negative") << Line("-1") << QByteArray() << -1;
    // Only a plain whole number, with blanks around it at most, is read.
    QTest::newRow("a fraction") << Line("1.5") << QByteArray() << -1;
    QTest::newRow("a unit") << Line("30s") << QByteArray() << -1;
    QTest::newRow("empty") << Line("") << QByteArray() << -1;
    // When both files have the key, the user's file wins.
    QTest::newRow("the user's file over the site's") << Line("30") << Line("90") << 90;
    // The user's file has no RequestTimeout, so the site's value is used.
    QTest::newRow("the site's where the user's has none") << Line("30") << QByteArray("[Quorvil]\nUser=u\n") << 30;
}

void TestSettingsPlaces::requestTimeout()
{
    QFETCH(QByteArray, site);
    QFETCH(QByteArray, user);
    QFETCH(int, read);
    // The site file is written in every row.
    WriteFile(SiteFile(), site);
    std::unique_ptr<TReadOnlyFolder> ReadOnly;
    // A user row needs both the file and the folder read-only, otherwise the program folder is
    // writable and only its file is read.
    if (!user.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(UserFile()).absolutePath()));
        WriteFile(UserFile(), user);
        QVERIFY(QFile::setPermissions(SiteFile(), QFileDevice::ReadOwner | QFileDevice::ReadOther));
        ReadOnly = std::make_unique<TReadOnlyFolder>(ProgramFolder());
        QVERIFY(ReadOnly->Holds());
    }
    const std::optional<int> Seconds = ReadRequestTimeout(FindSettingsFiles());
    // value_or(-1) maps a missing value to the column's -1.
    QCOMPARE(Seconds.value_or(-1), read);
}

QUORVIL_STARTUP_TEST_MAIN(TestSettingsPlaces)
#include "tst_settingsplaces.moc"
