// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/ducked_mix.h"

#include <algorithm>
#include <cstdlib>

namespace dravik {

namespace {

// Frame numbers are mapped onto the kept music by masking, so `kHistoryFrames` must be a power of
// two; with 65536 frames, frame 65537 lands in slot 1.
constexpr std::int64_t kMask = DuckedMix::kHistoryFrames - 1;
static_assert((DuckedMix::kHistoryFrames & kMask) == 0, "a power of two");

}  // namespace

// A cut voice ends 220 frames (`kCutFadeFrames`) after its cut, or at its natural end if that
// comes first.
std::int64_t DuckedMix::Voice::end() const {
    if (!samples) {
        return start;
    }
    return cutAt < start + frames ? std::min(start + frames, cutAt + kCutFadeFrames)
                                  : start + frames;
}

float DuckedMix::Voice::musicGain(std::int64_t frame) const {
    if (!samples || frame < start - kDipInFrames || frame >= end() + kDipOutFrames) {
        return 1.0f;
    }
    // Linear fade over the 220 frames before the start; with dip 0.5, the frame 110 before the
    // start gets 0.75.
    if (frame < start) {
        return 1.0f - (1.0f - dip) * static_cast<float>(frame - (start - kDipInFrames)) /
                          static_cast<float>(kDipInFrames);
    }
    if (frame < end()) {
        return dip;
    }
    // After the effect the music climbs back over 4410 frames, a tenth of a second.
    return dip +
           (1.0f - dip) * static_cast<float>(frame - end()) / static_cast<float>(kDipOutFrames);
}

float DuckedMix::Voice::sample(std::int64_t frame, int channel) const {
    if (!samples || frame < start || frame >= end()) {
        return 0.0f;
    }
    const float value = samples[(frame - start) * kChannels + channel];
    // Frames past the cut fall linearly toward zero, reaching it at `end()`.
    if (frame < cutAt) {
        return value;
    }
    return value * (1.0f - static_cast<float>(frame - cutAt) / static_cast<float>(kCutFadeFrames));
}

// The trailing `()` zero-fills the history, so music never kept renders as silence.
DuckedMix::DuckedMix() : music_(new std::int16_t[kHistoryFrames * kChannels]()) {}

void DuckedMix::clear() {
    std::fill(music_.get(), music_.get() + kHistoryFrames * kChannels, std::int16_t{0});
    current_ = {};
    previous_ = {};
}

void DuckedMix::keepMusic(std::int64_t first, const std::int16_t* music, int frames) {
    for (int i = 0; i < frames; ++i) {
        std::int16_t* kept = music_.get() + ((first + i) & kMask) * kChannels;
        kept[0] = music[kChannels * i];
        kept[1] = music[kChannels * i + 1];
    }
}

void DuckedMix::copyMusic(std::int64_t first, std::int16_t* out, int frames) const {
    for (int i = 0; i < frames; ++i) {
        const std::int16_t* kept = music_.get() + ((first + i) & kMask) * kChannels;
        std::copy(kept, kept + kChannels, out + i * kChannels);
    }
}

bool DuckedMix::place(const std::int16_t* samples, std::size_t count, std::int64_t start,
                      std::int64_t from, int musicPeakAhead) {
    // The old effect is kept only if it still has frames at or after `from`; otherwise nothing
    // earlier is rendered again and it is dropped.
    const bool cut = current_.samples && current_.end() > from;
    previous_ = cut ? current_ : Voice{};
    // Lowering `cutAt` to `start` makes the old effect fade out where the new one begins, even
    // when no new effect is given.
    previous_.cutAt = std::min(previous_.cutAt, start);
    current_ = {};
    if (!samples || count < kChannels) {
        return cut;
    }
    int effectPeak = 0;
    for (std::size_t i = 0; i < count; ++i) {
        effectPeak = std::max(effectPeak, std::abs(static_cast<int>(samples[i])));
    }
    int musicPeak = musicPeakAhead;
    // The whole history is scanned, not just the effect's span, so the dip allows for any music
    // kept.
    for (std::int64_t i = 0; i < kHistoryFrames * kChannels; ++i) {
        musicPeak = std::max(musicPeak, std::abs(static_cast<int>(music_[i])));
    }
    // Just low enough that the music's loudest and the effect's loudest together stay below
    // the ceiling; the effect itself is never turned down.
    const float room = static_cast<float>(kCeiling - std::min(effectPeak, kCeiling));
    current_.samples = samples;
    current_.frames = static_cast<std::int64_t>(count / kChannels);
    current_.start = start;
    // Example: effect peak 21000 leaves room 10000; music peak 20000 gives dip 0.5.
    current_.dip = musicPeak > 0 ? std::min(1.0f, room / static_cast<float>(musicPeak)) : 1.0f;
    return cut;
}

void DuckedMix::render(std::int64_t first, std::int16_t* out, int frames) const {
    for (int i = 0; i < frames; ++i) {
        const std::int64_t frame = first + i;
        // Where a fading cut effect and a new one overlap, the deeper dip wins.
        const float gain = std::min(current_.musicGain(frame), previous_.musicGain(frame));
        const std::int16_t* music = music_.get() + (frame & kMask) * kChannels;
        for (int channel = 0; channel < kChannels; ++channel) {
            const float value = music[channel] * gain + current_.sample(frame, channel) +
                                previous_.sample(frame, channel);
            // Clamping to `kCeiling` bounds the sum even where the dip estimate falls short.
            out[kChannels * i + channel] = static_cast<std::int16_t>(
                std::clamp(value, static_cast<float>(-kCeiling), static_cast<float>(kCeiling)));
        }
    }
}

bool DuckedMix::sounding(std::int64_t frame) const {
    return current_.samples && current_.end() > frame;
}

}  // namespace dravik
