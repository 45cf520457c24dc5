// SPDX-License-Identifier: GPL-3.0-or-later
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "log.h"
#include "record_store.h"

namespace dravik::server {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS dravik_records (
    level   smallint NOT NULL CHECK (level BETWEEN 1 AND 3),
    name    text     NOT NULL,
    tenths  integer  NOT NULL CHECK (tenths > 0),
    reached bigint   NOT NULL,
    PRIMARY KEY (level, name)
);
CREATE INDEX IF NOT EXISTS dravik_records_rank ON dravik_records (level, tenths, reached);
CREATE TABLE IF NOT EXISTS dravik_version (
    id      smallint PRIMARY KEY CHECK (id = 1),
    version bigint   NOT NULL
);
INSERT INTO dravik_version (id, version) VALUES (1, 0) ON CONFLICT DO NOTHING;
ALTER TABLE dravik_records ADD COLUMN IF NOT EXISTS verified smallint NOT NULL DEFAULT 0;
ALTER TABLE dravik_records ADD COLUMN IF NOT EXISTS proof text;
CREATE TABLE IF NOT EXISTS dravik_used_deals (
    deal      text   PRIMARY KEY,
    issued_ms bigint NOT NULL
);
CREATE INDEX IF NOT EXISTS dravik_used_deals_age ON dravik_used_deals (issued_ms);
)sql";

// Any constant shared by every process of the service: serialises schema creation.
constexpr const char* kSchemaLockKey = "7418526301";

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnectionCloser {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;

// libpq's message on one log line: its ERROR, DETAIL and HINT lines joined with "; ".
std::string Trimmed(const std::string& text) {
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

// Every call to the server is made without blocking and waits at most until the operation's
// deadline: a server that stops answering (frozen, or a host that drops packets) costs a
// time-out, never a stuck thread. After any failure inside an operation the connection is
// dropped, and the next operation opens a new one; an operation that finds its connection
// broken, or cannot open one, runs again on a new one while its deadline allows.
class PostgresStore final : public RecordStore {
  public:
    PostgresStore(std::string uri, const StoreSettings& settings)
        : RecordStore(settings.timeLimit), uri_(std::move(uri)) {
        StartOperation();
        Connect();
        Exec("BEGIN");
        Exec("SELECT pg_advisory_xact_lock(" + std::string(kSchemaLockKey) + ")");
        Exec(kSchema);
        Exec("COMMIT");
    }

    std::vector<SubmitOutcome> SubmitAll(std::span<const Submission> batch,
                                         const WriteLimits& limits) override {
        StartOperation(limits.deadline);
        Attempt attempt;
        return Reconnecting([&] { return SubmitOnce(batch, limits, attempt); });
    }

    bool Remove(int level, std::string_view nameUtf8) override {
        StartOperation();
        EnsureConnected();
        counts_.version = NameCounts::kUnknown;
        const std::string levelText = std::to_string(level);
        const std::string name(nameUtf8);
        // Not repeated on a broken connection: a delete that was committed before the break
        // would then report that there was nothing to remove.
        return WriteTransaction(1, [&](std::int64_t) {
            const Result removed =
                Query("DELETE FROM dravik_records WHERE level = $1 AND name = $2",
                      {levelText.c_str(), name.c_str()});
            return RowsAffected(removed.get()) > 0;
        });
    }

    std::vector<HotTenRow> Ranking(int level, int limit) override {
        StartOperation();
        return Reconnecting([&] {
            EnsureConnected();
            return ReadRanking(level, limit);
        });
    }

    std::int64_t Version() override {
        StartOperation();
        return Reconnecting([&] {
            EnsureConnected();
            return ReadVersion();
        });
    }

    TablesView ReadTables() override {
        StartOperation();
        return Reconnecting([&] {
            EnsureConnected();
            Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
            try {
                TablesView view =
                    ReadTablesWith([this] { return ReadVersion(); },
                                   [this](int level) { return ReadRanking(level, kHotTenPlaces); });
                Exec("COMMIT");
                return view;
            } catch (...) {
                Rollback();
                throw;
            }
        });
    }

  private:
    // A write's last try: what it worked out, and the transaction whose COMMIT went out but
    // whose answer never came back (empty when there is none).
    struct Attempt {
        std::string unanswered;
        std::vector<SubmitOutcome> outcomes;
        NameCounts counts;
    };

    // Pauses between tries: the first try again comes at once (a connection closed while it lay
    // idle), later ones wait longer and longer (a server restarting), up to this much.
    static constexpr std::chrono::milliseconds kFirstPause{50};
    static constexpr std::chrono::milliseconds kLongestPause{400};

    // A connection broken while it lay idle shows only when it is next used; one broken by a
    // restart stays so until the server is back. The operation then runs again on a new
    // connection, within the same deadline, before it counts as failed. The log tells of the
    // first retry only, until an operation succeeds again: an outage is one line, not one a poll.
    template <typename Operation>
    auto Reconnecting(Operation&& operation) -> decltype(operation()) {
        std::chrono::milliseconds pause{0};
        while (true) {
            try {
                auto result = operation();
                retryTold_ = false;
                return result;
            } catch (const StoreConnectionLost& lost) {
                if (StoreClock::now() + pause >= OperationDeadline() || WaitingStopped()) {
                    throw;
                }
                if (!retryTold_) {
                    Log::Info(std::string(lost.what()) + "; trying again on a new connection");
                    retryTold_ = true;
                }
                Pause(pause);
                pause = pause.count() == 0 ? kFirstPause : std::min(pause * 2, kLongestPause);
            }
        }
    }

    // Sleeps, in slices, so that a stop is noticed soon.
    void Pause(std::chrono::milliseconds pause) const {
        const auto until = StoreClock::now() + pause;
        while (!WaitingStopped() && StoreClock::now() < until) {
            std::this_thread::sleep_for(
                std::min<StoreClock::duration>(until - StoreClock::now(), kFirstPause / 5));
        }
    }

    // Repeating a write is safe, and its answer true: when the answer to an earlier try's COMMIT
    // was lost, the server says whether that transaction went through, and if it did, the
    // outcomes it worked out stand (a proof that took its deal then is not refused as one whose
    // deal was used).
    std::vector<SubmitOutcome> SubmitOnce(std::span<const Submission> batch,
                                          const WriteLimits& limits, Attempt& attempt) {
        EnsureConnected();
        if (!attempt.unanswered.empty()) {
            if (Committed(attempt.unanswered)) {
                Log::Info("postgresql: the commit whose answer was lost went through");
                counts_ = attempt.counts;
                return attempt.outcomes;
            }
            attempt.unanswered.clear();
        }
        const BatchSteps steps{
            .countNames = [&] { return CountNames(); },
            .write = [&](const Submission& submission,
                         std::int64_t reached) { return Write(submission, reached); },
            .pruneWorst =
                [&](int level, std::int64_t excess) {
                    // The worst entries of the level, read from the ranking index backwards.
                    const std::string levelText = std::to_string(level);
                    const std::string excessText = std::to_string(excess);
                    Query(
                        "DELETE FROM dravik_records WHERE level = $1 AND name IN (SELECT name "
                        "FROM dravik_records WHERE level = $1 "
                        "ORDER BY tenths DESC, reached DESC, name DESC LIMIT $2)",
                        {levelText.c_str(), excessText.c_str()});
                },
        };
        attempt.counts = counts_;
        // The version row's lock, taken first, keeps every other writer out until the commit.
        WriteTransaction(
            static_cast<std::int64_t>(batch.size()),
            [&](std::int64_t lastVersion) {
                return StoreBatch(batch, limits, lastVersion, steps, attempt.counts,
                                  attempt.outcomes);
            },
            &attempt.unanswered);
        counts_ = attempt.counts;  // committed, or rolled back with nothing changed
        return attempt.outcomes;
    }

    // Whether a transaction whose COMMIT was sent went through. One still committing is asked
    // after again, as for a broken connection; one the server no longer knows is an error.
    bool Committed(const std::string& transaction) {
        const Result status = Query("SELECT txid_status($1)", {transaction.c_str()});
        const std::string_view text =
            PQgetisnull(status.get(), 0, 0) ? std::string_view() : PQgetvalue(status.get(), 0, 0);
        if (text == "committed") {
            return true;
        }
        if (text == "aborted") {
            return false;
        }
        if (text == "in progress") {
            throw StoreConnectionLost("postgresql: a commit whose answer was lost is in progress");
        }
        throw StoreError(
            "postgresql: whether a commit whose answer was lost went through is "
            "unknown (transaction " +
            transaction + ")");
    }

    std::vector<HotTenRow> ReadRanking(int level, int limit) {
        const std::string levelText = std::to_string(level);
        const std::string limitText = std::to_string(limit);
        const Result rows = Query(
            "SELECT name, tenths, verified, proof FROM dravik_records WHERE level = $1 "
            "ORDER BY tenths, reached, name LIMIT $2",
            {levelText.c_str(), limit < 0 ? nullptr : limitText.c_str()});
        std::vector<HotTenRow> ranking;
        for (int row = 0; row < PQntuples(rows.get()); ++row) {
            ranking.push_back({PQgetvalue(rows.get(), row, 0),
                               std::stoi(PQgetvalue(rows.get(), row, 1)),
                               std::string_view(PQgetvalue(rows.get(), row, 2)) != "0",
                               PQgetvalue(rows.get(), row, 3)});
        }
        return ranking;
    }

    // One round trip: a better time for a known name, or a new name; a proven result first takes
    // its deal, and marks an entry of the same time as verified. A bare line never replaces a
    // proven entry.
    Written Write(const Submission& submission, std::int64_t reached) {
        Written result;
        if (submission.Verified()) {
            const std::string issued = std::to_string(submission.dealIssuedMs);
            const std::int64_t forgetBefore = submission.dealIssuedMs - kUsedDealsKeptMs;
            if (forgetBefore > forgotten_ + kForgetStepMs) {
                const std::string before = std::to_string(forgetBefore);
                Query("DELETE FROM dravik_used_deals WHERE issued_ms < $1", {before.c_str()});
                forgotten_ = forgetBefore;
            }
            const Result taken = Query(
                "INSERT INTO dravik_used_deals (deal, issued_ms) VALUES ($1, $2) "
                "ON CONFLICT (deal) DO NOTHING",
                {submission.dealId.c_str(), issued.c_str()});
            if (RowsAffected(taken.get()) == 0) {
                result.dealUsed = true;
                return result;
            }
            result.recorded = true;
        }
        const std::string level = std::to_string(submission.level);
        const std::string tenths = std::to_string(submission.tenths);
        const std::string reachedText = std::to_string(reached);
        const char* verified = submission.Verified() ? "1" : "0";
        const char* proof = submission.Verified() ? submission.proof.c_str() : nullptr;
        const Result written = Query(
            "WITH better AS (UPDATE dravik_records SET tenths = $3, reached = $4, verified = $5, "
            "proof = $6 WHERE level = $1 AND name = $2 AND tenths > $3 "
            "AND (verified = 0 OR $5 = 1) RETURNING 1), "
            "added AS (INSERT INTO dravik_records (level, name, tenths, reached, verified, proof) "
            "SELECT $1, $2, $3, $4, $5, $6 WHERE NOT EXISTS (SELECT 1 FROM better) "
            "ON CONFLICT (level, name) DO NOTHING RETURNING 1), "
            "marked AS (UPDATE dravik_records SET verified = $5, proof = $6 "
            "WHERE $5 = 1 AND level = $1 AND name = $2 AND tenths = $3 AND verified = 0 "
            "AND NOT EXISTS (SELECT 1 FROM better) RETURNING 1) "
            "SELECT (SELECT count(*) FROM better), (SELECT count(*) FROM added), "
            "(SELECT count(*) FROM marked)",
            {level.c_str(), submission.nameUtf8.c_str(), tenths.c_str(), reachedText.c_str(),
             verified, proof});
        result.added = std::string_view(PQgetvalue(written.get(), 0, 1)) != "0";
        result.improved = result.added || std::string_view(PQgetvalue(written.get(), 0, 0)) != "0";
        return result;
    }

    NameCounts CountNames() {
        NameCounts counts;
        const Result rows = Query("SELECT level, count(*) FROM dravik_records GROUP BY level", {});
        for (int row = 0; row < PQntuples(rows.get()); ++row) {
            const int level = std::stoi(PQgetvalue(rows.get(), row, 0));
            if (level >= 1 && level <= kLevels) {
                counts.names[level] = std::stoll(PQgetvalue(rows.get(), row, 1));
            }
        }
        return counts;
    }

    std::int64_t ReadVersion() {
        const Result version = Query("SELECT version FROM dravik_version", {});
        if (PQntuples(version.get()) != 1) {
            throw StoreError("postgresql: version row missing");
        }
        return std::stoll(PQgetvalue(version.get(), 0, 0));
    }

    void Connect() {
        Drop();
        // Later keywords override the URI's own settings, earlier ones give defaults. The
        // keepalives and the user time-out let the kernel notice a peer that went silent.
        const std::string userTimeout = std::to_string(TimeLimit().count());
        const char* keywords[] = {"keepalives",       "keepalives_idle",  "keepalives_interval",
                                  "keepalives_count", "tcp_user_timeout", "application_name",
                                  "dbname",           "client_encoding",  nullptr};
        const char* values[] = {
            "1",          "5",    "2",    "3", userTimeout.c_str(), "dravik-records",
            uri_.c_str(), "UTF8", nullptr};
        Connection conn(PQconnectStartParams(keywords, values, 1));
        if (conn == nullptr) {
            throw StoreError("postgresql connect: out of memory");
        }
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
        if (PQsetnonblocking(conn.get(), 1) != 0) {
            throw StoreError("postgresql: cannot switch the connection to non-blocking");
        }
        conn_ = std::move(conn);
        prepared_.clear();
        // A guard on the server's side as well, for statements that hold locks.
        Exec("SET statement_timeout = " + std::to_string(TimeLimit().count()));
    }

    // A connection lost between operations is opened again at the start of the next one; one
    // lost inside an operation fails that operation.
    void EnsureConnected() {
        if (conn_ == nullptr || PQstatus(conn_.get()) != CONNECTION_OK) {
            Connect();
        }
    }

    // Waits until the connection's socket is ready for `events`; false when the deadline came
    // first.
    bool WaitFor(PGconn* conn, short events) {
        while (true) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(OperationDeadline() -
                                                                           StoreClock::now());
            if (left.count() <= 0 || WaitingStopped()) {
                return false;
            }
            // In slices, so that a stop is noticed soon.
            pollfd descriptor{PQsocket(conn), events, 0};
            const int ready =
                poll(&descriptor, 1, static_cast<int>(std::min<long>(left.count(), 100)));
            if (ready > 0) {
                return true;
            }
            if (ready < 0 && errno != EINTR) {
                throw StoreError(std::string("postgresql: poll: ") + std::strerror(errno));
            }
        }
    }

    // Runs `change` with the version raised by `steps` inside one transaction; keeps it only when
    // `change` reports that it changed something. While its COMMIT waits for an answer,
    // `unanswered` (when given) holds the transaction's id, so that a caller who never hears
    // the answer can ask what became of it.
    template <typename Change>
    bool WriteTransaction(std::int64_t steps, Change&& change, std::string* unanswered = nullptr) {
        EnsureConnected();
        Exec("BEGIN");
        try {
            // The version row's lock orders every writer of every process, so versions and the
            // `reached` order follow the commit order.
            const std::string stepsText = std::to_string(steps);
            const Result bump = Query(
                "UPDATE dravik_version SET version = version + $1 RETURNING version, "
                "txid_current()",
                {stepsText.c_str()});
            if (PQntuples(bump.get()) != 1) {
                throw StoreError("postgresql: version row missing");
            }
            if (!change(std::stoll(PQgetvalue(bump.get(), 0, 0)))) {
                Exec("ROLLBACK");
                return false;
            }
            if (unanswered != nullptr) {
                *unanswered = PQgetvalue(bump.get(), 0, 1);
            }
            Exec("COMMIT");
            if (unanswered != nullptr) {
                unanswered->clear();
            }
            return true;
        } catch (...) {
            Rollback();
            throw;
        }
    }

    void Rollback() {
        if (conn_ != nullptr && PQstatus(conn_.get()) == CONNECTION_OK &&
            PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) {
            try {
                Exec("ROLLBACK");
            } catch (const StoreError&) {
                // Dropped with the connection: the server rolls back by itself.
            }
        }
    }

    void Exec(const std::string& sql) {
        Run(sql.c_str(), [&](PGconn* conn) { return PQsendQuery(conn, sql.c_str()); });
    }

    // Statements with parameters are prepared once per connection: the server then skips
    // parsing and planning them on every call.
    Result Query(const char* sql, std::vector<const char*> params) {
        auto found = prepared_.find(sql);
        if (found == prepared_.end()) {
            const std::string name = "dravik" + std::to_string(prepared_.size());
            Run(sql,
                [&](PGconn* conn) { return PQsendPrepare(conn, name.c_str(), sql, 0, nullptr); });
            found = prepared_.emplace(sql, name).first;
        }
        const std::string& name = found->second;
        return Run(sql, [&](PGconn* conn) {
            return PQsendQueryPrepared(conn, name.c_str(), static_cast<int>(params.size()),
                                       params.data(), nullptr, nullptr, 0);
        });
    }

    void Drop() {
        conn_.reset();
        prepared_.clear();
    }

    // Sends one command with `send` and collects its result; the last result, or the first
    // error.
    template <typename Send>
    Result Run(const char* sql, Send&& send) {
        PGconn* conn = conn_.get();
        if (conn == nullptr) {
            throw StoreError("postgresql: not connected");
        }
        const int sent = send(conn);
        if (sent == 0) {
            Fail(sql, PQerrorMessage(conn));
        }
        try {
            while (true) {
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
            Result last;
            Result error;
            while (true) {
                while (PQisBusy(conn)) {
                    if (!WaitFor(conn, POLLIN)) {
                        Abandon(sql);
                    }
                    if (PQconsumeInput(conn) == 0) {
                        Fail(sql, PQerrorMessage(conn));
                    }
                }
                Result result(PQgetResult(conn));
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
                Fail(sql, PQresultErrorMessage(error.get()), PQstatus(conn) != CONNECTION_OK);
            }
            if (last == nullptr) {
                Fail(sql, PQerrorMessage(conn));
            }
            return last;
        } catch (const StoreError&) {
            if (conn_ != nullptr && PQstatus(conn_.get()) != CONNECTION_OK) {
                Drop();
            }
            throw;
        }
    }

    // The server did not answer in time: the statement is cancelled in the background and the
    // connection given up, whatever state it was in.
    [[noreturn]] void Abandon(const char* sql) {
        CancelInBackground(conn_.get());
        Drop();
        throw StoreError(std::string("postgresql: no answer within the time limit (in: ") +
                         Statement(sql) + ")");
    }

    [[noreturn]] void Fail(const char* sql, const std::string& message,
                           bool dropConnection = true) {
        const bool broken = conn_ != nullptr && PQstatus(conn_.get()) == CONNECTION_BAD;
        if (dropConnection || broken) {
            Drop();
        }
        const std::string text =
            "postgresql: " + Trimmed(message) + " (in: " + Statement(sql) + ")";
        if (broken) {
            throw StoreConnectionLost(text);
        }
        throw StoreError(text);
    }

    // The statement in full on one line, its runs of white space as one space.
    static std::string Statement(const char* sql) {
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

    static long RowsAffected(PGresult* result) {
        const char* count = PQcmdTuples(result);
        return count && *count ? std::stol(count) : 0;
    }

    std::string uri_;
    NameCounts counts_;
    // Used deals issued before this have been forgotten (by this connection).
    std::int64_t forgotten_ = 0;
    Connection conn_;
    bool retryTold_ = false;  // the log has told of a retry since the last success
    std::unordered_map<std::string, std::string> prepared_;  // SQL to name, on conn_
};

}  // namespace

std::unique_ptr<RecordStore> OpenPostgresStore(const std::string& uri,
                                               const StoreSettings& settings) {
    return std::make_unique<PostgresStore>(uri, settings);
}

}  // namespace dravik::server
