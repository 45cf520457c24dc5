// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <SDL.h>

namespace dravik {

// The SDL functions the sound uses, looked up in SDL's library when the sound first needs them
// rather than linked: SDL brings some thirty libraries (display servers, the sound servers'
// clients, codecs), which would otherwise all load before the first window shows.
struct SdlLibrary {
#define DRAVIK_SDL_FUNCTIONS(X) \
    X(InitSubSystem)            \
    X(QuitSubSystem)            \
    X(Quit)                     \
    X(SetHint)                  \
    X(SetHintWithPriority)      \
    X(ResetHint)                \
    X(GetCurrentAudioDriver)    \
    X(OpenAudioDevice)          \
    X(CloseAudioDevice)         \
    X(PauseAudioDevice)         \
    X(LockAudioDevice)          \
    X(UnlockAudioDevice)        \
    X(GetAudioDeviceStatus)     \
    X(NewAudioStream)           \
    X(AudioStreamPut)           \
    X(AudioStreamGet)           \
    X(AudioStreamFlush)         \
    X(FreeAudioStream)          \
    X(RWFromFile)               \
    X(LoadWAV_RW)               \
    X(FreeWAV)                  \
    X(BuildAudioCVT)            \
    X(ConvertAudio)
#define DRAVIK_SDL_DECLARE(name) decltype(&::SDL_##name) name = nullptr;
    DRAVIK_SDL_FUNCTIONS(DRAVIK_SDL_DECLARE)
#undef DRAVIK_SDL_DECLARE

    // The library, loaded by the first call from any thread; nullptr when it cannot be loaded
    // or lacks a function.
    static const SdlLibrary* Get();
};

}  // namespace dravik
