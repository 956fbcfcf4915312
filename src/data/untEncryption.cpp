// The encryption settings checked, and mapped to FreeTDS's and to Microsoft's
// driver options.
#include "untEncryption.h"

#include "untConnectionString.h"
#include "untDataError.h"

#include <QRegularExpression>

namespace {

// One of AAllowed (compared without regard to case), or empty when not given.
QString Choice(const QString& AKey, const QString& AValue, const QStringList& AAllowed)
{
    const QString Value = AValue.trimmed().toLower();
    if (Value.isEmpty() || AAllowed.contains(Value))
        return Value;
    throw TDataError(QStringLiteral("%1=%2 in the settings file is not a value Quorvil knows; it takes %3")
                         .arg(AKey, AValue.trimmed(), AAllowed.join(QLatin1String(", "))));
}

// A freetds.conf value ends at ";" or "#" and has its runs of blanks folded into one.
void CheckConfigValue(const QString& AWhat, const QString& AValue)
{
    static const QRegularExpression Unsafe(QStringLiteral("[;#\\r\\n]|\\s\\s|^\\s|\\s$"));
    if (Unsafe.match(AValue).hasMatch())
        throw TDataError(QStringLiteral("With the FreeTDS driver, the %1 of a connection that checks the "
                                        "server's certificate cannot contain \";\", \"#\", a line break, two "
                                        "blanks in a row, or blanks at either end: %2")
                             .arg(AWhat, AValue));
}

} // namespace

TEncryption ParseEncryption(const TEncryptionSettings& ASettings)
{
    TEncryption Result;
    const QString Encrypt = Choice(QStringLiteral("Encrypt"), ASettings.Encrypt,
                                   {QStringLiteral("no"), QStringLiteral("yes"), QStringLiteral("strict")});
    if (Encrypt == QLatin1String("no"))
        Result.Mode = TEncryptMode::No;
    else if (Encrypt == QLatin1String("yes"))
        Result.Mode = TEncryptMode::Yes;
    else if (Encrypt == QLatin1String("strict"))
        Result.Mode = TEncryptMode::Strict;
    Result.TrustServerCertificate = Choice(QStringLiteral("TrustServerCertificate"), ASettings.TrustServerCertificate,
                                           {QStringLiteral("no"), QStringLiteral("yes")})
        == QLatin1String("yes");
    Result.CertificateFile = ASettings.CertificateFile.trimmed();

    if (!Result.CertificateFile.isEmpty() && Result.Mode == TEncryptMode::No)
        throw TDataError(QStringLiteral("CertificateFile is for encrypted connections, and Encrypt=no asks for "
                                        "none: set Encrypt=yes, or remove CertificateFile"));
    if (!Result.CertificateFile.isEmpty() && Result.TrustServerCertificate)
        throw TDataError(QStringLiteral("CertificateFile names the certificate to check the server's against, and "
                                        "TrustServerCertificate=yes says not to check it: keep one of the two"));
    if (Result.Mode == TEncryptMode::Strict && Result.TrustServerCertificate)
        throw TDataError(QStringLiteral("Encrypt=strict always checks the server's certificate, so "
                                        "TrustServerCertificate=yes cannot go with it: name the server's "
                                        "certificate in CertificateFile instead"));
    return Result;
}

TFreeTdsEncryption FreeTdsEncryption(const TEncryption& AEncryption)
{
    TFreeTdsEncryption Result;
    switch (AEncryption.Mode) {
    case TEncryptMode::DriverDefault:
        // FreeTDS's own: the login encrypted when the server offers it, the rest
        // when the server requires it; certificates checked only when named.
        Result.CaFile = AEncryption.CertificateFile;
        break;
    case TEncryptMode::No:
        Result.Encryption = QStringLiteral("off");
        break;
    case TEncryptMode::Yes:
        Result.Encryption = QStringLiteral("require");
        if (!AEncryption.CertificateFile.isEmpty())
            Result.CaFile = AEncryption.CertificateFile;
        else if (!AEncryption.TrustServerCertificate)
            Result.CaFile = QStringLiteral("system");
        break;
    case TEncryptMode::Strict:
        throw TDataError(QStringLiteral("The FreeTDS driver cannot make strict (TDS 8.0) connections: set "
                                        "Encrypt=yes, or install Microsoft's ODBC Driver 18 for SQL Server"));
    }
    return Result;
}

QString FreeTdsConfigText(const TDataSource& ASource, const QString& ACaFile)
{
    CheckConfigValue(QStringLiteral("server name"), ASource.Host);
    CheckConfigValue(QStringLiteral("certificate file"), ACaFile);
    QString Text = QLatin1Char('[') + FreeTdsConfigSection + QLatin1String("]\n");
    Text += QLatin1String("\thost = ") + ASource.Host + QLatin1Char('\n');
    // With a port the instance is not looked up, as SQL Server's own clients do.
    if (!ASource.Port.isEmpty()) {
        CheckConfigValue(QStringLiteral("port"), ASource.Port);
        Text += QLatin1String("\tport = ") + ASource.Port + QLatin1Char('\n');
    } else if (!ASource.Instance.isEmpty()) {
        CheckConfigValue(QStringLiteral("instance name"), ASource.Instance);
        Text += QLatin1String("\tinstance = ") + ASource.Instance + QLatin1Char('\n');
    }
    Text += QLatin1String("\tca file = ") + ACaFile + QLatin1Char('\n');
    Text += QLatin1String("\tcheck certificate hostname = yes\n");
    return Text;
}

int MicrosoftDriverVersion(const QString& ADriverName)
{
    static const QRegularExpression Version(QStringLiteral("ODBC Driver (\\d+) for SQL Server"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch Match = Version.match(ADriverName);
    return Match.hasMatch() ? Match.captured(1).toInt() : 0;
}

QString MicrosoftEncryptionAttributes(const TEncryption& AEncryption, int AVersion)
{
    QString Result;
    switch (AEncryption.Mode) {
    case TEncryptMode::DriverDefault:
        break;
    case TEncryptMode::No:
        Result += QLatin1String("Encrypt=no;");
        break;
    case TEncryptMode::Yes:
        Result += QLatin1String("Encrypt=yes;");
        break;
    case TEncryptMode::Strict:
        if (AVersion < 18)
            throw TDataError(QStringLiteral("ODBC Driver %1 for SQL Server cannot make strict (TDS 8.0) "
                                            "connections: set Encrypt=yes, or install ODBC Driver 18")
                                 .arg(AVersion));
        Result += QLatin1String("Encrypt=strict;");
        break;
    }
    if (AEncryption.TrustServerCertificate)
        Result += QLatin1String("TrustServerCertificate=yes;");
    if (!AEncryption.CertificateFile.isEmpty()) {
        // The driver compares the server's certificate with this one, and only
        // on strict connections; it takes no authority to check a chain against.
        if (AVersion < 18)
            throw TDataError(QStringLiteral("ODBC Driver %1 for SQL Server cannot check the server's "
                                            "certificate against a file: remove CertificateFile and add the "
                                            "certificate to the system's trusted certificates")
                                 .arg(AVersion));
        if (AEncryption.Mode != TEncryptMode::Strict)
            throw TDataError(QStringLiteral("ODBC Driver 18 for SQL Server takes CertificateFile only with "
                                            "Encrypt=strict; with Encrypt=yes, add the certificate to the "
                                            "system's trusted certificates instead"));
        QString Escaped = AEncryption.CertificateFile;
        Escaped.replace(QLatin1String("}"), QLatin1String("}}"));
        Result += QLatin1String("ServerCertificate={") + Escaped + QLatin1String("};");
    }
    return Result;
}
