// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <libpq-fe.h>
#include <sqlite3.h>

#include "records/result_line.h"
#include "records/url_encoding.h"

// environ is handed to posix_spawn below, so the started server sees the same environment
// variables as this test process.
extern char** environ;

namespace dravik::server::testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Opens a new connection from the base URI for this one statement and throws with the server's
// message unless the result status equals `expected`. The result and connection are freed before
// either throw. Statements that return rows, such as SELECT, must pass PGRES_TUPLES_OK.
void ExecOnAdmin(const std::string& baseUri, const std::string& sql,
                 ExecStatusType expected = PGRES_COMMAND_OK) {
    PGconn* conn = PQconnectdb(baseUri.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string message = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("DRAVIK_TEST_POSTGRES_URI is set but unreachable: " + message);
    }
    PGresult* result = PQexec(conn, sql.c_str());
    const bool ok = PQresultStatus(result) == expected;
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(conn);
    if (!ok) {
        throw std::runtime_error("postgres: " + message);
    }
}

// The process id keeps names apart across test processes running at once, and the counter keeps
// them apart within one process. For example, "4211_0_73519" is followed by "4211_1_…".
std::string UniqueSuffix() {
    static std::atomic<int> counter{0};
    std::random_device random;
    return std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
           std::to_string(random() % 100000);
}

}  // namespace

// An unset variable and an empty one both mean no server, and TestStoreUri then returns nothing.
std::optional<std::string> PostgresBaseUri() {
    const char* uri = std::getenv("DRAVIK_TEST_POSTGRES_URI");
    if (uri == nullptr || *uri == '\0') {
        return std::nullopt;
    }
    return std::string(uri);
}

// name_ holds only lower-case letters, digits and underscores, so every statement below uses it as
// an unquoted identifier.
PostgresDatabase::PostgresDatabase(const std::string& baseUri)
    : baseUri_(baseUri), name_("dravik_test_" + UniqueSuffix()) {
    ExecOnAdmin(baseUri_, "CREATE DATABASE " + name_);
    // postgresql://user@host/DBNAME?params: swap the database name.
    const std::size_t pathStart = baseUri_.find('/', baseUri_.find("://") + 3);
    // With no query part, pathEnd is npos and nothing follows the new name.
    const std::size_t pathEnd = baseUri_.find('?', pathStart);
    uri_ = baseUri_.substr(0, pathStart + 1) + name_ +
           (pathEnd == std::string::npos ? "" : baseUri_.substr(pathEnd));
}

void PostgresDatabase::TerminateConnections() {
    // pg_terminate_backend yields one row per matched session, hence PGRES_TUPLES_OK. Its second
    // argument makes each call wait up to 10000 ms for that session to end.
    ExecOnAdmin(baseUri_,
                "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = '" +
                    name_ + "'",
                PGRES_TUPLES_OK);
}

void PostgresDatabase::SetForNewSessions(const std::string& parameter, const std::string& value) {
    // Sessions already open keep their old value. Only connections made after this statement see
    // the new one.
    ExecOnAdmin(baseUri_, "ALTER DATABASE " + name_ + " SET " + parameter + " = '" + value + "'");
}

PostgresDatabase::~PostgresDatabase() {
    // WITH (FORCE) ends sessions still attached. Errors are swallowed because a destructor must
    // not throw, so a failed drop leaves the database behind.
    try {
        ExecOnAdmin(baseUri_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (...) {
    }
}

namespace {

constexpr const char* kPostgresBin = "/usr/lib/postgresql/15/bin";

// Wraps text in single quotes for the shell and turns each ' into '\'' (close, escaped quote,
// reopen). For example, it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

// Only checks that initdb under kPostgresBin is executable. pg_ctl is taken from the same folder.
bool PrivatePostgres::Available() {
    return access((std::string(kPostgresBin) + "/initdb").c_str(), X_OK) == 0;
}

PrivatePostgres::PrivatePostgres() {
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, which is why the
    // pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "dravik-pg.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
    // PostgreSQL refuses to run as root: then it runs as the postgres user.
    if (getuid() == 0) {
        RunCommand("chown postgres: " + Quoted(dir_));
        asOwner_ = "runuser -u postgres -- ";
    }
    const std::string bin = kPostgresBin;
    // initdb's output, stderr included through 2>&1, is captured so that a failure can report it.
    // Trust authentication lets the URI below connect as postgres without a password.
    const auto [initialised, initOutput] =
        RunCommand(asOwner_ + bin + "/initdb -N -D " + Quoted(dir_ + "/data") +
                   " -U postgres --auth=trust --encoding=UTF8 --locale=C.UTF-8 2>&1");
    // The folder is removed before throwing, because no destructor runs for a throwing
    // constructor.
    if (initialised != 0) {
        RunCommand("rm -rf " + Quoted(dir_));
        throw std::runtime_error("initdb failed: " + initOutput);
    }
    // listen_addresses='' turns TCP off, so the server is reached only through the socket in dir_.
    // -w -t 60 makes pg_ctl wait up to 60 seconds until the server accepts connections.
    const auto [started, startOutput] =
        RunCommand(asOwner_ + bin + "/pg_ctl -D " + Quoted(dir_ + "/data") + " -w -t 60 -l " +
                   Quoted(dir_ + "/server.log") +
                   " -o \"-c listen_addresses='' -c unix_socket_directories=" + dir_ +
                   " -c fsync=off\" start 2>&1");
    if (started != 0) {
        RunCommand("rm -rf " + Quoted(dir_));
        throw std::runtime_error("PostgreSQL did not start: " + startOutput);
    }
    // libpq reads a host starting with '/' as a socket folder. Together with the port, this picks
    // the socket file the server created in dir_.
    uri_ = "postgresql://postgres@/postgres?host=" + dir_ + "&port=5432";
}

PrivatePostgres::~PrivatePostgres() {
    // A frozen server would never act on the stop request, so every process is resumed first.
    // Immediate mode stops without a clean shutdown. Its output and exit code are ignored.
    SignalAll(SIGCONT);
    RunCommand(asOwner_ + kPostgresBin + "/pg_ctl -D " + Quoted(dir_ + "/data") +
               " -m immediate -w stop >/dev/null 2>&1");
    RunCommand("rm -rf " + Quoted(dir_));
}

void PrivatePostgres::SignalAll(int signal) {
    // The postmaster's pid heads postmaster.pid; every other process of the server is its child.
    const auto [found, text] = RunCommand("head -n 1 " + Quoted(dir_ + "/data/postmaster.pid"));
    if (found != 0 || text.empty()) {
        return;
    }
    // The first line of postmaster.pid is the postmaster's pid as decimal text.
    const pid_t postmaster = std::stoi(text);
    std::vector<pid_t> processes = {postmaster};
    // Walks the numeric /proc entries and keeps the processes whose parent is the postmaster. Only
    // direct children are collected.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) {
            continue;
        }
        // A process that ended during the scan leaves an empty line, which the ')' check below
        // skips.
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: the command may hold spaces, so read after the last ')'.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        // For "123 (postgres: walwriter ) S 100 …", this yields state "S" and parent 100.
        rest >> state >> parent;
        if (parent == postmaster) {
            processes.push_back(std::stoi(name));
        }
    }
    // Parent first when stopping, so that it starts no new child meanwhile.
    for (const pid_t pid : processes) {
        // kill results are ignored. A child that exited since the scan just makes its call fail.
        kill(pid, signal);
    }
}

void PrivatePostgres::Freeze() {
    // SIGSTOP cannot be caught, so every process halts with its sockets still open. Clients then
    // see connections that answer nothing.
    SignalAll(SIGSTOP);
}

void PrivatePostgres::Thaw() {
    // Resumes the processes found afresh from /proc, which after a freeze are the same ones.
    SignalAll(SIGCONT);
}

void PrivatePostgres::Restart() {
    // Started again with the options it was started with (pg_ctl keeps them).
    const auto [restarted, output] =
        RunCommand(asOwner_ + kPostgresBin + "/pg_ctl -D " + Quoted(dir_ + "/data") + " -l " +
                   Quoted(dir_ + "/server.log") + " -m fast -w -t 60 restart 2>&1");
    // pg_ctl's combined output goes into the exception so a failed restart shows why.
    if (restarted != 0) {
        throw std::runtime_error("PostgreSQL did not restart: " + output);
    }
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dravik-test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

// The error_code overload keeps the destructor from throwing. A missing folder or a failed removal
// is ignored.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ServerProcess::ServerProcess(const std::string& store, const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = {DRAVIK_RECORDS_BINARY, "serve",   "--listen",
                                          "127.0.0.1:0",         "--store", store};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // argv points into the strings of `arguments`, which must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of the child. The dup2 action gives the child its own copy of
    // the write end as stderr, and that copy is not close-on-exec.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end at once, so the reader gets end-of-file as soon as the child
    // and anything that inherited its stderr are gone.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    stderrFd_ = pipeFds[0];
    // Appends stderr to log_ under logMutex_ until read reports end-of-file or an error. Log() may
    // read it concurrently.
    reader_ = std::thread([this] {
        char chunk[4096];
        while (true) {
            const ssize_t n = read(stderrFd_, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            const std::lock_guard lock(logMutex_);
            log_.append(chunk, static_cast<std::size_t>(n));
        }
    });

    const std::regex listening("listening on http://\\S+:([0-9]+)");
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        std::smatch match;
        const std::string log = Log();
        if (std::regex_search(log, match, listening)) {
            port_ = std::stoi(match[1]);
            return;
        }
        int status = 0;
        // With WNOHANG, waitpid returns pid_ only once the child has ended. The pipe is then at
        // end-of-file, so the join returns.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            reader_.join();
            close(stderrFd_);
            throw std::runtime_error("dravik-records exited at start:\n" + Log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // No destructor runs for a throwing constructor: end the process and the reader here, or the
    // joinable thread would abort the whole test program.
    Stop(SIGKILL);
    close(stderrFd_);
    throw std::runtime_error("dravik-records did not report its port:\n" + Log());
}

// The reader is joined before stderrFd_ is closed, because that thread reads from the descriptor.
ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        Stop(SIGKILL);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    if (stderrFd_ >= 0) {
        close(stderrFd_);
    }
}

std::string ServerProcess::Log() const {
    // Returns a copy taken under the lock, so callers can search it while the reader keeps
    // appending.
    const std::lock_guard lock(logMutex_);
    return log_;
}

bool ServerProcess::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return Log().find(text) != std::string::npos; }, timeout);
}

int ServerProcess::Stop(int signal) {
    // pid_ is -1 once the child has been reaped, so a repeated Stop never signals a pid the system
    // may have reused.
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (reader_.joinable()) {
        reader_.join();
    }
    return status;
}

std::optional<int> ServerProcess::WaitForExit(std::chrono::milliseconds timeout) {
    int status = 0;
    // Returns nothing at once when the child was already reaped. Otherwise it polls waitpid
    // without blocking until it reports the exit.
    const bool exited =
        pid_ > 0 && WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!exited) {
        return std::nullopt;
    }
    pid_ = -1;
    if (reader_.joinable()) {
        reader_.join();
    }
    return status;
}

SqliteWriterHold::SqliteWriterHold(const std::string& path) {
    // Opens an existing file read-write without creating it.
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
}

SqliteWriterHold::~SqliteWriterHold() {
    sqlite3_close(db_);
}

void SqliteWriterHold::Hold() {
    // BEGIN IMMEDIATE takes the write lock at once, so other connections trying to write get
    // SQLITE_BUSY until Release.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw std::runtime_error("cannot lock the SQLite file");
    }
}

void SqliteWriterHold::Release() {
    // ROLLBACK ends the transaction and frees the lock. Its result is ignored, so calling it with
    // no open transaction does nothing visible.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // `done` is checked before the deadline, so a condition that already holds returns true even
    // with a zero timeout.
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    // Each search resumes past the previous match, so "aaaa" holds "aa" twice, not three times.
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

std::pair<int, std::string> RunCommand(const std::string& command) {
    // popen runs the command through /bin/sh and captures only stdout. A command that ends by a
    // signal yields -1 as its code.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("popen failed");
    }
    std::string output;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, n);
    }
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::pair<int, std::string> RunTool(const std::vector<std::string>& arguments) {
    std::string command = DRAVIK_RECORDS_BINARY;
    // Each argument is single-quoted as Quoted does. The binary path itself is not quoted.
    for (const auto& argument : arguments) {
        command += " '";
        for (const char c : argument) {
            command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        command += "'";
    }
    return RunCommand(command);
}

std::optional<std::string> TestStoreUri(const std::string& kind, const TempDir& temp,
                                        std::unique_ptr<PostgresDatabase>& database) {
    // SQLite needs no setup. For PostgreSQL, the new database goes into the caller's pointer, so
    // it is dropped when the caller resets or destroys it.
    if (kind == "sqlite") {
        return "sqlite:" + temp.Path() + "/records.db";
    }
    const auto base = PostgresBaseUri();
    if (!base) {
        return std::nullopt;
    }
    database = std::make_unique<PostgresDatabase>(*base);
    return database->Uri();
}

HttpConnection::HttpConnection(int port, const std::string& sourceAddress) {
    // An IPv6 source talks to the IPv6 loopback, an IPv4 one to 127.0.0.1.
    const bool v6 = sourceAddress.find(':') != std::string::npos;
    addrinfo hints{};
    // Both flags forbid name lookups, so only numeric addresses and ports resolve. Source port "0"
    // lets the kernel choose one.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* source = nullptr;
    addrinfo* target = nullptr;
    // Any resolve, bind or connect failure leaves fd_ at -1, which Connected() reports.
    if (getaddrinfo(sourceAddress.c_str(), "0", &hints, &source) != 0) {
        return;
    }
    if (getaddrinfo(v6 ? "::1" : "127.0.0.1", std::to_string(port).c_str(), &hints, &target) != 0) {
        freeaddrinfo(source);
        return;
    }
    fd_ = socket(target->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0) {
        const int one = 1;
        // TCP_NODELAY sends small writes, such as one-byte trickles, without delay.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (bind(fd_, source->ai_addr, source->ai_addrlen) != 0 ||
            connect(fd_, target->ai_addr, target->ai_addrlen) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    freeaddrinfo(source);
    freeaddrinfo(target);
}

HttpConnection::~HttpConnection() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool HttpConnection::SendRaw(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may accept only part of the bytes, so it loops. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the test program.
        const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Bytes past the end of this response stay in buffer_, so a later call reads the next response
// from them.
HttpResult HttpConnection::ReadResponse(bool head, std::chrono::milliseconds timeout) {
    HttpResult result;
    const auto deadline = Clock::now() + timeout;
    std::size_t headEnd = std::string::npos;
    std::size_t bodyLength = 0;
    while (true) {
        if (headEnd == std::string::npos) {
            headEnd = buffer_.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                std::istringstream lines(buffer_.substr(0, headEnd));
                std::string line;
                std::getline(lines, line);
                // In "HTTP/1.1 200 OK", the code starts at offset 9, and 12 characters are needed
                // to hold all three digits. atoi("200 OK") gives 200.
                if (line.size() >= 12) {
                    result.status = std::atoi(line.c_str() + 9);
                }
                while (std::getline(lines, line)) {
                    if (!line.empty() && line.back() == '\r') {
                        line.pop_back();
                    }
                    const std::size_t colon = line.find(':');
                    if (colon == std::string::npos) {
                        continue;
                    }
                    std::string name = line.substr(0, colon);
                    std::transform(name.begin(), name.end(), name.begin(),
                                   [](unsigned char c) { return std::tolower(c); });
                    std::string value = line.substr(colon + 1);
                    value.erase(0, value.find_first_not_of(' '));
                    // A repeated header name keeps only its last value.
                    result.headers[name] = value;
                }
                const auto length = result.headers.find("content-length");
                // HEAD answers and 304 carry no body whatever their headers say. Without
                // content-length, the body is taken as empty.
                bodyLength = (head || result.status == 304 || length == result.headers.end())
                                 ? 0
                                 : std::stoul(length->second);
            }
        }
        // With headEnd 60 and bodyLength 5, it needs 69 buffered bytes, and the body is bytes 64
        // to 68.
        if (headEnd != std::string::npos && buffer_.size() >= headEnd + 4 + bodyLength) {
            result.body = buffer_.substr(headEnd + 4, bodyLength);
            buffer_.erase(0, headEnd + 4 + bodyLength);
            return result;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd waitFor{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&waitFor, 1, static_cast<int>(left.count())) <= 0) {
            // On timeout or a closed connection, the result has status 0. Bytes already read stay
            // in buffer_.
            return HttpResult{};
        }
        char chunk[16384];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return HttpResult{};
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

HttpResult HttpConnection::Request(const std::string& method, const std::string& target,
                                   const std::vector<std::string>& headers) {
    // The request carries no body, and Host is always 127.0.0.1.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& header : headers) {
        request += header + "\r\n";
    }
    request += "\r\n";
    if (!SendRaw(request)) {
        return HttpResult{};
    }
    return ReadResponse(method == "HEAD");
}

std::string HttpConnection::ReadAll(std::chrono::milliseconds quiet) {
    // Starts with whatever an earlier ReadResponse left buffered.
    std::string bytes = std::exchange(buffer_, std::string());
    while (true) {
        pollfd waitFor{fd_, POLLIN, 0};
        if (poll(&waitFor, 1, static_cast<int>(quiet.count())) <= 0) {
            return bytes;
        }
        char chunk[4096];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return bytes;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

bool HttpConnection::WaitForClose(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd waitFor{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&waitFor, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char chunk[4096];
        // Data that arrives is discarded. End-of-file and receive errors both count as closed.
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return true;
        }
    }
}

HttpResult Get(int port, const std::string& target, const std::vector<std::string>& headers) {
    // If the connection fails, fd_ is -1, SendRaw fails, and the result comes back with status 0.
    HttpConnection connection(port);
    return connection.Request("GET", target, headers);
}

HttpResult Post(int port, const std::string& target, const std::string& body) {
    HttpConnection connection(port);
    connection.SendRaw("POST " + target +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
                       "Content-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
    return connection.ReadResponse();
}

std::string SubmitTarget(const std::string& resultLineUtf8) {
    return std::string(kResultRequestPrefix) + EncodeQueryValue(resultLineUtf8);
}

Trickler::Trickler(int port, int connections) : port_(port) {
    // All connections are opened here, before the thread starts. From then on, only that thread
    // touches connections_.
    for (int i = 0; i < connections; ++i) {
        connections_.push_back(Open(i));
    }
    thread_ = std::thread([this] {
        while (!stop_) {
            for (std::size_t i = 0; i < connections_.size() && !stop_; ++i) {
                // A send fails once the server has dropped the connection. The slot is then
                // replaced and counted in reopened_.
                if (!connections_[i]->SendRaw("a")) {
                    ++reopened_;
                    connections_[i] = Open(static_cast<int>(i));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
}

Trickler::~Trickler() {
    // stop_ is checked between sends and rounds, so the join waits at most for the current send
    // and one 200 ms pause.
    stop_ = true;
    thread_.join();
}

std::unique_ptr<HttpConnection> Trickler::Open(int i) {
    auto connection =
        std::make_unique<HttpConnection>(port_, "127.0.0." + std::to_string(2 + i % 40));
    // Leaves the head unfinished inside a header value, so each later "a" just lengthens that
    // value.
    connection->SendRaw("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    return connection;
}

}  // namespace dravik::server::testing_support
