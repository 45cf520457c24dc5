#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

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
)sql";

// Any constant shared by every process of the service: serialises schema creation.
constexpr const char* kSchemaLockKey = "7418526301";

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

class PostgresStore final : public RecordStore {
  public:
    explicit PostgresStore(std::string uri) : uri_(std::move(uri)) {
        Connect();
        Exec("BEGIN");
        Exec("SELECT pg_advisory_xact_lock(" + std::string(kSchemaLockKey) + ")");
        Exec(kSchema);
        Exec("COMMIT");
    }

    ~PostgresStore() override { PQfinish(conn_); }

    SubmitOutcome Submit(int level, std::string_view nameUtf8, int tenths) override {
        EnsureConnected();
        const std::string levelText = std::to_string(level);
        const std::string tenthsText = std::to_string(tenths);
        const std::string name(nameUtf8);
        {
            const Result best =
                Query("SELECT tenths FROM dravik_records WHERE level = $1 AND name = $2",
                      {levelText.c_str(), name.c_str()});
            if (PQntuples(best.get()) > 0 && std::stol(PQgetvalue(best.get(), 0, 0)) <= tenths) {
                return SubmitOutcome::kUnchanged;
            }
        }
        return WriteTransaction([&](const std::string& version) {
            const Result upsert = Query(
                "INSERT INTO dravik_records (level, name, tenths, reached) "
                "VALUES ($1, $2, $3, $4) "
                "ON CONFLICT (level, name) DO UPDATE SET tenths = excluded.tenths, "
                "reached = excluded.reached WHERE excluded.tenths < dravik_records.tenths",
                {levelText.c_str(), name.c_str(), tenthsText.c_str(), version.c_str()});
            return RowsAffected(upsert.get()) > 0;
        })
                   ? SubmitOutcome::kImproved
                   : SubmitOutcome::kUnchanged;
    }

    bool Remove(int level, std::string_view nameUtf8) override {
        EnsureConnected();
        const std::string levelText = std::to_string(level);
        const std::string name(nameUtf8);
        return WriteTransaction([&](const std::string&) {
            const Result removed =
                Query("DELETE FROM dravik_records WHERE level = $1 AND name = $2",
                      {levelText.c_str(), name.c_str()});
            return RowsAffected(removed.get()) > 0;
        });
    }

    std::vector<HotTenRow> Ranking(int level, int limit) override {
        EnsureConnected();
        return ReadRanking(level, limit);
    }

    std::vector<HotTenRow> ReadRanking(int level, int limit) {
        const std::string levelText = std::to_string(level);
        const std::string limitText = std::to_string(limit);
        const Result rows = Query(
            "SELECT name, tenths FROM dravik_records WHERE level = $1 "
            "ORDER BY tenths, reached, name LIMIT $2",
            {levelText.c_str(), limit < 0 ? nullptr : limitText.c_str()});
        std::vector<HotTenRow> ranking;
        for (int row = 0; row < PQntuples(rows.get()); ++row) {
            ranking.push_back(
                {PQgetvalue(rows.get(), row, 0), std::stoi(PQgetvalue(rows.get(), row, 1))});
        }
        return ranking;
    }

    std::int64_t Version() override {
        EnsureConnected();
        return ReadVersion();
    }

    std::int64_t ReadVersion() {
        const Result version = Query("SELECT version FROM dravik_version", {});
        if (PQntuples(version.get()) != 1) {
            throw StoreError("postgresql: version row missing");
        }
        return std::stoll(PQgetvalue(version.get(), 0, 0));
    }

    TablesView ReadTables() override {
        EnsureConnected();
        Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        try {
            TablesView view;
            view.version = ReadVersion();
            for (int level = 1; level <= kLevels; ++level) {
                view.topTen[level - 1] = ReadRanking(level, kHotTenPlaces);
            }
            Exec("COMMIT");
            return view;
        } catch (...) {
            Rollback();
            throw;
        }
    }

  private:
    void Connect() {
        // Later keywords override the URI's own settings, earlier ones give defaults.
        const char* keywords[] = {"connect_timeout", "application_name", "dbname",
                                  "client_encoding", nullptr};
        const char* values[] = {"10", "dravik-records", uri_.c_str(), "UTF8", nullptr};
        PQfinish(conn_);
        conn_ = PQconnectdbParams(keywords, values, 1);
        if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
            const std::string message = conn_ ? PQerrorMessage(conn_) : "out of memory";
            PQfinish(conn_);
            conn_ = nullptr;
            throw StoreError("postgresql connect: " + Trimmed(message));
        }
        // libpq prints the server's notices ("relation ... already exists, skipping" from the
        // schema) on stderr by itself, outside the server's log format: they say nothing wrong.
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
        // A stuck statement must not hold the server's one request thread for long.
        Exec("SET statement_timeout = 5000");
    }

    // A connection lost between operations is opened again at the start of the next one; one
    // lost inside an operation fails that operation.
    void EnsureConnected() {
        if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
            Connect();
        }
    }

    template <typename Change>
    bool WriteTransaction(Change&& change) {
        Exec("BEGIN");
        try {
            // The version row's lock orders every writer of every process, so versions and the
            // `reached` order follow the commit order.
            const Result bump =
                Query("UPDATE dravik_version SET version = version + 1 RETURNING version", {});
            if (PQntuples(bump.get()) != 1) {
                throw StoreError("postgresql: version row missing");
            }
            if (!change(std::string(PQgetvalue(bump.get(), 0, 0)))) {
                Exec("ROLLBACK");
                return false;
            }
            Exec("COMMIT");
            return true;
        } catch (...) {
            Rollback();
            throw;
        }
    }

    void Rollback() {
        if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) {
            PQclear(PQexec(conn_, "ROLLBACK"));
        }
    }

    void Exec(const std::string& sql) {
        const Result result(PQexec(conn_, sql.c_str()));
        Check(result.get(), sql);
    }

    Result Query(const char* sql, std::vector<const char*> params) {
        Result result(PQexecParams(conn_, sql, static_cast<int>(params.size()), nullptr,
                                   params.data(), nullptr, nullptr, 0));
        Check(result.get(), sql);
        return result;
    }

    void Check(PGresult* result, const std::string& sql) {
        const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const std::string message =
                result ? PQresultErrorMessage(result) : PQerrorMessage(conn_);
            throw StoreError("postgresql: " + Trimmed(message) +
                             " (in: " + sql.substr(0, sql.find_first_of("\n(")) + ")");
        }
    }

    static long RowsAffected(PGresult* result) {
        const char* count = PQcmdTuples(result);
        return count && *count ? std::stol(count) : 0;
    }

    static std::string Trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        return text;
    }

    std::string uri_;
    PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<RecordStore> OpenPostgresStore(const std::string& uri) {
    return std::make_unique<PostgresStore>(uri);
}

}  // namespace dravik::server
