#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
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
    for (const std::size_t size : {9000u, 20000u, 100000u}) {
        HttpConnection connection(server->Port());
        const HttpResult reply =
            connection.Request("GET", Table(1), {"X-Pad: " + std::string(size, 'a')});
        EXPECT_TRUE(reply.status == 431 || reply.status == 414 || reply.status == 0)
            << size << " gave " << reply.status;
        EXPECT_NE(reply.status, 200) << size;
        EXPECT_TRUE(connection.WaitForClose(5s)) << size;
    }
    HttpConnection connection(server->Port());
    EXPECT_EQ(connection.Request("GET", Table(1), {"X-Pad: " + std::string(9000, 'a')}).status,
              431);
    EXPECT_EQ(Get(server->Port(), Table(1)).status, 200);
}

TEST_F(HttpServerTest, SlowAndIdleClientsAreCutOff) {
    auto server = Start({"--request-deadline", "1", "--idle-timeout", "2"});
    // A head trickling in: every byte resets an idle timer, the deadline still ends it.
    HttpConnection slow(server->Port());
    ASSERT_TRUE(slow.SendRaw("GET / HTTP/1.1\r\n"));
    const auto start = Clock::now();
    bool closed = false;
    while (!closed && Clock::now() - start < 10s) {
        slow.SendRaw("X-A: b\r\n");
        closed = slow.WaitForClose(200ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(Clock::now() - start, 5s);

    HttpConnection idle(server->Port());
    ASSERT_EQ(idle.Request("GET", Table(1)).status, 200);
    EXPECT_TRUE(idle.WaitForClose(8s));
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

struct ProtocolEdge {
    std::string what;
    std::string request;
    int status;
    std::string bodyStart;  // what the body begins with
};

TEST_F(HttpServerTest, ProtocolEdges) {
    auto server = Start();
    const std::string submit = Submit(1, "Head", 10.0f);
    const std::string table = FormatHotTenTable({});
    const std::vector<ProtocolEdge> cases = {
        {"conflicting Content-Length fields",
         "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n", 400,
         ""},
        {"conflicting Content-Length list",
         "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0, 5\r\n\r\n", 400, ""},
        {"repeated equal Content-Length",
         "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n", 200,
         ""},
        {"HTTP/1.1 without Host", "GET /healthz HTTP/1.1\r\n\r\n", 400, ""},
        {"two Host fields", "GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, ""},
        {"HTTP/1.0 without Host", "GET /healthz HTTP/1.0\r\n\r\n", 200, "ok\n"},
        {"absolute-form target",
         "GET http://records.example/healthz HTTP/1.1\r\nHost: records.example\r\n\r\n", 200,
         "ok\n"},
        {"absolute-form table, scheme in capitals",
         "GET HTTP://records.example:8080" + Table(1) + " HTTP/1.1\r\nHost: x\r\n\r\n", 200, table},
        {"absolute-form without a path",
         "GET http://records.example HTTP/1.1\r\nHost: records.example\r\n\r\n", 200, ""},
        {"HEAD on the result path", "HEAD " + submit + " HTTP/1.1\r\nHost: x\r\n\r\n", 405, ""},
    };
    for (const ProtocolEdge& c : cases) {
        HttpConnection connection(server->Port());
        ASSERT_TRUE(connection.SendRaw(c.request)) << c.what;
        const HttpResult reply = connection.ReadResponse(c.request.starts_with("HEAD"));
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_TRUE(reply.body.starts_with(c.bodyStart)) << c.what << ": " << reply.body;
        if (c.status == 400) {
            EXPECT_TRUE(connection.WaitForClose(5s)) << c.what;  // nothing more is read from it
        }
        if (c.status == 405) {
            EXPECT_EQ(reply.Header("allow"), "GET") << c.what;
        }
    }
    EXPECT_EQ(ParseTable(Get(server->Port(), Table(1)).body).names[0], "");  // HEAD stored nothing
    EXPECT_EQ(Get(server->Port(), submit).status, 200);                      // GET still does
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
    EXPECT_TRUE(server->WaitForLog("more refusals not logged", 3s)) << server->Log();
}

// A hostile crowd: connections from 40 addresses that send their heads a byte at a time and
// come back as soon as they are closed.
class Trickler {
  public:
    Trickler(int port, int connections) : port_(port) {
        for (int i = 0; i < connections; ++i) {
            connections_.push_back(Open(i));
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                for (std::size_t i = 0; i < connections_.size() && !stop_; ++i) {
                    if (!connections_[i]->SendRaw("a")) {
                        ++reopened_;
                        connections_[i] = Open(static_cast<int>(i));
                    }
                }
                std::this_thread::sleep_for(200ms);
            }
        });
    }
    ~Trickler() {
        stop_ = true;
        thread_.join();
    }
    int Reopened() const { return reopened_; }

  private:
    std::unique_ptr<HttpConnection> Open(int i) {
        auto connection =
            std::make_unique<HttpConnection>(port_, "127.0.0." + std::to_string(2 + i % 40));
        connection->SendRaw("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
        return connection;
    }

    int port_;
    std::vector<std::unique_ptr<HttpConnection>> connections_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reopened_{0};
    std::thread thread_;
};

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
        // Every slot wanted: the longest-waiting connections make room for new ones.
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
        std::sort(millis.begin(), millis.end());
        EXPECT_EQ(answered, 20) << c.what;
        EXPECT_LT(millis[millis.size() / 2], 200.0) << c.what << ": median";
        EXPECT_LT(millis.back(), 1000.0) << c.what << ": slowest";
        if (c.options.empty()) {
            EXPECT_TRUE(server->WaitForLog("over the connections per address")) << c.what;
        } else {
            EXPECT_TRUE(server->WaitForLog("closed to make room")) << c.what;
            EXPECT_GT(crowd.Reopened(), 0) << c.what;
        }
    }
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
    std::sort(millis.begin(), millis.end());
    EXPECT_LT(millis[millis.size() / 2], 100.0) << "median of new-connection requests";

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
    EXPECT_TRUE(connection.WaitForClose(1s));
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

TEST(SharedPostgresTest, AResultShowsOnEveryServerWithinASecond) {
    const auto base = PostgresBaseUri();
    if (!base) {
        GTEST_SKIP() << "DRAVIK_TEST_POSTGRES_URI not set (script/with-services sets it)";
    }
    PostgresDatabase database(*base);
    ServerProcess first(database.Uri());
    ServerProcess second(database.Uri());
    ASSERT_EQ(Get(first.Port(), Submit(2, "Спільний", 12.3f)).status, 200);
    const auto answered = Clock::now();
    EXPECT_TRUE(WaitUntil(
        [&] { return ParseTable(Get(second.Port(), Table(2)).body).names[0] == "Спільний"; }, 5s));
    const auto delay = Clock::now() - answered;
    EXPECT_LT(delay, 1s) << std::chrono::duration<double>(delay).count() << " s";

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
        5s));
    EXPECT_LT(Clock::now() - removed, 1s);
}

TEST(SharedPostgresTest, ALostConnectionIsNeverAnsweredOkAndIsOpenedAgain) {
    const auto base = PostgresBaseUri();
    if (!base) {
        GTEST_SKIP() << "DRAVIK_TEST_POSTGRES_URI not set (script/with-services sets it)";
    }
    PostgresDatabase database(*base);
    ServerProcess server(database.Uri());
    ASSERT_EQ(Get(server.Port(), Submit(1, "before", 50.0f)).status, 200);
    database.TerminateConnections();

    // The first write after the cut finds the connection gone: not stored, so not "OK"; the
    // next one opens a new connection.
    const HttpResult cut = Get(server.Port(), Submit(1, "during", 40.0f));
    EXPECT_EQ(cut.status, 503);
    EXPECT_EQ(cut.body, "");
    const HttpResult after = Get(server.Port(), Submit(1, "after", 30.0f));
    EXPECT_EQ(after.status, 200);

    auto store = OpenStore(database.Uri());
    std::set<std::string> names;
    for (const HotTenRow& row : store->Ranking(1, -1)) {
        names.insert(row.nameUtf8);
    }
    EXPECT_TRUE(names.contains("before"));
    EXPECT_TRUE(names.contains("after"));
    EXPECT_FALSE(names.contains("during"));
    EXPECT_EQ(ParseTable(Get(server.Port(), Table(1)).body).names[0], "after");
    EXPECT_TRUE(server.WaitForLog("error store:"));
}

}  // namespace
}  // namespace dravik::server
