// The TCP connection under a database connection, kept so that the link can be
// dropped when the server stops answering. A frozen server answers neither a
// request nor its cancel, and the driver would wait for its own time-out (for
// ever without one); shutting the socket down (shutdown(2)) makes every call
// blocked on it return at once with the link failure the driver reports for a
// server that went away, and the driver's connection is then dead, not in some
// half state. ODBC offers no way to a driver's socket, so it is found among the
// process's own: the TCP sockets that appear while the driver logs in and lead
// to the server's port.
#pragma once

#include <mutex>
#include <set>
#include <utility>

class TLinkSocket
{
public:
    TLinkSocket() = default;
    ~TLinkSocket();
    TLinkSocket(const TLinkSocket&) = delete;
    TLinkSocket& operator=(const TLinkSocket&) = delete;

    // Before a login: notes the sockets the process has. APort: the server's
    // port, 0 when not known (an instance found through its browser service).
    void LoginStarting(int APort);
    // After it: keeps the connection's socket when exactly one new one leads
    // to the port. A duplicate of it is kept, so that its number cannot come to
    // mean another socket once the driver has closed its own.
    void LoginEnded(bool AConnected);
    // Drops the link, from any thread: the kept socket, or while a login runs
    // the sockets it opened so far. False when there was nothing to drop.
    bool Drop();
    // The link is closed or lost: lets the kept socket go.
    void Forget();
    // Whether the connection's socket is known.
    bool Known() const;

private:
    using TSocketId = std::pair<unsigned long long, unsigned long long>;   // device, inode
    void ForgetLocked();

    mutable std::mutex FMutex;
    std::set<TSocketId> FBefore;
    bool FLoggingIn = false;
    int FPort = 0;
    int FKept = -1;
};
