// SPDX-License-Identifier: GPL-3.0-or-later
// The mixes run on SDL's audio threads, which must never wait for the disk or the allocator: a
// late mix is a dropout. This program counts the allocations and file reads made on those
// threads by putting its own malloc and read in front of the C library's.
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "sound/audio_output.h"
#include "sound/music_stream.h"

#if defined(__SANITIZE_ADDRESS__)
#define DRAVIK_OWN_ALLOCATOR 0  // the sanitizer owns malloc
#else
#define DRAVIK_OWN_ALLOCATOR 1
#endif

namespace {

std::atomic<bool> watching{false};
std::atomic<int> allocations{0};
std::atomic<int> reads{0};

// SDL names its playback threads "SDLAudioP<device>".
bool onAudioThread() {
    char name[17] = {};
    prctl(PR_GET_NAME, name);
    return std::strncmp(name, "SDLAudioP", 9) == 0;
}

[[maybe_unused]] void note(std::atomic<int>& count) {
    if (watching.load(std::memory_order_relaxed) && onAudioThread()) {
        ++count;
    }
}

}  // namespace

#if DRAVIK_OWN_ALLOCATOR
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
ssize_t __read(int fd, void* buffer, std::size_t size);

void* malloc(std::size_t size) {
    note(allocations);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    note(allocations);
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    note(allocations);
    return __libc_realloc(block, size);
}
ssize_t read(int fd, void* buffer, std::size_t size) {
    note(reads);
    return __read(fd, buffer, size);
}
}
#endif

namespace dravik {
namespace {

using namespace std::chrono_literals;

std::string fixture(const char* name) {
    return std::string(DRAVIK_SOURCE_DIR) + "/tests/media/fixtures/" + name;
}

// The counters see what a thread of that name does.
TEST(MixThread, CountersSeeAnAudioThread) {
#if !DRAVIK_OWN_ALLOCATOR
    GTEST_SKIP() << "the sanitizer replaces malloc";
#endif
    watching = true;
    std::thread thread([] {
        pthread_setname_np(pthread_self(), "SDLAudioP99");
        std::free(std::malloc(64));
        char byte = 0;
        EXPECT_EQ(::read(-1, &byte, 1), -1);
    });
    thread.join();
    watching = false;
    EXPECT_EQ(allocations.exchange(0), 1);
    EXPECT_EQ(reads.exchange(0), 1);
}

// Music playing, an effect over it, a pause and a resume, a track replaced by another: the mixes
// only copy. (SDL's silent driver does nothing of its own on those threads.)
TEST(MixThread, MixesNeitherAllocateNorReadFiles) {
#if !DRAVIK_OWN_ALLOCATOR
    GTEST_SKIP() << "the sanitizer replaces malloc";
#endif
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    {
        const auto output = AudioOutput::Acquire();
        std::shared_ptr<const MusicProgress> first;
        std::shared_ptr<const MusicProgress> second;
        output->post([&] { first = output->playMusic(MusicStream::Open(fixture("long.mp3"))); });
        output->wait();
        ASSERT_TRUE(first);
        // SDL's threads start up (and allocate) before the mixes settle.
        std::this_thread::sleep_for(300ms);
        allocations = 0;
        reads = 0;
        watching = true;
        // Each step is given a few mixes of its own; a busy machine's mixes may come late.
        const auto mixedOn = [](const MusicProgress& progress) {
            const std::int64_t from = progress.frames;
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (progress.frames < from + 3 * AudioOutput::kFramesPerMix) {
                if (std::chrono::steady_clock::now() > deadline) {
                    return false;
                }
                std::this_thread::sleep_for(10ms);
            }
            return true;
        };
        auto effect = std::make_shared<EffectSamples>(44100, std::int16_t{8000});
        output->post([&] { output->playEffect(effect); });
        output->wait();
        EXPECT_TRUE(mixedOn(*first));
        output->post([&] { output->pauseMusic(true); });
        output->wait();
        std::this_thread::sleep_for(200ms);
        output->post([&] { output->pauseMusic(false); });
        output->wait();
        EXPECT_TRUE(mixedOn(*first));
        output->post([&] { second = output->playMusic(MusicStream::Open(fixture("short.mp3"))); });
        output->wait();
        ASSERT_TRUE(second);
        EXPECT_TRUE(mixedOn(*second));
        watching = false;
        EXPECT_EQ(allocations, 0);
        EXPECT_EQ(reads, 0);
    }
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
}  // namespace dravik
