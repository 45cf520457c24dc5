// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "records/hot_ten_table.h"

namespace dravik::server {

inline constexpr int kLevels = 3;

// What an operator has to see to: the store is not there or does not answer, another process
// holds its lock, or its disk is full.
enum class StoreCondition { kUnreachable, kLocked, kFull };

// A store that cannot do what was asked: unreachable, full, corrupt. The message is for the log.
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    StoreError(const std::string& message, StoreCondition condition)
        : std::runtime_error(message), condition_(condition) {}

    StoreCondition Condition() const { return condition_; }

  private:
    StoreCondition condition_ = StoreCondition::kUnreachable;
};

// The connection to the store broke: the server closed it (an idle-session timeout, a restart,
// a terminated backend) or the network dropped it. A new connection may well work.
class StoreConnectionLost : public StoreError {
  public:
    using StoreError::StoreError;
};

enum class SubmitOutcome {
    kImproved,   // a new entry, or a better time for the name
    kUnchanged,  // the name already holds this time or a better one
    kDealUsed,   // a proven result whose deal has been used already: nothing stored
};

using StoreClock = std::chrono::steady_clock;

struct Submission {
    int level = 1;
    std::string nameUtf8;
    int tenths = 0;
    // A result proven by a replay: its deal (taken once only, so that one game cannot be sent
    // twice), the deal's issue time (for forgetting old deals) and the proof itself, kept with
    // the entry for its replay. Empty for a bare result line.
    std::string dealId{};
    std::int64_t dealIssuedMs = 0;
    std::string proof{};

    bool Verified() const { return !dealId.empty(); }
};

// Used deals are kept this long after their issue; a proof of an older deal is refused anyway.
inline constexpr std::int64_t kUsedDealsKeptMs = 2LL * 24 * 60 * 60 * 1000;
// Deals gone stale are forgotten this much at a time, not at every proof.
inline constexpr std::int64_t kForgetStepMs = 60 * 1000;

// Keeps every name of a level.
inline constexpr int kKeepAll = -1;

struct WriteLimits {
    // Per level, the names beyond this many best are dropped in the same transaction.
    int keepPerLevel = kKeepAll;
    // Work not committed by then is abandoned: nothing of it is stored.
    StoreClock::time_point deadline = StoreClock::time_point::max();
};

struct StoreSettings {
    // Every operation without a deadline of its own gives up after this long: a frozen database
    // must not hold a thread for ever.
    std::chrono::milliseconds timeLimit{10000};
    // The operator's commands must not turn a mistyped path into a new, empty store.
    bool createIfMissing = true;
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
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // Records every submission in one durable transaction, ranked as if they had come one by
    // one in this order; returns only after the commit, one outcome per submission. Throws
    // StoreError, also when the deadline passes first.
    virtual std::vector<SubmitOutcome> SubmitAll(std::span<const Submission> batch,
                                                 const WriteLimits& limits) = 0;

    // One submission on its own, within the store's time limit.
    SubmitOutcome Submit(int level, std::string_view nameUtf8, int tenths);

    // Takes a name's entry out of a level; false when there was none. Throws StoreError.
    virtual bool Remove(int level, std::string_view nameUtf8) = 0;

    // The ranked entries of a level, at most `limit` of them (all for a negative limit).
    // Throws StoreError.
    virtual std::vector<HotTenRow> Ranking(int level, int limit) = 0;

    // The change counter alone: cheap enough to poll. Throws StoreError.
    virtual std::int64_t Version() = 0;

    // Version and top ten of every level at one instant. Throws StoreError.
    virtual TablesView ReadTables() = 0;

    // Ends the waits of the operation in progress, and of any later one, at once (StoreError):
    // for shutting down without waiting out a deadline. Safe from any thread.
    void StopWaiting() { stopWaiting_.store(true); }

  protected:
    explicit RecordStore(std::chrono::milliseconds timeLimit) : timeLimit_(timeLimit) {}

    bool WaitingStopped() const { return stopWaiting_.load(); }

    // Starts an operation that gives up at `deadline` or after the time limit, whichever comes
    // first.
    void StartOperation(StoreClock::time_point deadline = StoreClock::time_point::max()) {
        deadline_ = std::min(deadline, StoreClock::now() + timeLimit_);
    }
    StoreClock::time_point OperationDeadline() const { return deadline_; }
    std::chrono::milliseconds TimeLimit() const { return timeLimit_; }

    // The version and every level's top ten, read with the given steps inside the caller's read
    // transaction.
    static TablesView ReadTablesWith(
        const std::function<std::int64_t()>& readVersion,
        const std::function<std::vector<HotTenRow>(int level)>& topTen);

  private:
    std::atomic<bool> stopWaiting_{false};
    const std::chrono::milliseconds timeLimit_;
    StoreClock::time_point deadline_ = StoreClock::time_point::max();
};

// Names per level as of one store version, kept by a store between its own write transactions,
// so that pruning never has to count a level. Valid only while nobody else has written since.
struct NameCounts {
    static constexpr std::int64_t kUnknown = -1;
    std::int64_t version = kUnknown;
    std::array<std::int64_t, kLevels + 1> names{};  // by level; [0] unused
};

// What storing one result did.
struct Written {
    bool improved = false;  // a new name, or a better time
    bool added = false;     // a new name
    bool dealUsed = false;  // the deal of a proven result was taken already: nothing written
    bool recorded = false;  // something else to keep: a deal taken, an entry marked verified
};

// The steps of storing a batch that depend on the store, all run inside its write transaction.
struct BatchSteps {
    // Counts the names of every level.
    std::function<NameCounts()> countNames;
    // Stores one result with its `reached` stamp; a proven one takes its deal first.
    std::function<Written(const Submission&, std::int64_t reached)> write;
    // Deletes the `excess` worst entries of a level.
    std::function<void(int level, std::int64_t excess)> pruneWorst;
};

// Stores a batch inside a write transaction that has raised the version by the batch's size to
// `lastVersion`: each result gets its own `reached`, in batch order, so that ties rank as if the
// results had come one by one; then every level beyond the kept number is pruned. `counts`
// holds the store's counts from its last transaction (used when nobody has written since) and
// receives the new ones. Fills `outcomes`; returns whether anything changed.
bool StoreBatch(std::span<const Submission> batch, const WriteLimits& limits,
                std::int64_t lastVersion, const BatchSteps& steps, NameCounts& counts,
                std::vector<SubmitOutcome>& outcomes);

// Opens "sqlite:PATH" or a "postgresql://" / "postgres://" URI and creates the schema when it is
// missing. Throws StoreError (also for an unknown scheme).
std::unique_ptr<RecordStore> OpenStore(std::string_view uri, const StoreSettings& settings = {});

// The URI with any password replaced by "***", fit for logs.
std::string RedactStoreUri(std::string_view uri);

// Store-specific openers, also used by OpenStore.
std::unique_ptr<RecordStore> OpenSqliteStore(const std::string& path,
                                             const StoreSettings& settings);
std::unique_ptr<RecordStore> OpenPostgresStore(const std::string& uri,
                                               const StoreSettings& settings);

}  // namespace dravik::server
