// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/music_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sound/audio_output.h"

namespace dravik {
namespace {

std::string fixture(const std::string& name) {
    return std::string(DRAVIK_SOURCE_DIR) + "/tests/media/fixtures/" + name;
}

// Decodes the whole stream a mix at a time, as the output does; returns the frames it gave.
std::int64_t decodeAll(MusicStream& stream) {
    std::vector<std::int16_t> mix(static_cast<std::size_t>(AudioOutput::kFramesPerMix) * 2);
    std::int64_t frames = 0;
    // Bounded, so that a stream that never ends fails the test instead of hanging it.
    for (int mixes = 0; mixes < 100000 && !stream.atEnd(); ++mixes) {
        frames += stream.read(mix.data(), AudioOutput::kFramesPerMix);
    }
    return frames;
}

std::string writeFile(const std::string& name, const std::string& bytes) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Mono files at 22.05 and 16 kHz: each comes out as stereo at the output's rate, exactly as
// long as its measured length.
TEST(MusicStream, DecodesWholeTracksToTheOutputRate) {
    for (const char* name : {"short.mp3", "long.mp3"}) {
        auto stream = MusicStream::Open(fixture(name));
        ASSERT_NE(stream, nullptr) << name;
        const std::int64_t length = stream->lengthMs();
        ASSERT_GT(length, 1000) << name;
        const std::int64_t frames = decodeAll(*stream);
        EXPECT_TRUE(stream->atEnd()) << name;
        EXPECT_NEAR(frames * 1000 / AudioOutput::kSampleRate, length, 2) << name;
        EXPECT_EQ(stream->positionMs(), frames * 1000 / AudioOutput::kSampleRate) << name;
    }
}

TEST(MusicStream, FilesWithoutMusicDoNotOpen) {
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"empty.mp3", ""},
             {"text.mp3", "this is not an MP3 file"},
             {"zeros.mp3", std::string(100000, '\0')}}) {
        EXPECT_EQ(MusicStream::Open(writeFile(name, bytes)), nullptr) << name;
    }
    EXPECT_EQ(MusicStream::Open(fixture("missing.mp3")), nullptr);
}

// A track cut short (a download that stopped, a full disk) plays up to the cut and then ends,
// just as a whole one does.
TEST(MusicStream, TruncatedTrackEndsWhereItStops) {
    const std::string whole = readFile(fixture("long.mp3"));
    ASSERT_GT(whole.size(), 1000u);
    auto full = MusicStream::Open(fixture("long.mp3"));
    ASSERT_NE(full, nullptr);
    const std::int64_t fullFrames = decodeAll(*full);

    auto cut = MusicStream::Open(writeFile("cut.mp3", whole.substr(0, whole.size() / 2)));
    ASSERT_NE(cut, nullptr);
    const std::int64_t cutFrames = decodeAll(*cut);
    EXPECT_TRUE(cut->atEnd());
    EXPECT_GT(cutFrames, fullFrames / 3);
    EXPECT_LT(cutFrames, fullFrames * 2 / 3);
}

}  // namespace
}  // namespace dravik
