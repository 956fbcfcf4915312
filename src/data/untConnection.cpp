// The connection of the data module: connection strings, driver choice and the
// one place where statements are sent to the server.
#include "untConnection.h"

#include "untDataError.h"
#include "untQuery.h"

#include <QAtomicInteger>
#include <QFile>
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

QString BuildOdbcConnectionString(const TOdbcDriver& ADriver, const TConnectionSettings& ASettings)
{
    QString Result;
    if (ADriver.FreeTds) {
        const TDataSource Source = ParseDataSource(ASettings.ServerName);
        // With a port the instance is not looked up, as SQL Server's own clients do.
        QString Server = Source.Host;
        if (Source.Port.isEmpty() && !Source.Instance.isEmpty())
            Server += QLatin1Char('\\') + Source.Instance;
        Result += QLatin1String("DRIVER=") + BraceQuoteFreeTds(QStringLiteral("driver name"), ADriver.Name);
        Result += QLatin1String(";SERVER=") + BraceQuoteFreeTds(QStringLiteral("server name"), Server);
        if (!Source.Port.isEmpty())
            Result += QLatin1String(";PORT=") + BraceQuoteFreeTds(QStringLiteral("port"), Source.Port);
        Result += QLatin1String(";UID=") + BraceQuoteFreeTds(QStringLiteral("user name"), ASettings.UserName);
        if (!ASettings.Password.isEmpty())
            Result += QLatin1String(";PWD=") + BraceQuoteFreeTds(QStringLiteral("password"), ASettings.Password);
        Result += QLatin1String(";DATABASE=") + BraceQuoteFreeTds(QStringLiteral("database name"), ASettings.DatabaseName);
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
    }
    // QODBC reads any connection string containing ".dsn" as the name of a file
    // DSN, whatever part of it holds those letters.
    if (Result.contains(QLatin1String(".dsn"), Qt::CaseInsensitive))
        throw TDataError(QStringLiteral(
            "The server name, user name, password and database name cannot contain \".dsn\""));
    return Result;
}

TConnection::TConnection(QObject* AParent)
    : QObject(AParent),
      FName(QStringLiteral("QuorvilConnection%1").arg(ConnectionCounter.fetchAndAddRelaxed(1) + 1))
{
    QSqlDatabase::addDatabase(QStringLiteral("QODBC"), FName);
}

TConnection::~TConnection()
{
    for (TQuery* Query : std::as_const(FQueries))
        Query->FConnection = nullptr;
    {
        QSqlDatabase Db = QSqlDatabase::database(FName, false);
        Db.close();
    }
    QSqlDatabase::removeDatabase(FName);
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

bool TConnection::Connected() const
{
    return QSqlDatabase::database(FName, false).isOpen();
}

void TConnection::Open()
{
    if (Connected())
        return;
    if (FConnectionString.isEmpty())
        throw TDataError(QStringLiteral("The connection has no connection string"));
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
        throw TDataError(QStringLiteral("The Qt ODBC driver (QODBC) is not installed"));
    const std::optional<TOdbcDriver> Driver = SelectOdbcDriver(
        InstalledOdbcDrivers(), [](const QString& APath) { return QFile::exists(APath); });
    if (!Driver)
        throw TDataError(QStringLiteral("No ODBC driver for SQL Server is installed"));
    const QString OdbcString = BuildOdbcConnectionString(*Driver, FSettings);

    QSqlDatabase Db = QSqlDatabase::database(FName, false);
    Db.setDatabaseName(OdbcString);
    Db.setConnectOptions(QStringLiteral("SQL_ATTR_ODBC_VERSION=SQL_OV_ODBC3"));
    ++FRequestCount;
    emit requestSent(QString());
    const bool Ok = Db.open();
    // The string holds the password; the driver has it now.
    Db.setDatabaseName(QString());
    if (!Ok)
        throw ErrorFromSqlError(Db.lastError());
}

void TConnection::Close()
{
    for (TQuery* Query : std::as_const(FQueries))
        Query->Close();
    QSqlDatabase Db = QSqlDatabase::database(FName, false);
    Db.close();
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

void TConnection::RollBackLeftOverTransaction()
{
    // A batch that a conversion error aborted after its BEGIN TRANSACTION (the
    // column insert carries one) leaves the transaction open, and every later
    // statement would run inside it and be lost when the connection closes.
    if (!Connected())
        return;
    QSqlQuery Q(QSqlDatabase::database(FName, false));
    Q.setForwardOnly(true);
    const QString Sql = QStringLiteral("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
    ++FRequestCount;
    emit requestSent(Sql);
    Q.exec(Sql);
}

TResultSet TConnection::Run(const QString& ASql, const QVector<QVariant>& AValues, bool AWantRows)
{
    if (!Connected())
        throw TDataError(QStringLiteral("The connection is not open"));

    TResultSet Result;
    std::optional<TDataError> Failure;
    {
        QSqlQuery Q(QSqlDatabase::database(FName, false));
        // A scrollable statement would make FreeTDS open a server cursor, which
        // does not suit batches; the rows are copied to the client anyway.
        Q.setForwardOnly(true);
        ++FRequestCount;
        emit requestSent(ASql);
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
            Failure = ErrorFromQuery(Q);
        } else if (AWantRows) {
            bool Found = Q.isSelect();
            while (!Found) {
                if (!Q.nextResult()) {
                    if (Q.lastError().isValid())
                        Failure = ErrorFromQuery(Q);
                    else
                        Failure = TDataError(QLatin1String(CommandTextNoResultSet));
                    break;
                }
                Found = Q.isSelect();
            }
            if (Found) {
                const QSqlRecord Record = Q.record();
                for (int I = 0; I < Record.count(); ++I) {
                    Result.ColumnNames.append(Record.fieldName(I));
                    Result.ColumnTypes.append(Record.field(I).metaType());
                }
                const int Count = Record.count();
                while (Q.next()) {
                    QVector<QVariant> Row(Count);
                    for (int I = 0; I < Count; ++I)
                        Row[I] = Q.value(I);
                    Result.Rows.append(Row);
                }
                if (Q.lastError().isValid())
                    Failure = ErrorFromQuery(Q);
            }
        } else {
            Result.RowsAffected = Q.numRowsAffected();
        }
        // The connection takes one statement at a time: read the batch to its
        // end, and let a failure in a later statement count as the batch's.
        if (!Failure) {
            while (Q.nextResult()) {
            }
            if (Q.lastError().isValid())
                Failure = ErrorFromQuery(Q);
        }
    }
    if (Failure) {
        RollBackLeftOverTransaction();
        throw *Failure;
    }
    return Result;
}
