// SPDX-License-Identifier: GPL-3.0-or-later
#include "postgres_session.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace dravik::server {
namespace {

// libpq's message on one log line: its ERROR, DETAIL and HINT lines joined with "; ".
std::string Trimmed(const std::string& text) {
    // For example, "ERROR: x\nDETAIL: y\n" becomes "ERROR: x; DETAIL: y". Leading breaks add no
    // separator, runs of breaks add one, and trailing spaces are cut.
    std::string line;
    bool lineBreak = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            lineBreak = true;
            continue;
        }
        if (lineBreak && !line.empty()) {
            line += "; ";
        }
        lineBreak = false;
        line += c;
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

// Asks the server to stop a statement we no longer wait for. PQcancel blocks until the server
// answers, which a frozen server never does: it runs on a thread of its own, one at a time.
void CancelInBackground(PGconn* conn) {
    // One flag for the whole process, shared by all sessions. While a cancel is under way, a later
    // request frees its cancel object and is dropped.
    static std::atomic<bool> cancelling{false};
    PGcancel* cancel = PQgetCancel(conn);
    if (cancel == nullptr) {
        return;
    }
    if (cancelling.exchange(true)) {
        PQfreeCancel(cancel);
        return;
    }
    try {
        // The thread owns the cancel object and frees it; detached, so the caller goes on to drop
        // the connection at once.
        std::thread([cancel] {
            char error[256];
            PQcancel(cancel, error, sizeof error);
            PQfreeCancel(cancel);
            cancelling.store(false);
        }).detach();
    } catch (const std::system_error&) {
        PQfreeCancel(cancel);
        cancelling.store(false);
    }
}

}  // namespace

PostgresSession::PostgresSession(std::string uri, std::chrono::milliseconds timeLimit,
                                 std::function<StoreClock::time_point()> deadline,
                                 std::function<bool()> stopped)
    : uri_(std::move(uri)),
      timeLimit_(timeLimit),
      deadline_(std::move(deadline)),
      stopped_(std::move(stopped)) {}

void PostgresSession::Connect() {
    // An old connection goes first, so a failed attempt leaves the session unconnected.
    Drop();
    // Later keywords override the URI's own settings, earlier ones give defaults. The
    // keepalives and the user time-out let the kernel notice a peer that went silent.
    const std::string userTimeout = std::to_string(timeLimit_.count());
    const char* keywords[] = {"keepalives",       "keepalives_idle",  "keepalives_interval",
                              "keepalives_count", "tcp_user_timeout", "application_name",
                              "dbname",           "client_encoding",  nullptr};
    const char* values[] = {
        "1", "5", "2", "3", userTimeout.c_str(), "dravik-records", uri_.c_str(), "UTF8", nullptr};
    // The final 1 lets the URI given as dbname expand into settings, which is why its place in the
    // lists decides what it overrides.
    std::unique_ptr<PGconn, ConnectionCloser> conn(PQconnectStartParams(keywords, values, 1));
    if (conn == nullptr) {
        throw StoreError("postgresql connect: out of memory");
    }
    // libpq's connect loop starts by waiting for the socket to be writable.
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (PQstatus(conn.get()) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
           polling != PGRES_POLLING_FAILED) {
        if (!WaitFor(conn.get(), polling == PGRES_POLLING_READING ? POLLIN : POLLOUT)) {
            throw StoreError("postgresql connect: no answer within the time limit");
        }
        polling = PQconnectPoll(conn.get());
    }
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        // Refused, or the server starting or shutting down: worth another try soon.
        throw StoreConnectionLost("postgresql connect: " + Trimmed(PQerrorMessage(conn.get())));
    }
    // libpq prints the server's notices ("relation ... already exists, skipping" from the
    // schema) on stderr by itself, outside the server's log format: they say nothing wrong.
    PQsetNoticeProcessor(
        conn.get(), [](void*, const char*) {}, nullptr);
    // Without non-blocking mode, sending could block past the deadline that WaitFor keeps.
    if (PQsetnonblocking(conn.get(), 1) != 0) {
        throw StoreError("postgresql: cannot switch the connection to non-blocking");
    }
    conn_ = std::move(conn);
    // Prepared statements belong to a server connection, so a new one starts with none.
    prepared_.clear();
    // A guard on the server's side as well, for statements that hold locks.
    Exec("SET statement_timeout = " + std::to_string(timeLimit_.count()));
}

void PostgresSession::EnsureConnected() {
    if (conn_ == nullptr || PQstatus(conn_.get()) != CONNECTION_OK) {
        Connect();
    }
}

// Returns false once the deadline passes or a stop is asked for. ceil keeps a fraction of a
// millisecond from rounding to no wait; for example, with 250 ms left, the polls last 100, 100 and
// 50 ms.
bool PostgresSession::WaitFor(PGconn* conn, short events) {
    while (true) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline_() - StoreClock::now());
        if (left.count() <= 0 || stopped_()) {
            return false;
        }
        // In slices, so that a stop is noticed soon.
        pollfd descriptor{PQsocket(conn), events, 0};
        const int ready = poll(&descriptor, 1, static_cast<int>(std::min<long>(left.count(), 100)));
        if (ready > 0) {
            return true;
        }
        // An interrupted poll just goes round again.
        if (ready < 0 && errno != EINTR) {
            throw StoreError(std::string("postgresql: poll: ") + std::strerror(errno));
        }
    }
}

template <typename Send>
PostgresResult PostgresSession::Run(const char* sql, Send&& send) {
    PGconn* conn = conn_.get();
    if (conn == nullptr) {
        throw StoreError("postgresql: not connected");
    }
    // libpq's send calls return 0 when the command could not be queued.
    const int sent = send(conn);
    if (sent == 0) {
        Fail(sql, PQerrorMessage(conn));
    }
    try {
        while (true) {
            // In non-blocking mode PQflush returns 1 while data is still queued. Input is consumed
            // meanwhile, so a server that replies while we send does not stall both sides.
            const int flushed = PQflush(conn);
            if (flushed == 0) {
                break;
            }
            if (flushed < 0) {
                Fail(sql, PQerrorMessage(conn));
            }
            if (!WaitFor(conn, POLLOUT | POLLIN)) {
                Abandon(sql);
            }
            if (PQconsumeInput(conn) == 0) {
                Fail(sql, PQerrorMessage(conn));
            }
        }
        PostgresResult last;
        PostgresResult error;
        // Every result is drained until null, as libpq needs before the next command. The first
        // error is kept for the message, and the last good result is returned, which for several
        // statements in one Exec is the final one.
        while (true) {
            while (PQisBusy(conn)) {
                if (!WaitFor(conn, POLLIN)) {
                    Abandon(sql);
                }
                if (PQconsumeInput(conn) == 0) {
                    Fail(sql, PQerrorMessage(conn));
                }
            }
            PostgresResult result(PQgetResult(conn));
            if (result == nullptr) {
                break;
            }
            const ExecStatusType status = PQresultStatus(result.get());
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && error == nullptr) {
                error = std::move(result);
            } else {
                last = std::move(result);
            }
        }
        if (error != nullptr) {
            // Drops the connection only if the error left it no longer OK.
            Fail(sql, PQresultErrorMessage(error.get()), PQstatus(conn) != CONNECTION_OK);
        }
        if (last == nullptr) {
            Fail(sql, PQerrorMessage(conn));
        }
        return last;
    } catch (const StoreError&) {
        // A timeout or broken link drops the connection; a statement error on a sound one keeps
        // it.
        if (conn_ != nullptr && PQstatus(conn_.get()) != CONNECTION_OK) {
            Drop();
        }
        throw;
    }
}

// Only an open transaction on a live connection is rolled back, and a failure is swallowed, so
// Rollback never throws a StoreError.
void PostgresSession::Rollback() {
    if (conn_ != nullptr && PQstatus(conn_.get()) == CONNECTION_OK &&
        PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) {
        try {
            Exec("ROLLBACK");
        } catch (const StoreError&) {
            // Dropped with the connection: the server rolls back by itself.
        }
    }
}

void PostgresSession::Exec(const std::string& sql) {
    Run(sql.c_str(), [&](PGconn* conn) { return PQsendQuery(conn, sql.c_str()); });
}

PostgresResult PostgresSession::Query(const char* sql, std::vector<const char*> params) {
    // Each SQL text is prepared once per connection. Names come from the map's size, "dravik0",
    // "dravik1", …, and stay unique because the map is cleared together with the connection. A
    // failed prepare is not recorded, so the next call tries again under the same name.
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        const std::string name = "dravik" + std::to_string(prepared_.size());
        Run(sql, [&](PGconn* conn) { return PQsendPrepare(conn, name.c_str(), sql, 0, nullptr); });
        found = prepared_.emplace(sql, name).first;
    }
    const std::string& name = found->second;
    return Run(sql, [&](PGconn* conn) {
        return PQsendQueryPrepared(conn, name.c_str(), static_cast<int>(params.size()),
                                   params.data(), nullptr, nullptr, 0);
    });
}

void PostgresSession::Drop() {
    conn_.reset();
    prepared_.clear();
}

void PostgresSession::Abandon(const char* sql) {
    // The cancel is asked for before the connection is dropped, while the connection still exists
    // to take it from.
    CancelInBackground(conn_.get());
    Drop();
    throw StoreError(std::string("postgresql: no answer within the time limit (in: ") +
                     Statement(sql) + ")");
}

// Always throws. A connection found broken gives StoreConnectionLost, so callers can tell it apart
// from a statement error.
void PostgresSession::Fail(const char* sql, const std::string& message, bool dropConnection) {
    const bool broken = conn_ != nullptr && PQstatus(conn_.get()) == CONNECTION_BAD;
    if (dropConnection || broken) {
        Drop();
    }
    const std::string text = "postgresql: " + Trimmed(message) + " (in: " + Statement(sql) + ")";
    if (broken) {
        throw StoreConnectionLost(text);
    }
    throw StoreError(text);
}

// Runs of whitespace become one space, with none at the ends. For example, "SELECT\n  a\tFROM t\n"
// becomes "SELECT a FROM t".
std::string PostgresSession::Statement(const char* sql) {
    std::string text;
    for (const char* c = sql; *c != '\0'; ++c) {
        const bool space = *c == ' ' || *c == '\n' || *c == '\t' || *c == '\r';
        if (!space) {
            text += *c;
        } else if (!text.empty() && text.back() != ' ') {
            text += ' ';
        }
    }
    if (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// PQcmdTuples gives an empty string for commands without a row count, which counts as 0. The
// const_cast is there because libpq's signature takes a non-const result.
long PostgresSession::RowsAffected(const PGresult* result) {
    const char* count = PQcmdTuples(const_cast<PGresult*>(result));
    return count && *count ? std::stol(count) : 0;
}

}  // namespace dravik::server
