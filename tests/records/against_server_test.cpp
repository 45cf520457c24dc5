// SPDX-License-Identifier: GPL-3.0-or-later
// The game's own transfer, parsing and sending code against the real records server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "game/game_rules.h"
#include "game/level_table.h"
#include "game/proof.h"
#include "game/winning_game.h"
#include "records/deal_supply.h"
#include "records/hot_ten.h"
#include "records/qt_transfer.h"

namespace dravik {
namespace {

class RecordsServerProcess {
  public:
    RecordsServerProcess() {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.setReadChannel(QProcess::StandardError);
        process_.start(
            QStringLiteral(DRAVIK_RECORDS_SERVER_BINARY),
            {"serve", "--listen", "127.0.0.1:0", "--store", "sqlite:" + dir_.filePath("records.db"),
             "--secret-file", dir_.filePath("secret")});
        QElapsedTimer clock;
        clock.start();
        const QRegularExpression listening(R"(listening on (http://127\.0\.0\.1:\d+))");
        while (baseUrl_.empty() && clock.elapsed() < 30000 &&
               process_.state() != QProcess::NotRunning) {
            process_.waitForReadyRead(200);
            log_ += process_.readAllStandardError();
            const auto match = listening.match(QString::fromUtf8(log_));
            if (match.hasMatch()) {
                baseUrl_ = match.captured(1).toStdString();
            }
        }
    }
    ~RecordsServerProcess() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    const std::string& baseUrl() const { return baseUrl_; }
    QByteArray log() const { return log_; }

  private:
    QTemporaryDir dir_;
    QProcess process_;
    QByteArray log_;
    std::string baseUrl_;
};

class AgainstServerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(server.baseUrl().empty()) << server.log().toStdString(); }

    std::string Fetch(const std::string& url) {
        std::optional<std::string> got;
        transfer.FetchText(url, [&](std::string text) { got = std::move(text); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 20000)) << url;
        return got.value_or("");
    }

    std::optional<ParsedHotTen> DownloadTable(int level) {
        return ReadTableReply(Fetch(client.TableUrl(level)));
    }

    // Wins a game on `level` in `seconds` under `name` and returns how it ended, as the game
    // judges and sends it.
    WinOutcome Win(int level, const std::string& name, float seconds) {
        const auto table = DownloadTable(level);
        if (!table) {
            return WinOutcome::kTableUnavailable;
        }
        if (!Qualifies(seconds, name, *table)) {
            return WinOutcome::kNotQualified;
        }
        sendReply = Fetch(client.ResultUrl(level, name, seconds));
        return sendReply.empty() ? WinOutcome::kNotSent : WinOutcome::kEntered;
    }

    RecordsServerProcess server;
    QtTransfer transfer;
    HotTenClient client{server.baseUrl()};
    std::string sendReply;
};

TEST_F(AgainstServerTest, AnEmptyTableHasRoomForAnyFinishedGame) {
    const auto table = DownloadTable(3);
    ASSERT_TRUE(table);
    for (int place = 0; place < 10; ++place) {
        EXPECT_EQ(table->names[place], "");
        EXPECT_FLOAT_EQ(table->times[place], 9999.9f);
    }
}

TEST_F(AgainstServerTest, WinsEnterTheTableWithTheirNamesExactly) {
    const std::string names[] = {"Гравець", "Ґанок + 100% & co", "Їжак'ї Є", "Anonymous"};
    float seconds = 30.0f;
    for (const std::string& name : names) {
        EXPECT_EQ(Win(1, name, seconds), WinOutcome::kEntered) << name;
        EXPECT_EQ(sendReply, "OK");
        seconds += 10.5f;
    }
    // A slower time under a name already in the table does not qualify and is not sent.
    EXPECT_EQ(Win(1, "Гравець", 35.0f), WinOutcome::kNotQualified);

    const auto table = DownloadTable(1);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->names[0], "Гравець");
    EXPECT_FLOAT_EQ(table->times[0], 30.0f);
    EXPECT_EQ(table->names[1], "Ґанок + 100% & co");
    EXPECT_FLOAT_EQ(table->times[1], 40.5f);
    EXPECT_EQ(table->names[2], "Їжак'ї Є");
    EXPECT_EQ(table->names[3], "Anonymous");
    EXPECT_EQ(table->names[4], "");

    // Other levels are untouched.
    const auto other = DownloadTable(2);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->names[0], "");
}

// The table cannot keep such a name exactly; with '?' in their place "中文" and "\xFF\xFE" would
// both become "??", one entry for two players.
TEST_F(AgainstServerTest, ANameOutsideTheCodePageIsRefusedNotTurnedIntoQuestionMarks) {
    for (const std::string name : {"Zoë 日本", "中文", "\xFF\xFE"}) {
        EXPECT_EQ(Win(1, name, 12.3f), WinOutcome::kNotSent) << name;
    }
    const auto table = DownloadTable(1);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->names[0], "");
}

TEST_F(AgainstServerTest, AResultTheServerRefusesCountsAsNotSent) {
    // ">*<" would break every player's table, so the server turns it away.
    EXPECT_EQ(Win(1, "a>*<b", 20.0f), WinOutcome::kNotSent);
    EXPECT_EQ(sendReply, "");
}

TEST_F(AgainstServerTest, AGameDealtByTheServerIsProvenThroughTheGamesTransfer) {
    // Deals come on a transfer of their own, as in the game.
    QtTransfer dealTransfer;
    DealSupply deals(dealTransfer, server.baseUrl());
    deals.Prefetch(1);
    std::optional<DealToken> token;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            token = deals.Take(1);
            return token.has_value();
        },
        20000));

    GameState game;
    game.CellSize = kCellSizeTwips;
    DealFromToken(game, *token);
    const int tenths =
        dravik::testing::PlayToWin(game, 1, dravik::testing::WinBy::kOpeningBesideEachMine);
    const Proof proof{1, tenths, "Доведений", *token, game.Moves};
    // The clock of a real game cannot outrun the wall clock since the deal.
    QTest::qWait(tenths * 100 + 200);

    std::optional<std::string> proven;
    transfer.PostData(client.ProofUrl(), proof.Encode(),
                      [&](std::string text) { proven = std::move(text); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return proven.has_value(); }, 20000));
    EXPECT_EQ(*proven, "OK");
    EXPECT_EQ(Fetch(client.ResultUrl(1, "Доведений", tenths / 10.0f)), "OK");
    const auto table = DownloadTable(1);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->names[0], "Доведений");
    EXPECT_FLOAT_EQ(table->times[0], tenths / 10.0f);
    EXPECT_EQ(table->names[1], "");  // the line made no second entry

    // The same proof again is refused: the game hears empty text, as for any failure.
    proven.reset();
    transfer.PostData(client.ProofUrl(), proof.Encode(),
                      [&](std::string text) { proven = std::move(text); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return proven.has_value(); }, 20000));
    EXPECT_EQ(*proven, "");
}

}  // namespace
}  // namespace dravik
