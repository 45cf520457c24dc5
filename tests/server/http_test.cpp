// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "log.h"
#include "record_store.h"
#include "records/hot_ten_table.h"
#include "records/result_line.h"
#include "records/windows1251.h"
#include "test_support.h"

namespace dravik::server {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace testing_support;
using Clock = std::chrono::steady_clock;

std::string Table(int level) {
    return TablePath(level);
}

std::string Submit(int level, const std::string& name, float seconds) {
    return SubmitTarget(BuildResultLine(level, name, seconds));
}

// A server over a fresh store of the kind under test.
class HttpTest : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        const auto uri = TestStoreUri(GetParam(), temp_, database_);
        if (!uri) {
            GTEST_SKIP() << "DRAVIK_TEST_POSTGRES_URI not set (script/with-services sets it)";
        }
        store_ = *uri;
    }

    std::unique_ptr<ServerProcess> Start(std::vector<std::string> extra = {}) {
        return std::make_unique<ServerProcess>(store_, extra);
    }

    TempDir temp_;
    std::unique_ptr<PostgresDatabase> database_;
    std::string store_;
};

TEST_P(HttpTest, TablesStartEmptyAndShowAcceptedResults) {
    auto server = Start();
    for (int level = 1; level <= 3; ++level) {
        const HttpResult table = Get(server->Port(), Table(level));
        EXPECT_EQ(table.status, 200);
        EXPECT_EQ(table.Header("content-type"), "text/plain; charset=windows-1251");
        EXPECT_EQ(table.Header("cache-control"), "no-cache");
        EXPECT_EQ(table.body, FormatHotTenTable({}));
    }
    const std::string emptyTag = Get(server->Port(), Table(1)).Header("etag");
    EXPECT_FALSE(emptyTag.empty());

    const HttpResult accepted = Get(server->Port(), Submit(1, "Гравець", 35.2f));
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.body, "OK");
    EXPECT_EQ(Get(server->Port(), Submit(1, "Bob", 120.0f)).status, 200);
    EXPECT_EQ(Get(server->Port(), Submit(1, "Гравець", 40.0f)).body, "OK");  // worse: kept out

    // The game's own parser reads what the server wrote.
    const HttpResult table = Get(server->Port(), Table(1));
    const ParsedHotTen parsed = ParseTable(table.body);
    ASSERT_TRUE(parsed.complete);
    EXPECT_EQ(parsed.names[0], "Гравець");
    EXPECT_FLOAT_EQ(parsed.times[0], 35.2f);
    EXPECT_EQ(parsed.names[1], "Bob");
    EXPECT_FLOAT_EQ(parsed.times[1], 120.0f);
    EXPECT_EQ(parsed.names[2], "");
    EXPECT_FLOAT_EQ(parsed.times[2], 9999.9f);
    EXPECT_EQ(Get(server->Port(), Table(2)).body, FormatHotTenTable({}));

    const std::string tag = table.Header("etag");
    EXPECT_NE(tag, emptyTag);
    EXPECT_EQ(Get(server->Port(), Table(1), {"If-None-Match: " + emptyTag}).status, 200);
    const HttpResult notModified = Get(server->Port(), Table(1), {"If-None-Match: " + tag});
    EXPECT_EQ(notModified.status, 304);
    EXPECT_EQ(notModified.body, "");
    EXPECT_EQ(notModified.Header("etag"), tag);

    HttpConnection connection(server->Port());
    const HttpResult head = connection.Request("HEAD", Table(1));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("content-length"), std::to_string(table.body.size()));
    EXPECT_EQ(head.Header("etag"), tag);
}

TEST_P(HttpTest, RestartKeepsEverything) {
    {
        auto server = Start();
        ASSERT_EQ(Get(server->Port(), Submit(2, "Учень", 61.5f)).status, 200);
        ASSERT_EQ(Get(server->Port(), Submit(3, "Ґанок", 999.9f)).status, 200);
        const int status = server->Stop(SIGTERM);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server->Log();
        EXPECT_NE(server->Log().find("stopped"), std::string::npos);
    }
    auto server = Start();
    const ParsedHotTen two = ParseTable(Get(server->Port(), Table(2)).body);
    EXPECT_EQ(two.names[0], "Учень");
    EXPECT_FLOAT_EQ(two.times[0], 61.5f);
    const ParsedHotTen three = ParseTable(Get(server->Port(), Table(3)).body);
    EXPECT_EQ(three.names[0], "Ґанок");
    EXPECT_FLOAT_EQ(three.times[0], 999.9f);
}

TEST_P(HttpTest, KillDuringABurstLosesNoAnsweredResult) {
    auto server = Start({"--rate-limit", "0"});
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> answered;
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    // Enough clients that results wait together and are committed in groups.
    for (int client = 0; client < 16; ++client) {
        clients.emplace_back([&, client] {
            HttpConnection connection(server->Port());
            for (int i = 0; !stop && i < 100000; ++i) {
                const std::string name = "c" + std::to_string(client) + "n" + std::to_string(i);
                const int tenths = 1 + (i * 7 + client) % 90000;
                const HttpResult reply = connection.Request("GET", Submit(1, name, tenths / 10.0f));
                if (reply.status != 200) {
                    return;  // the server is gone
                }
                const std::lock_guard lock(mutex);
                answered.emplace_back(name, tenths);
            }
        });
    }
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        {
            const std::lock_guard lock(mutex);
            if (answered.size() >= 150) {
                break;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    server->Stop(SIGKILL);  // while the clients keep sending
    stop = true;
    for (auto& thread : clients) {
        thread.join();
    }
    ASSERT_GE(answered.size(), 150u);

    auto store = OpenStore(store_);
    std::map<std::string, int> kept;
    for (const HotTenRow& row : store->Ranking(1, -1)) {
        kept[row.nameUtf8] = row.tenths;
    }
    for (const auto& [name, tenths] : answered) {
        const auto found = kept.find(name);
        ASSERT_NE(found, kept.end()) << name << " was answered but is lost";
        EXPECT_EQ(found->second, tenths) << name;
    }
    // And the store still serves.
    auto restarted = Start();
    EXPECT_TRUE(ParseTable(Get(restarted->Port(), Table(1)).body).complete);
}

INSTANTIATE_TEST_SUITE_P(Stores, HttpTest, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// The rest does not depend on the store.
class HttpServerTest : public testing::Test {
  protected:
    std::unique_ptr<ServerProcess> Start(std::vector<std::string> extra = {}) {
        return std::make_unique<ServerProcess>("sqlite:" + temp_.Path() + "/records.db", extra);
    }
    TempDir temp_;
};

struct RefusedRequest {
    std::string what;
    std::string method;
    std::string target;
    int status;
};

TEST_F(HttpServerTest, RefusesBadRequestsWithEmptyBodies) {
    auto server = Start();
    const std::string prefix(kResultRequestPrefix);
    const std::string good = BuildResultLine(1, "Bob", 35.2f);
    auto withName = [](const std::string& wireName) {
        // A hand-built wire line: level 1, the name field, " 35.2"; the name already escaped.
        return std::string(kResultRequestPrefix) + "%201" + wireName + "%20%20%20%20%20%2035.2";
    };
    std::string spaces47;
    for (int i = 0; i < 47; ++i) {
        spaces47 += "%20";
    }
    const std::vector<RefusedRequest> cases = {
        {"no query", "GET", prefix.substr(0, prefix.find('?')), 400},
        {"other key", "GET", "/games/vbgames/dravik/game_save.php?code=x", 400},
        {"broken escape", "GET", prefix + "%zz", 400},
        {"short line", "GET", SubmitTarget(good.substr(1)), 400},
        {"level 4", "GET", SubmitTarget(BuildResultLine(4, "Bob", 35.2f)), 400},
        {"separator in name", "GET", SubmitTarget(BuildResultLine(1, "a>*<b", 35.2f)), 400},
        {"tab in name", "GET", withName(spaces47 + "a%09b"), 400},
        {"empty name", "GET", SubmitTarget(BuildResultLine(1, "", 35.2f)), 400},
        {"time too large", "GET", SubmitTarget(BuildResultLine(1, "Bob", 9999.9f)), 400},
        {"two decimals", "GET", SubmitTarget(BuildResultLine(1, "Bob", 35.25f)), 400},
        {"POST", "POST", Table(1), 405},
        {"DELETE", "DELETE", Table(1), 405},
        {"unknown path", "GET", "/nope", 404},
        {"level 4 table", "GET", "/games/vbgames/dravik/internet/one/records_4.dat", 404},
        {"table with suffix", "GET", Table(1) + "x", 404},
    };
    HttpConnection connection(server->Port());
    for (const RefusedRequest& c : cases) {
        const HttpResult reply = connection.Request(c.method, c.target);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.body, "") << c.what;
        if (c.status == 405) {
            EXPECT_EQ(reply.Header("allow"), "GET, HEAD") << c.what;
        }
    }
    EXPECT_EQ(ParseTable(Get(server->Port(), Table(1)).body).names[0], "");  // nothing stored
    for (const char* reason : {"name holds a control character", "name holds the table separator",
                               "time out of range", "malformed time", "bad level field"}) {
        EXPECT_TRUE(server->WaitForLog(reason)) << reason;
    }
    EXPECT_EQ(Get(server->Port(), "/healthz").status, 200);
}

TEST_F(HttpServerTest, PlusAndRawAmpersandArePartOfTheName) {
    auto server = Start();
    // '+' is a plus and '&' needs no escape: everything after "Code=" is the line.
    std::string wire = std::string(kResultRequestPrefix) + "%201";
    for (int i = 0; i < 45; ++i) {
        wire += "%20";
    }
    wire += "a+b&c%20%20%20%20%20%2035.2";
    EXPECT_EQ(Get(server->Port(), wire).status, 200);
    EXPECT_EQ(ParseTable(Get(server->Port(), Table(1)).body).names[0], "a+b&c");
}

TEST_F(HttpServerTest, KeepsConnectionsAlive) {
    auto server = Start();
    HttpConnection connection(server->Port());
    for (int i = 0; i < 5; ++i) {
        const HttpResult reply = connection.Request("GET", Table(1 + i % 3));
        ASSERT_EQ(reply.status, 200) << i;
        EXPECT_NE(reply.Header("connection"), "close");
    }
    EXPECT_EQ(connection.Request("GET", Submit(1, "K", 5.0f)).status, 200);
    EXPECT_EQ(connection.Request("GET", "/").status, 200);
}

TEST_F(HttpServerTest, RefusesBodiesAndOversizedHeads) {
    auto server = Start();
    {
        HttpConnection connection(server->Port());
        ASSERT_TRUE(
            connection.SendRaw("GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"));
        EXPECT_EQ(connection.ReadResponse().status, 413);
        EXPECT_TRUE(connection.WaitForClose(5s));
    }
    {
        HttpConnection connection(server->Port());
        ASSERT_TRUE(
            connection.SendRaw("GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                               "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"));
        EXPECT_EQ(connection.ReadResponse().status, 413);
    }
    {
        HttpConnection connection(server->Port());
        const HttpResult reply =
            connection.Request("GET", Table(1), {"X-Pad: " + std::string(7000, 'a')});
        EXPECT_EQ(reply.status, 200);  // 7 KB heads are fine
    }
    // Heads past the library's buffer are refused by it, before the server sees them; the rest
    // the client sent is read away, so that the answer is not lost to a reset. A client still
    // sending a far larger head may yet be reset.
    for (const std::size_t size : {9000u, 20000u, 100000u}) {
        HttpConnection connection(server->Port());
        const HttpResult reply =
            connection.Request("GET", Table(1), {"X-Pad: " + std::string(size, 'a')});
        if (size <= 20000) {
            EXPECT_EQ(reply.status, 431) << size;
        } else {
            EXPECT_TRUE(reply.status == 431 || reply.status == 0) << size << ": " << reply.status;
        }
        EXPECT_TRUE(connection.WaitForClose(5s)) << size;
    }
    // The library's own reason, as words on one line.
    EXPECT_TRUE(server->WaitForLog("Request too big: Your HTTP header was too big"))
        << server->Log();
    EXPECT_EQ(server->Log().find("<html>"), std::string::npos) << server->Log();
    HttpConnection connection(server->Port());
    EXPECT_EQ(connection.Request("GET", Table(1), {"X-Pad: " + std::string(9000, 'a')}).status,
              431);
    EXPECT_EQ(Get(server->Port(), Table(1)).status, 200);
}

TEST_F(HttpServerTest, SlowAndIdleClientsAreCutOff) {
    auto server = Start({"--request-deadline", "1", "--idle-timeout", "2"});
    // A head trickling in: every byte resets an idle timer, the deadline still ends it. The
    // bounds are ten times the limits: a loaded machine may be slow to sweep.
    HttpConnection slow(server->Port());
    ASSERT_TRUE(slow.SendRaw("GET / HTTP/1.1\r\n"));
    const auto start = Clock::now();
    bool closed = false;
    while (!closed && Clock::now() - start < 10s) {
        slow.SendRaw("X-A: b\r\n");
        closed = slow.WaitForClose(200ms);
    }
    EXPECT_TRUE(closed) << "still open while trickling after 10 s";

    HttpConnection idle(server->Port());
    ASSERT_EQ(idle.Request("GET", Table(1)).status, 200);
    EXPECT_TRUE(idle.WaitForClose(20s));
}

TEST_F(HttpServerTest, RateLimitsAcceptedSubmissionsPerAddress) {
    auto server = Start({"--rate-limit", "3"});
    HttpConnection first(server->Port(), "127.0.0.1");
    EXPECT_EQ(first.Request("GET", SubmitTarget("bad")).status, 400);  // refusals do not count
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(first.Request("GET", Submit(1, "r" + std::to_string(i), 10.0f)).status, 200);
    }
    const HttpResult limited = first.Request("GET", Submit(1, "r9", 10.0f));
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body, "");
    EXPECT_EQ(first.Request("GET", Table(1)).status, 200);  // reading is not limited

    HttpConnection second(server->Port(), "127.0.0.2");
    EXPECT_EQ(second.Request("GET", Submit(1, "other", 10.0f)).status, 200);
    const ParsedHotTen table = ParseTable(Get(server->Port(), Table(1)).body);
    std::set<std::string> names(table.names.begin(), table.names.end());
    EXPECT_FALSE(names.contains("r9"));
    EXPECT_TRUE(names.contains("other"));
}

TEST_F(HttpServerTest, CapsConnectionsPerAddress) {
    auto server = Start({"--max-connections-per-address", "4"});
    std::vector<std::unique_ptr<HttpConnection>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<HttpConnection>(server->Port(), "127.0.0.3"));
        ASSERT_EQ(held.back()->Request("GET", Table(1)).status, 200);
    }
    HttpConnection extra(server->Port(), "127.0.0.3");
    EXPECT_EQ(extra.Request("GET", Table(1)).status, 0);
    EXPECT_EQ(Get(server->Port(), Table(1)).status, 200);  // other addresses are served
}

struct CapCase {
    std::string what;
    std::vector<std::string> options;
    std::vector<std::string> heldFrom;  // addresses of the connections that take every slot
    bool heldSubmit;                    // they send results of their own while the server waits
    std::string refusal;                // the log's reason for the refused connection
};

// A request that reached the socket before the server accepted its connection: when a cap
// refuses the connection, the request is not carried out, as its client hears nothing.
TEST_F(HttpServerTest, ARefusedConnectionsRequestNeverRuns) {
    const std::vector<CapCase> cases = {
        {"per-address cap",
         {"--max-connections-per-address", "4"},
         {"127.0.0.3", "127.0.0.3", "127.0.0.3", "127.0.0.3"},
         false,
         "over the connections per address"},
        // Every slot holds a request: none may be cut, so the newcomer is refused.
        {"total cap",
         {"--max-connections", "4", "--threads", "1"},
         {"127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"},
         true,
         "no connection slot free"},
    };
    for (const CapCase& c : cases) {
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--rate-limit", "0"});
        const std::string store = "sqlite:" + temp_.Path() + "/" + c.heldFrom.back() + ".db";
        auto server = std::make_unique<ServerProcess>(store, options);
        std::vector<std::unique_ptr<HttpConnection>> held;
        for (const std::string& address : c.heldFrom) {
            held.push_back(std::make_unique<HttpConnection>(server->Port(), address));
            ASSERT_EQ(held.back()->Request("GET", Table(1)).status, 200) << c.what;
        }
        const std::string refusedFrom = c.heldFrom.front();
        ASSERT_EQ(kill(server->Pid(), SIGSTOP), 0);
        for (std::size_t i = 0; c.heldSubmit && i < held.size(); ++i) {
            ASSERT_TRUE(held[i]->SendRaw("GET " + Submit(1, "held" + std::to_string(i), 50.0f) +
                                         " HTTP/1.1\r\nHost: x\r\n\r\n"));
        }
        HttpConnection refused(server->Port(), refusedFrom);
        ASSERT_TRUE(
            refused.SendRaw("GET " + Submit(1, "refused", 10.0f) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(kill(server->Pid(), SIGCONT), 0);

        EXPECT_EQ(refused.ReadResponse().status, 0) << c.what;
        for (std::size_t i = 0; c.heldSubmit && i < held.size(); ++i) {
            EXPECT_EQ(held[i]->ReadResponse().status, 200) << c.what << " " << i;
        }
        EXPECT_TRUE(server->WaitForLog(c.refusal)) << c.what;
        // One line for the refusal: the library's echo of it is not logged again.
        const std::string log = server->Log();
        int lines = 0;
        for (std::size_t at = log.find(" " + refusedFrom + " "); at != std::string::npos;
             at = log.find(" " + refusedFrom + " ", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, 1) << c.what << "\n" << log;
        EXPECT_EQ(log.find("internal error"), std::string::npos) << c.what << "\n" << log;
        // Results are written in arrival order: once a later one is stored, the refused one
        // would have been too. The later one may itself find no slot until the server has seen
        // the held connections close.
        held.clear();
        ASSERT_TRUE(WaitUntil(
            [&] { return Get(server->Port(), Submit(2, "later", 10.0f)).status == 200; }, 10s))
            << c.what;
        const std::vector<HotTenRow> stored = OpenStore(store)->Ranking(1, -1);
        for (const HotTenRow& row : stored) {
            EXPECT_NE(row.nameUtf8, "refused") << c.what;
        }
        EXPECT_EQ(stored.size(), c.heldSubmit ? c.heldFrom.size() : 0u) << c.what;
    }
}

TEST_F(HttpServerTest, DualStackListenKeysMappedAddressesAsIpv4) {
    auto server = Start({"--listen", "[::]:0", "--rate-limit", "1"});
    HttpConnection v6(server->Port(), "::1");
    ASSERT_TRUE(v6.Connected());
    EXPECT_EQ(v6.Request("GET", Table(1)).status, 200);
    // Two IPv4 clients arrive as ::ffff:127.0.0.x: each has its own allowance, not one shared
    // by an IPv6 /64.
    HttpConnection first(server->Port(), "127.0.0.1");
    HttpConnection second(server->Port(), "127.0.0.2");
    EXPECT_EQ(first.Request("GET", Submit(1, "four", 10.0f)).status, 200);
    EXPECT_EQ(second.Request("GET", Submit(1, "six", 10.0f)).status, 200);
    EXPECT_EQ(first.Request("GET", Submit(1, "four2", 10.0f)).status, 429);
    EXPECT_TRUE(server->WaitForLog("127.0.0.1 429"));  // logged as the IPv4 address it is
}

TEST_F(HttpServerTest, CountsUnloggedRefusalsOnceQuiet) {
    auto server = Start();
    HttpConnection connection(server->Port());
    for (int i = 0; i < Log::kRefusalLinesPerSecond + 15; ++i) {
        ASSERT_EQ(connection.Request("GET", SubmitTarget("bad")).status, 400);
    }
    // No later refusal arrives to carry the count: the quiet itself brings it out.
    EXPECT_TRUE(server->WaitForLog("more refusals not logged")) << server->Log();
}

struct SlotCase {
    std::string what;
    std::vector<std::string> options;
};

TEST_F(HttpServerTest, TricklingCrowdLocksNobodyOut) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2500) {
        GTEST_SKIP() << "needs 2500 open files, the hard limit is " << limit.rlim_max;
    }
    const std::vector<SlotCase> cases = {
        {"default slots", {}},
        // Every slot wanted: long-waiting connections of the busiest networks make room.
        {"slots run short", {"--max-connections", "300", "--max-connections-per-address", "64"}},
    };
    for (const SlotCase& c : cases) {
        auto server = Start(c.options);
        Trickler crowd(server->Port(), 2000);
        std::vector<double> millis;
        int answered = 0;
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(100ms);
            const auto start = Clock::now();
            HttpConnection client(server->Port(), "127.0.0.1");
            const HttpResult reply = client.Request("GET", Table(1 + i % 3));
            millis.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            answered += reply.status == 200 ? 1 : 0;
        }
        // Every request answered, each within the client's 10 s; the median at ten times its aim
        // (bench/server/latency_bench measures the figures).
        std::sort(millis.begin(), millis.end());
        EXPECT_EQ(answered, 20) << c.what;
        EXPECT_LT(millis[millis.size() / 2], 2000.0) << c.what << ": median";
        if (c.options.empty()) {
            EXPECT_TRUE(server->WaitForLog("over the connections per address")) << c.what;
        } else {
            EXPECT_TRUE(server->WaitForLog("closed to make room")) << c.what;
            EXPECT_GT(crowd.Reopened(), 0) << c.what;
        }
    }
}

// Two serving loops sharing 16 slots, however they happen to split the connections: 16 idle
// ones stay open while they fit, and a newcomer gets room, its request answered.
TEST_F(HttpServerTest, ANewcomerGetsRoomWhicheverLoopTakesIt) {
    auto server =
        Start({"--threads", "2", "--max-connections", "16", "--max-connections-per-address", "32"});
    int keptWhileTheyFit = 0;
    int answered = 0;
    for (int round = 0; round < 40; ++round) {
        std::vector<std::unique_ptr<HttpConnection>> idle;
        for (int i = 0; i < 16; ++i) {
            idle.push_back(std::make_unique<HttpConnection>(server->Port(), "127.0.0.2"));
            idle.back()->SendRaw("GET / HTTP/1.1\r\n");
        }
        std::this_thread::sleep_for(20ms);  // taken by the server, as far as it matters
        keptWhileTheyFit += std::none_of(idle.begin(), idle.end(), [](const auto& connection) {
            return connection->WaitForClose(0ms);
        });
        HttpConnection newcomer(server->Port(), "127.0.0.1");
        answered += newcomer.Request("GET", Table(1)).status == 200 ? 1 : 0;
    }
    EXPECT_EQ(keptWhileTheyFit, 40);
    EXPECT_EQ(answered, 40);
    EXPECT_TRUE(server->WaitForLog("closed to make room"));
}

TEST_F(HttpServerTest, AnswersPromptlyWithSixHundredIdleConnections) {
    auto server = Start();
    // Spread over loopback addresses, as real clients would be, under the per-address cap.
    std::vector<std::unique_ptr<HttpConnection>> idle;
    for (int i = 0; i < 600; ++i) {
        const std::string source = "127.0.1." + std::to_string(1 + i / 50);
        idle.push_back(std::make_unique<HttpConnection>(server->Port(), source));
        ASSERT_TRUE(idle.back()->Connected()) << i;
        if (i % 2 == 0) {
            idle.back()->SendRaw("GET / HTTP/1.1\r\n");  // half a head, then silence
        }
    }
    // Every idle connection has been accepted: one answered request on a new connection after
    // them all means the server went through its accept queue.
    ASSERT_EQ(Get(server->Port(), Table(1)).status, 200);

    std::vector<double> millis;
    for (int i = 0; i < 7; ++i) {
        const auto start = Clock::now();
        const HttpResult reply = Get(server->Port(), Table(1 + i % 3));
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ASSERT_EQ(reply.status, 200);
    }
    // A server held up by idle connections would take seconds; the aim, measured in
    // bench/server/latency_bench, is a hundredth of this bound.
    std::sort(millis.begin(), millis.end());
    EXPECT_LT(millis[millis.size() / 2], 1000.0) << "median of new-connection requests";

    int stillOpen = 0;
    for (auto& connection : idle) {
        stillOpen += connection->WaitForClose(0ms) ? 0 : 1;
    }
    EXPECT_EQ(stillOpen, 600) << "idle connections were dropped instead of held";
}

TEST_F(HttpServerTest, StopsCleanlyOnSigint) {
    auto server = Start();
    HttpConnection connection(server->Port());
    ASSERT_EQ(connection.Request("GET", Table(1)).status, 200);
    const int status = server->Stop(SIGINT);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(server->Log().find("stopping on SIGINT"), std::string::npos);
    EXPECT_TRUE(connection.WaitForClose(10s));
}

TEST(OperatorCommandsTest, ListAndRemove) {
    TempDir temp;
    const std::string store = "sqlite:" + temp.Path() + "/records.db";
    {
        auto records = OpenStore(store);
        records->Submit(1, "Гравець", 352);
        records->Submit(1, "Bob", 1200);
    }
    auto [listed, output] = RunTool({"list", "--store", store, "--level", "1"});
    EXPECT_EQ(listed, 0);
    EXPECT_NE(output.find("1  35.2     -         Гравець"), std::string::npos) << output;
    EXPECT_NE(output.find("2  120.0    -         Bob"), std::string::npos) << output;

    EXPECT_EQ(RunTool({"remove", "--store", store, "--level", "1", "--name", "Гравець"}).first, 0);
    EXPECT_EQ(RunTool({"remove", "--store", store, "--level", "1", "--name", "Гравець"}).first, 1);
    output = RunTool({"list", "--store", store, "--level", "1"}).second;
    EXPECT_EQ(output.find("Гравець"), std::string::npos);
    EXPECT_EQ(RunTool({"list", "--store", store, "--level", "4"}).first, 2);
    EXPECT_EQ(RunTool({"serve", "--store", store}).first, 2);  // --listen missing
    EXPECT_EQ(RunTool({"list", "--store", "mysql://x", "--level", "1"}).first, 1);

    // A mistyped path is an error, and no empty store appears there.
    const std::string typo = temp.Path() + "/recrods.db";
    EXPECT_EQ(RunTool({"list", "--store", "sqlite:" + typo, "--level", "1"}).first, 1);
    EXPECT_EQ(
        RunTool({"remove", "--store", "sqlite:" + typo, "--level", "1", "--name", "Bob"}).first, 1);
    EXPECT_FALSE(std::filesystem::exists(typo));
    // An empty file (made by a mistaken touch or an editor) is no store either, and stays empty.
    const std::string empty = temp.Path() + "/empty.db";
    std::ofstream{empty};
    EXPECT_EQ(RunTool({"list", "--store", "sqlite:" + empty, "--level", "1"}).first, 1);
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

TEST(OperatorCommandsTest, ListShowsWhatTheServerKeeps) {
    TempDir temp;
    const std::string store = "sqlite:" + temp.Path() + "/records.db";
    ServerProcess server(store, {"--keep", "10", "--rate-limit", "0"});
    HttpConnection connection(server.Port());
    for (int i = 1; i <= 12; ++i) {
        const std::string name = "p" + std::to_string(i);
        ASSERT_EQ(connection.Request("GET", Submit(2, name, 100.0f - i)).status, 200) << name;
    }
    const auto [listed, output] = RunTool({"list", "--store", store, "--level", "2"});
    EXPECT_EQ(listed, 0);
    EXPECT_NE(output.find("10  97.0     -         p3"), std::string::npos) << output;
    EXPECT_EQ(output.find("p2\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("p1\n"), std::string::npos) << output;
}

TEST(SharedPostgresTest, AResultShowsOnEveryServer) {
    const auto base = PostgresBaseUri();
    if (!base) {
        GTEST_SKIP() << "DRAVIK_TEST_POSTGRES_URI not set (script/with-services sets it)";
    }
    PostgresDatabase database(*base);
    // A change shows within a poll and a read; the bounds are ten times that aim.
    ServerProcess first(database.Uri(), {"--poll-interval", "100"});
    ServerProcess second(database.Uri(), {"--poll-interval", "100"});
    ASSERT_EQ(Get(first.Port(), Submit(2, "Спільний", 12.3f)).status, 200);
    const auto answered = Clock::now();
    EXPECT_TRUE(WaitUntil(
        [&] { return ParseTable(Get(second.Port(), Table(2)).body).names[0] == "Спільний"; }, 20s));
    const auto delay = Clock::now() - answered;
    EXPECT_LT(delay, 2s) << std::chrono::duration<double>(delay).count() << " s";

    // The operator's remove reaches both servers the same way.
    ASSERT_EQ(
        RunTool({"remove", "--store", database.Uri(), "--level", "2", "--name", "Спільний"}).first,
        0);
    const auto removed = Clock::now();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ParseTable(Get(first.Port(), Table(2)).body).names[0].empty() &&
                   ParseTable(Get(second.Port(), Table(2)).body).names[0].empty();
        },
        20s));
    EXPECT_LT(Clock::now() - removed, 2s);
}

struct LostConnectionCase {
    std::string what;
    std::function<void(PostgresDatabase&)> before;  // before the server starts
    std::function<void(PostgresDatabase&)> cut;     // with the server running
};

// PostgreSQL closes the server's connections while the database stays up: the next result is
// stored on a new connection and answered OK, and the health check never says unreachable.
TEST(SharedPostgresTest, ABrokenConnectionIsOpenedAgainBeforeAnyRefusal) {
    const auto base = PostgresBaseUri();
    if (!base) {
        GTEST_SKIP() << "DRAVIK_TEST_POSTGRES_URI not set (script/with-services sets it)";
    }
    const std::vector<LostConnectionCase> cases = {
        {"idle-session timeout",
         [](PostgresDatabase& database) {
             database.SetForNewSessions("idle_session_timeout", "1s");
         },
         // The writer's connection has been idle past the timeout; the poller's is kept busy.
         [](PostgresDatabase&) { std::this_thread::sleep_for(2500ms); }},
        {"terminated backends", [](PostgresDatabase&) {},
         [](PostgresDatabase& database) { database.TerminateConnections(); }},
    };
    for (const LostConnectionCase& c : cases) {
        PostgresDatabase database(*base);
        c.before(database);
        ServerProcess server(database.Uri(), {"--rate-limit", "0"});
        ASSERT_EQ(Get(server.Port(), Submit(1, "before", 50.0f)).status, 200) << c.what;
        for (int round = 0; round < 2; ++round) {
            c.cut(database);
            const std::string name = "after" + std::to_string(round);
            const HttpResult reply = Get(server.Port(), Submit(1, name, 40.0f - round));
            EXPECT_EQ(reply.status, 200) << c.what << " " << round;
            EXPECT_EQ(reply.body, "OK") << c.what << " " << round;
            EXPECT_NE(Get(server.Port(), "/healthz").body.find("store: reachable"),
                      std::string::npos)
                << c.what << " " << round;
        }
        // Past a few polls, which have found their connection broken too.
        std::this_thread::sleep_for(1s);
        EXPECT_NE(Get(server.Port(), "/healthz").body.find("store: reachable"), std::string::npos)
            << c.what << "\n"
            << server.Log();
        std::set<std::string> names;
        for (const HotTenRow& row : OpenStore(database.Uri())->Ranking(1, -1)) {
            names.insert(row.nameUtf8);
        }
        EXPECT_EQ(names, (std::set<std::string>{"before", "after0", "after1"})) << c.what;
        EXPECT_TRUE(server.WaitForLog("trying again on a new connection")) << c.what;
        EXPECT_EQ(server.Log().find("error"), std::string::npos) << c.what << "\n" << server.Log();
    }
}

}  // namespace
}  // namespace dravik::server
