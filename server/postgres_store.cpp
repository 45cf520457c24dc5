// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "postgres_session.h"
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

// The Hot Ten in PostgreSQL, shared by every process of the service. An operation that finds its
// connection broken, or cannot open one, runs again on a new one while its deadline allows.
class PostgresStore final : public RecordStore {
  public:
    PostgresStore(std::string uri, const StoreSettings& settings)
        : RecordStore(settings.timeLimit),
          session_(
              std::move(uri), settings.timeLimit, [this] { return OperationDeadline(); },
              [this] { return WaitingStopped(); }) {
        StartOperation();
        session_.Connect();
        session_.Exec("BEGIN");
        session_.Exec("SELECT pg_advisory_xact_lock(" + std::string(kSchemaLockKey) + ")");
        session_.Exec(kSchema);
        session_.Exec("COMMIT");
    }

    std::vector<SubmitOutcome> SubmitAll(std::span<const Submission> batch,
                                         const WriteLimits& limits) override {
        StartOperation(limits.deadline);
        Attempt attempt;
        return Reconnecting([&] { return SubmitOnce(batch, limits, attempt); });
    }

    bool Remove(int level, std::string_view nameUtf8) override {
        StartOperation();
        session_.EnsureConnected();
        counts_.version = NameCounts::kUnknown;
        const std::string levelText = std::to_string(level);
        const std::string name(nameUtf8);
        // Not repeated on a broken connection: a delete that was committed before the break
        // would then report that there was nothing to remove.
        return WriteTransaction(1, [&](std::int64_t) {
            const PostgresResult removed =
                session_.Query("DELETE FROM dravik_records WHERE level = $1 AND name = $2",
                               {levelText.c_str(), name.c_str()});
            return PostgresSession::RowsAffected(removed.get()) > 0;
        });
    }

    std::vector<HotTenRow> Ranking(int level, int limit) override {
        StartOperation();
        return Reconnecting([&] {
            session_.EnsureConnected();
            return ReadRanking(level, limit);
        });
    }

    std::int64_t Version() override {
        StartOperation();
        return Reconnecting([&] {
            session_.EnsureConnected();
            return ReadVersion();
        });
    }

    TablesView ReadTables() override {
        StartOperation();
        return Reconnecting([&] {
            session_.EnsureConnected();
            session_.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
            try {
                TablesView view =
                    ReadTablesWith([this] { return ReadVersion(); },
                                   [this](int level) { return ReadRanking(level, kHotTenPlaces); });
                session_.Exec("COMMIT");
                return view;
            } catch (...) {
                session_.Rollback();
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
        session_.EnsureConnected();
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
                    session_.Query(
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
        const PostgresResult status =
            session_.Query("SELECT txid_status($1)", {transaction.c_str()});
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
        const PostgresResult rows = session_.Query(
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
                session_.Query("DELETE FROM dravik_used_deals WHERE issued_ms < $1",
                               {before.c_str()});
                forgotten_ = forgetBefore;
            }
            const PostgresResult taken = session_.Query(
                "INSERT INTO dravik_used_deals (deal, issued_ms) VALUES ($1, $2) "
                "ON CONFLICT (deal) DO NOTHING",
                {submission.dealId.c_str(), issued.c_str()});
            if (PostgresSession::RowsAffected(taken.get()) == 0) {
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
        const PostgresResult written = session_.Query(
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
        const PostgresResult rows =
            session_.Query("SELECT level, count(*) FROM dravik_records GROUP BY level", {});
        for (int row = 0; row < PQntuples(rows.get()); ++row) {
            const int level = std::stoi(PQgetvalue(rows.get(), row, 0));
            if (level >= 1 && level <= kLevels) {
                counts.names[level] = std::stoll(PQgetvalue(rows.get(), row, 1));
            }
        }
        return counts;
    }

    std::int64_t ReadVersion() {
        const PostgresResult version = session_.Query("SELECT version FROM dravik_version", {});
        if (PQntuples(version.get()) != 1) {
            throw StoreError("postgresql: version row missing");
        }
        return std::stoll(PQgetvalue(version.get(), 0, 0));
    }

    // Runs `change` with the version raised by `steps` inside one transaction; keeps it only when
    // `change` reports that it changed something. While its COMMIT waits for an answer,
    // `unanswered` (when given) holds the transaction's id, so that a caller who never hears
    // the answer can ask what became of it.
    template <typename Change>
    bool WriteTransaction(std::int64_t steps, Change&& change, std::string* unanswered = nullptr) {
        session_.EnsureConnected();
        session_.Exec("BEGIN");
        try {
            // The version row's lock orders every writer of every process, so versions and the
            // `reached` order follow the commit order.
            const std::string stepsText = std::to_string(steps);
            const PostgresResult bump = session_.Query(
                "UPDATE dravik_version SET version = version + $1 RETURNING version, "
                "txid_current()",
                {stepsText.c_str()});
            if (PQntuples(bump.get()) != 1) {
                throw StoreError("postgresql: version row missing");
            }
            if (!change(std::stoll(PQgetvalue(bump.get(), 0, 0)))) {
                session_.Exec("ROLLBACK");
                return false;
            }
            if (unanswered != nullptr) {
                *unanswered = PQgetvalue(bump.get(), 0, 1);
            }
            session_.Exec("COMMIT");
            if (unanswered != nullptr) {
                unanswered->clear();
            }
            return true;
        } catch (...) {
            session_.Rollback();
            throw;
        }
    }

    PostgresSession session_;
    NameCounts counts_;
    // Used deals issued before this have been forgotten (by this connection).
    std::int64_t forgotten_ = 0;
    bool retryTold_ = false;  // the log has told of a retry since the last success
};

}  // namespace

std::unique_ptr<RecordStore> OpenPostgresStore(const std::string& uri,
                                               const StoreSettings& settings) {
    return std::make_unique<PostgresStore>(uri, settings);
}

}  // namespace dravik::server
