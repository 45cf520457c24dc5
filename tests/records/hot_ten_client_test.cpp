#include <gtest/gtest.h>

#include <QCoreApplication>

#include "fake_http_server.h"
#include "records/hot_ten.h"
#include "records/qt_transfer.h"
#include "records/windows1251.h"

namespace dravik {
namespace {

using namespace std::chrono_literals;

// A table whose places hold the given names and times (as text), in Windows-1251.
QByteArray tableBytes(const std::vector<std::pair<std::string, std::string>>& places) {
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

std::array<std::string, 22> names(std::initializer_list<std::string> list) {
    std::array<std::string, 22> result{};
    int i = 1;
    for (const auto& name : list)
        result[i++] = name;
    return result;
}

std::array<float, 22> times(std::initializer_list<float> list) {
    std::array<float, 22> result{};
    int i = 1;
    for (float time : list)
        result[i++] = time;
    return result;
}

TEST(Qualifies, DecidesByAnyPlaceOrByThePlayersOwnTopmostEntry) {
    const auto tens = times({10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
    const auto others = names({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
    struct Case {
        const char* what;
        float time;
        std::string player;
        std::array<std::string, 22> names;
        std::array<float, 22> times;
        bool expected;
    };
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
        EXPECT_EQ(Qualifies(c.time, c.player, c.names, c.times), c.expected) << c.what;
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

    FakeHttpServer server;
    QtTransfer transfer{QtTransfer::Limits{1500ms, 64 * 1024}};
};

TEST_F(TransferTest, ReadsAReplyAsWindows1251) {
    server.setResponse("/t", {200, QByteArray::fromStdString(EncodeWindows1251("Гравець ґ 35.2"))});
    EXPECT_EQ(transfer.FetchText(url("/t")), "Гравець ґ 35.2");
    EXPECT_FALSE(transfer.TransferRunning());
}

TEST_F(TransferTest, EveryFailureYieldsEmptyText) {
    server.setResponse("/error", {500, "Internal error page"});
    server.setResponse("/missing", {404, "Not found"});
    server.setResponse("/slow", {200, "late", 5000});
    server.setResponse("/dropped", {200, "", 0, true});
    server.setResponse("/huge", {200, QByteArray(64 * 1024 + 1, 'x')});
    for (const char* target : {"/error", "/missing", "/slow", "/dropped", "/huge"}) {
        EXPECT_EQ(transfer.FetchText(url(target)), "") << target;
        EXPECT_FALSE(transfer.TransferRunning()) << target;
    }
    EXPECT_EQ(transfer.FetchText("http://127.0.0.1:1/nothing-listens-here"), "");
    EXPECT_EQ(transfer.FetchText("not a url"), "");
}

TEST_F(TransferTest, AcceptsABodyOfExactlyTheCap) {
    server.setResponse("/full", {200, QByteArray(64 * 1024, 'x')});
    EXPECT_EQ(transfer.FetchText(url("/full")).size(), 64u * 1024u);
}

TEST_F(TransferTest, ReportsBusyWhileTheTransferRuns) {
    server.setResponse("/t", {200, "ok", 100});
    std::vector<bool> busy;
    transfer.setBusyHandler([&](bool running) { busy.push_back(running); });
    transfer.FetchText(url("/t"));
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
}

class HotTenClientTest : public TransferTest {
  protected:
    HotTenClientTest() {
        game.Level = 1;
        game.PlayerName = "Anonymous";
    }
    HotTenClient client() {
        return HotTenClient(game, records, transfer, server.baseUrl().toStdString());
    }

    GameState game;
    RecordsState records;
};

TEST_F(HotTenClientTest, DownloadsAndParsesTheLevelsTable) {
    game.Level = 2;
    server.setResponse(QByteArray::fromStdString(tablePath(2)),
                       {200, tableBytes({{"Олена", "35.2"}, {" Ґанок ", "120"}})});
    auto hotTen = client();
    hotTen.DownloadTable();
    ASSERT_TRUE(hotTen.ParseTable());
    EXPECT_EQ(server.requestTargets().value(0).toStdString(), tablePath(2));
    EXPECT_EQ(records.RecordNames[1], "Олена");
    EXPECT_EQ(records.RecordNames[2], "Ґанок");
    EXPECT_FLOAT_EQ(records.RecordTimes[1], 35.2f);
    EXPECT_FLOAT_EQ(records.RecordTimes[2], 120.0f);
    EXPECT_EQ(records.SeparatorPos[1], 1);
}

TEST_F(HotTenClientTest, AnIncompleteTableCountsAsFailedAndKeepsThePreviousOne) {
    records.RecordNames[1] = "earlier";
    server.setResponse(QByteArray::fromStdString(tablePath(1)), {200, "<html>busy</html>"});
    auto hotTen = client();
    hotTen.DownloadTable();
    EXPECT_EQ(records.RecordsText, "<html>busy</html>");
    EXPECT_FALSE(hotTen.ParseTable());
    EXPECT_EQ(records.RecordNames[1], "earlier");
}

TEST_F(HotTenClientTest, AQualifyingWinSendsExactlyTheResultLine) {
    game.PlayerName = "Гравець +%&";
    game.GameTime = 35.2f;
    server.setResponse(QByteArray::fromStdString(tablePath(1)), {200, tableBytes({{"a", "50"}})});
    server.setResponse("/games/vbgames/dravik/game_save.php", {200, "OK"});
    EXPECT_EQ(client().JudgeWin(), WinOutcome::kEntered);
    EXPECT_EQ(records.Qualified, 1);
    EXPECT_EQ(records.SendReply, "OK");

    const std::string line =
        " 1" + std::string(39, ' ') + "Гравець +%&" + std::string(5, ' ') + " 35.2";
    EXPECT_EQ(records.ResultLine, line);
    ASSERT_EQ(server.requestTargets().size(), 2);
    EXPECT_EQ(server.requestTargets()[1].toStdString(),
              "/games/vbgames/dravik/game_save.php?Code=%201" + repeat("%20", 39) +
                  "%C3%F0%E0%E2%E5%F6%FC%20%2B%25%26" + "%20%20%20%20%20%2035.2");
}

TEST_F(HotTenClientTest, WinOutcomes) {
    server.setResponse("/games/vbgames/dravik/game_save.php", {500, "oops"});
    server.setResponse(QByteArray::fromStdString(tablePath(1)), {200, tableBytes({{"a", "50"}})});
    game.GameTime = 49.9f;
    EXPECT_EQ(client().JudgeWin(), WinOutcome::kNotSent);
    EXPECT_EQ(records.SendReply, "");

    game.GameTime = 10000.0f;
    EXPECT_EQ(client().JudgeWin(), WinOutcome::kNotQualified);
    EXPECT_EQ(records.Qualified, 0);

    // An earlier qualifying win must not decide a win whose table could not be read.
    records.Qualified = 1;
    records.SendReply = "OK";
    server.setResponse(QByteArray::fromStdString(tablePath(1)), {503, "down"});
    game.GameTime = 1.0f;
    EXPECT_EQ(client().JudgeWin(), WinOutcome::kTableUnavailable);
}

TEST(RecordsServerBaseUrl, ComesFromTheEnvironmentWithoutATrailingSlash) {
    qputenv("DRAVIK_RECORDS_URL", "http://records.test:9000/");
    EXPECT_EQ(RecordsServerBaseUrl(), "http://records.test:9000");
    qunsetenv("DRAVIK_RECORDS_URL");
    EXPECT_EQ(RecordsServerBaseUrl(), DRAVIK_RECORDS_URL_DEFAULT);
}

}  // namespace
}  // namespace dravik
