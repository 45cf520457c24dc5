// SPDX-License-Identifier: GPL-3.0-or-later
// Aligns a recording of a sound server's monitor (raw 16-bit stereo at 44.1 kHz) frame by frame
// with the sounds that were played into it, and reports what went wrong on the way: holes
// (silence inside a sound), the longest one, and the frames of a sound never heard (skipped).
// The sounds are MP3 tracks, decoded through the game's own chain so that a whole recording
// matches them exactly, or raw files in the recording's format.
//
// Usage: align_report [--segments] [--under SOUND] RECORDING SOUND...
// With --segments, each stretch heard is printed first: where it starts in the recording, which
// sound it is and from which frame of it. A sound given with --under (a reference played beside
// the others, quiet enough never to clip with them) is placed by its first stretch, printed, and
// taken out of the recording before the others are aligned, so that it breaks none of them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sound/music_stream.h"

namespace {

constexpr int kRate = 44100;
// A frame matches its sound within this many steps on each channel: a sound server that mixes in
// floating point may round a step away.
constexpr int kMatchTolerance = 8;
// A frame this quiet on both channels is silence.
constexpr int kSilence = 8;
// A stretch is placed in a sound by this many frames in a row that match (5.8 ms) ...
constexpr std::int64_t kLockFrames = 256;
// ... of which this many are loud enough to tell one place from another.
constexpr std::int64_t kLoudFrames = kLockFrames / 2;
constexpr int kLoud = 256;
// Silence shorter than this inside a sound is a wave crossing zero, not a hole (0.5 ms).
constexpr std::int64_t kHoleFrames = 22;
// Where a stretch is looked for first: around where the last one left its sound.
constexpr std::int64_t kNearFrames = kRate;

using Samples = std::vector<std::int16_t>;  // interleaved stereo

bool endsWith(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

Samples readRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Samples samples(bytes.size() / 4 * 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(std::int16_t));
    return samples;
}

Samples decodeTrack(const std::string& path) {
    Samples samples;
    auto stream = dravik::MusicStream::Open(path);
    if (!stream) {
        return samples;
    }
    std::int16_t chunk[2 * 4096];
    for (;;) {
        const int frames = stream->read(chunk, 4096);
        samples.insert(samples.end(), chunk, chunk + 2 * frames);
        if (frames < 4096) {
            return samples;
        }
    }
}

// A sound played into the recording; decoded when first needed.
struct Sound {
    std::string path;
    bool loaded = false;
    Samples samples;

    const Samples& get() {
        if (!loaded) {
            samples = endsWith(path, ".mp3") ? decodeTrack(path) : readRaw(path);
            loaded = true;
            if (samples.empty()) {
                std::fprintf(stderr, "align_report: %s holds no sound\n", path.c_str());
            }
        }
        return samples;
    }
    std::int64_t frames() { return static_cast<std::int64_t>(get().size() / 2); }
};

// A stretch of the recording that matches a sound frame by frame.
struct Stretch {
    std::int64_t begin = 0;  // in the recording
    std::int64_t end = 0;
    std::size_t sound = 0;
    std::int64_t from = 0;  // the sound's frame heard at `begin`
};

class Aligner {
  public:
    Aligner(Samples recording, std::vector<Sound>& sounds)
        : rec_(std::move(recording)), sounds_(sounds) {}

    // Takes `sound` out of the recording, its frame `from` at the recording's frame `at`.
    void subtract(const Samples& sound, std::int64_t at, std::int64_t from) {
        for (std::int64_t r = std::max<std::int64_t>(at - from, 0); r < frames(); ++r) {
            const std::int64_t i = r - at + from;
            if (2 * i + 1 >= static_cast<std::int64_t>(sound.size())) {
                break;
            }
            for (int c = 0; c < 2; ++c) {
                const int rest = rec_[2 * r + c] - sound[2 * i + c];
                rec_[2 * r + c] = static_cast<std::int16_t>(std::clamp(rest, -32768, 32767));
            }
        }
    }

    std::int64_t frames() const { return static_cast<std::int64_t>(rec_.size() / 2); }

    std::vector<Stretch> align() {
        std::vector<Stretch> stretches;
        std::int64_t r = 0;
        while (r + kLockFrames <= frames()) {
            if (!loud(r)) {
                r += 32;
                continue;
            }
            const auto found = place(r, stretches.empty() ? nullptr : &stretches.back());
            if (!found) {
                r += 32;
                continue;
            }
            Stretch stretch = *found;
            // Back to where the stretch really starts (its sound may begin quietly), not into
            // the last one.
            const std::int64_t floor = stretches.empty() ? 0 : stretches.back().end;
            while (stretch.begin > floor && stretch.from > 0 &&
                   matches(stretch.begin - 1, stretch.sound, stretch.from - 1)) {
                --stretch.begin;
                --stretch.from;
            }
            stretch.end = r;
            while (stretch.end < frames() && matches(stretch.end, stretch.sound,
                                                     stretch.from + stretch.end - stretch.begin)) {
                ++stretch.end;
            }
            stretches.push_back(stretch);
            r = stretch.end;
        }
        return stretches;
    }

    bool silent(std::int64_t r) const {
        return std::abs(rec_[2 * r]) <= kSilence && std::abs(rec_[2 * r + 1]) <= kSilence;
    }

  private:
    bool loud(std::int64_t r) const {
        std::int64_t count = 0;
        for (std::int64_t i = r; i < r + kLockFrames; ++i) {
            count += std::max(std::abs(rec_[2 * i]), std::abs(rec_[2 * i + 1])) > kLoud;
        }
        return count >= kLoudFrames;
    }

    bool matches(std::int64_t r, std::size_t sound, std::int64_t at) const {
        const Samples& s = sounds_[sound].samples;
        if (at < 0 || 2 * at + 1 >= static_cast<std::int64_t>(s.size())) {
            return false;
        }
        return std::abs(rec_[2 * r] - s[2 * at]) <= kMatchTolerance &&
               std::abs(rec_[2 * r + 1] - s[2 * at + 1]) <= kMatchTolerance;
    }

    std::optional<Stretch> placeIn(std::int64_t r, std::size_t sound, std::int64_t first,
                                   std::int64_t last) {
        const std::int64_t length = sounds_[sound].frames();
        first = std::max<std::int64_t>(first, 0);
        last = std::min(last, length - kLockFrames);
        for (std::int64_t at = first; at <= last; ++at) {
            std::int64_t i = 0;
            while (i < kLockFrames && matches(r + i, sound, at + i)) {
                ++i;
            }
            if (i == kLockFrames) {
                return Stretch{r, r, sound, at};
            }
        }
        return std::nullopt;
    }

    // Where the frames from `r` on are in the sounds: near where the last stretch left off
    // first, anywhere after.
    std::optional<Stretch> place(std::int64_t r, const Stretch* last) {
        if (last) {
            const std::int64_t left = last->from + last->end - last->begin;
            if (auto near = placeIn(r, last->sound, left - kNearFrames,
                                    left + (r - last->end) + kNearFrames)) {
                return near;
            }
        }
        // Anywhere costs a pass over every sound: a stretch that matches none (a click over
        // the music) is looked for again only every tenth of a second. Walking back from where
        // it is found finds its true start all the same.
        if (lastSearch_ >= 0 && r - lastSearch_ < kRate / 10) {
            return std::nullopt;
        }
        lastSearch_ = r;
        for (std::size_t s = 0; s < sounds_.size(); ++s) {
            if (auto anywhere = placeIn(r, s, 0, sounds_[s].frames())) {
                return anywhere;
            }
        }
        return std::nullopt;
    }

    Samples rec_;
    std::vector<Sound>& sounds_;
    std::int64_t lastSearch_ = -1;  // where the last search of every sound began
};

double ms(std::int64_t frames) {
    return frames * 1000.0 / kRate;
}

}  // namespace

int main(int argc, char* argv[]) {
    int arg = 1;
    const bool printSegments = arg < argc && std::strcmp(argv[arg], "--segments") == 0;
    arg += printSegments;
    std::vector<Sound> under;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--under") == 0) {
        under.emplace_back().path = argv[arg + 1];
        arg += 2;
    }
    if (argc - arg < 2) {
        std::fprintf(stderr,
                     "usage: align_report [--segments] [--under SOUND] RECORDING SOUND...\n");
        return 2;
    }
    std::vector<Sound> sounds;
    for (int i = arg + 1; i < argc; ++i) {
        sounds.emplace_back().path = argv[i];
    }
    const Samples recording = readRaw(argv[arg]);
    Aligner aligner(recording, sounds);
    if (!under.empty()) {
        const std::vector<Stretch> found = Aligner(recording, under).align();
        if (found.empty()) {
            std::printf("under: not heard\n");
        } else {
            const Stretch& first = found.front();
            std::printf("under: heard_ms=%.1f until_ms=%.1f sound=%s from_ms=%.1f\n",
                        ms(first.begin), ms(first.end), under[0].path.c_str(), ms(first.from));
            aligner.subtract(under[0].get(), first.begin, first.from);
        }
    }
    const std::vector<Stretch> stretches = aligner.align();

    if (printSegments) {
        for (const Stretch& s : stretches) {
            std::printf("heard_ms=%.1f until_ms=%.1f sound=%s from_ms=%.1f\n", ms(s.begin),
                        ms(s.end), sounds[s.sound].path.c_str(), ms(s.from));
        }
    }
    // Between two stretches of one sound: a hole when the recording fell silent there, frames
    // skipped when the sound went on further than the recording did. Between two sounds: a
    // change, with the ends of both that were never heard.
    int holes = 0;
    int changes = 0;
    int glitches = 0;  // a break with no silence: a jump, a click
    std::int64_t longestHole = 0;
    std::int64_t silence = 0;
    std::int64_t skipped = 0;
    std::int64_t longestChange = 0;
    std::string holesAt;
    for (std::size_t i = 1; i < stretches.size(); ++i) {
        const Stretch& before = stretches[i - 1];
        const Stretch& after = stretches[i];
        std::int64_t silent = 0;
        std::int64_t run = 0;
        std::int64_t longestRun = 0;
        for (std::int64_t r = before.end; r < after.begin; ++r) {
            run = aligner.silent(r) ? run + 1 : 0;
            silent += aligner.silent(r);
            longestRun = std::max(longestRun, run);
        }
        const std::int64_t left = before.from + before.end - before.begin;
        if (after.sound != before.sound || after.from + kLockFrames < left) {
            ++changes;
            longestChange = std::max(longestChange, after.begin - before.end);
            skipped += sounds[before.sound].frames() - left + after.from;
            continue;
        }
        const std::int64_t sounding = after.begin - before.end - silent;
        skipped += std::max<std::int64_t>(0, after.from - left - sounding);
        if (longestRun >= kHoleFrames) {
            ++holes;
            silence += silent;
            longestHole = std::max(longestHole, longestRun);
            holesAt += (holesAt.empty() ? "" : ",") + std::to_string(before.end * 1000 / kRate);
        } else {
            ++glitches;
        }
    }
    const std::int64_t span =
        stretches.empty() ? 0 : stretches.back().end - stretches.front().begin;
    std::printf(
        "heard_s=%.1f holes=%d holes_per_min=%.1f longest_hole_ms=%.1f silence_ms=%.1f "
        "skipped_frames=%lld glitches=%d changes=%d longest_change_ms=%.1f holes_at_ms=%s\n",
        span / double(kRate), holes, span ? holes * 60.0 * kRate / span : 0.0, ms(longestHole),
        ms(silence), static_cast<long long>(skipped), glitches, changes, ms(longestChange),
        holesAt.empty() ? "-" : holesAt.c_str());
    return stretches.empty() ? 1 : 0;
}
