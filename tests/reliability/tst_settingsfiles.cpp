// Settings files as they turn up on real machines: empty, binary, without
// sections, with a byte-order mark, CRLF, UTF-16, an old 8-bit code page, lines
// of a megabyte. Reading never fails and never takes long; what cannot be read
// is empty, and the connect loop then asks for the login as for a missing key.
#include "StartupTestMain.h"
#include "untIniFile.h"
#include "untSettingsFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

const QByteArray Good = "[Quorvil]\nServer=srv\nUser=usr\nPassword=pwd\n[Database]\nDatabase=db\n";

QByteArray Utf16(const QString& AText, bool ABom)
{
    QByteArray Data = ABom ? QByteArray("\xff\xfe", 2) : QByteArray();
    for (const QChar Char : AText) {
        Data.append(char(Char.unicode() & 0xff));
        Data.append(char(Char.unicode() >> 8));
    }
    return Data;
}

QByteArray Binary()
{
    QRandomGenerator Random(9);
    QByteArray Data(64 * 1024, '\0');
    for (char& Byte : Data)
        Byte = char(Random.bounded(256));
    return Data;
}

} // namespace

class TTestSettingsFiles : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void read_data();
    void read();

private:
    std::unique_ptr<QTemporaryDir> FDir;
};

void TTestSettingsFiles::init()
{
    FDir = std::make_unique<QTemporaryDir>();
}

void TTestSettingsFiles::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");   // server, user, password, database
    const QStringList Values{"srv", "usr", "pwd", "db"};
    const QStringList None{"", "", "", ""};
    const QByteArray Megabyte(1024 * 1024, 'x');
    QByteArray Crlf = Good;
    Crlf.replace("\n", "\r\n");

    QTest::newRow("empty") << QByteArray() << None;
    QTest::newRow("binary") << Binary() << None;
    QTest::newRow("binary, then the sections") << Binary() + "\n" + Good << Values;
    QTest::newRow("without sections") << QByteArray("Server=srv\nUser=usr\nPassword=pwd\nDatabase=db\n") << None;
    QTest::newRow("byte-order mark") << "\xef\xbb\xbf" + Good << Values;
    QTest::newRow("CRLF") << Crlf << Values;
    QTest::newRow("byte-order mark and CRLF") << "\xef\xbb\xbf" + Crlf << Values;
    QTest::newRow("UTF-16 with its mark") << Utf16(QString::fromLatin1(Good), true) << Values;
    QTest::newRow("UTF-16 without a mark") << Utf16(QString::fromLatin1(Good), false) << None;
    QTest::newRow("8-bit code page")
        << QByteArray("[Quorvil]\nServer=srv\nUser=usr\nPassword=p\xe4ss\n[Database]\nDatabase=db\n")
        << QStringList{"srv", "usr", QString::fromUtf8("päss"), "db"};
    QByteArray BareCr = Good;
    BareCr.replace("\n", "\r");
    QTest::newRow("bare carriage returns") << BareCr << Values;
    QTest::newRow("mixed line ends") << QByteArray("[Quorvil]\rServer=srv\r\nUser=usr\nPassword=pwd\r[Database]\nDatabase=db")
                                     << Values;
    QTest::newRow("a megabyte line before the sections") << Megabyte + "\n" + Good << Values;
    QTest::newRow("a megabyte value")
        << "[Quorvil]\nServer=" + Megabyte + "\nUser=usr\nPassword=pwd\n[Database]\nDatabase=db\n"
        << QStringList{QString(MaxSettingLength, 'x'), "usr", "pwd", "db"};
    QTest::newRow("a megabyte value without a final line break")
        << "[Database]\nDatabase=db\n[Quorvil]\nUser=usr\nPassword=pwd\nServer=" + Megabyte
        << QStringList{QString(MaxSettingLength, 'x'), "usr", "pwd", "db"};
    QTest::newRow("a megabyte section name") << "[" + Megabyte + "]\nServer=x\n" + Good << Values;
    QTest::newRow("NUL inside a value")
        << QByteArray("[Quorvil]\nServer=s") + QByteArray(1, '\0') + "rv\nUser=usr\nPassword=pwd\n[Database]\nDatabase=db\n"
        << QStringList{QStringLiteral("s") + QChar(0) + QStringLiteral("rv"), "usr", "pwd", "db"};
}

void TTestSettingsFiles::read()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    const QString Path = QDir(FDir->path()).filePath(SettingsFileName);
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write(content);
    File.close();
    QElapsedTimer Clock;
    Clock.start();
    const TLoginSettings Settings = ReadLoginSettings(Path);
    QVERIFY2(Clock.elapsed() < 5000, qPrintable(QString::number(Clock.elapsed())));
    QCOMPARE((QStringList{Settings.Server, Settings.User, Settings.Password, Settings.Database}), expected);

    // Logging in afterwards writes readable values and keeps the file's bytes
    // before them.
    WriteIniString(Path, QuorvilSection, ServerKey, QStringLiteral("new"));
    WriteIniString(Path, DatabaseSection, DatabaseKey, QStringLiteral("newdb"));
    const TLoginSettings After = ReadLoginSettings(Path);
    QCOMPARE(After.Server, QStringLiteral("new"));
    QCOMPARE(After.Database, QStringLiteral("newdb"));
}

QUORVIL_STARTUP_TEST_MAIN(TTestSettingsFiles)
#include "tst_settingsfiles.moc"
