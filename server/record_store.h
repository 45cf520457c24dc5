#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "records/hot_ten_table.h"

namespace dravik::server {

inline constexpr int kLevels = 3;

// A store that cannot do what was asked: unreachable, full, corrupt. The message is for the log.
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class SubmitOutcome {
    kImproved,   // a new entry, or a better time for the name
    kUnchanged,  // the name already holds this time or a better one
};

// What the tables show, read in one consistent view of the store.
struct TablesView {
    // Grows with every change of the store, whichever process made it.
    std::int64_t version = 0;
    std::array<std::vector<HotTenRow>, kLevels> topTen;
};

// The Hot Ten of every level, kept durably. Ranking: one entry per name and level holding the
// name's best time; better times first, equal times in the order they were reached.
// A connection is used by one thread at a time; each thread opens its own.
class RecordStore {
  public:
    virtual ~RecordStore() = default;

    // Records a time; returns only after the change is durable. Throws StoreError.
    virtual SubmitOutcome Submit(int level, std::string_view nameUtf8, int tenths) = 0;

    // Takes a name's entry out of a level; false when there was none. Throws StoreError.
    virtual bool Remove(int level, std::string_view nameUtf8) = 0;

    // The ranked entries of a level, at most `limit` of them (all for a negative limit).
    // Throws StoreError.
    virtual std::vector<HotTenRow> Ranking(int level, int limit) = 0;

    // The change counter alone: cheap enough to poll. Throws StoreError.
    virtual std::int64_t Version() = 0;

    // Version and top ten of every level at one instant. Throws StoreError.
    virtual TablesView ReadTables() = 0;
};

// Opens "sqlite:PATH" or a "postgresql://" / "postgres://" URI and creates the schema when it is
// missing. Throws StoreError (also for an unknown scheme).
std::unique_ptr<RecordStore> OpenStore(std::string_view uri);

// The URI with any password replaced by "***", fit for logs.
std::string RedactStoreUri(std::string_view uri);

// Store-specific openers, also used by OpenStore.
std::unique_ptr<RecordStore> OpenSqliteStore(const std::string& path);
std::unique_ptr<RecordStore> OpenPostgresStore(const std::string& uri);

}  // namespace dravik::server
