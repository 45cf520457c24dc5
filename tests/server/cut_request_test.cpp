// SPDX-License-Identifier: GPL-3.0-or-later
// A request whose connection is cut is never run, even when the rest of its body already waits in
// the socket: bytes queued before a cut stay readable, so only the server can refuse them.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "http_server_pool.h"
#include "test_support.h"

namespace dravik::server {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// The serving loop is held inside a task of its own while the rest of the body arrives and the
// request deadline passes, so that the loop's next pass finds the connection overdue with the
// body queued behind it.
TEST(CutRequestTest, ACutRequestNeverRunsWhateverOfItsBodyIsQueued) {
    struct Case {
        const char* what;
        std::size_t sentWithHead;  // body bytes the server may have read before the cut
    };
    const Case cases[] = {{"none of the body read", 0}, {"part of the body read", 300}};
    constexpr std::size_t kBodyBytes = 1000;  // all of it taken in one read
    for (const Case& c : cases) {
        HttpLimits limits;
        limits.threads = 1;
        limits.bodyPath = "/body";
        limits.maxBodyBytes = 4096;
        limits.requestDeadline = 300ms;
        std::atomic<int> runs{0};
        const HttpResponse answer("ran", {});
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        HttpServerPool pool(
            reinterpret_cast<const sockaddr*>(&address), limits,
            [&](const HttpRequest&) {
                ++runs;
                return HttpReply{200, &answer};
            },
            false);
        testing::internal::CaptureStderr();
        std::thread serving([&] { pool.Run(); });

        HttpConnection client(pool.Port());
        const std::string body(kBodyBytes, 'b');
        ASSERT_TRUE(client.SendRaw(
            "POST /body HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
            "Content-Length: " +
            std::to_string(kBodyBytes) + "\r\n\r\n" + body.substr(0, c.sentWithHead)))
            << c.what;
        // The head has been taken: the request waits for the rest of its body.
        EXPECT_EQ(client.ReadResponse().status, 100) << c.what;

        std::promise<void> held;
        std::promise<void> release;
        pool.Post([&] {
            held.set_value();
            release.get_future().wait();
        });
        held.get_future().wait();
        EXPECT_TRUE(client.SendRaw(body.substr(c.sentWithHead))) << c.what;
        std::this_thread::sleep_for(limits.requestDeadline + 300ms);  // past it, and a sweep due
        release.set_value();

        EXPECT_TRUE(client.WaitForClose(10s)) << c.what;
        pool.RequestStop();
        serving.join();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(runs, 0) << c.what;
        // One line for the cut, naming the client; none of the library's for the same closure.
        EXPECT_EQ(Occurrences(log, "127.0.0.1 cut: its request was not complete"), 1)
            << c.what << ":\n"
            << log;
        EXPECT_EQ(Occurrences(log, "Connection socket is closed"), 0) << c.what << ":\n" << log;
    }
}

}  // namespace
}  // namespace dravik::server
