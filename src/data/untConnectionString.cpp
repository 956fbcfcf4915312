// The connection string and the choice of the ODBC driver beneath it.
#include "untConnectionString.h"

#include "untDataError.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

namespace {

// FreeTDS's ODBC library where the distributions put it, for when it is
// installed but not registered with the driver manager.
const char* const FreeTdsLibraryPaths[] = {
    "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so",
    "/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so",
    "/usr/lib64/libtdsodbc.so.0",
    "/usr/local/lib/libtdsodbc.so",
    "/opt/homebrew/lib/libtdsodbc.so",
};

// Microsoft's drivers (and the ODBC standard) read "}}" inside braces as "}".
QString BraceQuoteStandard(const QString& AValue)
{
    QString Escaped = AValue;
    Escaped.replace(QLatin1String("}"), QLatin1String("}}"));
    return QLatin1Char('{') + Escaped + QLatin1Char('}');
}

// FreeTDS ends a braced value at the first "};" and keeps "}}" as it is, so any
// value without "};" goes through braces unchanged; one with it cannot be passed.
QString BraceQuoteFreeTds(const QString& AKey, const QString& AValue)
{
    if (AValue.contains(QLatin1String("};")))
        throw TDataError(QStringLiteral("The %1 cannot contain \"};\" with the FreeTDS driver")
                             .arg(AKey));
    return QLatin1Char('{') + AValue + QLatin1Char('}');
}

} // namespace

QString BuildConnectionString(const TConnectionSettings& ASettings)
{
    QString Result;
    if (!ASettings.Password.isEmpty()) {
        Result += QLatin1String("Provider=SQLOLEDB.1;Password=");
        Result += ASettings.Password;
        Result += QLatin1String(";Persist Security Info=False;");
    }
    Result += QLatin1String("User ID=");
    Result += ASettings.UserName;
    Result += QLatin1String(";Initial Catalog=");
    Result += ASettings.DatabaseName;
    Result += QLatin1String(";Data Source=");
    Result += ASettings.ServerName;
    return Result;
}

std::optional<TOdbcDriver> SelectOdbcDriver(const QStringList& AInstalled,
                                            const std::function<bool(const QString&)>& AFileExists)
{
    const auto Find = [&AInstalled](const QString& AName) -> std::optional<QString> {
        for (const QString& Installed : AInstalled) {
            if (Installed.compare(AName, Qt::CaseInsensitive) == 0)
                return Installed;
        }
        return std::nullopt;
    };
    for (const char* Name : {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server"}) {
        if (const auto Found = Find(QLatin1String(Name)))
            return TOdbcDriver{*Found, false};
    }
    if (const auto Found = Find(QStringLiteral("FreeTDS")))
        return TOdbcDriver{*Found, true};
    for (const char* Path : FreeTdsLibraryPaths) {
        if (AFileExists(QLatin1String(Path)))
            return TOdbcDriver{QLatin1String(Path), true};
    }
    return std::nullopt;
}

QStringList InstalledOdbcDrivers()
{
    QStringList Result;
    SQLHENV Env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env)))
        return Result;
    SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLUSMALLINT Direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR Name[512] = {};
        SQLWCHAR Attributes[2048] = {};
        SQLSMALLINT NameLength = 0;
        SQLSMALLINT AttributesLength = 0;
        const SQLRETURN R = SQLDriversW(Env, Direction, Name, 511, &NameLength, Attributes,
                                        2047, &AttributesLength);
        if (!SQL_SUCCEEDED(R))
            break;
        Result.append(QString::fromUtf16(reinterpret_cast<const char16_t*>(Name)));
        Direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, Env);
    return Result;
}

TDataSource ParseDataSource(const QString& AServerName)
{
    TDataSource Result;
    QString Rest = AServerName.trimmed();
    const qsizetype Comma = Rest.indexOf(QLatin1Char(','));
    if (Comma >= 0) {
        Result.Port = Rest.mid(Comma + 1).trimmed();
        Rest = Rest.left(Comma).trimmed();
    }
    const qsizetype Backslash = Rest.indexOf(QLatin1Char('\\'));
    if (Backslash >= 0) {
        Result.Instance = Rest.mid(Backslash + 1);
        Rest = Rest.left(Backslash);
    }
    Result.Host = Rest;
    return Result;
}

QString BuildOdbcConnectionString(const TOdbcDriver& ADriver, const TConnectionSettings& ASettings,
                                  const TEncryptionSettings& AEncryption)
{
    const TEncryption Encryption = ParseEncryption(AEncryption);
    QString Result;
    if (ADriver.FreeTds) {
        const TFreeTdsEncryption Tls = FreeTdsEncryption(Encryption);
        const TDataSource Source = ParseDataSource(ASettings.ServerName);
        Result += QLatin1String("DRIVER=") + BraceQuoteFreeTds(QStringLiteral("driver name"), ADriver.Name);
        if (!Tls.CaFile.isEmpty()) {
            // The server and the certificates to check are in the configuration
            // section (FreeTdsConfiguration).
            Result += QLatin1String(";SERVERNAME=") + BraceQuoteFreeTds(QStringLiteral("section"), FreeTdsConfigSection);
        } else {
            // With a port the instance is not looked up, as SQL Server's own clients do.
            QString Server = Source.Host;
            if (Source.Port.isEmpty() && !Source.Instance.isEmpty())
                Server += QLatin1Char('\\') + Source.Instance;
            Result += QLatin1String(";SERVER=") + BraceQuoteFreeTds(QStringLiteral("server name"), Server);
            if (!Source.Port.isEmpty())
                Result += QLatin1String(";PORT=") + BraceQuoteFreeTds(QStringLiteral("port"), Source.Port);
        }
        Result += QLatin1String(";UID=") + BraceQuoteFreeTds(QStringLiteral("user name"), ASettings.UserName);
        if (!ASettings.Password.isEmpty())
            Result += QLatin1String(";PWD=") + BraceQuoteFreeTds(QStringLiteral("password"), ASettings.Password);
        Result += QLatin1String(";DATABASE=") + BraceQuoteFreeTds(QStringLiteral("database name"), ASettings.DatabaseName);
        if (!Tls.Encryption.isEmpty())
            Result += QLatin1String(";Encryption=") + Tls.Encryption;
        // QODBC talks 8-bit to FreeTDS and reads and writes that text as UTF-8.
        Result += QLatin1String(";ClientCharset=UTF-8;");
    } else {
        Result += QLatin1String("DRIVER=") + BraceQuoteStandard(ADriver.Name);
        Result += QLatin1String(";SERVER=") + BraceQuoteStandard(ASettings.ServerName);
        Result += QLatin1String(";UID=") + BraceQuoteStandard(ASettings.UserName);
        if (!ASettings.Password.isEmpty())
            Result += QLatin1String(";PWD=") + BraceQuoteStandard(ASettings.Password);
        Result += QLatin1String(";DATABASE=") + BraceQuoteStandard(ASettings.DatabaseName);
        Result += QLatin1Char(';');
        Result += MicrosoftEncryptionAttributes(Encryption, MicrosoftDriverVersion(ADriver.Name));
    }
    // QODBC reads any connection string containing ".dsn" as the name of a file
    // DSN, whatever part of it holds those letters.
    if (Result.contains(QLatin1String(".dsn"), Qt::CaseInsensitive))
        throw TDataError(QStringLiteral(
            "The server name, user name, password and database name cannot contain \".dsn\""));
    return Result;
}

QString FreeTdsConfiguration(const TOdbcDriver& ADriver, const TConnectionSettings& ASettings,
                             const TEncryptionSettings& AEncryption)
{
    if (!ADriver.FreeTds)
        return QString();
    const TFreeTdsEncryption Tls = FreeTdsEncryption(ParseEncryption(AEncryption));
    if (Tls.CaFile.isEmpty())
        return QString();
    return FreeTdsConfigText(ParseDataSource(ASettings.ServerName), Tls.CaFile);
}

QString OdbcTimeoutAttributes(const TOdbcDriver& ADriver, const TServerTimeouts& ATimeouts)
{
    // Microsoft's drivers take the login time-out from the connection attribute
    // that Open sets, and have no connection-string form of the request time-out.
    if (!ADriver.FreeTds)
        return QString();
    return QStringLiteral("TDS_Version=7.4;Timeout=%1;").arg(ATimeouts.RequestSeconds);
}
