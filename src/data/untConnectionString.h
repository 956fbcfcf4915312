// The connection string and the ODBC driver beneath it: the program's form of
// the string, the SQL Server driver chosen among those installed, where a Data
// Source names its server, the ODBC form of the string for that driver and the
// time-outs it carries. Pure functions apart from the look at the installed
// drivers; no connection is made here (untConnection makes it).
#pragma once

#include "untEncryption.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The four connection settings, in the order QuorvilConnected takes them.
struct TConnectionSettings
{
    QString ServerName;
    QString UserName;
    QString Password;
    QString DatabaseName;
};

// The connection string as the program states it for the SQL Server OLE DB
// provider: values inserted as they are, no closing semicolon, and neither the
// provider nor the password pieces when the password is empty.
QString BuildConnectionString(const TConnectionSettings& ASettings);

// The SQL Server ODBC driver the connection runs on.
struct TOdbcDriver
{
    QString Name;           // registered driver name, or the library's path
    bool FreeTds = false;   // FreeTDS parses connection strings its own way
};

// Microsoft's drivers first, then FreeTDS by its registered name, then FreeTDS's
// library by path. AInstalled: registered driver names; AFileExists: whether a
// path exists (the library fallback).
std::optional<TOdbcDriver> SelectOdbcDriver(const QStringList& AInstalled,
                                            const std::function<bool(const QString&)>& AFileExists);

// Names of the ODBC drivers registered with the driver manager.
QStringList InstalledOdbcDrivers();

// The layer's own errors when there is nothing to connect through.
inline const QString QodbcMissingMessage = QStringLiteral("The Qt ODBC driver (QODBC) is not installed");
inline const QString NoOdbcDriverMessage = QStringLiteral("No ODBC driver for SQL Server is installed");

// Where a Data Source names its server: "host", "host,port" or "host\instance".
struct TDataSource
{
    QString Host;
    QString Port;       // empty unless given
    QString Instance;   // empty unless given
};
TDataSource ParseDataSource(const QString& AServerName);

// The ODBC form of the connection string for ADriver. Every value is brace-quoted
// so that ";", "=" or "}" in a name or password is taken literally; the password
// piece is left out when the password is empty, as in BuildConnectionString.
// AEncryption adds the driver's encryption options (see untEncryption.h).
// Throws TDataError for a value the driver cannot take (FreeTDS ends a braced
// value at the first "};" and has no escape for it) and for encryption settings
// it cannot honour.
QString BuildOdbcConnectionString(const TOdbcDriver& ADriver, const TConnectionSettings& ASettings,
                                  const TEncryptionSettings& AEncryption = TEncryptionSettings());

// The freetds.conf text that FreeTDS must read for the connection: its section
// carries the server and the certificates to check, which FreeTDS 1.3 takes from
// no connection string. Empty when the connection needs none.
QString FreeTdsConfiguration(const TOdbcDriver& ADriver, const TConnectionSettings& ASettings,
                             const TEncryptionSettings& AEncryption);

// How long the program waits for the server, in seconds. A login that gets no
// answer within the first fails: the server is taken as unreachable. A request
// (a statement, a batch, a view procedure's call) that gets no answer within the
// second is cancelled and fails; the settings file may change it (RequestTimeout,
// 0 for no limit), as a view procedure over a large table may take minutes. The
// administrator can cancel any wait; the time-outs end the ones nobody watches,
// where a server that accepts a connection and then says nothing would otherwise
// hold the connection for ever.
inline constexpr int LoginTimeoutSeconds = 15;
inline constexpr int DefaultRequestTimeoutSeconds = 120;

struct TServerTimeouts
{
    int LoginSeconds = LoginTimeoutSeconds;
    int RequestSeconds = DefaultRequestTimeoutSeconds;
};

// Attributes added to the ODBC connection string for ADriver so that the
// time-outs hold. FreeTDS takes the request time-out from its "Timeout"
// attribute; its login time-out holds only with a fixed protocol version (left
// to find the version itself, it tries older ones after a silent server and
// waits without end).
QString OdbcTimeoutAttributes(const TOdbcDriver& ADriver, const TServerTimeouts& ATimeouts);
