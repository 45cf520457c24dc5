// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pulse/pulseaudio.h>

namespace dravik {

// The Pulse client functions the sound uses, looked up in the client library when the sound
// first needs them rather than linked, as SDL is (see sdl_library.h): a program that never
// plays a sound does not load them.
struct PulseLibrary {
#define DRAVIK_PULSE_FUNCTIONS(X) \
    X(threaded_mainloop_new)      \
    X(threaded_mainloop_free)     \
    X(threaded_mainloop_start)    \
    X(threaded_mainloop_stop)     \
    X(threaded_mainloop_lock)     \
    X(threaded_mainloop_unlock)   \
    X(threaded_mainloop_wait)     \
    X(threaded_mainloop_signal)   \
    X(threaded_mainloop_get_api)  \
    X(context_new)                \
    X(context_unref)              \
    X(context_connect)            \
    X(context_disconnect)         \
    X(context_get_state)          \
    X(context_set_state_callback) \
    X(stream_new)                 \
    X(stream_unref)               \
    X(stream_connect_playback)    \
    X(stream_disconnect)          \
    X(stream_get_state)           \
    X(stream_set_state_callback)  \
    X(stream_set_write_callback)  \
    X(stream_begin_write)         \
    X(stream_write)               \
    X(stream_update_timing_info)  \
    X(stream_get_timing_info)     \
    X(operation_get_state)        \
    X(operation_unref)
#define DRAVIK_PULSE_DECLARE(name) decltype(&::pa_##name) name = nullptr;
    DRAVIK_PULSE_FUNCTIONS(DRAVIK_PULSE_DECLARE)
#undef DRAVIK_PULSE_DECLARE

    // The library, loaded by the first call from any thread; nullptr when it cannot be loaded
    // or lacks a function.
    static const PulseLibrary* Get();
};

}  // namespace dravik
