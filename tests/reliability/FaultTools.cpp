// Loopback faults for the reliability tests.
#include "FaultTools.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QThread>

// Any failure in socket, bind or listen returns early with FPort still 0, so IsValid reports
// false. The destructor closes whatever was opened.
TSilentListener::TSilentListener(TMode AMode)
{
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListen < 0)
        return;
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port. getsockname reads it back into Address, and the
    // fillers connect to that address.
    Address.sin_port = 0;
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0
        || ::listen(FListen, AMode == TMode::Accepting ? 16 : 0) != 0)
        return;
    socklen_t Length = sizeof Address;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&Address), &Length);
    if (AMode == TMode::Unanswered) {
        // Nobody accepts: once the queue is full the kernel drops further
        // connection requests, and a client waits as for a machine that is off.
        for (int I = 0; I < 4; ++I) {
            const int Filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(Filler, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
            FFillers.push_back(Filler);
        }
        // This pause gives the non-blocking filler connects time to settle in the queue before the
        // port is handed to the test.
        QThread::msleep(200);
    } else {
        // Only Accepting mode runs a thread, and Run loops until the destructor sets FStop.
        FThread = std::thread([this] { Run(); });
    }
    // FPort is set last, so IsValid turns true only once the fillers or the thread are in place.
    FPort = ntohs(Address.sin_port);
}

TSilentListener::~TSilentListener()
{
    // FStop must be set before the join. Run checks it after each poll of at most 50 ms.
    FStop = true;
    if (FThread.joinable())
        FThread.join();
    for (const int Filler : FFillers)
        ::close(Filler);
    if (FListen >= 0)
        ::close(FListen);
}

void TSilentListener::Run()
{
    std::vector<int> Taken;
    while (!FStop) {
        pollfd Poll{FListen, POLLIN, 0};
        if (::poll(&Poll, 1, 50) > 0) {
            const int Client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (Client >= 0)
                Taken.push_back(Client);   // kept open, never read, never written
        }
    }
    // Accepted clients are closed only here, so each sees silence until the listener is destroyed.
    for (const int Client : Taken)
        ::close(Client);
}
