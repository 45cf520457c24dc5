// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct mpg123_handle_struct;
struct _SDL_AudioStream;

namespace dravik {

struct SdlLibrary;

// One MP3 file decoded by libmpg123 and converted to the output's format (16-bit stereo at
// AudioOutput::kSampleRate) as the output decodes it ahead of the mix. Open() reads the headers
// and measures the length; the samples are decoded a piece at a time by read(), so a track costs
// little memory however long it is.
//
// read() is for the output's thread alone; positionMs() and lengthMs() may be called from any
// thread.
class MusicStream {
  public:
    // The file decoded to its end, or nullptr when it cannot be opened or holds no MPEG audio.
    static std::unique_ptr<MusicStream> Open(const std::string& path);

    ~MusicStream();
    MusicStream(const MusicStream&) = delete;
    MusicStream& operator=(const MusicStream&) = delete;

    // Writes up to `frames` interleaved stereo frames into `out` and returns how many it wrote:
    // fewer only at the end of the track (or where the file turns out to be broken), which
    // counts as the end.
    int read(std::int16_t* out, int frames);
    bool atEnd() const { return ended_; }

    // Milliseconds of the track decoded so far.
    std::int64_t positionMs() const;
    // The track's length in milliseconds; -1 when the file does not tell.
    std::int64_t lengthMs() const { return lengthMs_; }

  private:
    MusicStream() = default;
    bool decodeMore();

    const SdlLibrary* sdl_ = nullptr;
    mpg123_handle_struct* decoder_ = nullptr;
    _SDL_AudioStream* converter_ = nullptr;
    std::int64_t lengthMs_ = -1;
    long inputRate_ = 0;
    int bytesPerInputFrame_ = 0;
    std::int64_t framesIn_ = 0;      // decoded frames handed to the converter
    std::int64_t framesToGive_ = 0;  // the track's length in output frames, once decoded whole
    bool decoderDone_ = false;
    bool ended_ = false;
    std::atomic<std::int64_t> framesOut_{0};
};

}  // namespace dravik
