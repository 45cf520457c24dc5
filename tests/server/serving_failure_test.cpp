// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "record_store.h"
#include "records/result_line.h"
#include "test_support.h"

namespace dravik::server {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// A server whose serving threads other than the first see every event wait fail once the
// trigger file exists, as a loop whose event set broke would.
std::unique_ptr<ServerProcess> StartWithFailingWait(const std::string& store,
                                                    const std::string& trigger,
                                                    const std::vector<std::string>& extra) {
    // Inherited by the server: the failing wait comes in ahead of the C library's own, and a
    // sanitizer run lets it.
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    const std::string savedAsanOptions = asanOptions ? asanOptions : "";
    setenv("LD_PRELOAD", DRAVIK_FAILING_EPOLL, 1);
    setenv("ASAN_OPTIONS", (savedAsanOptions + ":verify_asan_link_order=0").c_str(), 1);
    setenv("DRAVIK_TEST_FAIL_EPOLL_FILE", trigger.c_str(), 1);
    auto server = std::make_unique<ServerProcess>(store, extra);
    unsetenv("LD_PRELOAD");
    unsetenv("DRAVIK_TEST_FAIL_EPOLL_FILE");
    if (asanOptions) {
        setenv("ASAN_OPTIONS", savedAsanOptions.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
    return server;
}

// The lines of the log from `from` on that hold `text`.
int LinesWith(const std::string& log, std::size_t from, const std::string& text) {
    int lines = 0;
    std::size_t start = from;
    while (start < log.size()) {
        const std::size_t end = std::min(log.find('\n', start), log.size());
        lines += log.substr(start, end - start).find(text) != std::string::npos ? 1 : 0;
        start = end + 1;
    }
    return lines;
}

struct FailureCase {
    std::string what;
    int clients;  // each waits for its result, on a store another process holds locked
};

// A serving thread other than the first fails: the process stops accepting, answers every
// result the store takes, drops the rest unrun, says why on one line and ends with status 1,
// instead of aborting or living on without serving.
TEST(ServingFailureTest, AFailingServingThreadEndsTheProcessCleanly) {
    const std::vector<FailureCase> cases = {{"idle", 0}, {"results waiting on the store", 48}};
    for (const FailureCase& c : cases) {
        TempDir temp;
        const std::string path = temp.Path() + "/records.db";
        const std::string store = "sqlite:" + path;
        OpenStore(store);  // in place for the lock
        SqliteWriterHold lock(path);
        const std::string trigger = temp.Path() + "/fail-epoll";
        auto server = StartWithFailingWait(
            store, trigger, {"--threads", "2", "--rate-limit", "0", "--store-deadline", "5000"});
        ASSERT_EQ(Get(server->Port(), TablePath(1)).status, 200) << c.what;

        lock.Hold();
        // Spread over both loops: the kernel hands each connection to one of them.
        std::vector<std::unique_ptr<HttpConnection>> clients;
        for (int i = 0; i < c.clients; ++i) {
            clients.push_back(std::make_unique<HttpConnection>(
                server->Port(), "127.0.0." + std::to_string(2 + i % 8)));
            const std::string target =
                SubmitTarget(BuildResultLine(1, "p" + std::to_string(i), 20.0f + i));
            ASSERT_TRUE(clients.back()->SendRaw("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        }
        const std::string waiting = "waiting: " + std::to_string(c.clients) + "\n";
        ASSERT_TRUE(WaitUntil(
            [&] { return Get(server->Port(), "/healthz").body.find(waiting) != std::string::npos; },
            10s))
            << c.what;
        const std::size_t logBefore = server->Log().size();

        std::ofstream{trigger};
        std::this_thread::sleep_for(300ms);  // the loop has failed, its results still wait
        lock.Release();
        std::vector<int> answers;
        for (const auto& client : clients) {
            answers.push_back(client->ReadResponse(false, 20s).status);
        }
        const std::optional<int> status = server->WaitForExit(20s);
        ASSERT_TRUE(status.has_value()) << c.what << ": still running\n" << server->Log();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << c.what << ": " << *status;

        const std::string log = server->Log();
        EXPECT_EQ(LinesWith(log, logBefore, " "), 1) << c.what << ": one line\n" << log;
        EXPECT_EQ(LinesWith(log, logBefore, " error serving thread 1: "), 1) << c.what << "\n"
                                                                             << log;
        EXPECT_EQ(LinesWith(log, logBefore, "epoll_wait"), 1) << c.what << "\n" << log;
        // Every result stored was answered as stored; what was not answered was not stored.
        std::set<std::string> stored;
        for (const HotTenRow& row : OpenStore(store)->Ranking(1, -1)) {
            stored.insert(row.nameUtf8);
        }
        for (int i = 0; i < c.clients; ++i) {
            // The store came back well within its deadline: every result has its answer.
            EXPECT_NE(answers[i], 0) << c.what << ": p" << i << " unanswered";
            if (stored.contains("p" + std::to_string(i))) {
                EXPECT_EQ(answers[i], 200) << c.what << ": p" << i << " stored";
            } else {
                EXPECT_NE(answers[i], 200) << c.what << ": p" << i << " not stored";
            }
        }
        EXPECT_EQ(stored.empty(), c.clients == 0) << c.what << ": the store took the results";
    }
}

}  // namespace
}  // namespace dravik::server
