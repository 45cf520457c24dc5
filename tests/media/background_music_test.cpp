// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/media/background_music.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "support/fake_media_player.h"

namespace dravik {
namespace {

// The program folder every test passes to BackgroundMusic, so track() names the same paths the
// music logic gives the fake player.
const std::string kFolder = "/opt/dravik";

std::string track(int n) {
    return MusicTrackPath(kFolder, n);
}

class BackgroundMusicTest : public ::testing::Test {
  protected:
    // The handler is set in the body, which runs after every member, music_ included, has been
    // built, so the fake player's progress notifications reach MMMusic_Progress.
    BackgroundMusicTest() {
        player_.setProgressHandler([this] { music_.MMMusic_Progress(); });
    }

    // The generator's numbers, in order; running out of them is a failure.
    double nextRandom() {
        // draws_ counts every draw, scripted or not, so tests can assert how many numbers the
        // music logic took.
        if (draws_ >= randoms_.size()) {
            ADD_FAILURE() << "more random numbers drawn than scripted";
            // Alternating tracks 1 and 10 so that a drawing loop still ends.
            return (draws_++ % 2 == 0) ? 0.05 : 0.95;
        }
        return randoms_[draws_++];
    }

    // The music logic sees a track's end only through a progress notification, so the position is
    // moved to the end first and then reported.
    void endTrack() {
        player_.playToEnd();
        player_.notifyProgress();
    }

    MusicState state_;
    FakeMediaPlayer player_;
    bool musicOn_ = true;
    std::vector<double> randoms_;
    std::size_t draws_ = 0;
    // Declared last because members are built in declaration order, so the state, the player and
    // both lambdas' targets exist before BackgroundMusic's constructor receives them. The lambdas
    // read musicOn_ and the script at each call, so tests may change them later.
    BackgroundMusic music_{state_, player_, kFolder, [this] { return musicOn_; },
                           [this] { return nextRandom(); }};
};

TEST(MusicTrackPath, NamesTheTenFilesBesideTheProgram) {
    EXPECT_EQ(MusicTrackPath("/opt/dravik", 1), "/opt/dravik/gamedata/music/01.mp3");
    EXPECT_EQ(MusicTrackPath("/opt/dravik", 9), "/opt/dravik/gamedata/music/09.mp3");
    EXPECT_EQ(MusicTrackPath("/opt/dravik", 10), "/opt/dravik/gamedata/music/10.mp3");
}

// Start is expected to open track 1 directly, asking neither the generator nor the music switch.
TEST_F(BackgroundMusicTest, StartPlaysTrackOneEvenWithMusicOff) {
    musicOn_ = false;
    music_.Start();
    EXPECT_EQ(state_.CurrentTrack, 1);
    EXPECT_EQ(state_.NextTrack, 1);
    EXPECT_EQ(player_.log, (std::vector<std::string>{"file " + track(1), "Open", "Play"}));
    EXPECT_TRUE(player_.playing);
    EXPECT_EQ(draws_, 0u);
}

TEST_F(BackgroundMusicTest, EndOfTrackMovesToADifferentRandomTrack) {
    // 0.05 -> 1 (the current track: drawn again), 0.95 -> 10, 0.999 -> 10 (again), 0.0 -> 1,
    // 0.35 -> 4.
    randoms_ = {0.05, 0.95, 0.999, 0.0, 0.35};
    music_.Start();
    player_.log.clear();

    // The log shows the old track stopped and closed before the new file is set, opened and
    // played.
    endTrack();
    EXPECT_EQ(player_.log,
              (std::vector<std::string>{"stop", "close", "file " + track(10), "Open", "Play"}));
    EXPECT_EQ(state_.CurrentTrack, 10);
    EXPECT_EQ(state_.NextTrack, 10);
    EXPECT_EQ(draws_, 2u);

    endTrack();
    EXPECT_EQ(state_.CurrentTrack, 1);
    EXPECT_EQ(draws_, 4u);
    endTrack();
    EXPECT_EQ(state_.CurrentTrack, 4);
    EXPECT_EQ(draws_, 5u);
    EXPECT_EQ(player_.openFile, track(4));
    EXPECT_TRUE(player_.playing);
}

TEST_F(BackgroundMusicTest, ProgressBeforeTheEndChangesNothing) {
    music_.Start();
    player_.log.clear();
    // One short of the length is not the end, so the notification must leave the log empty and the
    // track unchanged.
    player_.setPosition(player_.trackLength - 1);
    player_.notifyProgress();
    EXPECT_TRUE(player_.log.empty());
    EXPECT_EQ(state_.CurrentTrack, 1);
}

TEST_F(BackgroundMusicTest, MusicOffKeepsTheTrackPausedEvenAtItsEnd) {
    music_.Start();
    musicOn_ = false;
    // With musicOn_ false the click pauses the track, and a later end of track must then neither
    // draw nor open another, and neither must MusicChange.
    music_.Check2_Click();
    EXPECT_FALSE(player_.playing);
    player_.log.clear();

    endTrack();
    music_.MusicChange();
    EXPECT_TRUE(player_.log.empty());
    EXPECT_EQ(state_.CurrentTrack, 1);
    EXPECT_EQ(draws_, 0u);
}

TEST_F(BackgroundMusicTest, UntickAndTickResumeTheSameTrackWithoutDrawing) {
    music_.Start();
    player_.setPosition(42'000);
    player_.log.clear();

    musicOn_ = false;
    // The two clicks should send only the lowercase stop and play words and resume in place: the
    // same file, position 42,000 kept, no draw.
    music_.Check2_Click();
    musicOn_ = true;
    music_.Check2_Click();

    EXPECT_EQ(player_.log, (std::vector<std::string>{"stop", "play"}));
    EXPECT_TRUE(player_.playing);
    EXPECT_EQ(player_.openFile, track(1));
    EXPECT_EQ(player_.position(), 42'000);
    EXPECT_EQ(state_.CurrentTrack, 1);
    EXPECT_EQ(draws_, 0u);
}

TEST_F(BackgroundMusicTest, CloseClosesWhateverTheState) {
    music_.Start();
    musicOn_ = false;
    music_.Check2_Click();
    // Close must close the track even while it is paused.
    music_.Close();
    EXPECT_EQ(player_.log.back(), "close");
    EXPECT_TRUE(player_.openFile.empty());
}

TEST_F(BackgroundMusicTest, NumbersOutsideTheUnitRangeStillPickARealTrack) {
    // 1.0 lies just past the unit range and -0.5 below it, and NaN compares false with everything,
    // yet each must still map to a track from 1 to 10.
    randoms_ = {1.0, -0.5, std::numeric_limits<double>::quiet_NaN(), 0.15};
    music_.Start();
    endTrack();  // 1.0 -> 10
    EXPECT_EQ(player_.openFile, track(10));
    endTrack();  // -0.5 -> 1
    EXPECT_EQ(player_.openFile, track(1));
    endTrack();  // NaN -> 1, the current track, so 0.15 -> 2
    EXPECT_EQ(player_.openFile, track(2));
}

TEST(MediaCommand, WordsIgnoreLetterCase) {
    struct Case {
        const char* text;
        MediaCommand command;
    };
    // Matching ignores letter case only: an empty word, a trailing space or a prefix all give
    // Unknown.
    for (const Case& c :
         {Case{"Open", MediaCommand::Open}, Case{"OPEN", MediaCommand::Open},
          Case{"Play", MediaCommand::Play}, Case{"play", MediaCommand::Play},
          Case{"pLaY", MediaCommand::Play}, Case{"stop", MediaCommand::Stop},
          Case{"Close", MediaCommand::Close}, Case{"", MediaCommand::Unknown},
          Case{"pause", MediaCommand::Unknown}, Case{"play ", MediaCommand::Unknown},
          Case{"clos", MediaCommand::Unknown}}) {
        EXPECT_EQ(ParseMediaCommand(c.text), c.command) << '"' << c.text << '"';
    }
}

// The tracks shipped in gamedata: constant bit rate MP3, so the length follows from the size.
TEST(ShippedMusic, TenTracksOfOneToTwoAndAHalfMinutesUnderTwoMegabytes) {
    for (int n = 1; n <= 10; ++n) {
        // Reads the shipped files from the source tree, not copies.
        const std::string path = MusicTrackPath(DRAVIK_SOURCE_DIR, n);
        std::error_code error;
        // The error_code overload reports a missing file through the assert below instead of
        // throwing.
        const auto size = std::filesystem::file_size(path, error);
        ASSERT_FALSE(error) << path;
        EXPECT_LE(size, 2u * 1024 * 1024) << path;
        std::ifstream in(path, std::ios::binary);
        std::vector<unsigned char> bytes(4096);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // gcount trims the buffer when the file is shorter than 4096 bytes.
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        std::size_t frame = 0;
        if (bytes.size() > 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') {
            // An ID3v2 tag stores its size in four bytes of seven bits each, excluding its 10-byte
            // header: bytes 0, 0, 2, 1 give 2 × 128 + 1 = 257, so the first frame starts at 267.
            frame = 10 + ((bytes[6] & 0x7Fu) << 21 | (bytes[7] & 0x7Fu) << 14 |
                          (bytes[8] & 0x7Fu) << 7 | (bytes[9] & 0x7Fu));
        }
        // The frame header's four bytes must lie inside what was read, so a tag longer than the
        // buffer fails here.
        ASSERT_LT(frame + 4, bytes.size()) << path;
        // MPEG-1 Layer III frame sync and its bit rate index.
        ASSERT_EQ(bytes[frame], 0xFF) << path;
        // Masking the last bit ignores the protection flag, so both 0xFA and 0xFB pass.
        ASSERT_EQ(bytes[frame + 1] & 0xFE, 0xFA) << path;
        static const int kKbps[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                    112, 128, 160, 192, 224, 256, 320};
        const int index = bytes[frame + 2] >> 4;
        // Index 0 has no fixed rate to divide by, and index 15 is past the table's end.
        ASSERT_TRUE(index >= 1 && index <= 14) << path;
        // With a constant bit rate the length is the audio bytes over the byte rate: 1,200,000
        // bytes at 64 kbps give 1,200,000 × 8 / 64,000 = 150 s, the upper bound.
        const double seconds = static_cast<double>(size - frame) * 8.0 / (kKbps[index] * 1000.0);
        EXPECT_GE(seconds, 60.0) << path;
        EXPECT_LE(seconds, 150.0) << path;
    }
}

}  // namespace
}  // namespace dravik
