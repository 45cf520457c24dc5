// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "record_store.h"

struct sqlite3;

namespace dravik::server {

// What a write to a SQLite store would meet now, asked without writing: the room left on the
// file system that holds it, and whether its write lock can be had. Uses a connection of its
// own.
class SqliteWriteProbe {
  public:
    explicit SqliteWriteProbe(std::string path);
    ~SqliteWriteProbe();
    SqliteWriteProbe(const SqliteWriteProbe&) = delete;
    SqliteWriteProbe& operator=(const SqliteWriteProbe&) = delete;

    // Nothing when a write would go through.
    std::optional<StoreCondition> Probe();

  private:
    std::optional<std::int64_t> DataVersion();

    std::string path_;
    std::string folder_;
    ::sqlite3* db_ = nullptr;
    std::optional<std::int64_t> lastDataVersion_;
};

// Keeps what a write to the store would meet, probed a few times a second on a thread of its
// own, so that the health check says what holds now rather than what the last write met. Only
// a SQLite store can be asked so; for any other it knows nothing.
class StoreHealth {
  public:
    StoreHealth(const std::string& storeUri, std::chrono::milliseconds interval);
    ~StoreHealth();
    StoreHealth(const StoreHealth&) = delete;
    StoreHealth& operator=(const StoreHealth&) = delete;

    // Whether it probes this store at all.
    bool Watches() const { return watches_; }
    // Nothing when a write would go through, or when it does not watch the store.
    std::optional<StoreCondition> Condition() const;

  private:
    void Loop(std::stop_token stop, SqliteWriteProbe& probe);

    static constexpr int kWritable = -1;
    const bool watches_;
    const std::chrono::milliseconds interval_;
    std::atomic<int> condition_{kWritable};
    std::mutex mutex_;
    std::condition_variable_any wakeUp_;
    std::jthread thread_;
};

}  // namespace dravik::server
