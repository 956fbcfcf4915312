// The settings file: hand-written files read as written, writes that keep the
// rest of the file, encodings, the 2047-character cut, the file's place, and
// files that cannot be written.
#include "untIniFile.h"
#include "untSettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

namespace {

QByteArray ReadBytes(const QString& APath)
{
    QFile File(APath);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<unreadable>");
}

void WriteBytes(const QString& APath, const QByteArray& AData)
{
    QFile File(APath);
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    File.write(AData);
}

// Whether this process can write where it has no permission (root can).
bool PermissionsBinding(const QString& AFolder)
{
    QFile Probe(QDir(AFolder).filePath(QStringLiteral("probe")));
    const bool Written = Probe.open(QIODevice::WriteOnly);
    if (Written) {
        Probe.close();
        Probe.remove();
    }
    return !Written;
}

} // namespace

using TOptionalText = std::optional<QString>;
Q_DECLARE_METATYPE(TOptionalText)

class TestIniFile : public QObject
{
    Q_OBJECT
private slots:
    void readsHandWrittenText_data();
    void readsHandWrittenText();
    void writeKeepsTheRest_data();
    void writeKeepsTheRest();
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void lineBreakInValueIsRefused();
    void encodings_data();
    void encodings();
    void legacyFileTakesNewText();
    void deleteKey();
    void unwritableFile_data();
    void unwritableFile();
    void settingsPath();
    void settingsCutAt2047();
    void missingFileReadsEmpty();
};

void TestIniFile::readsHandWrittenText_data()
{
    QTest::addColumn<QString>("Text");
    QTest::addColumn<TOptionalText>("Password");
    const auto Some = [](const char* AText) { return TOptionalText(QString::fromUtf8(AText)); };
    QTest::newRow("plain") << "[Quorvil]\nPassword=secret\n" << Some("secret");
    QTest::newRow("semicolon and comma") << "[Quorvil]\nPassword=a;b,c\n" << Some("a;b,c");
    QTest::newRow("equals sign") << "[Quorvil]\nPassword=a=b\n" << Some("a=b");
    QTest::newRow("backslashes") << "[Quorvil]\nPassword=a\\nb\\\\\n" << Some("a\\nb\\\\");
    QTest::newRow("percent and hash") << "[Quorvil]\nPassword=%41#x\n" << Some("%41#x");
    QTest::newRow("blanks around") << "[Quorvil]\n  Password \t=  pass word \t\n" << Some("pass word");
    QTest::newRow("double quotes") << "[Quorvil]\nPassword=\" padded \"\n" << Some(" padded ");
    QTest::newRow("single quotes") << "[Quorvil]\nPassword='x'\n" << Some("x");
    QTest::newRow("unmatched quotes") << "[Quorvil]\nPassword=\"x'\n" << Some("\"x'");
    QTest::newRow("quote inside") << "[Quorvil]\nPassword=a\"b\n" << Some("a\"b");
    QTest::newRow("no-break space kept") << QString::fromUtf8("[Quorvil]\nPassword=\u00a0x\n")
                                        << Some("\u00a0x");
    QTest::newRow("empty value") << "[Quorvil]\nPassword=\n" << Some("");
    QTest::newRow("names ignore case") << "[QUORVIL]\npassword=x\n" << Some("x");
    QTest::newRow("blanks in header") << "[ Quorvil ]\nPassword=x\n" << Some("x");
    QTest::newRow("comment line") << "[Quorvil]\n;Password=old\n  ; Password=older\nPassword=x\n" << Some("x");
    QTest::newRow("first of two") << "[Quorvil]\nPassword=1\nPassword=2\n" << Some("1");
    QTest::newRow("section repeated") << "[Quorvil]\nServer=s\n[Database]\nDatabase=d\n[Quorvil]\nPassword=x\n"
                                      << Some("x");
    QTest::newRow("CRLF") << "[Quorvil]\r\nPassword=x\r\nUser=u\r\n" << Some("x");
    QTest::newRow("no final line break") << "[Quorvil]\nPassword=x" << Some("x");
    QTest::newRow("other section") << "[Database]\nPassword=x\n" << TOptionalText();
    QTest::newRow("before any section") << "Password=x\n[Quorvil]\n" << TOptionalText();
    QTest::newRow("line without equals") << "[Quorvil]\nPassword\n" << TOptionalText();
    QTest::newRow("missing section") << "[Other]\nx=1\n" << TOptionalText();
    QTest::newRow("empty file") << "" << TOptionalText();
}

void TestIniFile::readsHandWrittenText()
{
    QFETCH(QString, Text);
    QFETCH(TOptionalText, Password);
    QCOMPARE(IniTextValue(Text, QStringLiteral("Quorvil"), QStringLiteral("Password")), Password);
}

void TestIniFile::writeKeepsTheRest_data()
{
    QTest::addColumn<QString>("Before");
    QTest::addColumn<QString>("Section");
    QTest::addColumn<QString>("Value");
    QTest::addColumn<QString>("After");
    QTest::newRow("new file") << "" << "Quorvil" << "s" << "[Quorvil]\nServer=s\n";
    QTest::newRow("value replaced in place")
        << "; settings\n[Quorvil]\nUser=u\n  server = old ; not a comment\nPassword=p\n"
        << "Quorvil" << "new" << "; settings\n[Quorvil]\nUser=u\nServer=new\nPassword=p\n";
    QTest::newRow("key added at the end of its section")
        << "[Quorvil]\nUser=u\n\n[Database]\nDatabase=d\n"
        << "Quorvil" << "s" << "[Quorvil]\nUser=u\nServer=s\n\n[Database]\nDatabase=d\n";
    QTest::newRow("section added at the end")
        << "[Other]\nKey=v" << "Database" << "d" << "[Other]\nKey=v\n\n[Database]\nServer=d\n";
    QTest::newRow("CRLF kept") << "[Quorvil]\r\nUser=u\r\n" << "Quorvil" << "s"
                               << "[Quorvil]\r\nUser=u\r\nServer=s\r\n";
    QTest::newRow("only the first section of a name")
        << "[Quorvil]\nUser=u\n[Quorvil]\nx=1\n" << "Quorvil" << "s"
        << "[Quorvil]\nUser=u\nServer=s\n[Quorvil]\nx=1\n";
    QTest::newRow("quoted when needed") << "[Quorvil]\n" << "Quorvil" << " s "
                                        << "[Quorvil]\nServer=\" s \"\n";
}

void TestIniFile::writeKeepsTheRest()
{
    QFETCH(QString, Before);
    QFETCH(QString, Section);
    QFETCH(QString, Value);
    QFETCH(QString, After);
    const QString LineBreak = Before.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n")
                                                                     : QStringLiteral("\n");
    QCOMPARE(IniTextWithValue(Before, Section, QStringLiteral("Server"), Value, LineBreak), After);
}

void TestIniFile::valuesRoundTrip_data()
{
    QTest::addColumn<QString>("Value");
    QTest::newRow("empty") << "";
    QTest::newRow("semicolon") << "pa;ss";
    QTest::newRow("leading and trailing blanks") << "  x\t";
    QTest::newRow("enclosed in quotes") << "\"x\"";
    QTest::newRow("enclosed in single quotes") << "'x'";
    QTest::newRow("one quote") << "\"";
    QTest::newRow("blank then quote") << " a\"";
    QTest::newRow("brackets") << "[Database]";
    QTest::newRow("leading semicolon") << ";x=y";
    QTest::newRow("non-ASCII") << QString::fromUtf8("Pässwörd €𝄞");
    QTest::newRow("long") << QString(3000, QLatin1Char('x'));
}

void TestIniFile::valuesRoundTrip()
{
    QFETCH(QString, Value);
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("t.ini"));
    WriteBytes(Path, "[Quorvil]\nUser=u\n[Database]\nDatabase=d\n");
    WriteIniString(Path, QStringLiteral("Quorvil"), QStringLiteral("Password"), Value);
    QCOMPARE(ReadIniValue(Path, QStringLiteral("Quorvil"), QStringLiteral("Password")), TOptionalText(Value));
    QCOMPARE(ReadIniString(Path, QStringLiteral("Quorvil"), QStringLiteral("User")), QStringLiteral("u"));
    QCOMPARE(ReadIniString(Path, QStringLiteral("Database"), QStringLiteral("Database")), QStringLiteral("d"));
}

void TestIniFile::lineBreakInValueIsRefused()
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("t.ini"));
    WriteBytes(Path, "[Quorvil]\nServer=s\n");
    QVERIFY_THROWS_EXCEPTION(TIniFileError, WriteIniString(Path, QStringLiteral("Quorvil"),
                                                           QStringLiteral("User"), QStringLiteral("a\nb")));
    QCOMPARE(ReadBytes(Path), QByteArray("[Quorvil]\nServer=s\n"));
}

void TestIniFile::encodings_data()
{
    QTest::addColumn<QByteArray>("Bytes");
    QTest::addColumn<QString>("Server");
    QTest::newRow("UTF-8") << QByteArray("[Quorvil]\nServer=M\xc3\xbcller\n") << QString::fromUtf8("Müller");
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xef\xbb\xbf[Quorvil]\nServer=M\xc3\xbcller\n")
                                    << QString::fromUtf8("Müller");
    QTest::newRow("8-bit") << QByteArray("[Quorvil]\nServer=M\xfcller\n") << QString::fromUtf8("Müller");
    QTest::newRow("UTF-16 with BOM")
        << QByteArray::fromRawData("\xff\xfe[\0Q\0u\0o\0r\0v\0i\0l\0]\0\n\0S\0e\0r\0v\0e\0r\0=\0\xfc\0\n\0", 40)
        << QString::fromUtf8("ü");
}

void TestIniFile::encodings()
{
    // Read as written, and a rewrite keeps the encoding and the other lines.
    QFETCH(QByteArray, Bytes);
    QFETCH(QString, Server);
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("t.ini"));
    WriteBytes(Path, Bytes);
    QCOMPARE(ReadIniString(Path, QStringLiteral("Quorvil"), QStringLiteral("Server")), Server);
    WriteIniString(Path, QStringLiteral("Quorvil"), QStringLiteral("User"), QStringLiteral("x"));
    const QByteArray After = ReadBytes(Path);
    QVERIFY(After.startsWith(Bytes.left(2)));
    QCOMPARE(ReadIniString(Path, QStringLiteral("Quorvil"), QStringLiteral("Server")), Server);
    QCOMPARE(ReadIniString(Path, QStringLiteral("Quorvil"), QStringLiteral("User")), QStringLiteral("x"));
}

void TestIniFile::legacyFileTakesNewText()
{
    // An 8-bit file that must take a character it cannot hold becomes UTF-8,
    // and its old text still reads the same.
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("t.ini"));
    WriteBytes(Path, "[Quorvil]\nServer=M\xfcller\n");
    WriteIniString(Path, QStringLiteral("Quorvil"), QStringLiteral("User"), QString::fromUtf8("€"));
    QCOMPARE(ReadBytes(Path), QByteArray("[Quorvil]\nServer=M\xc3\xbcller\nUser=\xe2\x82\xac\n"));
}

void TestIniFile::deleteKey()
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("t.ini"));
    WriteBytes(Path, "[Quorvil]\nServer=s\npassword=1\nUser=u\n[Quorvil]\nPassword=2\n");
    DeleteIniKey(Path, QStringLiteral("Quorvil"), QStringLiteral("Password"));
    QCOMPARE(ReadBytes(Path), QByteArray("[Quorvil]\nServer=s\nUser=u\n[Quorvil]\n"));
    const QString Missing = Dir.filePath(QStringLiteral("missing.ini"));
    DeleteIniKey(Missing, QStringLiteral("Quorvil"), QStringLiteral("Password"));
    QVERIFY(!QFile::exists(Missing));
}

void TestIniFile::unwritableFile_data()
{
    QTest::addColumn<QString>("Case");
    QTest::newRow("folder without write access") << "folder";
    QTest::newRow("file without write access") << "file";
    QTest::newRow("a folder in the file's place") << "directory";
    QTest::newRow("missing folder") << "missing";
}

void TestIniFile::unwritableFile()
{
    QFETCH(QString, Case);
    QTemporaryDir Dir;
    QString Folder = Dir.path();
    QString Path = QDir(Folder).filePath(QStringLiteral("QuorvilProperties.ini"));
    QByteArray Before;
    if (Case == QLatin1String("folder")) {
        QFile::setPermissions(Folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (!PermissionsBinding(Folder)) {
            QFile::setPermissions(Folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QSKIP("this user writes regardless of permissions");
        }
    } else if (Case == QLatin1String("file")) {
        Before = "[Quorvil]\nServer=s\n";
        WriteBytes(Path, Before);
        QFile::setPermissions(Path, QFileDevice::ReadOwner);
        QFile::setPermissions(Folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (!PermissionsBinding(Folder)) {
            QFile::setPermissions(Folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QSKIP("this user writes regardless of permissions");
        }
    } else if (Case == QLatin1String("directory")) {
        QVERIFY(QDir(Folder).mkdir(QStringLiteral("QuorvilProperties.ini")));
    } else {
        Path = QDir(Folder).filePath(QStringLiteral("no/such/QuorvilProperties.ini"));
    }
    QString Message;
    try {
        WriteIniString(Path, QStringLiteral("Quorvil"), QStringLiteral("User"), QStringLiteral("u"));
    } catch (const TIniFileError& Error) {
        Message = Error.Message();
    }
    QFile::setPermissions(Folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(Message, QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(Path));
    if (!Before.isEmpty())
        QCOMPARE(ReadBytes(Path), Before);
}

void TestIniFile::settingsPath()
{
    QCOMPARE(SettingsFilePathFor(QStringLiteral("/opt/quorvil v1/Quorvil")),
             QStringLiteral("/opt/quorvil v1/QuorvilProperties.ini"));
    QCOMPARE(SettingsFilePathFor(QStringLiteral("/Quorvil")), QStringLiteral("/QuorvilProperties.ini"));
#ifdef Q_OS_WIN
    QCOMPARE(SettingsFilePathFor(QStringLiteral("C:\\Program Files\\Quorvil.exe")),
             QStringLiteral("C:\\Program Files\\QuorvilProperties.ini"));
#endif
    // Beside the executable, whatever the working folder.
    QTemporaryDir Elsewhere;
    const QString Previous = QDir::currentPath();
    QDir::setCurrent(Elsewhere.path());
    const QString Path = SettingsFilePath();
    QDir::setCurrent(Previous);
    QCOMPARE(Path, QCoreApplication::applicationDirPath() + QStringLiteral("/QuorvilProperties.ini"));
}

void TestIniFile::settingsCutAt2047()
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("QuorvilProperties.ini"));
    const QString Long = QString(2040, QLatin1Char('s')) + QStringLiteral("0123456789");
    QByteArray Text = "[Quorvil]\nServer=" + Long.toUtf8() + "\nUser=" + Long.toUtf8() + "\nPassword="
        + Long.toUtf8() + "\n[Database]\nDatabase=" + Long.toUtf8() + "\n";
    WriteBytes(Path, Text);
    const TLoginSettings Settings = ReadLoginSettings(Path);
    const QString Cut = Long.left(2047);
    QCOMPARE(Cut.size(), 2047);
    QCOMPARE(Settings.Server, Cut);
    QCOMPARE(Settings.User, Cut);
    QCOMPARE(Settings.Password, Cut);
    QCOMPARE(Settings.Database, Cut);
    // Exactly 2047 stays whole.
    WriteBytes(Path, "[Quorvil]\nServer=" + Cut.toUtf8() + "\n");
    QCOMPARE(ReadLoginSettings(Path).Server, Cut);
}

void TestIniFile::missingFileReadsEmpty()
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("QuorvilProperties.ini"));
    QVERIFY(!SettingsFileExists(Path));
    TLoginSettings Settings = ReadLoginSettings(Path);
    QVERIFY(Settings.Server.isEmpty() && Settings.User.isEmpty() && Settings.Password.isEmpty()
            && Settings.Database.isEmpty());
    QVERIFY(QDir(Dir.path()).mkdir(QStringLiteral("QuorvilProperties.ini")));
    QVERIFY(!SettingsFileExists(Path));
    WriteBytes(Dir.filePath(QStringLiteral("keys.ini")), "; nothing here\n[Other]\nServer=x\n");
    Settings = ReadLoginSettings(Dir.filePath(QStringLiteral("keys.ini")));
    QVERIFY(Settings.Server.isEmpty() && Settings.Database.isEmpty());
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
