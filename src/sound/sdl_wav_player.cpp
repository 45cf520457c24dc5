// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/sdl_wav_player.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "sound/sdl_library.h"

namespace dravik {

namespace {

// The WAV file's samples in the output's format; nullptr when SDL cannot read or convert it.
std::shared_ptr<const EffectSamples> loadEffect(const std::string& path) {
    // Each failure below returns nullptr, which playAsync treats like an empty file: nothing plays
    // and lastStarted() stays false.
    const SdlLibrary* sdl = SdlLibrary::Get();
    if (!sdl) {
        return nullptr;
    }
    SDL_AudioSpec spec{};
    Uint8* data = nullptr;
    Uint32 length = 0;
    // The 1 makes SDL close the file handle once the WAV has been read, whether or not reading
    // succeeds.
    if (!sdl->LoadWAV_RW(sdl->RWFromFile(path.c_str(), "rb"), 1, &spec, &data, &length)) {
        return nullptr;
    }
    SDL_AudioCVT convert;
    // The target is native-order signed 16-bit stereo at the output's rate. A negative result
    // means SDL cannot convert from the file's format.
    if (sdl->BuildAudioCVT(&convert, spec.format, spec.channels, spec.freq, AUDIO_S16SYS, 2,
                           AudioOutput::kSampleRate) < 0) {
        sdl->FreeWAV(data);
        return nullptr;
    }
    // SDL converts in place and may need up to len_mult times the source length. The buffer is
    // sized for that before the samples are copied in.
    std::vector<Uint8> buffer(static_cast<std::size_t>(length) *
                              static_cast<std::size_t>(convert.len_mult));
    std::memcpy(buffer.data(), data, length);
    sdl->FreeWAV(data);
    convert.buf = buffer.data();
    convert.len = static_cast<int>(length);
    // When no conversion is needed, the copied bytes are already in the output's format.
    if (convert.needed && sdl->ConvertAudio(&convert) != 0) {
        return nullptr;
    }
    const std::size_t bytes = convert.needed ? static_cast<std::size_t>(convert.len_cvt) : length;
    // The byte count is split into whole 16-bit samples, so an odd trailing byte is dropped.
    auto samples = std::make_shared<EffectSamples>(bytes / sizeof(std::int16_t));
    std::memcpy(samples->data(), buffer.data(), samples->size() * sizeof(std::int16_t));
    return samples;
}

}  // namespace

// The effect started last.
struct SdlWavPlayer::Effect {
    // Atomic because the posted task sets it on the output's thread while lastStarted() reads it
    // from the caller's.
    std::atomic<bool> started{false};
};

SdlWavPlayer::SdlWavPlayer(std::shared_ptr<AudioOutput> output)
    : output_(std::move(output)), effect_(std::make_shared<Effect>()) {}

SdlWavPlayer::~SdlWavPlayer() {
    output_->post([output = output_.get()] { output->stopEffect(); });
}

void SdlWavPlayer::playAsync(const std::string& path) {
    output_->post([output = output_.get(), effect = effect_, path] {
        // The new effect ends the old one even when it cannot be played itself.
        output->stopEffect();
        // Cleared before any early return, so a closed output or an unreadable file leaves
        // lastStarted() false.
        effect->started = false;
        if (!output->isOpen()) {
            return;
        }
        auto samples = loadEffect(path);
        if (samples && !samples->empty()) {
            output->playEffect(std::move(samples));
            effect->started = true;
        }
    });
}

bool SdlWavPlayer::isPlaying() const {
    return output_->isOpen() && output_->isEffectPlaying();
}

bool SdlWavPlayer::lastStarted() const {
    return effect_->started;
}

}  // namespace dravik
