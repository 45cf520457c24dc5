// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/pulse_library.h"

#include <dlfcn.h>

#include <memory>

namespace dravik {

namespace {

// The client library's stable name; every function used here exists since its version 1.
constexpr const char* kLibraryName = "libpulse.so.0";

std::unique_ptr<PulseLibrary> load() {
    // Kept loaded for the rest of the run: the stream's thread must not outlive its code.
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return nullptr;
    }
    auto library = std::make_unique<PulseLibrary>();
    bool complete = true;
#define DRAVIK_PULSE_RESOLVE(name)                                                         \
    library->name = reinterpret_cast<decltype(library->name)>(dlsym(handle, "pa_" #name)); \
    complete = complete && library->name != nullptr;
    DRAVIK_PULSE_FUNCTIONS(DRAVIK_PULSE_RESOLVE)
#undef DRAVIK_PULSE_RESOLVE
    return complete ? std::move(library) : nullptr;
}

}  // namespace

const PulseLibrary* PulseLibrary::Get() {
    // Never freed, for the reason SdlLibrary::Get() gives.
    static const PulseLibrary* const library = load().release();
    return library;
}

}  // namespace dravik
