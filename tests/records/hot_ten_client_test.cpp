// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <optional>

#include "fake_http_server.h"
#include "records/deal_supply.h"
#include "records/hot_ten.h"
#include "records/qt_transfer.h"
#include "records/windows1251.h"

namespace dravik {
namespace {

using namespace std::chrono_literals;

// A table whose places hold the given names and times (as text), in Windows-1251.
QByteArray tableBytes(const std::vector<std::pair<std::string, std::string>>& places) {
    // One separator opens the text and one follows each of the 20 fields (a name and a time for
    // each of ten places), 21 in all. Places not given get an empty name and "9999.9", as in an
    // untouched table.
    std::string text = ">*<";
    for (int i = 0; i < 10; ++i) {
        const auto& [name, time] = i < static_cast<int>(places.size())
                                       ? places[i]
                                       : std::pair<std::string, std::string>{"", "9999.9"};
        text += name + ">*<" + time + ">*<";
    }
    return QByteArray::fromStdString(EncodeWindows1251(text));
}

std::string repeat(const std::string& piece, int count) {
    std::string result;
    for (int i = 0; i < count; ++i)
        result += piece;
    return result;
}

using Names = std::array<std::string, kHotTenPlaces>;
using Times = std::array<float, kHotTenPlaces>;

Names names(std::initializer_list<std::string> list) {
    // Places past the list stay value-initialised: empty names here, zero times in times().
    Names result{};
    std::copy(list.begin(), list.end(), result.begin());
    return result;
}

Times times(std::initializer_list<float> list) {
    Times result{};
    std::copy(list.begin(), list.end(), result.begin());
    return result;
}

TEST(Qualifies, DecidesByAnyPlaceOrByThePlayersOwnTopmostEntry) {
    const auto tens = times({10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
    const auto others = names({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
    struct Case {
        const char* what;
        float time;
        std::string player;
        Names names;
        Times times;
        bool expected;
    };
    // Worked example for the own-entry cases: "b" holds 30 at place 2, so 50 loses even though it
    // beats place 9's 95. For the two "d" entries, the topmost is 40 at place 4, so 55 loses even
    // though it beats the 70 at place 7. The all-zero table shows the comparison is strictly
    // less-than.
    const Case cases[] = {
        {"beats the last place", 99.9f, "Nobody", others, tens, true},
        {"a tie never enters", 100.0f, "Nobody", others, tens, false},
        {"slower than every place", 100.1f, "Nobody", others, tens, false},
        {"own entry decides against a worse place", 50.0f, "b",
         names({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}),
         times({10, 30, 40, 50, 60, 70, 80, 90, 95, 100}), false},
        {"beating own entry enters", 29.9f, "b",
         names({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}),
         times({10, 30, 40, 50, 60, 70, 80, 90, 95, 100}), true},
        {"own entry at the top still decides", 5.0f, "a", others, tens, true},
        {"only the topmost of two own entries counts", 55.0f, "d",
         names({"a", "b", "c", "d", "e", "f", "d", "h", "i", "j"}), tens, false},
        {"a time read as 0 is never beaten", 0.1f, "Nobody", others,
         times({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false},
        {"names match exactly: a trailing space is another player", 50.0f, "b ", others, tens,
         true},
        {"names match case-sensitively", 50.0f, "B", others, tens, true},
    };
    for (const Case& c : cases) {
        // Each table is marked complete so that only names, times and the player's time decide the
        // result.
        ParsedHotTen table;
        table.complete = true;
        table.names = c.names;
        table.times = c.times;
        EXPECT_EQ(Qualifies(c.time, c.player, table), c.expected) << c.what;
    }
}

class TransferTest : public ::testing::Test {
  protected:
    static std::string tablePath(int level) {
        return "/games/vbgames/dravik/internet/one/records_" + std::to_string(level) + ".dat";
    }
    std::string url(const std::string& target) const {
        return server.baseUrl().toStdString() + target;
    }
    // Runs one transfer to its end and returns what its handler was given.
    std::string fetch(const std::string& target) {
        std::optional<std::string> got;
        int calls = 0;
        transfer.FetchText(target, [&](std::string text) {
            got = std::move(text);
            ++calls;
        });
        EXPECT_FALSE(got) << "answered from within the call";
        EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 20000)) << target;
        QTest::qWait(10);
        EXPECT_EQ(calls, 1) << target;
        return got.value_or("(no answer)");
    }

    FakeHttpServer server;
    // A 1500 ms limit lies well under the 5000 ms delay of "/slow" below, and 64 * 1024 bytes is
    // the size the cap tests fall on either side of.
    QtTransfer transfer{QtTransfer::Limits{1500ms, 64 * 1024}};
};

TEST_F(TransferTest, ReadsAReplyAsWindows1251) {
    server.setResponse("/t", {200, QByteArray::fromStdString(EncodeWindows1251("Гравець ґ 35.2"))});
    EXPECT_EQ(fetch(url("/t")), "Гравець ґ 35.2");
}

TEST_F(TransferTest, EveryFailureYieldsEmptyText) {
    server.setResponse("/error", {500, "Internal error page"});
    server.setResponse("/missing", {404, "Not found"});
    server.setResponse("/slow", {200, "late", 5000});
    server.setResponse("/dropped", {200, "", 0, true});
    server.setResponse("/huge", {200, QByteArray(64 * 1024 + 1, 'x')});
    // Covered here: error status, 404, a reply slower than the limit, a dropped connection and a
    // body one byte over the cap. After the loop come a refused connection on port 1 and an
    // unparseable URL. Each must give "" exactly once.
    for (const char* target : {"/error", "/missing", "/slow", "/dropped", "/huge"}) {
        EXPECT_EQ(fetch(url(target)), "") << target;
    }
    EXPECT_EQ(fetch("http://127.0.0.1:1/nothing-listens-here"), "");
    EXPECT_EQ(fetch("not a url"), "");
}

TEST_F(TransferTest, AcceptsABodyOfExactlyTheCap) {
    // Together with "/huge", this pins the cap as inclusive: 65536 bytes pass and 65537 fail.
    server.setResponse("/full", {200, QByteArray(64 * 1024, 'x')});
    EXPECT_EQ(fetch(url("/full")).size(), 64u * 1024u);
}

TEST_F(TransferTest, ACancelledOrReplacedTransferNeverAnswers) {
    server.setResponse("/slow", {200, "late", 300});
    server.setResponse("/t", {200, "second"});
    std::vector<std::string> answers;
    // The 300 ms reply would land within the 500 ms wait if its handler were still live. The "not
    // a url" fetch is superseded by the next FetchText before it reports, so neither handler may
    // ever run.
    transfer.FetchText(url("/slow"),
                       [&](std::string text) { answers.push_back("cancelled " + text); });
    transfer.CancelTransfer();
    transfer.FetchText("not a url",
                       [&](std::string text) { answers.push_back("replaced " + text); });
    EXPECT_EQ(fetch(url("/t")), "second");
    QTest::qWait(500);
    EXPECT_EQ(answers, std::vector<std::string>{});
}

TEST(ReadTableReply, TakesOnlyACompleteTable) {
    // Encoding and then decoding hands ReadTableReply UTF-8 text, as the transfer would. " Ґанок "
    // shows that names are trimmed, and "120" reads as 120.0.
    const std::string complete =
        DecodeWindows1251(tableBytes({{"Олена", "35.2"}, {" Ґанок ", "120"}}).toStdString());
    const auto table = ReadTableReply(complete);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->names[0], "Олена");
    EXPECT_EQ(table->names[1], "Ґанок");
    EXPECT_FLOAT_EQ(table->times[0], 35.2f);
    EXPECT_FLOAT_EQ(table->times[1], 120.0f);
    // An empty reply, an HTML page and a table cut in half each yield no table.
    for (const std::string& broken : {std::string(), std::string("<html>busy</html>"),
                                      complete.substr(0, complete.size() / 2)}) {
        EXPECT_FALSE(ReadTableReply(broken)) << broken;
    }
}

TEST(HotTenClient, AsksForTheLevelsTableAndSendsExactlyTheResultLine) {
    const HotTenClient client("http://records.test:9000");
    EXPECT_EQ(client.TableUrl(2),
              "http://records.test:9000/games/vbgames/dravik/internet/one/records_2.dat");
    // Level, name and time sit in fields padded with "%20", and '+', '%' and '&' are
    // percent-escaped so that they reach the server literally.
    EXPECT_EQ(client.ResultUrl(1, "Гравець +%&", 35.2f),
              "http://records.test:9000/games/vbgames/dravik/game_save.php?Code=%201" +
                  repeat("%20", 39) + "%C3%F0%E0%E2%E5%F6%FC%20%2B%25%26" +
                  "%20%20%20%20%20%2035.2");
}

// Answers each fetch at once with a fresh deal of the asked level.
class DealingTransfer : public Transfer {
  public:
    void FetchText(const std::string& url, Handler done) override {
        ++fetches;
        DealToken token;
        // Reads the level from the URL's last character, which is enough for the single-digit
        // levels used here. IssuedMs counts fetches, so a test can tell which deal it was handed.
        // The handler runs before FetchText returns.
        token.Level = url.back() - '0';
        token.IssuedMs = fetches;
        done(token.Text());
    }
    void PostData(const std::string&, const std::string&, Handler done) override { done({}); }
    void CancelTransfer() override {}

    int fetches = 0;
};

TEST(DealSupply, HandsOutADealOnlyWhileTheServerStillTakesIt) {
    DealingTransfer transfer;
    ElapsedClock::time_point now{};
    // The injected clock lambda lets the test move time forward without waiting.
    DealSupply deals(transfer, "http://records.test", [&] { return now; });
    deals.Prefetch(2);
    ASSERT_EQ(transfer.fetches, 1);
    // Worked trace: Prefetch fetches deal 1. At kKeptFor minus 1 s, Take hands it out and fetches
    // deal 2. Moving on another kKeptFor makes deal 2 too old, so Take refuses it and fetches deal
    // 3. Deal 3 is returned next, since its age is zero.
    now += DealSupply::kKeptFor - std::chrono::seconds(1);
    const std::optional<DealToken> fresh = deals.Take(2);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->IssuedMs, 1);
    EXPECT_EQ(transfer.fetches, 2);  // the next one on its way at once
    // Held past the limit, asleep or awake: dealt by the game itself, and a fresh one fetched.
    now += DealSupply::kKeptFor;
    EXPECT_FALSE(deals.Take(2));
    EXPECT_EQ(transfer.fetches, 3);
    EXPECT_EQ(deals.Take(2)->IssuedMs, 3);
}

TEST(ElapsedClock, RunsOnWithTheSteadyClock) {
    // It cannot be put to sleep here; it must at least move on as time does. Its readings
    // enclose the steady clock's, so its span can be no shorter.
    const auto elapsedBefore = ElapsedClock::now();
    const auto steadyBefore = std::chrono::steady_clock::now();
    QTest::qWait(50);
    const auto steady = std::chrono::steady_clock::now() - steadyBefore;
    const auto elapsed = ElapsedClock::now() - elapsedBefore;
    EXPECT_GE(elapsed, std::chrono::milliseconds(50));
    EXPECT_GE(elapsed, steady - std::chrono::milliseconds(1));
}

TEST(RecordsServerBaseUrl, ComesFromTheEnvironmentWithoutATrailingSlash) {
    qputenv("DRAVIK_RECORDS_URL", "http://records.test:9000/");
    EXPECT_EQ(RecordsServerBaseUrl(), "http://records.test:9000");
    // Unsetting the variable shows the compiled default and also leaves the environment clean for
    // later tests.
    qunsetenv("DRAVIK_RECORDS_URL");
    EXPECT_EQ(RecordsServerBaseUrl(), DRAVIK_RECORDS_URL_DEFAULT);
}

}  // namespace
}  // namespace dravik
