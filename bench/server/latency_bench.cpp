// SPDX-License-Identifier: GPL-3.0-or-later
// Response times of dravik-records under a hostile crowd, beside idle connections, with a stuck
// store and across two servers on one PostgreSQL, each printed beside its aim. The tests check
// the same behaviour with bounds at least ten times looser, so that a loaded machine passes
// them: the figures live here.
// Run: script/with-services build/bench/server/latency_bench (after script/setup --tests); the
// shared-PostgreSQL figures need DRAVIK_TEST_POSTGRES_URI and are skipped without it.
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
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

// Converts a steady_clock span to fractional milliseconds, so 1500 µs reads as 1.5.
double Millis(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Takes the values by copy, so sorting leaves the caller's samples alone. The index is size × part
// rounded down and clamped to the last element. With 40 samples, 0.5 picks index 20 (the upper of
// the middle pair), and 1.0 picks 40, clamped to 39, the maximum. An empty vector yields 0.
double Percentile(std::vector<double> values, double part) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(values.size() * part))];
}

// One figure beside its aim: at most `aim` (or at least, for a floor).
void Report(const std::string& what, double measured, double aim, const char* unit,
            bool floor = false) {
    // A floor turns the aim into a minimum, e.g. the share of answered probes must reach 100.
    const bool met = floor ? measured >= aim : measured <= aim;
    std::printf("%-74s %9.2f %-2s  aim %s %7.1f  %s\n", what.c_str(), measured, unit,
                floor ? ">=" : "<=", aim, met ? "ok" : "MISSED");
}

// The result line becomes the request target, so each submission is sent as a GET.
std::string SubmitOne(int level, const std::string& name, float seconds) {
    return SubmitTarget(BuildResultLine(level, name, seconds));
}

void TricklingCrowd(const TempDir& temp) {
    rlimit limit{};
    // Each of the 2000 trickling connections holds a descriptor, so the soft limit is raised to
    // the hard one. The check below then compares against that maximum, leaving headroom above the
    // crowd for the probes.
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2500) {
        std::printf("trickling crowd: skipped, needs 2500 open files\n");
        return;
    }
    // The second case gives the server far fewer slots (300) than the crowd (2000), so fresh
    // requests must still get through while slots are exhausted.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"default slots", {}},
        {"slots run short", {"--max-connections", "300", "--max-connections-per-address", "64"}},
    };
    for (const auto& [what, options] : cases) {
        ServerProcess server("sqlite:" + temp.Path() + "/crowd.db", options);
        Trickler crowd(server.Port(), 2000);
        std::vector<double> millis;
        int answered = 0;
        // 40 probes, 100 ms apart over about 4 s. Each probe times a new connection plus one
        // request, and i % 3 cycles through tables 1, 2 and 3.
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(100ms);
            const auto start = Clock::now();
            HttpConnection client(server.Port(), "127.0.0.1");
            const HttpResult reply = client.Request("GET", TablePath(1 + i % 3));
            millis.push_back(Millis(Clock::now() - start));
            answered += reply.status == 200 ? 1 : 0;
        }
        const std::string label = "2000 trickling connections, " + what + ": ";
        Report(label + "fresh requests answered", 100.0 * answered / 40, 100, "%", true);
        Report(label + "median", Percentile(millis, 0.5), 200, "ms");
        Report(label + "slowest", Percentile(millis, 1.0), 1000, "ms");
    }
}

void IdleConnections(const TempDir& temp) {
    ServerProcess server("sqlite:" + temp.Path() + "/idle.db");
    std::vector<std::unique_ptr<HttpConnection>> idle;
    for (int i = 0; i < 600; ++i) {
        idle.push_back(std::make_unique<HttpConnection>(server.Port(),
                                                        "127.0.1." + std::to_string(1 + i / 50)));
        // Every other connection sends a request line with no end of headers, so it stays
        // mid-request. The rest send nothing.
        if (i % 2 == 0) {
            idle.back()->SendRaw("GET / HTTP/1.1\r\n");
        }
    }
    // One untimed request before the timed ones.
    Get(server.Port(), TablePath(1));
    std::vector<double> millis;
    // With 21 samples the median index, 21 × 0.5 rounded down = 10, is exactly the middle one.
    for (int i = 0; i < 21; ++i) {
        const auto start = Clock::now();
        Get(server.Port(), TablePath(1 + i % 3));
        millis.push_back(Millis(Clock::now() - start));
    }
    Report("600 idle connections: new-connection request, median", Percentile(millis, 0.5), 10,
           "ms");
}

// Another process holds the SQLite file's write lock, as an operator's session would.
void StuckStore(const TempDir& temp) {
    const std::string path = temp.Path() + "/stuck.db";
    // Creates the store file first, because the holder below opens it without SQLITE_OPEN_CREATE.
    OpenStore("sqlite:" + path);
    sqlite3* holder = nullptr;
    sqlite3_open_v2(path.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr);
    constexpr auto kDeadline = 1000ms;
    // The store deadline matches kDeadline, which the lateness figure is measured against. A queue
    // of one is what leaves the third submission nowhere to wait.
    ServerProcess server("sqlite:" + path, {"--store-deadline", "1000", "--rate-limit", "0",
                                            "--poll-interval", "100", "--store-queue", "1"});
    // Stored while the file is still free.
    Get(server.Port(), SubmitOne(1, "before", 50.0f));

    // BEGIN IMMEDIATE takes the write lock, which is held until the ROLLBACK after the reads.
    sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    const auto faultStart = Clock::now();
    auto caught = std::async(std::launch::async, [&] {
        const auto start = Clock::now();
        Get(server.Port(), SubmitOne(1, "during", 40.0f));
        return Clock::now() - start;
    });
    // The pause lets the caught submission reach the server before the queued one.
    std::this_thread::sleep_for(200ms);
    auto queued = std::async(std::launch::async,
                             [&] { return Get(server.Port(), SubmitOne(1, "queued", 45.0f)); });
    // Waits up to 5 s for the health page to report two waiting, so the refused submission is sent
    // only once the queue is full.
    WaitUntil(
        [&] { return Get(server.Port(), "/healthz").body.find("waiting: 2") != std::string::npos; },
        5s);
    const auto refusedStart = Clock::now();
    Get(server.Port(), SubmitOne(1, "refused", 44.0f));
    const double refused = Millis(Clock::now() - refusedStart);
    std::vector<double> reads;
    // Reads go on until 500 ms past the deadline, counted from when the lock was taken. Each pass
    // times three targets, then sleeps 20 ms.
    while (Clock::now() - faultStart < kDeadline + 500ms) {
        for (const std::string& target :
             {TablePath(1), std::string("/"), std::string("/healthz")}) {
            const auto start = Clock::now();
            Get(server.Port(), target);
            reads.push_back(Millis(Clock::now() - start));
        }
        std::this_thread::sleep_for(20ms);
    }
    // A caught submission that took 1180 ms gives 180 ms late.
    const double late = Millis(caught.get() - kDeadline);
    queued.get();
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    const auto mended = Clock::now();
    // Retries until a submission is stored or 30 s pass. The time taken is the recovery figure.
    while (Get(server.Port(), SubmitOne(1, "after", 30.0f)).status != 200 &&
           Clock::now() - mended < 30s) {
    }
    const double recovered = Millis(Clock::now() - mended);
    sqlite3_close(holder);

    Report("stuck store: a full queue refuses a result within", refused, 100, "ms");
    Report("stuck store: 503 at the 1000 ms deadline, late by", late, 300, "ms");
    Report("stuck store: reads meanwhile, 90th percentile", Percentile(reads, 0.9), 100, "ms");
    Report("stuck store: reads meanwhile, slowest", Percentile(reads, 1.0), 500, "ms");
    Report("stuck store: first result stored after the store mends", recovered, 2500, "ms");
}

void SharedPostgres() {
    const auto base = PostgresBaseUri();
    if (!base) {
        std::printf("shared PostgreSQL: skipped, DRAVIK_TEST_POSTGRES_URI not set\n");
        return;
    }
    PostgresDatabase database(*base);
    // Both servers share one database, and each polls every 100 ms.
    ServerProcess first(database.Uri(), {"--poll-interval", "100"});
    ServerProcess second(database.Uri(), {"--poll-interval", "100"});
    std::vector<double> shown;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "shared" + std::to_string(i);
        // Times fall from 12.0 to 8.0, so each new name is expected to head the level-2 table on
        // the other server, which is what the wait checks.
        Get(first.Port(), SubmitOne(2, name, 12.0f - i));
        const auto answered = Clock::now();
        WaitUntil(
            [&] { return ParseTable(Get(second.Port(), TablePath(2)).body).names[0] == name; },
            10s);
        // Timed from the first server's reply, so the figure includes up to one poll interval of
        // the second server.
        shown.push_back(Millis(Clock::now() - answered));
    }
    Report("two servers, one PostgreSQL, 100 ms polls: shown on the other, slowest",
           Percentile(shown, 1.0), 200, "ms");
}

}  // namespace
}  // namespace dravik::server

int main() {
    using namespace dravik::server;
    // hardware_concurrency may return 0 when unknown, so it is shown as at least 1.
    std::printf("machine: %u cores\n", std::max(1u, std::thread::hardware_concurrency()));
    // One directory serves all three SQLite runs, each with its own file name.
    testing_support::TempDir temp;
    TricklingCrowd(temp);
    IdleConnections(temp);
    StuckStore(temp);
    SharedPostgres();
    return 0;
}
