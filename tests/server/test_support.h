// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;

namespace dravik::server::testing_support {

// The PostgreSQL server the test run provides, or nothing when the run provides none.
std::optional<std::string> PostgresBaseUri();

// A fresh, empty database on the test PostgreSQL server, dropped again at the end.
class PostgresDatabase {
  public:
    explicit PostgresDatabase(const std::string& baseUri);
    ~PostgresDatabase();
    const std::string& Uri() const { return uri_; }
    // Cuts every client connection to this database, as a database restart would.
    void TerminateConnections();
    // Sets a server parameter for the sessions opened on this database from now on.
    void SetForNewSessions(const std::string& parameter, const std::string& value);

  private:
    std::string baseUri_;
    std::string name_;
    std::string uri_;
};

// A PostgreSQL server of the test's own, for faults that must not reach the shared one: it can
// be frozen (every process stopped, as a hung host looks from outside) and thawed.
class PrivatePostgres {
  public:
    // Starts it on a Unix socket in a private folder; throws when PostgreSQL is not installed or
    // does not start.
    PrivatePostgres();
    ~PrivatePostgres();
    PrivatePostgres(const PrivatePostgres&) = delete;
    PrivatePostgres& operator=(const PrivatePostgres&) = delete;

    static bool Available();
    const std::string& Uri() const { return uri_; }
    void Freeze();
    void Thaw();
    // Restarts it as an operator would: its sessions are ended, it stops and starts again.
    void Restart();

  private:
    void SignalAll(int signal);

    std::string dir_;
    std::string uri_;
    std::string asOwner_;  // command prefix that runs a tool as the server's owner
};

// Another process's write transaction on a SQLite file, held open as an operator's session or a
// backup would hold it.
class SqliteWriterHold {
  public:
    explicit SqliteWriterHold(const std::string& path);
    ~SqliteWriterHold();
    SqliteWriterHold(const SqliteWriterHold&) = delete;
    SqliteWriterHold& operator=(const SqliteWriterHold&) = delete;

    // Throws when the file cannot be locked.
    void Hold();
    void Release();

  private:
    ::sqlite3* db_ = nullptr;
};

// Polls `done` every 10 ms until it holds or the timeout passes; returns its last value.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// How often `part` occurs in `text`, without overlaps.
int Occurrences(const std::string& text, const std::string& part);

// Runs a shell command to completion; returns its exit code and stdout.
std::pair<int, std::string> RunCommand(const std::string& command);

// A temporary folder removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// A running dravik-records process; its stderr is collected in the background.
class ServerProcess {
  public:
    // Starts `dravik-records serve --listen 127.0.0.1:0 --store STORE EXTRA...` and waits until it
    // reports its port (a --listen in EXTRA takes the place of the first).
    ServerProcess(const std::string& store, const std::vector<std::string>& extra = {});
    ~ServerProcess();

    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    std::string Log() const;
    // Waits until the log holds `text`: lines are written before the answer goes out, but reach
    // the collector a little later.
    bool WaitForLog(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Sends the signal and waits for the exit; the exit status as waitpid gives it.
    int Stop(int signal);
    // Waits for the process to end by itself; its exit status as waitpid gives it, or nothing
    // when it still runs after the timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    int stderrFd_ = -1;
    mutable std::mutex logMutex_;
    std::string log_;
    std::thread reader_;
};

// A store of the given kind ("sqlite" in `temp`, or "postgresql" in a new database kept in
// `database`); nothing when the test run provides no PostgreSQL server.
std::optional<std::string> TestStoreUri(const std::string& kind, const TempDir& temp,
                                        std::unique_ptr<PostgresDatabase>& database);

// Runs the dravik-records program to completion; returns its exit code and stdout.
std::pair<int, std::string> RunTool(const std::vector<std::string>& arguments);

struct HttpResult {
    int status = 0;                              // 0: no complete response
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string Header(const std::string& lowerCaseName) const {
        const auto found = headers.find(lowerCaseName);
        return found == headers.end() ? std::string() : found->second;
    }
};

// One client connection speaking HTTP/1.1 over raw sockets, from a chosen loopback address (an
// IPv6 one connects to ::1).
class HttpConnection {
  public:
    explicit HttpConnection(int port, const std::string& sourceAddress = "127.0.0.1");
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool Connected() const { return fd_ >= 0; }
    bool SendRaw(const std::string& bytes);
    // Reads one response (bodyless for HEAD); status 0 when the connection ended first or
    // nothing came within the timeout.
    HttpResult ReadResponse(bool head = false,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
    HttpResult Request(const std::string& method, const std::string& target,
                       const std::vector<std::string>& headers = {});
    // Every byte the server sends until it closes the connection or falls silent for `quiet`.
    std::string ReadAll(std::chrono::milliseconds quiet);
    // True when the server closed the connection within the timeout.
    bool WaitForClose(std::chrono::milliseconds timeout);

  private:
    int fd_ = -1;
    std::string buffer_;
};

// One GET on a new connection.
HttpResult Get(int port, const std::string& target, const std::vector<std::string>& headers = {});

// One POST of `body` (application/octet-stream) on a new connection.
HttpResult Post(int port, const std::string& target, const std::string& body);

// The query value that carries a result line (UTF-8 in, wire form out).
std::string SubmitTarget(const std::string& resultLineUtf8);

// A hostile crowd: connections from 40 loopback addresses (127.0.0.2 to 127.0.0.41) that send
// their heads a byte every 200 ms and come back as soon as they are closed.
class Trickler {
  public:
    Trickler(int port, int connections);
    ~Trickler();
    Trickler(const Trickler&) = delete;
    Trickler& operator=(const Trickler&) = delete;

    int Reopened() const { return reopened_; }

  private:
    std::unique_ptr<HttpConnection> Open(int i);

    int port_;
    std::vector<std::unique_ptr<HttpConnection>> connections_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reopened_{0};
    std::thread thread_;
};

}  // namespace dravik::server::testing_support
