// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "deal_signer.h"
#include "game/game_rules.h"
#include "game/level_table.h"
#include "game/proof.h"
#include "game/winning_game.h"
#include "records/result_line.h"
#include "test_support.h"

namespace dravik::server {
namespace {

using namespace testing_support;

// Runs headless Chromium from the system's packages with a throw-away profile.
std::pair<int, std::string> RunChromium(const std::string& profile, const std::string& arguments) {
    const std::string command =
        "chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
        "--disable-background-networking --disable-component-update --disable-sync "
        "--user-data-dir='" +
        profile + "' " + arguments + " 2>/dev/null";
    return RunCommand(command);
}

TEST(WebPageTest, ChromiumShowsTheThreeHotTens) {
    ASSERT_EQ(std::system("command -v chromium >/dev/null"), 0)
        << "chromium is missing: install the packages of script/test-packages.txt";
    TempDir temp;
    ServerProcess server("sqlite:" + temp.Path() + "/records.db");
    const auto submit = [&](int level, const std::string& name, float seconds) {
        ASSERT_EQ(Get(server.Port(), SubmitTarget(BuildResultLine(level, name, seconds))).status,
                  200);
    };
    submit(1, "Гравець", 35.2f);
    submit(1, "Tom & <b>Jerry</b>", 99.9f);
    submit(2, "Учень", 61.5f);
    submit(3, "Ґанок", 120.0f);

    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    const auto [status, dom] = RunChromium(temp.Path() + "/profile", "--dump-dom " + url);
    ASSERT_EQ(status, 0);
    for (const char* title : {"Новачок", "Аматор", "Професіонал"}) {
        EXPECT_NE(dom.find(std::string("<h2>") + title + "</h2>"), std::string::npos) << title;
    }
    EXPECT_EQ(Occurrences(dom, "<table>"), 3);
    EXPECT_EQ(Occurrences(dom, "<td class=\"place\">"), 30);
    EXPECT_NE(dom.find(">Гравець</td><td class=\"time\">35,2</td>"), std::string::npos) << dom;
    EXPECT_NE(dom.find(">Учень</td><td class=\"time\">61,5</td>"), std::string::npos);
    EXPECT_NE(dom.find(">Ґанок</td><td class=\"time\">120,0</td>"), std::string::npos);
    // The name is shown as text, never taken as markup.
    EXPECT_NE(dom.find("Tom &amp; &lt;b&gt;Jerry&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(dom.find("<b>"), std::string::npos);

    // A phone-sized rendering succeeds too (the levels wrap under each other there).
    const std::string shot = temp.Path() + "/phone.png";
    ASSERT_EQ(RunChromium(temp.Path() + "/profile",
                          "--window-size=390,844 --screenshot=" + shot + " " + url)
                  .first,
              0);
    EXPECT_GT(std::filesystem::file_size(shot), 5000u);
}

TEST(WebPageTest, ChromiumStepsThroughAVerifiedGamesReplay) {
    ASSERT_EQ(std::system("command -v chromium >/dev/null"), 0)
        << "chromium is missing: install the packages of script/test-packages.txt";
    TempDir temp;
    ServerProcess server("sqlite:" + temp.Path() + "/records.db",
                         {"--secret-file", temp.Path() + "/secret"});
    const int port = server.Port();
    ASSERT_EQ(Get(port, SubmitTarget(BuildResultLine(1, "Bare", 900.0f))).status, 200);

    // A short game: a Novice field won by opening beside each mine, then flagging it, a move a
    // tenth.
    const std::string name = "<b>Tom</b> & \"Jerry\"";
    const DealToken token =
        *DealToken::FromText(Get(port, std::string(kDealRequestPrefix) + "1").body);
    GameState game;
    game.CellSize = kCellSizeTwips;
    DealFromToken(game, token);
    const int tenths =
        dravik::testing::PlayToWin(game, 1, dravik::testing::WinBy::kOpeningBesideEachMine);
    while (WallClockMs() < token.IssuedMs + tenths * 100 + 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(Post(port, std::string(kProofRequestPath),
                   Proof{1, tenths, name, token, game.Moves}.Encode())
                  .status,
              200);

    // The table page marks the verified entry alone, with its replay one click away.
    const std::string page = Get(port, "/").body;
    EXPECT_EQ(Occurrences(page, "class=\"replay\""), 1);
    EXPECT_NE(page.find("&lt;b&gt;Tom&lt;/b&gt; &amp; &quot;Jerry&quot; <a class=\"replay\" "
                        "href=\"/replay.html?level=1&amp;place=1\""),
              std::string::npos)
        << page;
    EXPECT_EQ(Get(port, "/replay/1/2.json").status, 404);  // the bare line has no replay
    EXPECT_EQ(Get(port, "/replay/4/1.json").status, 404);
    const HttpResult viewer = Get(port, "/replay.html");
    EXPECT_EQ(viewer.status, 200);
    EXPECT_NE(viewer.Header("content-security-policy").find("script-src 'self';"),
              std::string::npos);
    EXPECT_EQ(viewer.body.find("<script>"), std::string::npos);  // no inline script
    EXPECT_EQ(Get(port, "/tiles/12.svg").Header("content-type"), "image/svg+xml");
    // Both pages name the game's icon, served with them: a browser asks for no other.
    const HttpResult icon = Get(port, "/favicon.svg");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.Header("content-type"), "image/svg+xml");
    EXPECT_NE(icon.body.find("<svg"), std::string::npos);
    for (const std::string pagePath : {"/", "/replay.html"}) {
        EXPECT_NE(
            Get(port, pagePath)
                .body.find("<link rel=\"icon\" href=\"/favicon.svg\" type=\"image/svg+xml\">"),
            std::string::npos)
            << pagePath;
    }

    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const auto dom = [&](const std::string& query, int budgetMs) {
        return RunChromium(temp.Path() + "/profile",
                           "--dump-dom --virtual-time-budget=" + std::to_string(budgetMs) + " '" +
                               base + "/replay.html?" + query + "'")
            .second;
    };
    const int moves = static_cast<int>(game.Moves.size());
    const auto flagsAfter = [&](int step) {
        return static_cast<int>(
            std::count_if(game.Moves.begin(), game.Moves.begin() + step,
                          [](const Move& move) { return move.Kind == MoveKind::kFlag; }));
    };
    const std::string time = std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " с";
    // Stepped to a position: that many flags, the clock at that move.
    for (const int step : {0, 3, moves}) {
        const std::string shown = dom("level=1&place=1&step=" + std::to_string(step), 2000);
        EXPECT_EQ(Occurrences(shown, "data-tile=\"12\""), flagsAfter(step)) << shown;
        EXPECT_NE(shown.find("Хід " + std::to_string(step) + " з " + std::to_string(moves)),
                  std::string::npos)
            << shown;
        // The name is text, never markup.
        EXPECT_NE(shown.find("&lt;b&gt;Tom&lt;/b&gt; &amp; \"Jerry\" — " + time), std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("<b>"), std::string::npos);
        // How the game was played, for readers to judge.
        EXPECT_NE(shown.find("<dt>Ходів</dt><dd>" + std::to_string(moves) + "</dd>"),
                  std::string::npos)
            << shown;
        EXPECT_NE(shown.find("<dt>Прапорців навмання</dt><dd>0</dd>"), std::string::npos);
    }
    // Played at its recorded pace to the end.
    const std::string played = dom("level=1&place=1", 10000);
    EXPECT_EQ(Occurrences(played, "data-tile=\"12\""), 25);
    EXPECT_NE(played.find(time + "</output>"), std::string::npos) << played;
    // A place without a replay says so.
    EXPECT_NE(dom("level=1&place=2", 2000).find("немає перегляду"), std::string::npos);

    // Usable on a narrow phone: the board and its controls fit 420 px.
    const std::string shot = temp.Path() + "/replay.png";
    ASSERT_EQ(
        RunChromium(temp.Path() + "/profile", "--window-size=420,800 --screenshot=" + shot + " '" +
                                                  base + "/replay.html?level=1&place=1&step=10'")
            .first,
        0);
    EXPECT_GT(std::filesystem::file_size(shot), 5000u);
}

}  // namespace
}  // namespace dravik::server
