// Faults for the reliability tests, all on loopback: a port where a server
// takes connections and never says a word, a port where nothing answers at all,
// and a test server that is stopped, frozen and started again on the same port
// with the same data.
#pragma once

#include "TestServer.h"

#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <vector>

// A listening port that never answers. Accepting: connections are taken and
// then left without a byte, like a server that hangs. Unanswered: the accept
// queue is kept full, so a new connection never completes, like an address
// where no machine answers.
class TSilentListener
{
public:
    enum class TMode { Accepting, Unanswered };
    explicit TSilentListener(TMode AMode);
    ~TSilentListener();
    TSilentListener(const TSilentListener&) = delete;
    TSilentListener& operator=(const TSilentListener&) = delete;

    bool IsValid() const { return FPort != 0; }
    quint16 Port() const { return FPort; }
    QString DataSource() const { return QStringLiteral("127.0.0.1,%1").arg(FPort); }

private:
    void Run();

    int FListen = -1;
    quint16 FPort = 0;
    std::vector<int> FFillers;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// A test server whose databases live in a folder of their own, so that it can
// be stopped and started again on the same port with what it held.
class TRestartableServer
{
public:
    TRestartableServer() = default;
    ~TRestartableServer();
    TRestartableServer(const TRestartableServer&) = delete;
    TRestartableServer& operator=(const TRestartableServer&) = delete;

    // The served application's database (navigation tables and procedures, plus
    // AExtraFixtures), not yet bootstrapped.
    bool Start(const QStringList& AExtraFixtures = QStringList());
    // SIGTERM: the server rolls back what its sessions left open and ends;
    // connections see the link close.
    void Stop() { Server.Stop(); }
    // On the same port, with the same data.
    bool Restart();
    // SIGSTOP: the server keeps its connections and its port but answers
    // nothing, as a hung machine does; Thaw lets it go on.
    void Freeze();
    void Thaw();
    // SIGKILL, frozen or not: what the server had not done yet it never does.
    void Kill();
    // Stops the server and tells whether its last run wrote a sanitizer
    // report (a build with -DQUORVIL_SANITIZE=ON checks the server too).
    QString StopAndReadReports();

    TTestServer Server;
    QString Database;
    QTemporaryDir DataDir;

private:
    quint16 FPort = 0;
    bool FFrozen = false;
};
