// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "record_store.h"

namespace dravik::server {

struct PostgresResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PostgresResult = std::unique_ptr<PGresult, PostgresResultDeleter>;

// One connection to PostgreSQL, used without ever blocking: every wait ends at the deadline of
// the operation in progress (asked of `deadline` each time) or as soon as `stopped` says so, so
// a server that stops answering (frozen, or a host that drops packets) costs a time-out, never a
// stuck thread. After a failure inside a command the connection is dropped; the next command's
// EnsureConnected() opens a new one. Failures are thrown as StoreConnectionLost when the
// connection broke (worth another try on a new one) and as StoreError otherwise; libpq's
// messages arrive on one line, with the statement they came from.
class PostgresSession {
  public:
    PostgresSession(std::string uri, std::chrono::milliseconds timeLimit,
                    std::function<StoreClock::time_point()> deadline,
                    std::function<bool()> stopped);

    void Connect();
    // A connection lost between operations is opened again at the start of the next one; one
    // lost inside an operation fails that operation.
    void EnsureConnected();

    void Exec(const std::string& sql);
    // Statements with parameters are prepared once per connection: the server then skips
    // parsing and planning them on every call.
    PostgresResult Query(const char* sql, std::vector<const char*> params);
    // Ends the transaction in progress, if any; a connection that cannot is dropped, and the
    // server rolls back by itself.
    void Rollback();

    static long RowsAffected(const PGresult* result);

  private:
    // Waits until the connection's socket is ready for `events`; false when the deadline came
    // first.
    bool WaitFor(PGconn* conn, short events);
    // Sends one command with `send` and collects its result; the last result, or the first
    // error.
    template <typename Send>
    PostgresResult Run(const char* sql, Send&& send);
    void Drop();
    // The server did not answer in time: the statement is cancelled in the background and the
    // connection given up, whatever state it was in.
    [[noreturn]] void Abandon(const char* sql);
    [[noreturn]] void Fail(const char* sql, const std::string& message, bool dropConnection = true);
    // The statement in full on one line, its runs of white space as one space.
    static std::string Statement(const char* sql);

    struct ConnectionCloser {
        void operator()(PGconn* conn) const { PQfinish(conn); }
    };

    const std::string uri_;
    const std::chrono::milliseconds timeLimit_;
    const std::function<StoreClock::time_point()> deadline_;
    const std::function<bool()> stopped_;
    std::unique_ptr<PGconn, ConnectionCloser> conn_;
    std::unordered_map<std::string, std::string> prepared_;  // SQL to name, on conn_
};

}  // namespace dravik::server
