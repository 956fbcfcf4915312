// The connection of the data module: connection strings, driver choice and the
// one place where statements are sent to the server.
#include "untConnection.h"

#include "untCodePage.h"
#include "untDataError.h"
#include "untEncryptionFailure.h"
#include "untQuery.h"
#include "untOdbcStatement.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlField>

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

namespace {

const char* const CommandTextNoResultSet = "CommandText does not return a result set";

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

QAtomicInteger<quint32> ConnectionCounter;

// A freetds.conf of the connection's own, which FreeTDS reads while it connects:
// FREETDSCONF names it for that time only. It holds no password.
class TFreeTdsConfigFile
{
public:
    explicit TFreeTdsConfigFile(const QString& AText)
        : FFile(QDir(QDir::tempPath()).filePath(QStringLiteral("quorvil-freetds-XXXXXX.conf"))),
          FHadValue(qEnvironmentVariableIsSet("FREETDSCONF")),
          FOldValue(qgetenv("FREETDSCONF"))
    {
        const QByteArray Text = AText.toLocal8Bit();
        if (!FFile.open() || FFile.write(Text) != Text.size() || !FFile.flush())
            throw TDataError(QStringLiteral("Unable to write the FreeTDS configuration to %1")
                                 .arg(QDir::toNativeSeparators(FFile.fileName())));
        qputenv("FREETDSCONF", QFile::encodeName(FFile.fileName()));
    }
    ~TFreeTdsConfigFile()
    {
        if (FHadValue)
            qputenv("FREETDSCONF", FOldValue);
        else
            qunsetenv("FREETDSCONF");
    }
    TFreeTdsConfigFile(const TFreeTdsConfigFile&) = delete;
    TFreeTdsConfigFile& operator=(const TFreeTdsConfigFile&) = delete;

private:
    QTemporaryFile FFile;
    bool FHadValue;
    QByteArray FOldValue;
};

TServerTimeouts TimeoutsInForce;

// FreeTDS's numbers for a link that failed (read, write, unexpected end,
// connection refused or unreachable, a stream out of step) and for a time-out.
bool IsFreeTdsLinkError(int ANative)
{
    switch (ANative) {
    case 20002: case 20004: case 20006: case 20009: case 20017: case 20020: case 20056:
        return true;
    default:
        return false;
    }
}

// The connection handle of an ODBC database, or null.
SQLHANDLE ConnectionHandle(const QSqlDatabase& ADb)
{
    if (!ADb.driver())
        return nullptr;
    const QVariant Handle = ADb.driver()->handle();
    if (!Handle.isValid() || Handle.metaType() != QMetaType::fromType<void*>())
        return nullptr;
    return *static_cast<void* const*>(Handle.constData());
}

// QODBC keeps neither the SQLSTATE nor the handle of a failed login, only the
// driver's text; "Timeout expired" (FreeTDS) and "Login timeout expired"
// (Microsoft's drivers) are how a silent server shows there.
bool LoginTimedOut(const TDataError& AError)
{
    return AError.Message().contains(QLatin1String("timeout expired"), Qt::CaseInsensitive);
}

// Text parameters go to VARCHAR columns, and QODBC hands them to FreeTDS as
// 8-bit text, which FreeTDS refuses outright when a character is missing from
// the server's code page. SQL Server itself stores "?" for such a character;
// so does this, and the rows the program holds show the same.
QVariant EightBitValue(const QVariant& AValue)
{
    if (AValue.metaType().id() != QMetaType::QString || AValue.isNull())
        return AValue;
    const QString Text = AValue.toString();
    return FitsCodePage(Text) ? AValue : QVariant(CodePageText(Text));
}

} // namespace

TServerTimeouts ServerTimeouts()
{
    return TimeoutsInForce;
}

void SetServerTimeoutsForTesting(const TServerTimeouts& ATimeouts)
{
    TimeoutsInForce = ATimeouts;
}

QString OdbcTimeoutAttributes(const TOdbcDriver& ADriver, const TServerTimeouts& ATimeouts)
{
    // Microsoft's drivers take the login time-out from the connection attribute
    // that Open sets, and have no connection-string form of the request time-out.
    if (!ADriver.FreeTds)
        return QString();
    return QStringLiteral("TDS_Version=7.4;Timeout=%1;").arg(ATimeouts.RequestSeconds);
}

bool IsTimeout(const TDataError& AError)
{
    return AError.SqlState() == QLatin1String("HYT00") || AError.SqlState() == QLatin1String("HYT01")
        || AError.NativeError() == 20003;
}

bool IsCancellation(const TDataError& AError)
{
    return AError.SqlState() == QLatin1String("HY008");
}

bool IsLinkFailure(const TDataError& AError)
{
    // Class 08 is the connection's; 08S01 the link failing under a statement.
    return AError.SqlState().startsWith(QLatin1String("08")) || IsFreeTdsLinkError(AError.NativeError());
}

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

TConnection::TConnection(QObject* AParent)
    : QObject(AParent),
      FName(QStringLiteral("QuorvilConnection%1").arg(ConnectionCounter.fetchAndAddRelaxed(1) + 1)),
      FThread(std::make_unique<TConnectionThread>(FName))
{
}

TConnection::~TConnection()
{
    for (TQuery* Query : std::as_const(FQueries))
        Query->FConnection = nullptr;
    // The thread closes the connection and removes it as it ends.
    FThread.reset();
}

void TConnection::SetConnectionString(const TConnectionSettings& ASettings)
{
    FSettings = ASettings;
    FConnectionString = BuildConnectionString(ASettings);
}

void TConnection::ClearConnectionString()
{
    FSettings = TConnectionSettings();
    FConnectionString.clear();
}

int TConnection::RequestTimeout() const
{
    return FRequestTimeoutSetting.value_or(ServerTimeouts().RequestSeconds);
}

bool TConnection::Busy() const
{
    return FSending > 0 || FThread->Busy();
}

void TConnection::CancelRequest()
{
    FThread->Cancel();
}

void TConnection::ForgetLinkSocketForTesting()
{
    FThread->Socket().Forget();
}

void TConnection::CheckNotWaiting() const
{
    // Requests go one at a time. Events processed while one waits (timers,
    // queued calls) must not send another: the windows keep user input away,
    // and work of the program's own asks Busy() first; this is the last guard.
    if (FThread->Waiting())
        throw TDataError(QStringLiteral("Another request to the database server is under way"));
}

TWaitInfo TConnection::WaitInfo(bool ALogin, bool AReadsRows) const
{
    TWaitInfo Info;
    Info.Login = ALogin;
    Info.ReadsRows = AReadsRows;
    Info.Server = FSettings.ServerName;
    Info.User = FSettings.UserName;
    Info.Database = FSettings.DatabaseName;
    Info.Started.start();
    return Info;
}

void TConnection::InspectDatabase(const std::function<void(const QSqlDatabase&)>& AInspect)
{
    CheckNotWaiting();
    FThread->Run([AInspect](TLinkContext& ALink) { AInspect(ALink.Database); }, WaitInfo(false, false), nullptr);
}

namespace {

// What a login on the connection's thread gives back.
struct TLoginResult
{
    bool Ok = false;
    TDataError Error{QString()};
    QString EncryptionCause;
};

// What the login needs to explain an encryption failure.
struct TLoginPlace
{
    TEncryption Encryption;
    TOdbcDriver Driver;
    TDataSource Source;
    int LoginSeconds = 0;
};

// The server's port as named; 0 when its browser service gives it.
int ServerPort(const TDataSource& ASource)
{
    if (!ASource.Port.isEmpty())
        return ASource.Port.toInt();
    return ASource.Instance.isEmpty() ? 1433 : 0;
}

} // namespace

void TConnection::Open()
{
    if (Connected())
        return;
    CheckNotWaiting();
    FEncryptionCause.clear();
    if (FConnectionString.isEmpty())
        throw TDataError(QStringLiteral("The connection has no connection string"));
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
        throw TDataError(QodbcMissingMessage);
    const std::optional<TOdbcDriver> Driver = SelectOdbcDriver(
        InstalledOdbcDrivers(), [](const QString& APath) { return QFile::exists(APath); });
    if (!Driver)
        throw TDataError(NoOdbcDriverMessage);
    TLoginPlace Place{ParseEncryption(FEncryption), *Driver, ParseDataSource(FSettings.ServerName), 0};
    if (!Place.Encryption.CertificateFile.isEmpty() && !QFileInfo(Place.Encryption.CertificateFile).isReadable())
        throw TDataError(QStringLiteral("The certificate file that CertificateFile names cannot be read: %1")
                             .arg(QDir::toNativeSeparators(Place.Encryption.CertificateFile)));
    const TServerTimeouts Timeouts{ServerTimeouts().LoginSeconds, RequestTimeout()};
    Place.LoginSeconds = Timeouts.LoginSeconds;
    const QString OdbcString = BuildOdbcConnectionString(*Driver, FSettings, FEncryption)
        + OdbcTimeoutAttributes(*Driver, Timeouts);
    // Set here, not on the connection's thread: the environment is the
    // process's, and this thread reads it too.
    std::optional<TFreeTdsConfigFile> Config;
    if (const QString ConfigText = FreeTdsConfiguration(*Driver, FSettings, FEncryption); !ConfigText.isEmpty())
        Config.emplace(ConfigText);

    ++FRequestCount;
    emit requestSent(QString(), {}, false);
    auto Result = std::make_shared<TLoginResult>();
    const QString Options =
        QStringLiteral("SQL_ATTR_ODBC_VERSION=SQL_OV_ODBC3;SQL_ATTR_LOGIN_TIMEOUT=%1").arg(Timeouts.LoginSeconds);
    const TWaitEnd End = FThread->Run(
        [Result, OdbcString, Options, Place](TLinkContext& ALink) {
            // A login given up earlier may have got through after all.
            if (ALink.Database.isOpen())
                ALink.Database.close();
            ALink.Socket.LoginStarting(ServerPort(Place.Source));
            ALink.Database.setDatabaseName(OdbcString);
            ALink.Database.setConnectOptions(Options);
            Result->Ok = ALink.Database.open();
            // The string holds the password; the driver has it now.
            ALink.Database.setDatabaseName(QString());
            ALink.Socket.LoginEnded(Result->Ok);
            if (Result->Ok || ALink.CancelRequested)
                return;
            Result->Error = ErrorFromSqlError(ALink.Database.lastError());
            if (IsTimeout(Result->Error) || LoginTimedOut(Result->Error))
                return;
            // Drivers seldom say why encryption failed; a look at the server tells.
            TTlsFinding Finding;
            if (std::optional<TTlsProbeRequest> Probe =
                    EncryptionProbeFor(Result->Error, Place.Encryption, Place.Driver, Place.Source)) {
                Probe->TimeoutMs = qMin(Place.LoginSeconds, 10) * 1000;
                Finding = ProbeServerTls(*Probe);
            }
            Result->EncryptionCause =
                EncryptionFailureCause(Result->Error, Place.Encryption, Place.Driver, Place.Source, Finding);
        },
        WaitInfo(true, false), FObserver);
    Config.reset();
    if (End != TWaitEnd::Done) {
        // A login cut short, or one that got through just as the link went,
        // is not used: the next attempt starts afresh.
        if (End == TWaitEnd::Cancelled && Result->Ok)
            CloseDatabase();
        FThread->Socket().Forget();
        throw TDataError(CancelledMessage, 0, QStringLiteral("HY008"));
    }
    if (!Result->Ok) {
        const TDataError& Error = Result->Error;
        // QODBC drops the SQLSTATE of a failed login; the time-out keeps ODBC's.
        if (IsTimeout(Error) || LoginTimedOut(Error))
            throw TDataError(QStringLiteral("The server did not answer the login within %1 seconds")
                                 .arg(Timeouts.LoginSeconds),
                             Error.NativeError(),
                             Error.SqlState().isEmpty() ? QStringLiteral("HYT00") : Error.SqlState());
        FEncryptionCause = Result->EncryptionCause;
        throw Error;
    }
    FOpen = true;
    FLinkLost = false;
    FRequestTimeout = Timeouts.RequestSeconds;
}

void TConnection::CloseDatabase()
{
    FThread->Run(
        [](TLinkContext& ALink) {
            ALink.Database.close();
            ALink.Socket.Forget();
        },
        WaitInfo(false, false), nullptr);
    FOpen = false;
}

void TConnection::Reconnect()
{
    CloseDatabase();
    try {
        Open();
    } catch (const TDataError& Error) {
        if (IsCancellation(Error))
            throw;
        throw TDataError(QStringLiteral("The connection to the database server was lost and cannot be made "
                                        "again. %1")
                             .arg(FailureCause(Failure(TFailureStep::Connect, Error))),
                         Error.NativeError(), Error.SqlState());
    }
}

void TConnection::LoseLink()
{
    // The next request logs in afresh, and the server rolls back what the old
    // session left open.
    FLinkLost = true;
    FThread->Socket().Forget();
}

TDataError TConnection::Explained(const TDataError& AError)
{
    if (IsTimeout(AError))
        return TDataError(QStringLiteral("The database server did not answer within %1 seconds; the request "
                                         "was abandoned, and whether the server still carries it out is not known")
                              .arg(FRequestTimeout),
                          AError.NativeError(), AError.SqlState());
    TFailure LinkFailure = Failure(TFailureStep::Request, AError);
    LinkFailure.LinkLost = true;
    return TDataError(QStringLiteral("The connection to the database server was lost. %1")
                          .arg(FailureCause(LinkFailure)),
                      AError.NativeError(), AError.SqlState());
}

TFailure TConnection::Failure(TFailureStep AStep, const TDataError& AError) const
{
    TFailure Result;
    Result.Step = AStep;
    Result.Error = AError;
    Result.ServerName = FSettings.ServerName;
    Result.UserName = FSettings.UserName;
    Result.DatabaseName = FSettings.DatabaseName;
    Result.LoginTimeoutSeconds = ServerTimeouts().LoginSeconds;
    Result.EncryptionCause = FEncryptionCause;
    return Result;
}

void TConnection::Close()
{
    for (TQuery* Query : std::as_const(FQueries))
        Query->Close();
    FLinkLost = false;
    if (FThread->Waiting())
        return;
    CloseDatabase();
}

void TConnection::RegisterQuery(TQuery* AQuery)
{
    if (!FQueries.contains(AQuery))
        FQueries.append(AQuery);
}

void TConnection::UnregisterQuery(TQuery* AQuery)
{
    FQueries.removeAll(AQuery);
}

namespace {

// FreeTDS reports a write to a server that went away while the connection
// was idle as "Unknown error"; the connection knows better.
bool DriverSaysDead(const QSqlDatabase& ADb)
{
    SQLHANDLE Dbc = ADb.isOpen() ? ConnectionHandle(ADb) : nullptr;
    if (!Dbc)
        return false;
    SQLUINTEGER Dead = SQL_CD_FALSE;
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(Dbc, SQL_ATTR_CONNECTION_DEAD, &Dead, 0, nullptr)))
        return false;
    return Dead == SQL_CD_TRUE;
}

TRequestOutcome SendThroughQSqlQuery(const QSqlDatabase& ADb, const QString& ASql, const QVector<QVariant>& AValues,
                                     TResultReading AReading)
{
    // Values of a type the direct path leaves alone (dates, binary data): one
    // result at most, as QODBC reads it.
    TRequestOutcome Outcome;
    QSqlQuery Q(ADb);
    // A scrollable statement would make FreeTDS open a server cursor, which
    // does not suit batches; the rows are copied to the client anyway.
    Q.setForwardOnly(true);
    bool Ok;
    if (AValues.isEmpty()) {
        // A language batch: temporary tables it makes stay on the connection.
        Ok = Q.exec(ASql);
    } else {
        Ok = Q.prepare(ASql);
        if (Ok) {
            for (const QVariant& Value : AValues)
                Q.addBindValue(Value);
            Ok = Q.exec();
        }
    }
    if (!Ok) {
        Outcome.Parts.append(TRequestPart{{}, ErrorFromQuery(Q)});
        return Outcome;
    }
    Outcome.RowsAffected = Q.numRowsAffected();
    if (AReading != TResultReading::None) {
        bool Found = Q.isSelect();
        while (!Found && Q.nextResult())
            Found = Q.isSelect();
        if (Found) {
            TRequestPart Part;
            const QSqlRecord Record = Q.record();
            for (int I = 0; I < Record.count(); ++I) {
                Part.Result.ColumnNames.append(Record.fieldName(I));
                Part.Result.ColumnTypes.append(Record.field(I).metaType());
            }
            const int Count = Record.count();
            while (Q.next()) {
                QVector<QVariant> Row(Count);
                for (int I = 0; I < Count; ++I)
                    Row[I] = Q.value(I);
                Part.Result.Rows.append(Row);
            }
            if (Q.lastError().isValid())
                Part.Error = ErrorFromQuery(Q);
            Outcome.Parts.append(Part);
        }
    }
    // The connection takes one statement at a time: the batch is read to its end.
    while (Q.nextResult()) {
    }
    if (Q.lastError().isValid() && !Outcome.FirstError())
        Outcome.Parts.append(TRequestPart{{}, ErrorFromQuery(Q)});
    return Outcome;
}

} // namespace

// A request as it came back from the connection's thread.
struct TConnection::TSent
{
    TWaitEnd End = TWaitEnd::Done;
    TRequestOutcome Outcome;
    bool Dead = false;   // the driver took the link for dead
};

TConnection::TSent TConnection::RunStatement(const QString& ASql, const QVector<QVariant>& AValues,
                                             TResultReading AReading)
{
    auto Result = std::make_shared<TSent>();
    const int Timeout = FRequestTimeout;
    Result->End = FThread->Run(
        [Result, ASql, AValues, AReading, Timeout](TLinkContext& ALink) {
            std::optional<TRequestOutcome> Outcome =
                SendStatement(ALink.Database, ASql, AValues, AReading, TStatementOptions{Timeout, &ALink.Statement});
            if (!Outcome)
                Outcome = SendThroughQSqlQuery(ALink.Database, ASql, AValues, AReading);
            if (Outcome->FirstError())
                Result->Dead = DriverSaysDead(ALink.Database);
            Result->Outcome = std::move(*Outcome);
        },
        WaitInfo(false, AReading != TResultReading::None), FObserver);
    // Given up, the request is still running and Result is its.
    if (Result->End == TWaitEnd::GivenUp)
        return TSent{TWaitEnd::GivenUp, {}, false};
    return std::move(*Result);
}

TRequestOutcome TConnection::CancelledRequest(const TSent& ASent)
{
    // The link is not used again when it was dropped or the driver lost it,
    // nor while the request still runs; after a cancel the server answered,
    // a transaction the batch had opened is ended, as after any failure.
    const TDataError* Failure = ASent.Outcome.FirstError();
    if (ASent.End == TWaitEnd::GivenUp || FThread->LinkDropped() || ASent.Dead
        || (Failure && (IsLinkFailure(*Failure) || IsTimeout(*Failure))))
        LoseLink();
    else
        RollBackLeftOverTransaction();
    TRequestOutcome Outcome;
    Outcome.Parts.append(TRequestPart{{}, TDataError(CancelledMessage, 0, QStringLiteral("HY008"))});
    return Outcome;
}

void TConnection::RollBackLeftOverTransaction()
{
    // A batch that a conversion error aborted after its BEGIN TRANSACTION (the
    // column insert carries one) leaves the transaction open, and every later
    // statement would run inside it and be lost when the connection closes.
    if (!Connected())
        return;
    const QString Sql = QStringLiteral("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
    ++FRequestCount;
    emit requestSent(Sql, {}, false);
    const TSent Sent = RunStatement(Sql, {}, TResultReading::None);
    const TDataError* Failure = Sent.Outcome.FirstError();
    if (Sent.End != TWaitEnd::Done || Sent.Dead || (Failure && (IsLinkFailure(*Failure) || IsTimeout(*Failure))))
        LoseLink();
}

TRequestOutcome TConnection::Send(const QString& ASql, const QVector<QVariant>& AValues, TResultReading AReading)
{
    CheckNotWaiting();
    // Busy from the login again to the rollback after a failure, not only
    // while one of them is on the connection's thread.
    ++FSending;
    const auto NotSending = qScopeGuard([this] { --FSending; });
    if (FLinkLost)
        Reconnect();
    if (!Connected())
        throw TDataError(QStringLiteral("The connection is not open"));

    QVector<QVariant> Values;
    Values.reserve(AValues.size());
    for (const QVariant& Value : AValues)
        Values.append(EightBitValue(Value));
    ++FRequestCount;
    emit requestSent(ASql, Values, AReading != TResultReading::None);
    TSent Sent = RunStatement(ASql, Values, AReading);
    if (Sent.End != TWaitEnd::Done)
        return CancelledRequest(Sent);

    if (const TDataError* Failure = Sent.Outcome.FirstError()) {
        // A lost link (or a server that stopped answering, whose connection
        // FreeTDS may have dropped) is not used again.
        if (IsLinkFailure(*Failure) || IsTimeout(*Failure) || Sent.Dead) {
            LoseLink();
            for (TRequestPart& Part : Sent.Outcome.Parts) {
                if (Part.Error)
                    Part.Error = Explained(*Part.Error);
            }
        } else {
            RollBackLeftOverTransaction();
        }
    }
    return std::move(Sent.Outcome);
}

TResultSet TConnection::Run(const QString& ASql, const QVector<QVariant>& AValues, bool AWantRows)
{
    TRequestOutcome Outcome = Send(ASql, AValues, AWantRows ? TResultReading::FirstRowSet : TResultReading::None);
    // A failure in a later statement of the batch is the batch's.
    if (const TDataError* Failure = Outcome.FirstError())
        throw *Failure;
    if (!AWantRows) {
        TResultSet Result;
        Result.RowsAffected = Outcome.RowsAffected;
        return Result;
    }
    if (Outcome.Parts.isEmpty())
        throw TDataError(QLatin1String(CommandTextNoResultSet));
    return std::move(Outcome.Parts.first().Result);
}
