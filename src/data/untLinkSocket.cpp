// Finding and dropping the connection's TCP socket.
#include "untLinkSocket.h"

#include <QtGlobal>

#include <vector>

#if defined(Q_OS_UNIX)
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#endif

namespace {

#if defined(Q_OS_UNIX)

struct TTcpSocket
{
    int Fd;
    unsigned long long Device;
    unsigned long long Inode;
    int PeerPort;   // 0 while it is not connected yet
};

// The port at the other end, 0 while the socket is still connecting.
int PeerPort(int AFd)
{
    sockaddr_storage Peer{};
    socklen_t Length = sizeof Peer;
    if (::getpeername(AFd, reinterpret_cast<sockaddr*>(&Peer), &Length) != 0)
        return 0;
    if (Peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&Peer)->sin_port);
    if (Peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&Peer)->sin6_port);
    return -1;
}

bool IsTcp(int AFd)
{
    int Type = 0;
    socklen_t Length = sizeof Type;
    if (::getsockopt(AFd, SOL_SOCKET, SO_TYPE, &Type, &Length) != 0 || Type != SOCK_STREAM)
        return false;
    sockaddr_storage Local{};
    socklen_t LocalLength = sizeof Local;
    if (::getsockname(AFd, reinterpret_cast<sockaddr*>(&Local), &LocalLength) != 0)
        return false;
    return Local.ss_family == AF_INET || Local.ss_family == AF_INET6;
}

// The process's open TCP sockets. The numbers come from the folder that lists
// them (Linux, and /dev/fd elsewhere); sockets are told apart by device and
// inode, as a number may be closed and given to another socket meanwhile.
std::vector<TTcpSocket> TcpSockets()
{
    std::vector<int> Fds;
    DIR* Folder = ::opendir("/proc/self/fd");
    if (!Folder)
        Folder = ::opendir("/dev/fd");
    if (Folder) {
        const int Own = ::dirfd(Folder);
        while (const dirent* Entry = ::readdir(Folder)) {
            if (Entry->d_name[0] < '0' || Entry->d_name[0] > '9')
                continue;
            const int Fd = std::atoi(Entry->d_name);
            if (Fd != Own)
                Fds.push_back(Fd);
        }
        ::closedir(Folder);
    }
    std::vector<TTcpSocket> Result;
    for (const int Fd : Fds) {
        struct stat Info;
        if (::fstat(Fd, &Info) != 0 || !S_ISSOCK(Info.st_mode) || !IsTcp(Fd))
            continue;
        Result.push_back({Fd, static_cast<unsigned long long>(Info.st_dev),
                          static_cast<unsigned long long>(Info.st_ino), PeerPort(Fd)});
    }
    return Result;
}

#endif

} // namespace

TLinkSocket::~TLinkSocket()
{
    std::lock_guard<std::mutex> Lock(FMutex);
    ForgetLocked();
}

void TLinkSocket::LoginStarting(int APort)
{
    std::lock_guard<std::mutex> Lock(FMutex);
    ForgetLocked();
    FBefore.clear();
#if defined(Q_OS_UNIX)
    for (const TTcpSocket& Socket : TcpSockets())
        FBefore.insert({Socket.Device, Socket.Inode});
#endif
    FPort = APort;
    FLoggingIn = true;
}

void TLinkSocket::LoginEnded(bool AConnected)
{
    std::lock_guard<std::mutex> Lock(FMutex);
    FLoggingIn = false;
#if defined(Q_OS_UNIX)
    if (AConnected) {
        int Found = -1;
        int Count = 0;
        for (const TTcpSocket& Socket : TcpSockets()) {
            if (FBefore.count({Socket.Device, Socket.Inode}) || Socket.PeerPort <= 0
                || (FPort > 0 && Socket.PeerPort != FPort))
                continue;
            Found = Socket.Fd;
            ++Count;
        }
        // Two candidates would be a guess: better none, and a wait given up.
        if (Count == 1)
            FKept = ::fcntl(Found, F_DUPFD_CLOEXEC, 0);
    }
#else
    Q_UNUSED(AConnected);
#endif
    FBefore.clear();
}

bool TLinkSocket::Drop()
{
    std::lock_guard<std::mutex> Lock(FMutex);
#if defined(Q_OS_UNIX)
    if (FKept >= 0)
        return ::shutdown(FKept, SHUT_RDWR) == 0;
    if (!FLoggingIn)
        return false;
    // A socket still connecting has no peer yet; one accepted from elsewhere
    // in the process (a listener of its own) has another peer port.
    bool Dropped = false;
    for (const TTcpSocket& Socket : TcpSockets()) {
        if (FBefore.count({Socket.Device, Socket.Inode}) || (FPort > 0 && Socket.PeerPort > 0 && Socket.PeerPort != FPort))
            continue;
        Dropped = ::shutdown(Socket.Fd, SHUT_RDWR) == 0 || Dropped;
    }
    return Dropped;
#else
    return false;
#endif
}

void TLinkSocket::Forget()
{
    std::lock_guard<std::mutex> Lock(FMutex);
    ForgetLocked();
}

bool TLinkSocket::Known() const
{
    std::lock_guard<std::mutex> Lock(FMutex);
    return FKept >= 0;
}

void TLinkSocket::ForgetLocked()
{
#if defined(Q_OS_UNIX)
    if (FKept >= 0)
        ::close(FKept);
#endif
    FKept = -1;
}
