// SPDX-License-Identifier: GPL-3.0-or-later
#include "store_health.h"

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <memory>

namespace dravik::server {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";
// Below this much room a write is likely to fail for want of it: a batch adds its pages to the
// write-ahead log before it commits.
constexpr std::uint64_t kRoomForAWrite = 256 * 1024;
// Our own writer holds the write lock for a batch at a time, a few milliseconds.
constexpr int kLockWaitMs = 250;

std::uint64_t RoomLeft(const std::string& folder) {
    struct statvfs fileSystem {};
    if (statvfs(folder.c_str(), &fileSystem) != 0) {
        return kRoomForAWrite;  // unknown: the lock's probe tells the rest
    }
    return static_cast<std::uint64_t>(fileSystem.f_bavail) * fileSystem.f_frsize;
}

}  // namespace

SqliteWriteProbe::SqliteWriteProbe(std::string path) : path_(std::move(path)) {
    const std::size_t slash = path_.rfind('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
}

SqliteWriteProbe::~SqliteWriteProbe() {
    sqlite3_close(db_);
}

std::optional<std::int64_t> SqliteWriteProbe::DataVersion() {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &statement, nullptr) != SQLITE_OK) {
        return std::nullopt;
    }
    std::optional<std::int64_t> version;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        version = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return version;
}

std::optional<StoreCondition> SqliteWriteProbe::Probe() {
    if (RoomLeft(folder_) < kRoomForAWrite) {
        return StoreCondition::kFull;
    }
    if (db_ == nullptr) {
        if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
            return StoreCondition::kUnreachable;
        }
        sqlite3_busy_timeout(db_, kLockWaitMs);
    }
    // Another connection's commit since the last probe changes this: a lock that moves on is
    // our own writer at work, not a lock held against it.
    const std::optional<std::int64_t> version = DataVersion();
    const bool moved = version != lastDataVersion_;
    lastDataVersion_ = version;
    const int result = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (result == SQLITE_OK) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return std::nullopt;
    }
    if (result == SQLITE_BUSY || result == SQLITE_LOCKED) {
        return moved ? std::nullopt : std::optional(StoreCondition::kLocked);
    }
    if (result == SQLITE_FULL) {
        return StoreCondition::kFull;
    }
    return StoreCondition::kUnreachable;
}

StoreHealth::StoreHealth(const std::string& storeUri, std::chrono::milliseconds interval)
    : watches_(storeUri.starts_with(kSqlitePrefix)), interval_(interval) {
    if (watches_) {
        auto probe = std::make_shared<SqliteWriteProbe>(storeUri.substr(kSqlitePrefix.size()));
        thread_ = std::jthread([this, probe](std::stop_token stop) { Loop(stop, *probe); });
    }
}

StoreHealth::~StoreHealth() {
    thread_.request_stop();
    wakeUp_.notify_all();
}

std::optional<StoreCondition> StoreHealth::Condition() const {
    const int condition = condition_.load();
    if (condition == kWritable) {
        return std::nullopt;
    }
    return static_cast<StoreCondition>(condition);
}

void StoreHealth::Loop(std::stop_token stop, SqliteWriteProbe& probe) {
    while (!stop.stop_requested()) {
        const std::optional<StoreCondition> condition = probe.Probe();
        condition_.store(condition ? static_cast<int>(*condition) : kWritable);
        std::unique_lock lock(mutex_);
        wakeUp_.wait_for(lock, stop, interval_, [] { return false; });
    }
}

}  // namespace dravik::server
