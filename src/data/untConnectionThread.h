// The thread the connection's requests run on, and the wait for them.
//
// The user-interface thread must stay free while the server works, or no
// window paints; so every call into the driver (the login, each request, the
// close) runs on a thread of the connection's own, which owns the Qt SQL
// connection for its whole life, as Qt requires of a QSqlDatabase. Requests
// stay one at a time: the caller hands one over and waits for it.
//
// The wait is quiet for a moment (a request that ends within QuietWaitMs
// costs a thread hop and nothing else), then processes events: windows paint,
// and the user interface, told through TWaitObserver, shows a wait window
// whose Cancel calls Cancel(). Cancel sends the driver's cancel (SQLCancel, a
// TDS attention); a server that has not answered it CancelGraceMs later has
// its link dropped (TLinkSocket), which ends the driver's call at once. Should
// even that not end it, the wait is given up CancelGiveUpMs after the Cancel,
// the request left to end on its own, and the next one waits for it.
#pragma once

#include "untLinkSocket.h"
#include "untOdbcStatement.h"

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QSqlDatabase;

inline constexpr int QuietWaitMs = 50;
inline constexpr int CancelGraceMs = 2000;
inline constexpr int CancelGiveUpMs = 4000;

// What a wait is for, for the window that shows it.
struct TWaitInfo
{
    bool Login = false;      // logging in; else a request
    bool ReadsRows = false;  // a request whose rows are read
    QString Server;
    QString User;
    QString Database;
    QElapsedTimer Started;   // since the request went
};

// The user interface's part in a wait that lasts. Between WaitStarted and
// WaitEnded the waiting thread processes events; the observer keeps user input
// from the windows meanwhile, so that no handler runs again.
class TWaitObserver
{
public:
    virtual ~TWaitObserver() = default;
    virtual void WaitStarted(const TWaitInfo& AInfo) = 0;
    virtual void WaitEnded() = 0;
};

// What the work of a request can reach on the connection's thread.
struct TLinkContext
{
    QSqlDatabase& Database;
    TStatementInFlight& Statement;
    TLinkSocket& Socket;
    // Set once the administrator cancelled: work that would only add to the
    // wait (a look at the server after a failed login) is left out.
    const std::atomic<bool>& CancelRequested;
};

enum class TWaitEnd {
    Done,        // the work ran to its end
    Cancelled,   // it ended after the cancel took effect (sent to the server, or the link dropped)
    GivenUp      // it still runs; the wait ended without it
};

class TConnectionThread
{
public:
    // Starts the thread and makes the Qt SQL connection AConnectionName there.
    explicit TConnectionThread(const QString& AConnectionName);
    // Closes and removes the connection on its thread and ends the thread.
    ~TConnectionThread();
    TConnectionThread(const TConnectionThread&) = delete;
    TConnectionThread& operator=(const TConnectionThread&) = delete;

    using TWork = std::function<void(TLinkContext&)>;
    // Runs AWork on the connection's thread and waits for it (above). AWork
    // must own everything it uses: a wait given up leaves it running. An
    // exception that leaves AWork is thrown here.
    TWaitEnd Run(TWork AWork, const TWaitInfo& AInfo, TWaitObserver* AObserver);

    // While Run waits, from an event it processes: cancels the request.
    void Cancel();
    // Whether the last wait dropped the link.
    bool LinkDropped() const { return FLinkDropped; }

    // Run is waiting on this thread.
    bool Waiting() const { return FWaiting; }
    // A request is with the server: waited for, or given up and still running.
    bool Busy() const;

    // The connection's socket, for the connection to let go of a lost link.
    TLinkSocket& Socket();

private:
    struct TShared;
    struct TJob;
    struct TCanceller;
    static void RunThread(const std::shared_ptr<TShared>& AShared);
    bool JobDone(const std::shared_ptr<TJob>& AJob) const;
    // The state of a wait for AJob, afresh.
    void BeginWait(const std::shared_ptr<TJob>& AJob, bool ALogin);
    // Waits for AJob: quietly at first, then, on the program's main thread,
    // processing events until it is done or given up.
    void WaitFor(const std::shared_ptr<TJob>& AJob, const TWaitInfo& AInfo, TWaitObserver* AObserver);
    void WaitProcessingEvents(const std::shared_ptr<TJob>& AJob, const TWaitInfo& AInfo, TWaitObserver* AObserver);
    void Escalate();
    void DropLink();
    void JoinCanceller();
    void ReleaseCanceller();

    std::shared_ptr<TShared> FShared;
    std::thread FWorker;
    std::shared_ptr<TJob> FJob;   // the job Run waits for
    bool FWaiting = false;
    bool FLogin = false;          // the job is a login: there is no statement to cancel
    QElapsedTimer FCancelStarted;
    bool FDropTried = false;
    bool FLinkDropped = false;
    bool FGivenUp = false;
    std::shared_ptr<TCanceller> FCanceller;
};
