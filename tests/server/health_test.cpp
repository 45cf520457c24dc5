// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "record_store.h"
#include "records/result_line.h"
#include "test_support.h"

namespace dravik::server {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using Clock = std::chrono::steady_clock;

std::string Submit(const std::string& name) {
    return SubmitTarget(BuildResultLine(1, name, 30.0f));
}

std::string StoreState(int port) {
    const std::string body = Get(port, "/healthz").body;
    const std::size_t start = body.find("store: ");
    return start == std::string::npos ? body : body.substr(start, body.find('\n', start) - start);
}

// A small file system of its own, which a test can fill.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(const std::string& path) : path_(path) {
        std::filesystem::create_directory(path_);
        mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=2m") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) {
            umount2(path_.c_str(), MNT_DETACH);
        }
    }
    bool Mounted() const { return mounted_; }
    void Fill() { RunCommand("dd if=/dev/zero of=" + path_ + "/filler bs=64k 2>/dev/null"); }
    void Empty() { std::filesystem::remove(path_ + "/filler"); }

  private:
    std::string path_;
    bool mounted_ = false;
};

// Every poll tells the store as it is: a full disk is full each time, although the empty
// transaction the writer tries meanwhile succeeds; room again makes it reachable.
TEST(HealthTest, AFullDiskIsFullAtEveryPoll) {
    TempDir temp;
    SmallFileSystem disk(temp.Path() + "/small");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    ServerProcess server("sqlite:" + temp.Path() + "/small/records.db",
                         {"--rate-limit", "0", "--store-deadline", "1000"});
    ASSERT_EQ(Get(server.Port(), Submit("before")).status, 200);
    ASSERT_EQ(StoreState(server.Port()), "store: reachable");

    disk.Fill();
    EXPECT_EQ(Get(server.Port(), Submit("during")).status, 503);
    int polls = 0;
    for (const auto start = Clock::now(); Clock::now() - start < 5s; ++polls) {
        ASSERT_EQ(StoreState(server.Port()), "store: full") << "poll " << polls;
        std::this_thread::sleep_for(100ms);
    }

    disk.Empty();
    EXPECT_TRUE(WaitUntil([&] { return StoreState(server.Port()) == "store: reachable"; }, 10s));
    EXPECT_EQ(Get(server.Port(), Submit("after")).status, 200);
    server.Stop(SIGTERM);
}

// A file another process holds locked shows as locked before any write has met the lock, and as
// reachable once it is let go; the server's own writes do not count as a lock.
TEST(HealthTest, ALockedFileIsLockedBeforeAnyWriteFails) {
    TempDir temp;
    const std::string path = temp.Path() + "/records.db";
    OpenStore("sqlite:" + path);
    ServerProcess server("sqlite:" + path, {"--rate-limit", "0"});
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(Get(server.Port(), Submit("n" + std::to_string(i))).status, 200);
        EXPECT_EQ(StoreState(server.Port()), "store: reachable") << i;
    }
    SqliteWriterHold lock(path);
    lock.Hold();
    EXPECT_TRUE(WaitUntil([&] { return StoreState(server.Port()) == "store: locked"; }, 10s));
    lock.Release();
    EXPECT_TRUE(WaitUntil([&] { return StoreState(server.Port()) == "store: reachable"; }, 10s));
}

}  // namespace
}  // namespace dravik::server
