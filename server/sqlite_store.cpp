// SPDX-License-Identifier: GPL-3.0-or-later
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "record_store.h"

namespace dravik::server {
namespace {

// Run on every open, so each statement is idempotent: a name holds at most one entry per level,
// the rank index follows the ranking's order, and the version row is created at 0 only once, so
// reopening keeps the version it had.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS dravik_records (
    level   INTEGER NOT NULL CHECK (level BETWEEN 1 AND 3),
    name    TEXT    NOT NULL,
    tenths  INTEGER NOT NULL CHECK (tenths > 0),
    reached INTEGER NOT NULL,
    PRIMARY KEY (level, name)
);
CREATE INDEX IF NOT EXISTS dravik_records_rank ON dravik_records (level, tenths, reached);
CREATE TABLE IF NOT EXISTS dravik_version (
    id      INTEGER PRIMARY KEY CHECK (id = 1),
    version INTEGER NOT NULL
);
INSERT INTO dravik_version (id, version) VALUES (1, 0) ON CONFLICT DO NOTHING;
CREATE TABLE IF NOT EXISTS dravik_used_deals (
    deal      TEXT    PRIMARY KEY,
    issued_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS dravik_used_deals_age ON dravik_used_deals (issued_ms);
)sql";

// Stores made before results were proven lack the mark and the proof: every entry they hold
// came as a bare line, so it stays unverified.
constexpr const char* kAddProofColumns = R"sql(
ALTER TABLE dravik_records ADD COLUMN verified INTEGER NOT NULL DEFAULT 0;
ALTER TABLE dravik_records ADD COLUMN proof TEXT;
)sql";

// What the last failure on `db` asks of an operator.
StoreCondition ConditionOf(sqlite3* db) {
    // SQLITE_BUSY and SQLITE_LOCKED, which OnBusy produces by giving up at the deadline, become
    // kLocked; a full disk is kFull; every other code is reported as kUnreachable.
    switch (sqlite3_errcode(db)) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return StoreCondition::kLocked;
        case SQLITE_FULL:
            return StoreCondition::kFull;
        default:
            return StoreCondition::kUnreachable;
    }
}

// Reads sqlite's last error on `db`, so it must be built before another call on that connection
// replaces it.
StoreError Failure(sqlite3* db, const char* what) {
    return StoreError(what + std::string(sqlite3_errmsg(db)), ConditionOf(db));
}

// Owns one prepared statement; resets it when a use ends, whatever way it ends.
class Statement {
  public:
    // A length of -1 reads the SQL up to its terminating NUL; the persistent flag tells sqlite the
    // statement is kept for the store's whole life.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
            SQLITE_OK) {
            throw StoreError(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
        }
    }
    // sqlite3_finalize does nothing on a null statement, so a failed prepare that leaves `stmt_`
    // null is still finalised harmlessly.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // One execution of the statement; its destructor resets it and sets every binding back to
    // NULL, so the next use starts clean even after an exception mid-step. Two Uses of one
    // statement at once would share its state.
    class Use {
      public:
        explicit Use(Statement& owner) : owner_(owner) {}
        ~Use() {
            sqlite3_reset(owner_.stmt_);
            sqlite3_clear_bindings(owner_.stmt_);
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        Use& Bind(int index, std::int64_t value) {
            Check(sqlite3_bind_int64(owner_.stmt_, index, value));
            return *this;
        }
        // SQLITE_TRANSIENT makes sqlite copy the bytes, so the view need not outlive the call; the
        // length comes from the view, so no terminating NUL is needed.
        Use& Bind(int index, std::string_view text) {
            Check(sqlite3_bind_text(owner_.stmt_, index, text.data(), static_cast<int>(text.size()),
                                    SQLITE_TRANSIENT));
            return *this;
        }
        // True while a row is available.
        bool Step() {
            // A row gives true and DONE gives false; any other code throws with the condition of
            // the connection's last error.
            const int rc = sqlite3_step(owner_.stmt_);
            if (rc == SQLITE_ROW) {
                return true;
            }
            if (rc != SQLITE_DONE) {
                throw Failure(owner_.db_, "sqlite: ");
            }
            return false;
        }
        std::int64_t Int(int column) { return sqlite3_column_int64(owner_.stmt_, column); }
        std::string Text(int column) {
            // A NULL column, such as a bare entry's proof, gives an empty string; the byte count
            // is read after the text so that it matches it.
            const auto* text = sqlite3_column_text(owner_.stmt_, column);
            return text ? std::string(reinterpret_cast<const char*>(text),
                                      sqlite3_column_bytes(owner_.stmt_, column))
                        : std::string();
        }

      private:
        void Check(int rc) {
            if (rc != SQLITE_OK) {
                throw Failure(owner_.db_, "sqlite bind: ");
            }
        }
        Statement& owner_;
    };

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

class SqliteStore final : public RecordStore {
  public:
    // SQLITE_OPEN_NOMUTEX leaves the connection without sqlite's own locking, so one store must be
    // used by one thread at a time.
    SqliteStore(const std::string& path, const StoreSettings& settings)
        : RecordStore(settings.timeLimit) {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX |
                          (settings.createIfMissing ? SQLITE_OPEN_CREATE : 0);
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
        // The handle is owned even when the open fails, since sqlite may return one that still has
        // to be closed and that holds the error message.
        db_.reset(db);
        if (rc != SQLITE_OK) {
            if (rc == SQLITE_CANTOPEN && !settings.createIfMissing) {
                throw StoreError("no records database at " + path);
            }
            throw StoreError("cannot open " + path + ": " +
                             (db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(rc)));
        }
        // A writer waits for another (the operator's remove command, a backup) until the
        // operation's deadline, never longer.
        sqlite3_busy_handler(db_.get(), &SqliteStore::OnBusy, this);
        // Started before the first statement that can wait, as each public method does, so that
        // OnBusy has an operation deadline to measure against.
        StartOperation();
        // An empty file opens as an empty database: without its tables it is no store either.
        if (!settings.createIfMissing && !HasTables()) {
            throw StoreError("no records database at " + path);
        }
        // WAL lets a reader keep its snapshot while a writer commits, which ReadTables relies on.
        Exec("PRAGMA journal_mode = WAL");
        // Each commit reaches the disk before the client hears "OK".
        Exec("PRAGMA synchronous = FULL");
        // The write lock is taken before the schema is checked, so the column check and the
        // columns it adds happen under one lock and two opens cannot both add them.
        Exec("BEGIN IMMEDIATE");
        Exec(kSchema);
        if (!HasColumn("dravik_records", "verified")) {
            Exec(kAddProofColumns);
        }
        Exec("COMMIT");
        // Prepared only after the upgrade, since several statements name the verified and proof
        // columns.
        Prepare();
    }

    std::vector<SubmitOutcome> SubmitAll(std::span<const Submission> batch,
                                         const WriteLimits& limits) override {
        StartOperation(limits.deadline);
        const BatchSteps steps{
            .countNames = [&] { return CountNames(); },
            .write =
                [&](const Submission& submission, std::int64_t reached) {
                    // A proven result first claims its deal; a deal already used writes nothing.
                    // Then a better time updates the entry, else a new name is inserted; an
                    // existing entry with an equal or better time keeps it. Example: an unverified
                    // entry at 120 tenths and a proven 120: the update fails (120 > 120 is false),
                    // the insert conflicts, and the mark is set.
                    Written written;
                    if (submission.Verified()) {
                        if (!TakeDeal(submission)) {
                            written.dealUsed = true;
                            return written;
                        }
                        written.recorded = true;
                    }
                    written.improved = Step(*improve_, submission, reached);
                    if (!written.improved) {
                        written.added = written.improved = Step(*insertNew_, submission, reached);
                    }
                    if (!written.improved && submission.Verified()) {
                        // The same time, proven now: the entry keeps its place and gets the mark.
                        Step(*markVerified_, submission, reached);
                    }
                    return written;
                },
            .pruneWorst =
                [&](int level, std::int64_t excess) {
                    Statement::Use prune(*pruneWorst_);
                    prune.Bind(1, level).Bind(2, excess);
                    prune.Step();
                },
        };
        std::vector<SubmitOutcome> outcomes;
        // The batch works on a copy, so an exception from the transaction leaves `counts_` as it
        // was.
        NameCounts counts = counts_;
        // The version rises by one per submission in the batch, inside the same transaction as the
        // writes.
        WriteTransaction(static_cast<std::int64_t>(batch.size()), [&](std::int64_t lastVersion) {
            return StoreBatch(batch, limits, lastVersion, steps, counts, outcomes);
        });
        counts_ = counts;  // committed, or rolled back with nothing changed
        return outcomes;
    }

    bool Remove(int level, std::string_view nameUtf8) override {
        // The cached counts are marked unknown before the removal, so they are not trusted
        // afterwards, whether or not a row goes.
        StartOperation();
        counts_.version = NameCounts::kUnknown;
        // A name that is not there changes no row, so the transaction rolls back, the version
        // stays as it was, and the result is false.
        return WriteTransaction(1, [&](std::int64_t) {
            Statement::Use remove(*remove_);
            remove.Bind(1, level).Bind(2, nameUtf8);
            remove.Step();
            // sqlite3_changes counts the rows changed by this connection's latest statement, here
            // the delete.
            return sqlite3_changes(db_.get()) > 0;
        });
    }

    std::vector<HotTenRow> Ranking(int level, int limit) override {
        StartOperation();
        return ReadRanking(level, limit);
    }

    std::int64_t Version() override {
        StartOperation();
        return ReadVersion();
    }

    TablesView ReadTables() override {
        // BEGIN is deferred: the snapshot is taken at the first read, and the rollback on failure
        // ignores its own result so that the first exception reaches the caller.
        StartOperation();
        // One read transaction: WAL gives it a snapshot, so version and rows agree.
        Exec("BEGIN");
        try {
            TablesView view =
                ReadTablesWith([this] { return ReadVersion(); },
                               [this](int level) { return ReadRanking(level, kHotTenPlaces); });
            Exec("COMMIT");
            return view;
        } catch (...) {
            sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

  private:
    // An empty file opens without error; only the version table's presence in sqlite_master tells
    // a store from it.
    bool HasTables() {
        Statement query(db_.get(),
                        "SELECT count(*) FROM sqlite_master WHERE name = 'dravik_version'");
        Statement::Use use(query);
        return use.Step() && use.Int(0) > 0;
    }

    // Returning 0 makes sqlite give up with SQLITE_BUSY, which ConditionOf reports as kLocked;
    // until then it retries, sleeping 1 ms for each of the first ten attempts and 5 ms after.
    static int OnBusy(void* self, int attempts) {
        const auto* store = static_cast<SqliteStore*>(self);
        if (StoreClock::now() >= store->OperationDeadline() || store->WaitingStopped()) {
            return 0;
        }
        sqlite3_sleep(attempts < 10 ? 1 : 5);
        return 1;
    }

    // Each row is name, tenths, whether it is verified (any nonzero) and its proof, empty when
    // NULL; equal times rank by the earlier `reached`, then by name.
    std::vector<HotTenRow> ReadRanking(int level, int limit) {
        std::vector<HotTenRow> rows;
        Statement::Use ranking(*ranking_);
        ranking.Bind(1, level).Bind(2, limit);
        while (ranking.Step()) {
            rows.push_back({ranking.Text(0), static_cast<int>(ranking.Int(1)), ranking.Int(2) != 0,
                            ranking.Text(3)});
        }
        return rows;
    }

    // Records a proven result's deal as used; false when it was used already. Deals too old to
    // be proven any more are forgotten on the way, a minute's worth at a time.
    bool TakeDeal(const Submission& submission) {
        // The old-deal delete runs only once the cutoff has moved more than kForgetStepMs past the
        // last one this connection used; the insert then changes no row when the deal is already
        // there, which makes the result false.
        const std::int64_t forgetBefore = submission.dealIssuedMs - kUsedDealsKeptMs;
        if (forgetBefore > forgotten_ + kForgetStepMs) {
            Statement::Use forget(*forgetDeals_);
            forget.Bind(1, forgetBefore);
            forget.Step();
            forgotten_ = forgetBefore;
        }
        Statement::Use take(*takeDeal_);
        take.Bind(1, submission.dealId).Bind(2, submission.dealIssuedMs);
        take.Step();
        return sqlite3_changes(db_.get()) > 0;
    }

    bool HasColumn(const char* table, std::string_view column) {
        Statement info(db_.get(), (std::string("PRAGMA table_info(") + table + ")").c_str());
        Statement::Use use(info);
        while (use.Step()) {
            if (use.Text(1) == column) {
                return true;
            }
        }
        return false;
    }

    // Runs a statement on one result; whether it changed a row.
    bool Step(Statement& statement, const Submission& submission, std::int64_t reached) {
        // Every statement that runs here takes the same six parameters; the proof is bound only
        // for a proven result, and otherwise stays the NULL left by the previous use's cleared
        // bindings, so a bare line stores no proof.
        Statement::Use use(statement);
        use.Bind(1, submission.level)
            .Bind(2, submission.nameUtf8)
            .Bind(3, submission.tenths)
            .Bind(4, reached)
            .Bind(5, submission.Verified() ? 1 : 0);
        if (submission.Verified()) {
            use.Bind(6, submission.proof);
        }
        use.Step();
        return sqlite3_changes(db_.get()) > 0;
    }

    // One count per level, from 1 to kLevels; a query that returns no row counts as 0.
    NameCounts CountNames() {
        NameCounts counts;
        for (int level = 1; level <= kLevels; ++level) {
            Statement::Use count(*countNames_);
            count.Bind(1, level);
            counts.names[level] = count.Step() ? count.Int(0) : 0;
        }
        return counts;
    }

    // The schema seeds the single version row, so a missing one means the store is not in the
    // state it set up, and it throws.
    std::int64_t ReadVersion() {
        Statement::Use version(*version_);
        if (!version.Step()) {
            throw StoreError("sqlite: version row missing");
        }
        return version.Int(0);
    }

    // A better time only: for a proven entry at 150 tenths, a bare line at 140 fails `verified = 0
    // OR ?5 = 1`, and the entry keeps its time and proof.
    void Prepare() {
        sqlite3* db = db_.get();
        // A better time replaces the entry's mark and proof along with its time; a bare line
        // never replaces a proven entry.
        improve_ = std::make_unique<Statement>(
            db,
            "UPDATE dravik_records SET tenths = ?3, reached = ?4, verified = ?5, proof = ?6 "
            "WHERE level = ?1 AND name = ?2 AND tenths > ?3 AND (verified = 0 OR ?5 = 1)");
        // Adds a name not yet on the level; for a name already there it does nothing, so the
        // caller sees no change.
        insertNew_ = std::make_unique<Statement>(
            db,
            "INSERT INTO dravik_records (level, name, tenths, reached, verified, proof) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (level, name) DO NOTHING");
        // Reached only when no update or insert happened: it proves an unverified entry whose time
        // is exactly the submitted one.
        markVerified_ = std::make_unique<Statement>(
            db,
            "UPDATE dravik_records SET verified = ?5, proof = ?6 "
            "WHERE level = ?1 AND name = ?2 AND tenths = ?3 AND verified = 0");
        // The deal column's primary key makes the second use of a deal change no row.
        takeDeal_ = std::make_unique<Statement>(
            db,
            "INSERT INTO dravik_used_deals (deal, issued_ms) VALUES (?1, ?2) "
            "ON CONFLICT (deal) DO NOTHING");
        forgetDeals_ =
            std::make_unique<Statement>(db, "DELETE FROM dravik_used_deals WHERE issued_ms < ?1");
        countNames_ =
            std::make_unique<Statement>(db, "SELECT count(*) FROM dravik_records WHERE level = ?1");
        // The worst entries of a level, read from the ranking index backwards.
        pruneWorst_ = std::make_unique<Statement>(
            db,
            "DELETE FROM dravik_records WHERE rowid IN (SELECT rowid FROM dravik_records "
            "WHERE level = ?1 ORDER BY tenths DESC, reached DESC, name DESC LIMIT ?2)");
        remove_ = std::make_unique<Statement>(
            db, "DELETE FROM dravik_records WHERE level = ?1 AND name = ?2");
        // Ranking order matches the rank index and reverses the prune order, so what is pruned is
        // always the tail of this ranking.
        ranking_ = std::make_unique<Statement>(
            db,
            "SELECT name, tenths, verified, proof FROM dravik_records WHERE level = ?1 "
            "ORDER BY tenths, reached, name LIMIT ?2");
        version_ = std::make_unique<Statement>(db, "SELECT version FROM dravik_version");
        // RETURNING gives the version after the increase, so a batch of 3 on version 10 sees 13.
        bumpVersion_ = std::make_unique<Statement>(
            db, "UPDATE dravik_version SET version = version + ?1 RETURNING version");
    }

    // Runs `change` with the version raised by `steps` inside one durable transaction; keeps it
    // only when `change` reports that it changed something.
    template <typename Change>
    bool WriteTransaction(std::int64_t steps, Change&& change) {
        // The write lock is taken at once, waiting through OnBusy until the deadline, so no other
        // writer can come between the bump and the change.
        Exec("BEGIN IMMEDIATE");
        try {
            std::int64_t version = 0;
            {
                Statement::Use bump(*bumpVersion_);
                bump.Bind(1, steps);
                if (!bump.Step()) {
                    throw StoreError("sqlite: version row missing");
                }
                version = bump.Int(0);
                // Stepped to the end so that the statement has finished before the change runs.
                while (bump.Step()) {
                }
            }
            // A change that changed nothing is rolled back with its version bump, so the version
            // rises only when rows did.
            if (!change(version)) {
                Exec("ROLLBACK");
                return false;
            }
            Exec("COMMIT");
            return true;
        } catch (...) {
            // The rollback's own result is ignored, so the first error is the one rethrown.
            sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // sqlite3_exec runs every statement of a semicolon-separated text, as the schema needs; its
    // own message is preferred, then freed, since sqlite allocated it.
    void Exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : sqlite3_errmsg(db_.get());
            sqlite3_free(error);
            throw StoreError("sqlite: " + message, ConditionOf(db_.get()));
        }
    }

    // The per-level name counts kept between batches; Remove marks their version unknown.
    NameCounts counts_;
    // Used deals issued before this have been forgotten (by this connection).
    std::int64_t forgotten_ = 0;
    // Declared before the statements, so that they are finalised before it closes.
    Database db_;
    std::unique_ptr<Statement> improve_;
    std::unique_ptr<Statement> insertNew_;
    std::unique_ptr<Statement> markVerified_;
    std::unique_ptr<Statement> takeDeal_;
    std::unique_ptr<Statement> forgetDeals_;
    std::unique_ptr<Statement> countNames_;
    std::unique_ptr<Statement> pruneWorst_;
    std::unique_ptr<Statement> remove_;
    std::unique_ptr<Statement> ranking_;
    std::unique_ptr<Statement> version_;
    std::unique_ptr<Statement> bumpVersion_;
};

}  // namespace

// Any failure to open, set up or prepare throws StoreError from the constructor, so no half-opened
// store is returned.
std::unique_ptr<RecordStore> OpenSqliteStore(const std::string& path,
                                             const StoreSettings& settings) {
    return std::make_unique<SqliteStore>(path, settings);
}

}  // namespace dravik::server
