// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/data_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace dravik {
namespace {

namespace fs = std::filesystem;

// An install tree under a temporary prefix: PREFIX/games holds the program, PREFIX/share/games/
// dravik the installed data.
class GameDataFolderTest : public ::testing::Test {
  protected:
    // The folder name joins the random seed and the test's name, so repeated or parallel runs do
    // not share a tree. It is removed first in case an earlier run left it behind.
    void SetUp() override {
        prefix_ = fs::temp_directory_path() /
                  ("dravik-data-folder-" +
                   std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(prefix_);
        fs::create_directories(prefix_ / "games");
        // Only the installed data folder exists at the start. Each test adds a gamedata entry
        // beside the program itself when it needs one.
        fs::create_directories(prefix_ / "share/games/dravik/gamedata");
    }
    void TearDown() override { fs::remove_all(prefix_); }

    std::string programFolder() const { return (prefix_ / "games").string(); }

    fs::path prefix_;
};

// The relative part is taken from the program folder. PREFIX/games/../share/games/dravik must come
// back without the "..", equal to PREFIX/share/games/dravik.
TEST_F(GameDataFolderTest, InstalledProgramFindsTheSharedData) {
    EXPECT_EQ(GameDataFolder(programFolder(), "../share/games/dravik"),
              (prefix_ / "share/games/dravik").string());
}

TEST_F(GameDataFolderTest, GamedataBesideTheProgramComesFirst) {
    // A build tree: build/dravik with build/gamedata beside it.
    fs::create_directories(prefix_ / "games/gamedata");
    // A gamedata folder beside the program wins, and the program's own folder is the answer.
    EXPECT_EQ(GameDataFolder(programFolder(), "../share/games/dravik"), programFolder());
}

TEST_F(GameDataFolderTest, AFileNamedGamedataIsNotTheDataFolder) {
    { std::ofstream(prefix_ / "games/gamedata") << "not a folder"; }
    EXPECT_EQ(GameDataFolder(programFolder(), "../share/games/dravik"),
              (prefix_ / "share/games/dravik").string());
}

}  // namespace
}  // namespace dravik
