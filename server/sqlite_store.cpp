#include <sqlite3.h>

#include <string>
#include <utility>

#include "record_store.h"

namespace dravik::server {
namespace {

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
)sql";

// Owns one prepared statement; resets it when a use ends, whatever way it ends.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
            SQLITE_OK) {
            throw StoreError(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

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
        Use& Bind(int index, std::string_view text) {
            Check(sqlite3_bind_text(owner_.stmt_, index, text.data(), static_cast<int>(text.size()),
                                    SQLITE_TRANSIENT));
            return *this;
        }
        // True while a row is available.
        bool Step() {
            const int rc = sqlite3_step(owner_.stmt_);
            if (rc == SQLITE_ROW) {
                return true;
            }
            if (rc != SQLITE_DONE) {
                throw StoreError(std::string("sqlite: ") + sqlite3_errmsg(owner_.db_));
            }
            return false;
        }
        std::int64_t Int(int column) { return sqlite3_column_int64(owner_.stmt_, column); }
        std::string Text(int column) {
            const auto* text = sqlite3_column_text(owner_.stmt_, column);
            return text ? std::string(reinterpret_cast<const char*>(text),
                                      sqlite3_column_bytes(owner_.stmt_, column))
                        : std::string();
        }

      private:
        void Check(int rc) {
            if (rc != SQLITE_OK) {
                throw StoreError(std::string("sqlite bind: ") + sqlite3_errmsg(owner_.db_));
            }
        }
        Statement& owner_;
    };

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class SqliteStore final : public RecordStore {
  public:
    explicit SqliteStore(const std::string& path) {
        const int rc = sqlite3_open_v2(
            path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
            nullptr);
        if (rc != SQLITE_OK) {
            const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            throw StoreError("cannot open " + path + ": " + message);
        }
        try {
            // A writer waits for another (the operator's remove command) instead of failing.
            sqlite3_busy_timeout(db_, 5000);
            Exec("PRAGMA journal_mode = WAL");
            // Each commit reaches the disk before the client hears "OK".
            Exec("PRAGMA synchronous = FULL");
            Exec("BEGIN IMMEDIATE");
            Exec(kSchema);
            Exec("COMMIT");
            Prepare();
        } catch (...) {
            Close();
            throw;
        }
    }

    ~SqliteStore() override { Close(); }

    SubmitOutcome Submit(int level, std::string_view nameUtf8, int tenths) override {
        {
            Statement::Use find(*findBest_);
            find.Bind(1, level).Bind(2, nameUtf8);
            if (find.Step() && find.Int(0) <= tenths) {
                return SubmitOutcome::kUnchanged;
            }
        }
        return WriteTransaction([&](std::int64_t version) {
            Statement::Use upsert(*upsert_);
            upsert.Bind(1, level).Bind(2, nameUtf8).Bind(3, tenths).Bind(4, version);
            upsert.Step();
            return sqlite3_changes(db_) > 0;
        })
                   ? SubmitOutcome::kImproved
                   : SubmitOutcome::kUnchanged;
    }

    bool Remove(int level, std::string_view nameUtf8) override {
        return WriteTransaction([&](std::int64_t) {
            Statement::Use remove(*remove_);
            remove.Bind(1, level).Bind(2, nameUtf8);
            remove.Step();
            return sqlite3_changes(db_) > 0;
        });
    }

    std::vector<HotTenRow> Ranking(int level, int limit) override {
        std::vector<HotTenRow> rows;
        Statement::Use ranking(*ranking_);
        ranking.Bind(1, level).Bind(2, limit);
        while (ranking.Step()) {
            rows.push_back({ranking.Text(0), static_cast<int>(ranking.Int(1))});
        }
        return rows;
    }

    std::int64_t Version() override {
        Statement::Use version(*version_);
        if (!version.Step()) {
            throw StoreError("sqlite: version row missing");
        }
        return version.Int(0);
    }

    TablesView ReadTables() override {
        // One read transaction: WAL gives it a snapshot, so version and rows agree.
        Exec("BEGIN");
        try {
            TablesView view;
            view.version = Version();
            for (int level = 1; level <= kLevels; ++level) {
                view.topTen[level - 1] = Ranking(level, kHotTenPlaces);
            }
            Exec("COMMIT");
            return view;
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

  private:
    void Prepare() {
        findBest_ = std::make_unique<Statement>(
            db_, "SELECT tenths FROM dravik_records WHERE level = ?1 AND name = ?2");
        upsert_ = std::make_unique<Statement>(
            db_,
            "INSERT INTO dravik_records (level, name, tenths, reached) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (level, name) DO UPDATE SET tenths = excluded.tenths, "
            "reached = excluded.reached WHERE excluded.tenths < dravik_records.tenths");
        remove_ = std::make_unique<Statement>(
            db_, "DELETE FROM dravik_records WHERE level = ?1 AND name = ?2");
        ranking_ =
            std::make_unique<Statement>(db_,
                                        "SELECT name, tenths FROM dravik_records WHERE level = ?1 "
                                        "ORDER BY tenths, reached, name LIMIT ?2");
        version_ = std::make_unique<Statement>(db_, "SELECT version FROM dravik_version");
        bumpVersion_ = std::make_unique<Statement>(
            db_, "UPDATE dravik_version SET version = version + 1 RETURNING version");
    }

    // Runs `change` with the next version inside one durable transaction; keeps it only when
    // `change` reports that it changed something.
    template <typename Change>
    bool WriteTransaction(Change&& change) {
        Exec("BEGIN IMMEDIATE");
        try {
            std::int64_t version = 0;
            {
                Statement::Use bump(*bumpVersion_);
                if (!bump.Step()) {
                    throw StoreError("sqlite: version row missing");
                }
                version = bump.Int(0);
                while (bump.Step()) {
                }
            }
            if (!change(version)) {
                Exec("ROLLBACK");
                return false;
            }
            Exec("COMMIT");
            return true;
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    void Exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : sqlite3_errmsg(db_);
            sqlite3_free(error);
            throw StoreError("sqlite: " + message);
        }
    }

    void Close() {
        findBest_.reset();
        upsert_.reset();
        remove_.reset();
        ranking_.reset();
        version_.reset();
        bumpVersion_.reset();
        sqlite3_close(db_);
        db_ = nullptr;
    }

    sqlite3* db_ = nullptr;
    std::unique_ptr<Statement> findBest_;
    std::unique_ptr<Statement> upsert_;
    std::unique_ptr<Statement> remove_;
    std::unique_ptr<Statement> ranking_;
    std::unique_ptr<Statement> version_;
    std::unique_ptr<Statement> bumpVersion_;
};

}  // namespace

std::unique_ptr<RecordStore> OpenSqliteStore(const std::string& path) {
    return std::make_unique<SqliteStore>(path);
}

}  // namespace dravik::server
