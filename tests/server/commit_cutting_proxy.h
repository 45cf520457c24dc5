// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace dravik::server::testing_support {

// A relay between the records server and PostgreSQL that can lose the answer to a COMMIT: it
// passes the COMMIT on and cuts the client's connection before PostgreSQL answers, as a network
// failing at that moment would. PostgreSQL still gets the COMMIT, then the end of the stream.
class CommitCuttingProxy {
  public:
    // Listens on a free loopback TCP port and relays each connection to the PostgreSQL server
    // on the Unix socket `upstreamSocket`. Throws std::runtime_error.
    explicit CommitCuttingProxy(std::string upstreamSocket);
    ~CommitCuttingProxy();
    CommitCuttingProxy(const CommitCuttingProxy&) = delete;
    CommitCuttingProxy& operator=(const CommitCuttingProxy&) = delete;

    int Port() const { return port_; }
    // The next COMMIT that any connection sends is the one whose answer is lost.
    void CutAtNextCommit() { armed_.store(true); }
    // How many connections have been cut so.
    int Cuts() const { return cuts_.load(); }

  private:
    void AcceptLoop();
    void Relay(int client);

    std::string upstreamSocket_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> armed_{false};
    std::atomic<int> cuts_{0};
    std::atomic<int> relaying_{0};
    std::thread acceptor_;
};

// The Unix socket that a test database's URI names ("postgresql://USER@/DB?host=DIR&port=N", as
// the test run gives it); nothing for a URI of another form.
std::optional<std::string> PostgresSocket(const std::string& uri);
// The same database reached over TCP on a loopback port (the proxy's).
std::string PostgresUriOnPort(const std::string& uri, int port);

}  // namespace dravik::server::testing_support
