// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/sdl_wav_player.h"
#include "sound/sound_effects.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace dravik {
namespace {

constexpr int kTimeoutMs = 20000;

// Builds the path the program itself uses for a shipped effect, so these tests check the same
// files the game plays.
std::string shippedEffect(const std::string& name) {
    return SoundEffectPath(DRAVIK_SOURCE_DIR, name);
}

// What readPcm found in a WAV file; the defaults (not 16-bit integer, zero seconds, zero peak)
// stand whenever the file is not a RIFF WAVE file, so every shipped-effect check then fails.
struct PcmInfo {
    bool integerPcm16 = false;
    double seconds = 0.0;
    int peak = 0;
};

// Reads `bytes` bytes at `at` as a little-endian unsigned number, from the last byte down; for
// example bytes 0x10 0x27 give 0x2710, 10000. b.at throws past the end instead of reading beyond
// the buffer.
std::uint32_t little(const std::vector<unsigned char>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | b.at(at + i);
    }
    return v;
}

PcmInfo readPcm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
    PcmInfo info;
    if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
        std::string(b.begin() + 8, b.begin() + 12) != "WAVE") {
        return info;
    }
    std::uint32_t rate = 0, channels = 0;
    // Walks the chunks after the 12-byte RIFF header, each an ID and a 4-byte size followed by its
    // body, until no full 8-byte header is left.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.begin() + at, b.begin() + at + 4);
        const std::uint32_t size = little(b, at + 4, 4);
        if (id == "fmt ") {
            // In the standard fmt chunk, format tag 1 means integer PCM and the bits per sample
            // sit 22 bytes into the chunk; only 16 counts.
            info.integerPcm16 = little(b, at + 8, 2) == 1 && little(b, at + 22, 2) == 16;
            channels = little(b, at + 10, 2);
            rate = little(b, at + 12, 4);
        } else if (id == "data" && rate && channels) {
            // Assumes 2 bytes a sample: for example 44100 data bytes of mono at 22050 Hz give 1
            // second.
            info.seconds = static_cast<double>(size) / (rate * channels * 2);
            // Both bounds keep a chunk whose stated size runs past the file from being read beyond
            // its end.
            for (std::size_t i = at + 8; i + 1 < at + 8 + size && i + 1 < b.size(); i += 2) {
                const auto sample = static_cast<std::int16_t>(little(b, i, 2));
                // A sample of -32768 gives 32768 here, so it fails the full-scale check too.
                info.peak = std::max(info.peak, std::abs(static_cast<int>(sample)));
            }
        }
        // Chunks of odd size carry a pad byte, so a 5-byte chunk moves the walk 14 bytes on.
        at += 8 + size + (size & 1);
    }
    return info;
}

// A quiet 440 Hz tone of `seconds`, as 16-bit mono PCM at 22.05 kHz: an effect long enough that
// no busy machine plays it through while a test looks.
std::string writeLongEffect(double seconds) {
    constexpr std::uint32_t kRate = 22050;
    const auto frames = static_cast<std::uint32_t>(seconds * kRate);
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes += static_cast<char>((value >> (8 * i)) & 0xff);
        }
    };
    bytes += "RIFF";
    // The RIFF size counts everything after these 8 bytes: the 36 header bytes to the data chunk's
    // start and 2 bytes a frame.
    put(36 + 2 * frames, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // integer PCM
    put(1, 2);  // mono
    put(kRate, 4);
    put(2 * kRate, 4);
    put(2, 2);
    put(16, 2);
    bytes += "data";
    put(2 * frames, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Negative samples wrap to their two's complement 16-bit pattern, which the WAV reader
        // reads back as signed.
        put(static_cast<std::uint16_t>(
                std::lround(2000 * std::sin(2 * std::numbers::pi * 440 * i / kRate))),
            2);
    }
    const std::string path = ::testing::TempDir() + "dravik-long-effect.wav";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

constexpr double kLongEffectSeconds = 10;

TEST(ShippedSoundEffects, AreShortUnclippedIntegerPcm) {
    struct Effect {
        std::string name;
        double maxSeconds;
    };
    for (const Effect& e : {Effect{"Click_L.wav", 0.3}, Effect{"Click_R.wav", 0.3},
                            Effect{"boom.wav", 3.0}, Effect{"win.wav", 3.0}}) {
        const PcmInfo info = readPcm(shippedEffect(e.name));
        EXPECT_TRUE(info.integerPcm16) << e.name;
        EXPECT_GT(info.seconds, 0.02) << e.name;
        EXPECT_LT(info.seconds, e.maxSeconds) << e.name;
        EXPECT_LT(info.peak, 32767) << e.name << " reaches full scale";
    }
}

TEST(SdlWavPlayer, PlaysEachShippedEffectToItsEnd) {
    SdlWavPlayer player;
    for (const char* name : {"Click_L.wav", "Click_R.wav", "boom.wav", "win.wav"}) {
        player.playAsync(shippedEffect(name));
        player.output().wait();
        // Started at once (a click may be over by the time this looks), then finished by itself.
        EXPECT_TRUE(player.lastStarted()) << name;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !player.isPlaying(); }, kTimeoutMs)) << name;
    }
}

TEST(SdlWavPlayer, NewEffectStopsThePlayingOne) {
    const std::string longEffect = writeLongEffect(kLongEffectSeconds);
    SdlWavPlayer player;
    player.playAsync(longEffect);
    player.output().wait();
    // Asserted, because without the long effect sounding the timing below would prove nothing.
    ASSERT_TRUE(player.isPlaying());

    QElapsedTimer sinceClick;
    sinceClick.start();
    player.playAsync(shippedEffect("Click_L.wav"));
    player.output().wait();
    EXPECT_TRUE(player.lastStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.isPlaying(); }, kTimeoutMs));
    // Silence after the click, long before the long effect would have ended: it is gone, not
    // resumed after the click.
    EXPECT_LT(sinceClick.elapsed(), static_cast<qint64>(kLongEffectSeconds * 1000));
}

TEST(SdlWavPlayer, UnplayableFileCutsThePlayingOneAndIsIgnoredQuietly) {
    // A text file from the source tree stands in as a file that is not a WAV.
    const std::string notWav = std::string(DRAVIK_SOURCE_DIR) + "/gamedata/CMakeLists.txt";
    const std::string longEffect = writeLongEffect(kLongEffectSeconds);
    SdlWavPlayer player;
    player.playAsync(longEffect);
    player.output().wait();
    ASSERT_TRUE(player.isPlaying());
    player.playAsync(notWav);
    player.output().wait();
    EXPECT_FALSE(player.lastStarted());
    // The unplayable file still stops the long effect, although nothing new starts.
    EXPECT_FALSE(player.isPlaying());
    // The next effect still plays.
    player.playAsync(longEffect);
    player.output().wait();
    EXPECT_TRUE(player.lastStarted());
    EXPECT_TRUE(player.isPlaying());
}

}  // namespace
}  // namespace dravik
