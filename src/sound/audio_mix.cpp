// SPDX-License-Identifier: GPL-3.0-or-later
// The output's mixes: what runs on the Pulse stream's thread and on SDL's audio threads. They
// only copy, fade and add.
#include <algorithm>
#include <cstdlib>

#include "sound/audio_output.h"
#include "sound/audio_track.h"
#include "sound/pulse_stream.h"

namespace dravik {

namespace {

constexpr int kChannels = kMixChannels;

std::int16_t clampSample(float value) {
    return static_cast<std::int16_t>(std::clamp(value, -32768.0f, 32767.0f));
}

}  // namespace

int AudioOutput::musicPeakAhead() const {
    // The ring is written on this thread and only read by the mix, which the lock stops.
    const Track* track = music_.track;
    if (!track) {
        return 0;
    }
    int peak = 0;
    const std::uint64_t end = track->written.load(std::memory_order_relaxed);
    for (std::uint64_t frame = track->read.load(std::memory_order_relaxed); frame < end; ++frame) {
        const std::int16_t* samples = track->ring.get() + (frame % kRingFrames) * kChannels;
        peak = std::max(
            {peak, std::abs(static_cast<int>(samples[0])), std::abs(static_cast<int>(samples[1]))});
    }
    return peak;
}

void AudioOutput::pulseSource(void* self, std::int64_t first, std::int16_t* out, int frames) {
    auto& output = *static_cast<AudioOutput*>(self);
    DuckedMix& ducked = *output.ducked_;
    if (first >= std::min(output.pulse_->written(), output.musicRemixFrom_)) {
        // New frames, or silence a new track replaces: the music's mix goes on, in mixes of the
        // size it works in.
        for (int done = 0; done < frames;) {
            const std::int64_t at = first + done;
            int now = std::min(frames - done, kFramesPerMix);
            if (at < output.unheardFrames_) {
                // What the stream before had queued and nobody heard comes first.
                now = std::min<int>(now, static_cast<int>(output.unheardFrames_ - at));
                std::copy_n(output.unheard_.get() + at * kChannels, now * kChannels,
                            out + done * kChannels);
            } else {
                output.unheardFrames_ = 0;
                output.mixMusic(out + done * kChannels, now);
            }
            done += now;
            if (output.music_.track || output.music_.fading) {
                output.musicSilentSince_ = kNever;
            } else if (output.musicSilentSince_ == kNever) {
                output.musicSilentSince_ = first + done;
            }
        }
        ducked.keepMusic(first, out, frames);
        if (!ducked.sounding(first + frames)) {
            output.effectPlaying_ = false;
        }
    }
    ducked.render(first, out, frames);
}

void AudioOutput::musicCallback(void* self, unsigned char* stream, int bytes) {
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    // In mixes of the size asked for, which the music mixes on the stack.
    for (int frames = bytes / (kChannels * static_cast<int>(sizeof(std::int16_t))); frames > 0;) {
        const int now = std::min(frames, kFramesPerMix);
        auto* output = static_cast<AudioOutput*>(self);
        output->mixMusic(out, now);
        if (output->sharedMix_) {
            std::int16_t effect[kFramesPerMix * kChannels];
            output->mixEffect(effect, now);
            for (int i = 0; i < now * kChannels; ++i) {
                out[i] = clampSample(static_cast<float>(out[i]) + effect[i]);
            }
        }
        out += now * kChannels;
        frames -= now;
    }
}

void AudioOutput::effectCallback(void* self, unsigned char* stream, int bytes) {
    const int frames = bytes / (kChannels * static_cast<int>(sizeof(std::int16_t)));
    static_cast<AudioOutput*>(self)->mixEffect(reinterpret_cast<std::int16_t*>(stream), frames);
}

void AudioOutput::mixMusic(std::int16_t* out, int frames) {
    float mix[kFramesPerMix * kChannels] = {};
    constexpr float kStep = 1.0f / kFadeFrames;
    MusicMix& m = music_;
    if (m.fading) {
        // A stopped track fades from where the mix left it; its frames are not counted as played.
        const Track& fading = *m.fading;
        const std::uint64_t from = fading.read.load(std::memory_order_relaxed);
        const std::uint64_t ready = fading.written.load(std::memory_order_acquire) - from;
        const int count = static_cast<int>(std::min<std::uint64_t>(
            {ready, static_cast<std::uint64_t>(frames), static_cast<std::uint64_t>(kFadeFrames)}));
        fading.add(from, count, m.fadingGain, -kStep, mix);
        m.fading = nullptr;
    }
    if (Track* track = m.track) {
        const bool decoded = track->decoded.load(std::memory_order_acquire);
        const std::uint64_t from = track->read.load(std::memory_order_relaxed);
        const std::uint64_t ready = track->written.load(std::memory_order_acquire) - from;
        if (m.paused || m.held) {
            // Faded out over frames that stay unplayed, so the track resumes where it stopped.
            if (m.gain > 0) {
                const int count = static_cast<int>(
                    std::min<std::uint64_t>({ready, static_cast<std::uint64_t>(frames),
                                             static_cast<std::uint64_t>(kFadeFrames)}));
                track->add(from, count, m.gain, -kStep, mix);
                m.gain = 0;
            }
        } else {
            const int count = static_cast<int>(
                std::min<std::uint64_t>(ready, static_cast<std::uint64_t>(frames)));
            const bool dry = count < frames && !decoded;
            // Ran dry: the frames there are fade out rather than stop mid-wave, and the music
            // fades in again once the ring has caught up.
            const int fadeFrom = dry ? std::max(0, count - kFadeFrames) : count;
            m.gain = track->add(from, fadeFrom, m.gain, kStep, mix);
            if (dry) {
                const float step = -m.gain / std::max(1, count - fadeFrom);
                track->add(from + fadeFrom, count - fadeFrom, m.gain, step, mix + 2 * fadeFrom);
                m.gain = 0;
            }
            track->read.store(from + static_cast<std::uint64_t>(count), std::memory_order_release);
            track->progress->frames.fetch_add(count, std::memory_order_relaxed);
            if (decoded && static_cast<std::uint64_t>(count) == ready && count < frames) {
                track->progress->ended.store(true, std::memory_order_release);
                m.track = nullptr;
            }
        }
    }
    int peak = 0;
    for (int i = 0; i < frames * kChannels; ++i) {
        out[i] = clampSample(mix[i]);
        peak = std::max(peak, std::abs(static_cast<int>(out[i])));
    }
    const unsigned at = musicMixes_.load(std::memory_order_relaxed);
    musicPeaks_[at % musicPeaks_.size()].store(peak, std::memory_order_relaxed);
    musicMixes_.store(at + 1, std::memory_order_relaxed);
}

void AudioOutput::mixEffect(std::int16_t* out, int frames) {
    const std::size_t samples = static_cast<std::size_t>(frames) * kChannels;
    std::fill(out, out + samples, std::int16_t{0});
    EffectMix& e = effect_;
    constexpr float kStep = 1.0f / (kFadeFrames * kChannels);
    if (e.fading) {
        const EffectSamples& fading = *e.fading;
        const std::size_t count = std::min(
            {samples, fading.size() - e.fadingPlayed, static_cast<std::size_t>(kFadeFrames) * 2});
        float gain = e.fadingGain;
        for (std::size_t i = 0; i < count; ++i) {
            gain = std::max(0.0f, gain - kStep);
            out[i] = clampSample(fading[e.fadingPlayed + i] * gain);
        }
        e.fading = nullptr;
    }
    if (!e.effect || e.played >= e.effect->size()) {
        return;
    }
    // The effect sounds over music mixed up to a quarter of a second before it: it is kept
    // within what the loudest of that music leaves below the ceiling.
    int musicPeak = 0;
    for (const auto& peak : musicPeaks_) {
        musicPeak = std::max(musicPeak, peak.load(std::memory_order_relaxed));
    }
    const float target =
        std::clamp(static_cast<float>(kMixCeiling - musicPeak) / e.peak, 0.0f, 1.0f);
    if (e.gain < 0) {
        e.gain = target;
    }
    const EffectSamples& effect = *e.effect;
    const std::size_t count = std::min(samples, effect.size() - e.played);
    const float step = (target - e.gain) / static_cast<float>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float gain = e.gain + step * static_cast<float>(i);
        out[i] = clampSample(out[i] + effect[e.played + i] * gain);
    }
    e.gain = target;
    e.played += count;
    if (e.played >= effect.size()) {
        // The samples stay referenced until the next effect or stop, off this thread.
        effectPlaying_ = false;
    }
}

}  // namespace dravik
