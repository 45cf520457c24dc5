// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/sdl_library.h"

#include <dlfcn.h>

#include <memory>

namespace dravik {

namespace {

// SDL 2's stable name; releases from 2.24 on have every function used here.
constexpr const char* kLibraryName = "libSDL2-2.0.so.0";

std::unique_ptr<SdlLibrary> load() {
    // Kept loaded for the rest of the run: SDL's threads and hooks must not outlive their code.
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return nullptr;
    }
    auto library = std::make_unique<SdlLibrary>();
    bool complete = true;
#define DRAVIK_SDL_RESOLVE(name)                                                            \
    library->name = reinterpret_cast<decltype(library->name)>(dlsym(handle, "SDL_" #name)); \
    complete = complete && library->name != nullptr;
    DRAVIK_SDL_FUNCTIONS(DRAVIK_SDL_RESOLVE)
#undef DRAVIK_SDL_RESOLVE
    return complete ? std::move(library) : nullptr;
}

}  // namespace

const SdlLibrary* SdlLibrary::Get() {
    // Never freed: the library stays loaded for the whole run, and a process ended by exit()
    // from elsewhere (the display's connection lost, say) runs static destructors while the
    // sound's thread still calls through this table.
    static const SdlLibrary* const library = load().release();
    return library;
}

}  // namespace dravik
