// Starts quorvil-testserver as a child process for a test and stops it again.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace tsrv::tests {

class TestServer {
public:
    // Starts `exe --port 0 <args>` and waits until it prints "listening on
    // 127.0.0.1:PORT". Throws std::runtime_error when it does not come up.
    TestServer(const std::string& exe, const std::vector<std::string>& args);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }
    bool running();

    // SIGTERM, then waits (SIGKILL after a grace period). Returns an empty
    // string for a clean exit with status 0, else a description of the end.
    std::string stop();

private:
    int pid_ = -1;
    int port_ = 0;
    int outFd_ = -1;
    std::thread forwarder_;
    std::string endDescription_;
    bool ended_ = false;
    bool reap(bool wait);
};

}  // namespace tsrv::tests
