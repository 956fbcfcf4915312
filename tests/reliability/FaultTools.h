// Faults for the reliability tests, all on loopback: a port where a server
// takes connections and never says a word, and a port where nothing answers at
// all. (A test server that is stopped, frozen and started again on the same
// port with the same data is TTestFixture's restartable kind.)
#pragma once

#include <QString>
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
