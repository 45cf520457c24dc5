// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "record_store.h"
#include "records/hot_ten_table.h"
#include "records/result_line.h"
#include "test_support.h"

namespace dravik::server {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using Clock = std::chrono::steady_clock;

double Millis(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

std::string Submit(const std::string& name, float seconds) {
    return SubmitTarget(BuildResultLine(1, name, seconds));
}

// A store that stops answering writes, and mends again.
struct StoreFault {
    std::string store;
    std::function<void()> begin;
    std::function<void()> end;
    std::string health;  // what /healthz says of the store meanwhile
};

class StoreFaultTest : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (GetParam() == "sqlite") {
            const std::string path = temp_.Path() + "/records.db";
            fault_.store = "sqlite:" + path;
            OpenStore(fault_.store);  // the server finds it in place
            hold_ = std::make_unique<SqliteWriterHold>(path);
            fault_.begin = [this] { hold_->Hold(); };
            fault_.end = [this] { hold_->Release(); };
            fault_.health = "store: locked";
        } else {
            if (!PrivatePostgres::Available()) {
                GTEST_SKIP() << "PostgreSQL is not installed";
            }
            postgres_ = std::make_unique<PrivatePostgres>();
            fault_.store = postgres_->Uri();
            fault_.begin = [this] { postgres_->Freeze(); };
            fault_.end = [this] { postgres_->Thaw(); };
            fault_.health = "store: unreachable";
        }
    }

    TempDir temp_;
    std::unique_ptr<SqliteWriterHold> hold_;
    std::unique_ptr<PrivatePostgres> postgres_;
    StoreFault fault_;
};

// SQLite held by another writer; PostgreSQL with every process stopped (a hung host looks the
// same). Readers keep their pace, a result the store cannot take is answered 503 at the
// deadline, and once the store is back results are stored again without a restart. The bounds
// are ten times the aims that bench/server/latency_bench measures; the deadline is long enough
// to tell them from a wait on the store.
TEST_P(StoreFaultTest, ReadersKeepTheirPaceAndWritesComeBack) {
    constexpr auto kDeadline = 3000ms;
    ServerProcess server(fault_.store, {"--store-deadline", "3000", "--rate-limit", "0",
                                        "--poll-interval", "100", "--store-queue", "1"});
    ASSERT_EQ(Get(server.Port(), Submit("before", 50.0f)).status, 200);

    fault_.begin();
    const auto faultStart = Clock::now();
    auto during = std::async(std::launch::async, [&] {
        const auto start = Clock::now();
        const HttpResult reply = Get(server.Port(), Submit("during", 40.0f));
        return std::make_pair(reply, Clock::now() - start);
    });
    // One result is with the writer, the next fills the queue: a third is refused at once.
    std::this_thread::sleep_for(200ms);
    auto queued = std::async(std::launch::async,
                             [&] { return Get(server.Port(), Submit("queued", 45.0f)).status; });
    ASSERT_TRUE(WaitUntil(
        [&] { return Get(server.Port(), "/healthz").body.find("waiting: 2") != std::string::npos; },
        5s));
    const auto refusedStart = Clock::now();
    EXPECT_EQ(Get(server.Port(), Submit("refused", 44.0f)).status, 503);
    EXPECT_LT(Clock::now() - refusedStart, 1000ms) << "a full queue answers at once";

    std::vector<double> readMillis;
    while (Clock::now() - faultStart < kDeadline + 500ms) {
        for (const std::string& target :
             {TablePath(1), std::string("/"), std::string("/healthz")}) {
            const auto start = Clock::now();
            const HttpResult reply = Get(server.Port(), target);
            readMillis.push_back(Millis(Clock::now() - start));
            EXPECT_EQ(reply.status, 200) << target;
        }
        std::this_thread::sleep_for(20ms);
    }
    const auto [answer, took] = during.get();
    EXPECT_EQ(queued.get(), 503);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, "");
    EXPECT_LT(took, kDeadline + 3000ms) << Millis(took) << " ms";
    EXPECT_GT(took, kDeadline - 100ms) << Millis(took) << " ms: given up before the deadline";
    // A read that waited for the store would take the whole deadline; the 90th percentile
    // holds the pace, while a lone slow read on a busy machine is no fault of the server's.
    ASSERT_FALSE(readMillis.empty());
    std::sort(readMillis.begin(), readMillis.end());
    EXPECT_LT(readMillis[readMillis.size() * 9 / 10], 1000.0)
        << "90th percentile of " << readMillis.size() << " reads while the store was stuck";
    EXPECT_NE(Get(server.Port(), "/healthz").body.find(fault_.health), std::string::npos);

    // The health check follows the store once it mends, before any result comes to show it.
    fault_.end();
    const auto mended = Clock::now();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Get(server.Port(), "/healthz").body.find("store: reachable") !=
                   std::string::npos;
        },
        25s));
    bool stored = false;
    while (!stored && Clock::now() - mended < 25s) {
        stored = Get(server.Port(), Submit("after", 30.0f)).status == 200;
    }
    EXPECT_TRUE(stored) << "not stored " << Millis(Clock::now() - mended) << " ms after mending";

    const ParsedHotTen table = ParseTable(Get(server.Port(), TablePath(1)).body);
    const std::set<std::string> names(table.names.begin(), table.names.end());
    EXPECT_TRUE(names.contains("before"));
    EXPECT_TRUE(names.contains("after"));
    EXPECT_FALSE(names.contains("refused"));
    EXPECT_TRUE(server.WaitForLog("error store:"));
}

// Stopped while the store is stuck: its waits end at once, "stopped" is the last line, and the
// store's failures are told on one line each, a statement named in full.
TEST_P(StoreFaultTest, StopsWithoutWaitingOutTheStore) {
    ServerProcess server(fault_.store, {"--store-deadline", "1000", "--poll-interval", "100"});
    fault_.begin();
    EXPECT_EQ(Get(server.Port(), Submit("during", 40.0f)).status, 503);
    EXPECT_TRUE(server.WaitForLog("error store: "));
    std::this_thread::sleep_for(300ms);  // the writer tries the store again, the poller reads
    const auto stopStart = Clock::now();
    const int status = server.Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(Clock::now() - stopStart, 10s) << "waited for the store";
    fault_.end();
    const std::string log = server.Log();
    ASSERT_GT(log.size(), 2u);
    const std::size_t lastLine = log.rfind('\n', log.size() - 2);
    EXPECT_NE(log.find(" info stopped\n", lastLine), std::string::npos) << log;
    if (GetParam() == "postgresql") {
        EXPECT_NE(log.find("(in: "), std::string::npos) << log;
    }
    std::size_t start = 0;
    while (start < log.size()) {
        const std::size_t end = log.find('\n', start);
        const std::string line = log.substr(start, end - start);
        EXPECT_TRUE(line.size() > 24 && line[4] == '-' && line[23] == 'Z')
            << "a broken line: " << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '('),
                  std::count(line.begin(), line.end(), ')'))
            << line;
        start = end == std::string::npos ? log.size() : end + 1;
    }
}

// PostgreSQL restarted while results keep coming: the writer's connection breaks, and the
// server is down for a moment. Each result is tried again on a new connection, more and more
// patiently, within its deadline, so that none is refused. The deadline is far above any
// restart here, so that a busy machine cannot make one run past it.
TEST(PostgresRestartTest, ARestartWithinTheDeadlineCostsNo503) {
    if (!PrivatePostgres::Available()) {
        GTEST_SKIP() << "PostgreSQL is not installed";
    }
    PrivatePostgres postgres;
    ServerProcess server(postgres.Uri(), {"--rate-limit", "0", "--store-deadline", "8000",
                                          "--poll-interval", "100", "--keep", "100000"});
    struct Sent {
        std::string name;
        int status;
        Clock::time_point start;
        Clock::time_point end;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> count{0};
    std::vector<std::future<std::vector<Sent>>> clients;
    for (int client = 0; client < 4; ++client) {
        clients.push_back(std::async(std::launch::async, [&, client] {
            std::vector<Sent> sent;
            for (int i = 0; !stop.load() && i < 2000; ++i) {
                const std::string name = "c" + std::to_string(client) + "-" + std::to_string(i);
                const auto start = Clock::now();
                const int status = Get(server.Port(), Submit(name, 100.0f + i)).status;
                sent.push_back({name, status, start, Clock::now()});
                ++count;
            }
            return sent;
        }));
    }
    ASSERT_TRUE(WaitUntil([&] { return count.load() >= 20; }, 20s));
    const auto restartStart = Clock::now();
    postgres.Restart();
    const auto restartEnd = Clock::now();
    const int countAtRestartEnd = count.load();
    // Until well after the restart: a result stored meanwhile is followed by more.
    WaitUntil([&] { return count.load() >= countAtRestartEnd + 20; }, 20s);
    stop.store(true);

    std::set<std::string> answered200;
    int spanningTheRestart = 0;
    for (auto& client : clients) {
        for (const Sent& s : client.get()) {
            EXPECT_EQ(s.status, 200) << s.name;
            if (s.status == 200) {
                answered200.insert(s.name);
            }
            spanningTheRestart += s.start < restartEnd && s.end > restartStart ? 1 : 0;
        }
    }
    EXPECT_GT(spanningTheRestart, 0) << "no result was under way during the restart";
    std::set<std::string> stored;
    for (const HotTenRow& row : OpenStore(postgres.Uri())->Ranking(1, -1)) {
        stored.insert(row.nameUtf8);
    }
    EXPECT_EQ(stored, answered200);
    std::cout << "restart took " << Millis(restartEnd - restartStart) << " ms; "
              << spanningTheRestart << " results under way meanwhile, " << answered200.size()
              << " stored\n";
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreFaultTest, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace dravik::server
