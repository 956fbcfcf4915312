// The connection of the data module: the login, the link kept or given up, and
// the one place where statements are sent to the server.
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

// Everything a login needs, made and checked before anything is sent: a
// setting that cannot work fails here, with nothing on the wire.
struct TLoginPlan
{
    TOdbcDriver Driver;
    TEncryption Encryption;
    TDataSource Source;
    TServerTimeouts Timeouts;
    QString OdbcString;      // holds the password
    QString Options;         // QODBC's connect options
    QString FreeTdsConfig;   // the freetds.conf it must read; empty for none
};

// What a login on the connection's thread gives back.
struct TLoginResult
{
    bool Ok = false;
    TDataError Error{QString()};
    QString EncryptionCause;
};

// The server's port as named; 0 when its browser service gives it.
int ServerPort(const TDataSource& ASource)
{
    if (!ASource.Port.isEmpty())
        return ASource.Port.toInt();
    return ASource.Instance.isEmpty() ? 1433 : 0;
}

TLoginPlan PlanLogin(const TConnectionSettings& ASettings, const TEncryptionSettings& AEncryption,
                     int ARequestSeconds)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
        throw TDataError(QodbcMissingMessage);
    const std::optional<TOdbcDriver> Driver = SelectOdbcDriver(
        InstalledOdbcDrivers(), [](const QString& APath) { return QFile::exists(APath); });
    if (!Driver)
        throw TDataError(NoOdbcDriverMessage);
    TLoginPlan Plan;
    Plan.Driver = *Driver;
    Plan.Encryption = ParseEncryption(AEncryption);
    Plan.Source = ParseDataSource(ASettings.ServerName);
    if (!Plan.Encryption.CertificateFile.isEmpty() && !QFileInfo(Plan.Encryption.CertificateFile).isReadable())
        throw TDataError(QStringLiteral("The certificate file that CertificateFile names cannot be read: %1")
                             .arg(QDir::toNativeSeparators(Plan.Encryption.CertificateFile)));
    Plan.Timeouts = TServerTimeouts{ServerTimeouts().LoginSeconds, ARequestSeconds};
    Plan.OdbcString = BuildOdbcConnectionString(Plan.Driver, ASettings, AEncryption)
        + OdbcTimeoutAttributes(Plan.Driver, Plan.Timeouts);
    Plan.Options = QStringLiteral("SQL_ATTR_ODBC_VERSION=SQL_OV_ODBC3;SQL_ATTR_LOGIN_TIMEOUT=%1")
                       .arg(Plan.Timeouts.LoginSeconds);
    Plan.FreeTdsConfig = FreeTdsConfiguration(Plan.Driver, ASettings, AEncryption);
    return Plan;
}

// Why a login failed, when encryption explains it. Drivers seldom say; a look
// at the server tells.
QString EncryptionCauseOfLogin(const TDataError& AError, const TLoginPlan& APlan)
{
    TTlsFinding Finding;
    if (std::optional<TTlsProbeRequest> Probe =
            EncryptionProbeFor(AError, APlan.Encryption, APlan.Driver, APlan.Source)) {
        Probe->TimeoutMs = qMin(APlan.Timeouts.LoginSeconds, 10) * 1000;
        Finding = ProbeServerTls(*Probe);
    }
    return EncryptionFailureCause(AError, APlan.Encryption, APlan.Driver, APlan.Source, Finding);
}

// The login, on the connection's thread.
void LogIn(TLinkContext& ALink, const TLoginPlan& APlan, TLoginResult& AResult)
{
    // A login given up earlier may have got through after all.
    if (ALink.Database.isOpen())
        ALink.Database.close();
    ALink.Socket.LoginStarting(ServerPort(APlan.Source));
    ALink.Database.setDatabaseName(APlan.OdbcString);
    ALink.Database.setConnectOptions(APlan.Options);
    AResult.Ok = ALink.Database.open();
    // The string holds the password; the driver has it now.
    ALink.Database.setDatabaseName(QString());
    ALink.Socket.LoginEnded(AResult.Ok);
    if (AResult.Ok || ALink.CancelRequested)
        return;
    AResult.Error = ErrorFromSqlError(ALink.Database.lastError());
    if (IsTimeout(AResult.Error) || LoginTimedOut(AResult.Error))
        return;
    AResult.EncryptionCause = EncryptionCauseOfLogin(AResult.Error, APlan);
}

// A failed login's error as it is thrown: a silent server's says so. QODBC
// drops the SQLSTATE of a failed login; the time-out keeps ODBC's.
TDataError LoginError(const TDataError& AError, int ALoginSeconds)
{
    if (!IsTimeout(AError) && !LoginTimedOut(AError))
        return AError;
    return TDataError(QStringLiteral("The server did not answer the login within %1 seconds").arg(ALoginSeconds),
                      AError.NativeError(), AError.SqlState().isEmpty() ? QStringLiteral("HYT00") : AError.SqlState());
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
    const TLoginPlan Plan = PlanLogin(FSettings, FEncryption, RequestTimeout());
    // Set here, not on the connection's thread: the environment is the
    // process's, and this thread reads it too.
    std::optional<TFreeTdsConfigFile> Config;
    if (!Plan.FreeTdsConfig.isEmpty())
        Config.emplace(Plan.FreeTdsConfig);

    ++FRequestCount;
    emit requestSent(QString(), {}, false);
    auto Result = std::make_shared<TLoginResult>();
    const TWaitEnd End = FThread->Run([Result, Plan](TLinkContext& ALink) { LogIn(ALink, Plan, *Result); },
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
        FEncryptionCause = Result->EncryptionCause;
        throw LoginError(Result->Error, Plan.Timeouts.LoginSeconds);
    }
    FOpen = true;
    FLinkLost = false;
    FRequestTimeout = Plan.Timeouts.RequestSeconds;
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
    SQLHANDLE Dbc = OdbcConnectionHandle(ADb);
    if (!Dbc)
        return false;
    SQLUINTEGER Dead = SQL_CD_FALSE;
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(Dbc, SQL_ATTR_CONNECTION_DEAD, &Dead, 0, nullptr)))
        return false;
    return Dead == SQL_CD_TRUE;
}

// Runs ASql on AQuery: without values as a language batch (temporary tables it
// makes stay on the connection), with them prepared and the values bound.
bool ExecuteQSqlQuery(QSqlQuery& AQuery, const QString& ASql, const QVector<QVariant>& AValues)
{
    if (AValues.isEmpty())
        return AQuery.exec(ASql);
    if (!AQuery.prepare(ASql))
        return false;
    for (const QVariant& Value : AValues)
        AQuery.addBindValue(Value);
    return AQuery.exec();
}

// The first result of the batch that has columns, read whole; none when the
// batch has none.
std::optional<TRequestPart> ReadFirstRowSet(QSqlQuery& AQuery)
{
    bool Found = AQuery.isSelect();
    while (!Found && AQuery.nextResult())
        Found = AQuery.isSelect();
    if (!Found)
        return std::nullopt;
    TRequestPart Part;
    const QSqlRecord Record = AQuery.record();
    const int Count = Record.count();
    for (int I = 0; I < Count; ++I) {
        Part.Result.ColumnNames.append(Record.fieldName(I));
        Part.Result.ColumnTypes.append(Record.field(I).metaType());
    }
    while (AQuery.next()) {
        QVector<QVariant> Row(Count);
        for (int I = 0; I < Count; ++I)
            Row[I] = AQuery.value(I);
        Part.Result.Rows.append(Row);
    }
    if (AQuery.lastError().isValid())
        Part.Error = ErrorFromQuery(AQuery);
    return Part;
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
    if (!ExecuteQSqlQuery(Q, ASql, AValues)) {
        Outcome.Parts.append(TRequestPart{{}, ErrorFromQuery(Q)});
        return Outcome;
    }
    Outcome.RowsAffected = Q.numRowsAffected();
    if (AReading != TResultReading::None) {
        if (std::optional<TRequestPart> Part = ReadFirstRowSet(Q))
            Outcome.Parts.append(std::move(*Part));
    }
    // The connection takes one statement at a time: the batch is read to its end.
    while (Q.nextResult()) {
    }
    if (Q.lastError().isValid() && !Outcome.FirstError())
        Outcome.Parts.append(TRequestPart{{}, ErrorFromQuery(Q)});
    return Outcome;
}

// The values as they are sent: text in the server's code page.
QVector<QVariant> EightBitValues(const QVector<QVariant>& AValues)
{
    QVector<QVariant> Values;
    Values.reserve(AValues.size());
    for (const QVariant& Value : AValues)
        Values.append(EightBitValue(Value));
    return Values;
}

} // namespace

// A request as it came back from the connection's thread.
struct TConnection::TSent
{
    TWaitEnd End = TWaitEnd::Done;
    TRequestOutcome Outcome;
    bool Dead = false;   // the driver took the link for dead

    // Whether the link must not be used again: the driver took it for dead, or
    // the request failed with a lost link or a server that stopped answering
    // (whose connection FreeTDS may have dropped).
    bool LinkUnusable() const
    {
        const TDataError* Failure = Outcome.FirstError();
        return Dead || (Failure && (IsLinkFailure(*Failure) || IsTimeout(*Failure)));
    }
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
    if (ASent.End == TWaitEnd::GivenUp || FThread->LinkDropped() || ASent.LinkUnusable())
        LoseLink();
    else
        RollBackLeftOverTransaction();
    TRequestOutcome Outcome;
    Outcome.Parts.append(TRequestPart{{}, TDataError(CancelledMessage, 0, QStringLiteral("HY008"))});
    return Outcome;
}

void TConnection::AfterFailure(TSent& ASent)
{
    if (!ASent.LinkUnusable()) {
        RollBackLeftOverTransaction();
        return;
    }
    LoseLink();
    for (TRequestPart& Part : ASent.Outcome.Parts) {
        if (Part.Error)
            Part.Error = Explained(*Part.Error);
    }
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
    if (Sent.End != TWaitEnd::Done || Sent.LinkUnusable())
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

    const QVector<QVariant> Values = EightBitValues(AValues);
    ++FRequestCount;
    emit requestSent(ASql, Values, AReading != TResultReading::None);
    TSent Sent = RunStatement(ASql, Values, AReading);
    if (Sent.End != TWaitEnd::Done)
        return CancelledRequest(Sent);
    if (Sent.Outcome.FirstError())
        AfterFailure(Sent);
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
