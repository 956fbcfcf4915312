// The one database connection: its login, the time-outs it keeps, and the one
// place where every query's requests go to the server. Its connection string
// and the driver it runs on: untConnectionString.
#pragma once

#include "untConnectionString.h"
#include "untConnectionThread.h"
#include "untEncryption.h"
#include "untOdbcStatement.h"

#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>

#include "untFailureCause.h"

class TQuery;

// The time-outs in force where no setting says otherwise: the constants of
// untConnectionString.h unless a test shortened them.
TServerTimeouts ServerTimeouts();
// Lets a test see a time-out happen in seconds rather than minutes; it applies
// to connections opened afterwards. Not a setting of the program.
void SetServerTimeoutsForTesting(const TServerTimeouts& ATimeouts);

// The message of a request or login the administrator cancelled.
inline const QString CancelledMessage = QStringLiteral("Cancelled.");
// Whether an error is a cancelled request or login.
bool IsCancellation(const TDataError& AError);

// Whether an error says that the link to the server is gone (the server
// stopped, the network dropped, or it never answered), as opposed to the
// server refusing a statement.
bool IsLinkFailure(const TDataError& AError);
// Whether an error is a request time-out.
bool IsTimeout(const TDataError& AError);

// The connection `Connection` of the data module. One QSqlDatabase (QODBC) under
// a name of its own, living on the connection's thread (untConnectionThread),
// where every call into the driver runs while the caller waits, windows
// painting; closed and without a connection string until given one.
class TConnection : public QObject
{
    Q_OBJECT
public:
    explicit TConnection(QObject* AParent = nullptr);
    ~TConnection() override;

    // The program's form of the connection string (BuildConnectionString); empty
    // until SetConnectionString gives it settings.
    QString ConnectionString() const { return FConnectionString; }
    void SetConnectionString(const TConnectionSettings& ASettings);
    void ClearConnectionString();
    // Encryption for the connections opened from now on; kept across
    // SetConnectionString.
    void SetEncryptionSettings(const TEncryptionSettings& ASettings) { FEncryption = ASettings; }
    const TEncryptionSettings& EncryptionSettings() const { return FEncryption; }

    // The request time-out of the settings file, in seconds (0: none); none
    // given: the default. For connections opened afterwards.
    void SetRequestTimeout(std::optional<int> ASeconds) { FRequestTimeoutSetting = ASeconds; }
    // The request time-out the next login brings into force.
    int RequestTimeout() const;

    bool Connected() const { return FOpen; }
    // Opens the connection with the current settings; throws TDataError.
    void Open();
    // Closes every open query on this connection, then the connection.
    void Close();

    // True while a request (or the login) is with the server; no other may be
    // sent meanwhile. Work driven by timers, which run while a request waits,
    // asks this first.
    bool Busy() const;
    // Cancels the request under way, from the window that shows the wait:
    // it ends as a failure with CancelledMessage (see untConnectionThread).
    void CancelRequest();
    // The user interface's part in the waits that last; null for none.
    void SetWaitObserver(TWaitObserver* AObserver) { FObserver = AObserver; }

    // Lets a test meet a link that cannot be dropped, as on a system where
    // the connection's socket is not found: Cancel then gives the wait up.
    void ForgetLinkSocketForTesting();

    // Runs AInspect with the Qt SQL connection, on its thread (tests look at
    // what Qt keeps of the login).
    void InspectDatabase(const std::function<void(const QSqlDatabase&)>& AInspect);

    // True after a request found the link to the server gone. The next request
    // logs in again first (the queries keep their rows and pending changes); the
    // request that failed is not repeated, as it may or may not have run.
    bool LinkLost() const { return FLinkLost; }

    // The one place where requests go to the server: ASql, its "?" markers
    // bound to AValues in order, sent as one request and read as AReading says.
    // The server's errors come back in the outcome, a lost link's explained
    // (and the next request logs in afresh); a transaction that a failed batch
    // left open is rolled back. Throws TDataError only when nothing could be
    // sent (no connection, a login again that fails).
    TRequestOutcome Send(const QString& ASql, const QVector<QVariant>& AValues, TResultReading AReading);

    // Sends ASql as Send does. AWantRows: the first result that has columns
    // (throws "CommandText does not return a result set" when there is none);
    // otherwise the whole batch is run and the first statement's row count
    // reported. Throws the first error of the batch.
    TResultSet Run(const QString& ASql, const QVector<QVariant>& AValues, bool AWantRows);

    // Number of requests sent since the object was made; lets a caller see that
    // something was, or was not, sent.
    quint64 RequestCount() const { return FRequestCount; }

    QString OdbcConnectionName() const { return FName; }

    // A failure at AStep on this connection, with the settings it was made with
    // (not the password), for FailureCause.
    TFailure Failure(TFailureStep AStep, const TDataError& AError) const;

signals:
    // Just before a request goes to the server: the SQL text ("" for the
    // login), the values bound to its markers and whether its rows are read.
    void requestSent(const QString& ASql, const QVector<QVariant>& AValues, bool AReadsRows);

private:
    friend class TQuery;
    struct TSent;
    void RegisterQuery(TQuery* AQuery);
    void UnregisterQuery(TQuery* AQuery);
    void CheckNotWaiting() const;
    TWaitInfo WaitInfo(bool ALogin, bool AReadsRows) const;
    TSent RunStatement(const QString& ASql, const QVector<QVariant>& AValues, TResultReading AReading);
    TRequestOutcome CancelledRequest(const TSent& ASent);
    // After a failed request: a link that cannot be used again is given up
    // and its errors explained; otherwise a transaction the batch left open is
    // rolled back.
    void AfterFailure(TSent& ASent);
    void RollBackLeftOverTransaction();
    void CloseDatabase();
    void Reconnect();
    void LoseLink();
    TDataError Explained(const TDataError& AError);

    QString FName;
    std::unique_ptr<TConnectionThread> FThread;
    TWaitObserver* FObserver = nullptr;
    QString FConnectionString;
    TConnectionSettings FSettings;
    TEncryptionSettings FEncryption;
    QList<TQuery*> FQueries;
    quint64 FRequestCount = 0;
    bool FOpen = false;
    int FSending = 0;   // Send calls under way
    bool FLinkLost = false;
    std::optional<int> FRequestTimeoutSetting;
    int FRequestTimeout = 0;   // of the open connection
    QString FEncryptionCause;  // why the last Open failed, when encryption explains it
};
