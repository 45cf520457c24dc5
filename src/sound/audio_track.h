// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The output's tracks, shared by its thread (which decodes them) and its mixes (which play them);
// for the output's own files alone.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "sound/audio_output.h"
#include "sound/music_stream.h"

namespace dravik {

// Interleaved stereo, as every mix of the output.
inline constexpr int kMixChannels = 2;

// A track and the ring it is decoded into ahead of the mix. The output's thread alone writes the
// ring, the music's mix alone reads it; each side publishes its count of frames.
struct AudioOutput::Track {
    explicit Track(std::shared_ptr<MusicStream> music)
        : stream(std::move(music)),
          ring(new std::int16_t[static_cast<std::size_t>(kRingFrames) * kMixChannels]),
          progress(std::make_shared<MusicProgress>()) {}

    // Decodes into the ring as far as there is room; on the output's thread.
    void fill() {
        while (!decoded.load(std::memory_order_relaxed)) {
            const std::uint64_t w = written.load(std::memory_order_relaxed);
            const std::uint64_t room = kRingFrames - (w - read.load(std::memory_order_acquire));
            if (room == 0) {
                return;
            }
            const std::uint64_t at = w % kRingFrames;
            const int wanted = static_cast<int>(std::min<std::uint64_t>(room, kRingFrames - at));
            const int got = stream->read(ring.get() + at * kMixChannels, wanted);
            written.store(w + static_cast<std::uint64_t>(got), std::memory_order_release);
            if (got < wanted || stream->atEnd()) {
                decoded.store(true, std::memory_order_release);
            }
        }
    }

    // Frames from the ring starting `offset` frames after the read position, `gain` moving by
    // `step` a frame, added into `out`; returns the gain reached.
    float add(std::uint64_t from, int frames, float gain, float step, float* out) const {
        for (int i = 0; i < frames; ++i) {
            const std::int16_t* frame = ring.get() + ((from + i) % kRingFrames) * kMixChannels;
            gain = std::clamp(gain + step, 0.0f, 1.0f);
            out[2 * i] += frame[0] * gain;
            out[2 * i + 1] += frame[1] * gain;
        }
        return gain;
    }

    std::shared_ptr<MusicStream> stream;
    std::unique_ptr<std::int16_t[]> ring;
    std::shared_ptr<MusicProgress> progress;
    std::atomic<std::uint64_t> written{0};  // frames put into the ring since the start
    std::atomic<std::uint64_t> read{0};     // frames taken from it
    std::atomic<bool> decoded{false};       // the track's last frame is in the ring
};

}  // namespace dravik
