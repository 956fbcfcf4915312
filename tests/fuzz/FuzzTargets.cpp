// The fuzz targets' bodies, shared by the libFuzzer programs and the replay test.
#include "FuzzTargets.h"

#include "tds/Protocol.h"
#include "untIniFile.h"
#include "untSqlParams.h"

#include <QByteArray>
#include <QHash>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void Check(bool ACondition, const char* AWhat)
{
    if (!ACondition) {
        std::fprintf(stderr, "property broken: %s\n", AWhat);
        std::abort();
    }
}

QString TextOf(const uint8_t* AData, size_t ASize)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(AData), qsizetype(ASize));
}

} // namespace

void FuzzSqlParameters(const uint8_t* AData, size_t ASize)
{
    const QString Sql = TextOf(AData, ASize);
    const TParsedSql Parsed = ParseSqlParameters(Sql);
    // Each parameter became one "?"; everything else was copied or was a name.
    qsizetype MarksInNames = 0;
    qsizetype NameLength = 0;
    for (const QString& Name : Parsed.Names) {
        Check(!Name.isEmpty(), "a parameter without a name");
        MarksInNames += Name.count(QLatin1Char('?'));
        NameLength += Name.size() + 1;
    }
    Check(Parsed.Text.count(QLatin1Char('?')) == Sql.count(QLatin1Char('?')) - MarksInNames + Parsed.Names.size(),
          "one marker per parameter");
    Check(Parsed.Text.size() == Sql.size() - NameLength + Parsed.Names.size(), "text kept apart from the names");
    // A text without a colon has no parameters and stays as it is.
    if (!Sql.contains(QLatin1Char(':')))
        Check(Parsed.Names.isEmpty() && Parsed.Text == Sql, "no colon, no change");
}

void FuzzSettingsFile(const uint8_t* AData, size_t ASize)
{
    static QTemporaryDir Dir;
    static const QString Path = QDir(Dir.path()).filePath(QStringLiteral("QuorvilProperties.ini"));
    // The value to write: the tail after the first NUL (or none), without line breaks.
    const QByteArray Bytes(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    const qsizetype Split = Bytes.indexOf('\0');
    const QByteArray FileBytes = Split < 0 ? Bytes : Bytes.left(Split);
    QString Value = Split < 0 ? QStringLiteral("v") : QString::fromUtf8(Bytes.mid(Split + 1));
    Value.remove(QLatin1Char('\n'));
    Value.remove(QLatin1Char('\r'));
    {
        QFile File(Path);
        Check(File.open(QIODevice::WriteOnly | QIODevice::Truncate), "temporary file");
        File.write(FileBytes);
    }
    // Reading any bytes gives a value or none, and never fails.
    (void)ReadIniValue(Path, QStringLiteral("Quorvil"), QStringLiteral("Server"));
    (void)ReadIniValue(Path, QStringLiteral("Database"), QStringLiteral("Database"));
    // In memory: a written value reads back as written, with the file's own
    // line break or another, and a second key does not disturb it.
    const QString Text = TextOf(reinterpret_cast<const uint8_t*>(FileBytes.constData()), size_t(FileBytes.size()));
    for (const char* Break : {"\n", "\r\n", "\r"}) {
        const QString LineBreak = QLatin1String(Break);
        QString Written = IniTextWithValue(Text, QStringLiteral("Quorvil"), QStringLiteral("Server"), Value, LineBreak);
        Written = IniTextWithValue(Written, QStringLiteral("Database"), QStringLiteral("Database"),
                                   QStringLiteral("db"), LineBreak);
        Check(IniTextValue(Written, QStringLiteral("Quorvil"), QStringLiteral("Server")) == std::optional<QString>(Value),
              "written text value reads back");
        Check(IniTextValue(Written, QStringLiteral("Database"), QStringLiteral("Database"))
                  == std::optional<QString>(QStringLiteral("db")),
              "second text value reads back");
    }

    // The file functions as well (encodings, byte-order marks), for a share of
    // the inputs only: each write is synced to disk, which is slow.
    if (qHash(Bytes) % 16 != 0)
        return;
    WriteIniString(Path, QStringLiteral("Quorvil"), QStringLiteral("Server"), Value);
    WriteIniString(Path, QStringLiteral("Database"), QStringLiteral("Database"), QStringLiteral("db"));
    Check(ReadIniValue(Path, QStringLiteral("Quorvil"), QStringLiteral("Server")) == std::optional<QString>(Value),
          "written value reads back");
    Check(ReadIniValue(Path, QStringLiteral("Database"), QStringLiteral("Database"))
              == std::optional<QString>(QStringLiteral("db")),
          "second value reads back");
    DeleteIniKey(Path, QStringLiteral("Quorvil"), QStringLiteral("Server"));
    Check(!ReadIniValue(Path, QStringLiteral("Quorvil"), QStringLiteral("Server")).has_value(),
          "deleted key is gone");
}

void FuzzTdsMessage(const uint8_t* AData, size_t ASize)
{
    using namespace tsrv::tds;
    if (ASize == 0)
        return;
    static const uint32_t Versions[] = {TDS71, TDS72, TDS73, TDS74};
    const uint8_t Selector = AData[0];
    const uint32_t Version = Versions[(Selector >> 4) & 3];
    // Each parser gets a buffer of exactly the message's size, so that a read
    // past its end shows up under AddressSanitizer.
    std::unique_ptr<uint8_t[]> Copy(new uint8_t[ASize > 1 ? ASize - 1 : 1]);
    std::copy(AData + 1, AData + ASize, Copy.get());
    const uint8_t* Data = Copy.get();
    const size_t Size = ASize - 1;
    try {
        switch (Selector & 7) {
        case 0:
            if (Size >= kHeaderSize)
                (void)parsePacketHeader(Data);
            break;
        case 1:
            (void)parsePrelogin(Data, Size);
            (void)isTlsHandshake(Data, Size);
            break;
        case 2:
            (void)parseLogin7(Data, Size);
            break;
        case 3:
            (void)parseSqlBatch(Data, Size, Version);
            break;
        case 4:
            (void)parseRpc(Data, Size, Version);
            break;
        case 5:
            (void)parseTransactionRequest(Data, Size, Version);
            break;
        case 6:
            (void)deobfuscatePassword(Data, Size & ~size_t(1));
            break;
        default: {
            Reader R(Data, Size);
            tsrv::SqlType Type;
            tsrv::Value Value;
            readParam(R, Type, Value);
            break;
        }
        }
    } catch (const ProtocolError&) {
        // Malformed input is refused: that is the contract.
    } catch (const UnsupportedError&) {
        // A well-formed request the server does not serve.
    }
}
