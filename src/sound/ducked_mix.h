// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dravik {

// What one stream plays when the music and the effects share it: the music as its mix gave it,
// kept for a while, and effects placed on it at frames of the stream. Under an effect the music
// dips, with short fades, just enough for the effect to sound at its own level below the
// ceiling; outside the effects it sounds at its own level. Any stretch still queued can be
// rendered again, with effects placed since.
//
// Used with its stream locked; reads the effects' samples, which its owner keeps alive while
// they are placed here (the current effect and the one it cut).
class DuckedMix {
  public:
    static constexpr int kChannels = 2;
    static constexpr int kSampleRate = 44100;
    // Nothing played reaches beyond this: full scale would clip in a later stage.
    static constexpr int kCeiling = 31000;
    // The music fades down just before an effect, back up after it; a cut effect fades out.
    static constexpr int kDipInFrames = kSampleRate * 5 / 1000;
    static constexpr int kDipOutFrames = kSampleRate / 10;
    static constexpr int kCutFadeFrames = kSampleRate * 5 / 1000;
    // The music kept: more than the deepest queue.
    static constexpr std::int64_t kHistoryFrames = 1 << 16;

    DuckedMix();

    // Forgets the music and the effects: a new stream starts from its frame 0.
    void clear();
    // The music's frames from `first` on.
    void keepMusic(std::int64_t first, const std::int16_t* music, int frames);
    // The kept music's frames from `first` on, as the music gave them, without the effects.
    void copyMusic(std::int64_t first, std::int16_t* out, int frames) const;
    // Starts an effect (`samples` interleaved, nullptr for none) at frame `start`, over music
    // that is expected to peak at `musicPeakAhead` besides what is kept. The effect playing
    // before is cut there, fading out, when it still sounds at `from` (the first frame to be
    // rendered again); returns whether it does, so that the owner keeps its samples.
    bool place(const std::int16_t* samples, std::size_t count, std::int64_t start,
               std::int64_t from, int musicPeakAhead);
    // The frames from `first` on: the kept music under the placed effects.
    void render(std::int64_t first, std::int16_t* out, int frames) const;
    // True while the latest effect has frames at or after `frame`.
    bool sounding(std::int64_t frame) const;

  private:
    struct Voice {
        const std::int16_t* samples = nullptr;
        std::int64_t frames = 0;
        std::int64_t start = 0;
        std::int64_t cutAt = INT64_MAX;  // fades out from here
        float dip = 1.0f;                // the music's gain under it

        std::int64_t end() const;
        float musicGain(std::int64_t frame) const;
        // The effect's sample on `channel` at `frame`.
        float sample(std::int64_t frame, int channel) const;
    };

    std::unique_ptr<std::int16_t[]> music_;
    Voice current_;
    Voice previous_;
};

}  // namespace dravik
