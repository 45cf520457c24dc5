// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "sound/audio_output.h"
#include "sound/wav_player.h"

namespace dravik {

// WavPlayer on the shared audio output: each effect is read whole and converted to the output's
// format on the output's thread (the shipped ones are a few hundred kilobytes at most), then mixed
// as the one effect, so a new effect cuts the one playing. The file is read again on every call, so
// a changed file is heard at once.
class SdlWavPlayer : public WavPlayer {
  public:
    explicit SdlWavPlayer(std::shared_ptr<AudioOutput> output = AudioOutput::Acquire());
    ~SdlWavPlayer() override;
    SdlWavPlayer(const SdlWavPlayer&) = delete;
    SdlWavPlayer& operator=(const SdlWavPlayer&) = delete;

    void playAsync(const std::string& path) override;

    // For checks from outside; both describe the effects asked for before output().wait().
    // True while an effect sounds.
    bool isPlaying() const;
    // True when the last file asked for could be read and started.
    bool lastStarted() const;
    AudioOutput& output() const { return *output_; }

  private:
    struct Effect;

    std::shared_ptr<AudioOutput> output_;
    std::shared_ptr<Effect> effect_;
};

}  // namespace dravik
