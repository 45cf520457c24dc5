// SPDX-License-Identifier: GPL-3.0-or-later
// The mixes run on the Pulse stream's thread or SDL's audio threads, which must never wait for
// the allocator, the disk or a lock: a late mix is a dropout. And the output's thread holds a
// mix's lock, which stops that mix, only for pointer swaps and, on the Pulse stream, for writing
// its queue again. This program sees every allocation and free, every file opened or read and
// every mutex locked inside the mixes and under their locks: it puts its own allocator, open,
// read and pthread_mutex_lock in front of the C library's, and wraps the mixes and the lock
// calls in SDL's and the Pulse client's function tables (what those libraries do inside their
// own functions is theirs, and not counted). It plays into a real sound server: by default on
// the Pulse stream, with SDL_AUDIODRIVER set on SDL's devices, where the music and the effects
// each have a device and a thread of their own.
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "sound/audio_output.h"
#include "sound/music_stream.h"
#include "sound/pulse_library.h"
#include "sound/sdl_library.h"

namespace {

// What a thread is doing now.
thread_local bool inMix = false;
thread_local bool holdingDeviceLock = false;

enum Call { kAllocation, kFree, kOpen, kRead, kLock, kCalls };
constexpr std::array<const char*, kCalls> kCallNames = {"allocations", "frees", "files opened",
                                                        "reads", "mutex locks"};
std::array<std::atomic<int>, kCalls> inMixes{};
std::array<std::atomic<int>, kCalls> underDeviceLock{};

void note(Call call) {
    if (inMix) {
        ++inMixes[call];
    }
    if (holdingDeviceLock) {
        ++underDeviceLock[call];
    }
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The C library's own entry points, and the next definition of those it has no alias for.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
ssize_t __read(int fd, void* buffer, std::size_t size);
}

namespace {

using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);
using FopenFunction = FILE* (*)(const char*, const char*);
using PreadFunction = ssize_t (*)(int, void*, std::size_t, off_t);
using LockFunction = int (*)(pthread_mutex_t*);

// Looked up before main, while nothing plays.
const OpenFunction realOpen = next<OpenFunction>("open");
const OpenFunction realOpen64 = next<OpenFunction>("open64");
const OpenAtFunction realOpenAt = next<OpenAtFunction>("openat");
const FopenFunction realFopen = next<FopenFunction>("fopen");
const FopenFunction realFopen64 = next<FopenFunction>("fopen64");
const PreadFunction realPread = next<PreadFunction>("pread");
const LockFunction realMutexLock = next<LockFunction>("pthread_mutex_lock");

mode_t modeOf(int flags, std::va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    note(kAllocation);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    note(kAllocation);
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    note(kAllocation);
    return __libc_realloc(block, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    note(kAllocation);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note(kAllocation);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    note(kAllocation);
    *block = __libc_memalign(alignment, size);
    return *block || size == 0 ? 0 : ENOMEM;
}
void free(void* block) {
    if (block) {
        note(kFree);
    }
    __libc_free(block);
}
int open(const char* path, int flags, ...) {
    note(kOpen);
    std::va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return realOpen(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    note(kOpen);
    std::va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return realOpen64(path, flags, mode);
}
int openat(int folder, const char* path, int flags, ...) {
    note(kOpen);
    std::va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return realOpenAt(folder, path, flags, mode);
}
FILE* fopen(const char* path, const char* mode) {
    note(kOpen);
    return realFopen(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
    note(kOpen);
    return realFopen64(path, mode);
}
ssize_t read(int fd, void* buffer, std::size_t size) {
    note(kRead);
    return __read(fd, buffer, size);
}
ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
    note(kRead);
    return realPread(fd, buffer, size, offset);
}
int pthread_mutex_lock(pthread_mutex_t* mutex) {
    note(kLock);
    return realMutexLock(mutex);
}
}

namespace dravik {
namespace {

using namespace std::chrono_literals;

std::string fixture(const char* name) {
    return std::string(DRAVIK_SOURCE_DIR) + "/tests/media/fixtures/" + name;
}

// The mixes SDL was given, each run inside a mark, and how often each ran.
struct WatchedMix {
    std::atomic<SDL_AudioCallback> callback{nullptr};
    std::atomic<void*> userdata{nullptr};
    std::atomic<int> runs{0};
};
std::array<WatchedMix, 8> watchedMixes;
decltype(&SDL_OpenAudioDevice) sdlOpenAudioDevice = nullptr;
decltype(&SDL_LockAudioDevice) sdlLockAudioDevice = nullptr;
decltype(&SDL_UnlockAudioDevice) sdlUnlockAudioDevice = nullptr;

void watchedCallback(void* mix, Uint8* stream, int bytes) {
    auto* watched = static_cast<WatchedMix*>(mix);
    inMix = true;
    watched->callback.load()(watched->userdata.load(), stream, bytes);
    inMix = false;
    ++watched->runs;
}

SDL_AudioDeviceID openWatched(const char* device, int capture, const SDL_AudioSpec* desired,
                              SDL_AudioSpec* obtained, int allowedChanges) {
    SDL_AudioSpec spec = *desired;
    for (WatchedMix& mix : watchedMixes) {
        SDL_AudioCallback none = nullptr;
        if (mix.callback.compare_exchange_strong(none, desired->callback) ||
            none == desired->callback) {
            mix.userdata = desired->userdata;
            spec.callback = &watchedCallback;
            spec.userdata = &mix;
            break;
        }
    }
    return sdlOpenAudioDevice(device, capture, &spec, obtained, allowedChanges);
}

void lockWatched(SDL_AudioDeviceID device) {
    sdlLockAudioDevice(device);
    holdingDeviceLock = true;
}

void unlockWatched(SDL_AudioDeviceID device) {
    holdingDeviceLock = false;
    sdlUnlockAudioDevice(device);
}

// Puts the watches into SDL's function table, before the output opens a device.
bool watchSdl() {
    const SdlLibrary* library = SdlLibrary::Get();
    if (!library) {
        return false;
    }
    // The table is made writable by its loader and only read once loaded.
    auto& table = const_cast<SdlLibrary&>(*library);
    if (!sdlOpenAudioDevice) {
        sdlOpenAudioDevice = table.OpenAudioDevice;
        sdlLockAudioDevice = table.LockAudioDevice;
        sdlUnlockAudioDevice = table.UnlockAudioDevice;
        table.OpenAudioDevice = &openWatched;
        table.LockAudioDevice = &lockWatched;
        table.UnlockAudioDevice = &unlockWatched;
    }
    return true;
}

// The Pulse client's functions, each run with the marks lifted: its own work is not the mix's.
struct Marks {
    bool mix;
    bool lock;
};
Marks lift() {
    const Marks marks{inMix, holdingDeviceLock};
    inMix = false;
    holdingDeviceLock = false;
    return marks;
}
void restore(Marks marks) {
    inMix = marks.mix;
    holdingDeviceLock = marks.lock;
}

template <auto Member>
struct Lifted;
template <typename Result, typename... Arguments, Result (*PulseLibrary::*Member)(Arguments...)>
struct Lifted<Member> {
    static inline Result (*original)(Arguments...) = nullptr;
    static Result call(Arguments... arguments) {
        const Marks marks = lift();
        if constexpr (std::is_void_v<Result>) {
            original(arguments...);
            restore(marks);
        } else {
            Result result = original(arguments...);
            restore(marks);
            return result;
        }
    }
};

std::atomic<int> pulseWrites{0};
pa_stream_request_cb_t pulseWriteCallback = nullptr;
decltype(&pa_threaded_mainloop_lock) pulseLock = nullptr;
decltype(&pa_threaded_mainloop_unlock) pulseUnlock = nullptr;
decltype(&pa_stream_set_write_callback) pulseSetWriteCallback = nullptr;

void watchedPulseWrite(pa_stream* stream, std::size_t bytes, void* userdata) {
    inMix = true;
    pulseWriteCallback(stream, bytes, userdata);
    inMix = false;
    ++pulseWrites;
}

void setWatchedWriteCallback(pa_stream* stream, pa_stream_request_cb_t callback, void* userdata) {
    if (callback) {
        pulseWriteCallback = callback;
    }
    const Marks marks = lift();
    pulseSetWriteCallback(stream, callback ? &watchedPulseWrite : nullptr, userdata);
    restore(marks);
}

// The stream's own thread takes this lock too, around the mix: only the output's thread's
// holding counts.
void lockWatchedPulse(pa_threaded_mainloop* loop) {
    const bool mixing = inMix;
    inMix = false;
    pulseLock(loop);
    inMix = mixing;
    holdingDeviceLock = !mixing;
}

void unlockWatchedPulse(pa_threaded_mainloop* loop) {
    holdingDeviceLock = false;
    pulseUnlock(loop);
}

// Puts the watches into the Pulse client's function table, before the output opens its stream.
bool watchPulse() {
    const PulseLibrary* library = PulseLibrary::Get();
    if (!library) {
        return false;
    }
    auto& table = const_cast<PulseLibrary&>(*library);
    if (!pulseLock) {
#define DRAVIK_LIFT(name)                                \
    Lifted<& PulseLibrary::name>::original = table.name; \
    table.name = &Lifted<&PulseLibrary::name>::call;
        DRAVIK_PULSE_FUNCTIONS(DRAVIK_LIFT)
#undef DRAVIK_LIFT
        pulseLock = Lifted<&PulseLibrary::threaded_mainloop_lock>::original;
        pulseUnlock = Lifted<&PulseLibrary::threaded_mainloop_unlock>::original;
        pulseSetWriteCallback = Lifted<&PulseLibrary::stream_set_write_callback>::original;
        table.threaded_mainloop_lock = &lockWatchedPulse;
        table.threaded_mainloop_unlock = &unlockWatchedPulse;
        table.stream_set_write_callback = &setWatchedWriteCallback;
    }
    return true;
}

void resetCounts() {
    for (auto& count : inMixes) {
        count = 0;
    }
    for (auto& count : underDeviceLock) {
        count = 0;
    }
}

// Each kind of call is seen inside a mix and under a device's lock, from any thread.
TEST(MixThread, CountersSeeEveryKindOfCall) {
    resetCounts();
    std::thread thread([] {
        for (bool* mark : {&inMix, &holdingDeviceLock}) {
            *mark = true;
            std::free(std::malloc(64));
            std::free(std::calloc(2, 32));
            std::free(std::realloc(nullptr, 64));
            std::free(std::aligned_alloc(64, 64));
            delete new std::string(100, 'x');
            std::mutex mutex;
            mutex.lock();
            mutex.unlock();
            char byte = 0;
            const int fd = ::open("/dev/null", O_RDONLY);
            EXPECT_EQ(::read(fd, &byte, 1), 0);
            ::close(fd);
            std::fclose(std::fopen("/dev/null", "r"));
            *mark = false;
        }
    });
    thread.join();
    for (const auto* counts : {&inMixes, &underDeviceLock}) {
        // Besides these five, the stream opened by name takes memory of its own.
        EXPECT_GE((*counts)[kAllocation], 5);
        EXPECT_GE((*counts)[kFree], 5);
        EXPECT_EQ((*counts)[kLock], 1);
        EXPECT_EQ((*counts)[kOpen], 2);
        EXPECT_EQ((*counts)[kRead], 1);
    }
}

// Waits until every watched mix has run a few times more: what was just changed has been mixed.
bool mixedOn() {
    std::array<int, std::tuple_size_v<decltype(watchedMixes)>> from{};
    for (std::size_t i = 0; i < from.size(); ++i) {
        from[i] = watchedMixes[i].runs;
    }
    const int pulseFrom = pulseWrites;
    // Only a fault makes a mix this late.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (pulseWriteCallback && pulseWrites < pulseFrom + 3) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    for (std::size_t i = 0; i < from.size(); ++i) {
        while (watchedMixes[i].callback.load() && watchedMixes[i].runs < from[i] + 3) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    return true;
}

// Music playing, effects over it and cutting each other, a pause and a resume, a track replaced
// by another and stopped: the mixes only copy, and the mixes' locks guard only pointer swaps and
// the queue written again.
TEST(MixThread, MixesOnlyCopyAndTheMixLocksOnlyGuardSwaps) {
    ASSERT_TRUE(watchSdl()) << "SDL could not be loaded";
    ASSERT_TRUE(watchPulse()) << "the Pulse client could not be loaded";
    const auto output = AudioOutput::Acquire();
    output->wait();
    if (!output->isAudible()) {
        GTEST_SKIP() << "no sound server (run through script/with-services)";
    }
    resetCounts();
    const auto effect = [](int level) {
        return std::make_shared<const EffectSamples>(44100 * 2, static_cast<std::int16_t>(level));
    };
    const auto step = [&](std::function<void()> job) {
        output->post(std::move(job));
        output->wait();
        EXPECT_TRUE(mixedOn());
    };
    std::shared_ptr<const MusicProgress> first;
    std::shared_ptr<const MusicProgress> second;
    step([&] { first = output->playMusic(MusicStream::Open(fixture("long.mp3"))); });
    ASSERT_TRUE(first);
    step([&] { output->playEffect(effect(3000)); });
    step([&] { output->playEffect(effect(4000)); });  // cuts the first, which fades out
    step([&] { output->stopEffect(); });
    step([&] { output->playEffect(effect(5000)); });
    step([&] { output->pauseMusic(true); });
    step([&] { output->pauseMusic(false); });
    step([&] { second = output->playMusic(MusicStream::Open(fixture("short.mp3"))); });
    ASSERT_TRUE(second);
    step([&] { output->stopMusic(); });
    step([] {});  // the tracks let go are freed

    // SDL's two devices mixed, the music's and the effects', or the Pulse stream alone.
    int mixes = 0;
    for (const WatchedMix& mix : watchedMixes) {
        mixes += mix.runs > 0 ? 1 : 0;
    }
    if (std::getenv("SDL_AUDIODRIVER")) {
        EXPECT_EQ(mixes, 2);
        EXPECT_EQ(pulseWrites, 0);
    } else {
        EXPECT_EQ(mixes, 0);
        EXPECT_GT(pulseWrites, 0);
    }
    EXPECT_GT(first->frames, 0);
    EXPECT_GT(second->frames, 0);
    for (int call = 0; call < kCalls; ++call) {
        EXPECT_EQ(inMixes[call], 0) << kCallNames[call] << " inside a mix";
        EXPECT_EQ(underDeviceLock[call], 0) << kCallNames[call] << " under a device's lock";
    }
}

}  // namespace
}  // namespace dravik
