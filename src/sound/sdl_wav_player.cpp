#include "sound/sdl_wav_player.h"

#include <SDL_mixer.h>

#include <atomic>
#include <utility>

namespace dravik {

// The samples of the effect started last.
struct SdlWavPlayer::Effect {
    Mix_Chunk* chunk = nullptr;
    std::atomic<bool> started{false};

    void release() {
        if (chunk) {
            // The mixer must be done with the samples before they go.
            Mix_HaltChannel(AudioOutput::kEffectChannel);
            Mix_FreeChunk(chunk);
            chunk = nullptr;
        }
        started = false;
    }
};

SdlWavPlayer::SdlWavPlayer(std::shared_ptr<AudioOutput> output)
    : output_(std::move(output)), effect_(std::make_shared<Effect>()) {}

SdlWavPlayer::~SdlWavPlayer() {
    output_->post([effect = effect_] { effect->release(); });
}

void SdlWavPlayer::playAsync(const std::string& path) {
    output_->post([output = output_.get(), effect = effect_, path] {
        // The new effect ends the old one even when it cannot be played itself.
        effect->release();
        if (!output->isOpen()) {
            return;
        }
        effect->chunk = Mix_LoadWAV(path.c_str());
        if (effect->chunk && Mix_PlayChannel(AudioOutput::kEffectChannel, effect->chunk, 0) < 0) {
            Mix_FreeChunk(effect->chunk);
            effect->chunk = nullptr;
        }
        effect->started = effect->chunk != nullptr;
    });
}

bool SdlWavPlayer::isPlaying() const {
    return output_->isOpen() && Mix_Playing(AudioOutput::kEffectChannel) != 0;
}

bool SdlWavPlayer::lastStarted() const {
    return effect_->started;
}

}  // namespace dravik
