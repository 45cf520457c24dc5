// The game's own transfer, parsing and sending code against the real records server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "records/hot_ten.h"
#include "records/qt_transfer.h"

namespace dravik {
namespace {

class RecordsServerProcess {
  public:
    RecordsServerProcess() {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.setReadChannel(QProcess::StandardError);
        process_.start(QStringLiteral(DRAVIK_RECORDS_SERVER_BINARY),
                       {"serve", "--listen", "127.0.0.1:0", "--store",
                        "sqlite:" + dir_.filePath("records.db")});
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

    // Wins a game on `level` in `seconds` under `name` and returns how it ended.
    WinOutcome Win(int level, const std::string& name, float seconds) {
        game.Level = static_cast<std::int16_t>(level);
        game.PlayerName = name;
        game.GameTime = seconds;
        return client.JudgeWin();
    }

    RecordsServerProcess server;
    QtTransfer transfer;
    GameState game;
    RecordsState records;
    HotTenClient client{game, records, transfer, server.baseUrl()};
};

TEST_F(AgainstServerTest, AnEmptyTableHasRoomForAnyFinishedGame) {
    game.Level = 3;
    client.DownloadTable();
    ASSERT_TRUE(client.ParseTable()) << records.RecordsText;
    for (int place = 1; place <= 10; ++place) {
        EXPECT_EQ(records.RecordNames[place], "");
        EXPECT_FLOAT_EQ(records.RecordTimes[place], 9999.9f);
    }
}

TEST_F(AgainstServerTest, WinsEnterTheTableWithTheirNamesExactly) {
    const std::string names[] = {"Гравець", "Ґанок + 100% & co", "Їжак'ї Є", "Anonymous"};
    float seconds = 30.0f;
    for (const std::string& name : names) {
        EXPECT_EQ(Win(1, name, seconds), WinOutcome::kEntered) << name;
        EXPECT_EQ(records.SendReply, "OK");
        seconds += 10.5f;
    }
    // A slower time under a name already in the table does not qualify and is not sent.
    EXPECT_EQ(Win(1, "Гравець", 35.0f), WinOutcome::kNotQualified);

    client.DownloadTable();
    ASSERT_TRUE(client.ParseTable());
    EXPECT_EQ(records.RecordNames[1], "Гравець");
    EXPECT_FLOAT_EQ(records.RecordTimes[1], 30.0f);
    EXPECT_EQ(records.RecordNames[2], "Ґанок + 100% & co");
    EXPECT_FLOAT_EQ(records.RecordTimes[2], 40.5f);
    EXPECT_EQ(records.RecordNames[3], "Їжак'ї Є");
    EXPECT_EQ(records.RecordNames[4], "Anonymous");
    EXPECT_EQ(records.RecordNames[5], "");

    // Other levels are untouched.
    game.Level = 2;
    client.DownloadTable();
    ASSERT_TRUE(client.ParseTable());
    EXPECT_EQ(records.RecordNames[1], "");
}

TEST_F(AgainstServerTest, ACharacterOutsideTheCodePageArrivesAsAQuestionMark) {
    EXPECT_EQ(Win(1, "Zoë 日本", 12.3f), WinOutcome::kEntered);
    client.DownloadTable();
    ASSERT_TRUE(client.ParseTable());
    EXPECT_EQ(records.RecordNames[1], "Zo? ??");
}

TEST_F(AgainstServerTest, AResultTheServerRefusesCountsAsNotSent) {
    // ">*<" would break every player's table, so the server turns it away.
    EXPECT_EQ(Win(1, "a>*<b", 20.0f), WinOutcome::kNotSent);
    EXPECT_EQ(records.SendReply, "");
}

}  // namespace
}  // namespace dravik
