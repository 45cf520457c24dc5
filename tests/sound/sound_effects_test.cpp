// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/sound_effects.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fake_wav_player.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;

class SoundEffectsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // One folder per test, named from the run's random seed and the test's name, cleared
        // before use so files left by an earlier run cannot change a result.
        folder_ =
            fs::temp_directory_path() /
            ("dravik-sound-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string makeFile(const std::string& name) {
        const fs::path path = folder_ / name;
        // The fake player only records the path, so four bytes make the file exist as a regular
        // file.
        std::ofstream(path) << "RIFF";
        return path.string();
    }

    fs::path folder_;
    bool soundsOn_ = true;
    FakeWavPlayer player_;
    // Declared after player_ and soundsOn_, so both exist when it is built; the switch reads
    // soundsOn_ at each call, not once.
    SoundEffects effects_{player_, [this] { return soundsOn_; }};
};

TEST_F(SoundEffectsTest, PlaysOnlyExistingVisibleRegularFilesWhileSoundsAreOn) {
    const std::string click = makeFile("Click_L.wav");
    const std::string hidden = makeFile(".Click_L.wav");
    fs::create_directory(folder_ / "boom.wav");
    fs::create_symlink(click, folder_ / "link.wav");
    fs::create_directory(folder_ / ".hidden-folder");
    const std::string inHiddenFolder = (folder_ / ".hidden-folder" / "win.wav").string();
    std::ofstream(inHiddenFolder) << "RIFF";

    struct Case {
        std::string label;
        std::string path;
        bool played;
    };
    // Only the file's own name decides hiddenness: a dotted name is refused, but a visible name
    // inside a dotted folder plays. A link to a file plays under the link's path.
    const std::vector<Case> cases = {
        {"existing file", click, true},
        {"missing file", (folder_ / "missing.wav").string(), false},
        {"hidden file", hidden, false},
        {"directory", (folder_ / "boom.wav").string(), false},
        {"symbolic link to a file", (folder_ / "link.wav").string(), true},
        {"visible file in a hidden folder", inHiddenFolder, true},
        {"path ending in a separator", click + "/", false},
        {"empty path", "", false},
    };
    for (const Case& c : cases) {
        player_.played.clear();
        effects_.PlaySoundEffect(c.path);
        EXPECT_EQ(player_.played.size(), c.played ? 1u : 0u) << c.label;
        // Guarded so a failed size check does not also read an empty list.
        if (c.played && !player_.played.empty()) {
            EXPECT_EQ(player_.played.front(), c.path) << c.label;
        }
    }
}

TEST_F(SoundEffectsTest, SwitchIsReadOnEveryCall) {
    const std::string click = makeFile("Click_R.wav");
    soundsOn_ = false;
    effects_.PlaySoundEffect(click);
    EXPECT_TRUE(player_.played.empty());

    soundsOn_ = true;
    effects_.PlaySoundEffect(click);
    effects_.PlaySoundEffect(click);
    EXPECT_EQ(player_.played, (std::vector<std::string>{click, click}));
}

TEST_F(SoundEffectsTest, FileIsLookedForOnEveryCall) {
    const std::string boom = makeFile("boom.wav");
    effects_.PlaySoundEffect(boom);
    fs::remove(boom);
    // The file is gone here, so this call must not play; only the first and third appear below.
    effects_.PlaySoundEffect(boom);
    makeFile("boom.wav");
    effects_.PlaySoundEffect(boom);
    EXPECT_EQ(player_.played, (std::vector<std::string>{boom, boom}));
}

TEST_F(SoundEffectsTest, NewEffectReplacesThePlayingOne) {
    const std::string left = makeFile("Click_L.wav");
    const std::string right = makeFile("Click_R.wav");
    effects_.PlaySoundEffect(left);
    effects_.PlaySoundEffect(right);
    // Only the last effect asked for sounds; the fake player's record shows the replacement.
    EXPECT_EQ(player_.nowPlaying(), right);
}

TEST(SoundEffectsWithoutSwitch, EmptySwitchMeansSoundsOff) {
    FakeWavPlayer player;
    // An empty switch function counts as sounds off, so nothing reaches the player.
    SoundEffects effects(player, {});
    effects.PlaySoundEffect(__FILE__);
    EXPECT_TRUE(player.played.empty());
}

}  // namespace
}  // namespace dravik
