// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "http_server.h"
#include "published_tables.h"
#include "rate_limiter.h"

namespace dravik::server {
namespace {

using namespace std::chrono_literals;

// With a limit of 30, one client gets 30 calls at one instant and then none; the refill runs at 30
// per minute, one every 60 / 30 = 2 s, so half a token at +1 s is still a refusal.
TEST(RateLimiterTest, AllowsTheLimitThenRefillsOverAMinute) {
    RateLimiter limiter(30);
    const auto start = RateLimiter::Clock::time_point{} + 1h;
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(limiter.Allow("a", start)) << i;
    }
    EXPECT_FALSE(limiter.Allow("a", start));
    EXPECT_TRUE(limiter.Allow("b", start));  // other clients keep their own allowance
    EXPECT_FALSE(limiter.Allow("a", start + 1s));
    EXPECT_TRUE(limiter.Allow("a", start + 2s));  // one token every two seconds
    EXPECT_FALSE(limiter.Allow("a", start + 2s));
    // Ten minutes would refill 300 tokens at that pace, yet only 30 pass: the allowance never
    // grows past the limit.
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(limiter.Allow("a", start + 10min)) << i;
    }
    EXPECT_FALSE(limiter.Allow("a", start + 10min));
}

// A limit of 0 lets all 1000 calls through at a single instant, so no allowance is counted down.
TEST(RateLimiterTest, ZeroTurnsLimitingOff) {
    RateLimiter limiter(0);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(limiter.Allow("a", RateLimiter::Clock::time_point{}));
    }
}

// The second argument caps the clients tracked; once 100 are held, one new client two minutes
// later brings the count from 100 down to 1, so every earlier client was dropped.
TEST(RateLimiterTest, ForgetsIdleClientsWhenFull) {
    RateLimiter limiter(5, 100);
    const auto start = RateLimiter::Clock::time_point{} + 1h;
    for (int i = 0; i < 100; ++i) {
        limiter.Allow("client" + std::to_string(i), start);
    }
    EXPECT_EQ(limiter.TrackedClients(), 100u);
    limiter.Allow("late", start + 2min);
    EXPECT_EQ(limiter.TrackedClients(), 1u);
}

// The tag is compared whole with its quotes, so "abcd" and an unquoted abc miss; a comma list, a
// W/ weak prefix and * all hit, and an empty header never does.
TEST(IfNoneMatchTest, MatchesListsWildcardAndWeakTags) {
    const std::string tag = "\"abc\"";
    EXPECT_TRUE(IfNoneMatchHits("\"abc\"", tag));
    EXPECT_TRUE(IfNoneMatchHits("\"x\", \"abc\"", tag));
    EXPECT_TRUE(IfNoneMatchHits("W/\"abc\"", tag));
    EXPECT_TRUE(IfNoneMatchHits("*", tag));
    EXPECT_FALSE(IfNoneMatchHits("\"abcd\"", tag));
    EXPECT_FALSE(IfNoneMatchHits("abc", tag));
    EXPECT_FALSE(IfNoneMatchHits("", tag));
}

// The tag depends only on the content and comes out as a quoted string.
TEST(PublishedTablesTest, EntityTagFollowsTheContent) {
    EXPECT_EQ(EntityTag("a"), EntityTag("a"));
    EXPECT_NE(EntityTag("a"), EntityTag("b"));
    EXPECT_EQ(EntityTag("a").front(), '"');
}

// topTen is indexed by level minus one; 352 renders as "35,2" and 1200 as "120,0", with a comma as
// the decimal sign, and each level title appears even though level 2 is left empty.
TEST(PublishedTablesTest, WebPageShowsEveryLevelAndEscapesNames) {
    TablesView view;
    view.topTen[0] = {{"<script>alert('x')</script>", 352}};
    view.topTen[2] = {{"Ґанок & Co", 1200}};
    const std::string page = RenderWebPage(view);
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("Ґанок &amp; Co"), std::string::npos);
    EXPECT_NE(page.find("35,2"), std::string::npos);
    EXPECT_NE(page.find("120,0"), std::string::npos);
    for (const char* title : {"Новачок", "Аматор", "Професіонал"}) {
        EXPECT_NE(page.find(title), std::string::npos) << title;
    }
    EXPECT_EQ(page.find("http"), std::string::npos);  // nothing fetched from elsewhere
}

// One loop fails: the others are stopped and the failure comes out of RunLoops once they have
// all ended, whichever loop it was. Loops left alone return only when stopped.
TEST(RunLoopsTest, AFailingLoopStopsTheOthersAndIsThrown) {
    // Each of the three positions takes a turn at failing, so no loop index is special.
    for (std::size_t failing = 0; failing < 3; ++failing) {
        std::atomic<bool> stopped{false};
        std::atomic<int> returned{0};
        const auto run = [&](std::size_t i) {
            if (i == failing) {
                throw std::runtime_error("loop " + std::to_string(i) + " failed");
            }
            // The wait gives up after 1000 × 10 ms, about 10 s, so a RunLoops that never calls
            // stop still ends, and stopped stays false for the check below.
            for (int wait = 0; !stopped && wait < 1000; ++wait) {
                std::this_thread::sleep_for(10ms);
            }
            ++returned;
        };
        try {
            RunLoops(3, run, [&] { stopped = true; });
            ADD_FAILURE() << "loop " << failing << ": nothing thrown";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "loop " + std::to_string(failing) + " failed");
        }
        EXPECT_TRUE(stopped) << failing;
        // Only the two loops that did not throw get here, and only after stop was called.
        EXPECT_EQ(returned, 2) << failing;
    }
    // Loops that end by themselves end RunLoops without an error.
    std::atomic<int> ran{0};
    // The stop callback does nothing here: each loop returns at once by itself.
    EXPECT_NO_THROW(RunLoops(
        3, [&](std::size_t) { ++ran; }, [] {}));
    EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace dravik::server
