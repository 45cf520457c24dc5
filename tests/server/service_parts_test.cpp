#include <gtest/gtest.h>

#include "published_tables.h"
#include "rate_limiter.h"

namespace dravik::server {
namespace {

using namespace std::chrono_literals;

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
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(limiter.Allow("a", start + 10min)) << i;
    }
    EXPECT_FALSE(limiter.Allow("a", start + 10min));
}

TEST(RateLimiterTest, ZeroTurnsLimitingOff) {
    RateLimiter limiter(0);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(limiter.Allow("a", RateLimiter::Clock::time_point{}));
    }
}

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

TEST(PublishedTablesTest, EntityTagFollowsTheContent) {
    EXPECT_EQ(EntityTag("a"), EntityTag("a"));
    EXPECT_NE(EntityTag("a"), EntityTag("b"));
    EXPECT_EQ(EntityTag("a").front(), '"');
}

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

}  // namespace
}  // namespace dravik::server
