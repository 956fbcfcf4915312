#include "TestServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tsrv::tests {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kStopTimeout = std::chrono::seconds(10);

std::string describeStatus(int status) {
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return {};
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "ended with wait status " + std::to_string(status);
}

}  // namespace

TestServer::TestServer(const std::string& exe, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    std::vector<std::string> argvStrings{exe, "--port", "0"};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The server must not outlive a runner that is killed on a time-out.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(fds[1], STDOUT_FILENO);
        execv(exe.c_str(), argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", exe.c_str(), std::strerror(errno));
        _exit(127);
    }
    close(fds[1]);
    outFd_ = fds[0];

    // Read the server's output line by line until it says where it listens.
    std::string pending;
    const auto deadline = Clock::now() + kStartTimeout;
    const std::string marker = "listening on 127.0.0.1:";
    while (port_ == 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            stop();
            throw std::runtime_error("the server did not report its port within 15 s");
        }
        pollfd p{outFd_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        char buf[512];
        ssize_t n = read(outFd_, buf, sizeof buf);
        if (n <= 0) {
            reap(true);
            throw std::runtime_error("the server ended before listening: " +
                                     (endDescription_.empty() ? "exit status 0" : endDescription_));
        }
        pending.append(buf, static_cast<size_t>(n));
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            auto at = line.find(marker);
            if (at != std::string::npos && port_ == 0) {
                port_ = std::atoi(line.c_str() + at + marker.size());
            } else {
                std::cout << "[server] " << line << "\n";
            }
        }
    }

    // Keep draining the server's output so that it never blocks on a full pipe.
    int fd = outFd_;
    forwarder_ = std::thread([fd, rest = pending]() {
        std::string text = rest;
        char buf[512];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            text.append(buf, static_cast<size_t>(n));
            size_t eol;
            while ((eol = text.find('\n')) != std::string::npos) {
                std::cout << "[server] " << text.substr(0, eol) << "\n";
                text.erase(0, eol + 1);
            }
        }
        if (!text.empty()) std::cout << "[server] " << text << "\n";
    });
}

TestServer::~TestServer() {
    stop();
}

bool TestServer::reap(bool wait) {
    if (ended_ || pid_ <= 0) return true;
    int status = 0;
    pid_t r = waitpid(pid_, &status, wait ? 0 : WNOHANG);
    if (r == pid_) {
        ended_ = true;
        endDescription_ = describeStatus(status);
        return true;
    }
    return false;
}

bool TestServer::running() {
    return !reap(false);
}

std::string TestServer::stop() {
    if (pid_ > 0 && !reap(false)) {
        kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + kStopTimeout;
        while (!reap(false) && Clock::now() < deadline) usleep(10000);
        if (!ended_) {
            kill(pid_, SIGKILL);
            reap(true);
            endDescription_ = "did not stop within 10 s of SIGTERM and was killed";
        }
    }
    if (forwarder_.joinable()) forwarder_.join();
    if (outFd_ >= 0) {
        close(outFd_);
        outFd_ = -1;
    }
    return endDescription_;
}

}  // namespace tsrv::tests
