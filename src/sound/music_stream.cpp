// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/music_stream.h"

#include <mpg123.h>

#include <algorithm>
#include <vector>

#include "sound/audio_output.h"
#include "sound/sdl_library.h"

namespace dravik {

namespace {

constexpr int kOutputChannels = 2;
constexpr int kBytesPerFrame = kOutputChannels * static_cast<int>(sizeof(std::int16_t));
// Decoded bytes asked of libmpg123 at a time: one MPEG frame of stereo is 4608 bytes.
constexpr std::size_t kDecodeChunk = 8192;
// Calls that decode nothing in a row before a file is taken for broken rather than waited on.
constexpr int kMaxIdleDecodes = 64;

// libmpg123 before 1.27 needed this once per process; later ones ignore it.
void initDecoderLibrary() {
    static const bool initialised = [] {
#if MPG123_API_VERSION < 46
        mpg123_init();
#endif
        return true;
    }();
    (void)initialised;
}

}  // namespace

std::unique_ptr<MusicStream> MusicStream::Open(const std::string& path) {
    const SdlLibrary* sdl = SdlLibrary::Get();
    if (!sdl) {
        return nullptr;
    }
    initDecoderLibrary();
    std::unique_ptr<MusicStream> stream(new MusicStream());
    stream->sdl_ = sdl;
    int error = MPG123_OK;
    stream->decoder_ = mpg123_new(nullptr, &error);
    if (!stream->decoder_) {
        return nullptr;
    }
    mpg123_handle* decoder = stream->decoder_;
    // Broken frames are skipped silently: the game has no console to tell.
    mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // 16-bit samples at whatever rate and channel count the file has; the converter does the rest.
    mpg123_format_none(decoder);
    const long* rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (std::size_t i = 0; i < rateCount; ++i) {
        mpg123_format(decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_open(decoder, path.c_str()) != MPG123_OK ||
        mpg123_getformat(decoder, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
        channels < 1 || channels > 2 || encoding != MPG123_ENC_SIGNED_16) {
        return nullptr;
    }
    // The whole file keeps the first frame's format, so the converter never has to change.
    mpg123_format_none(decoder);
    mpg123_format(decoder, rate, channels, MPG123_ENC_SIGNED_16);

    // Reads every frame header once (a few milliseconds for a two-minute track) for an exact
    // length, then returns to the start.
    if (mpg123_scan(decoder) == MPG123_OK) {
        const off_t samples = mpg123_length(decoder);
        if (samples > 0) {
            stream->lengthMs_ = static_cast<std::int64_t>(samples) * 1000 / rate;
        }
    }
    stream->inputRate_ = rate;
    stream->bytesPerInputFrame_ = channels * static_cast<int>(sizeof(std::int16_t));
    stream->converter_ =
        sdl->NewAudioStream(AUDIO_S16SYS, static_cast<Uint8>(channels), static_cast<int>(rate),
                            AUDIO_S16SYS, kOutputChannels, AudioOutput::kSampleRate);
    if (!stream->converter_) {
        return nullptr;
    }
    return stream;
}

MusicStream::~MusicStream() {
    if (converter_) {
        sdl_->FreeAudioStream(converter_);
    }
    if (decoder_) {
        mpg123_close(decoder_);
        mpg123_delete(decoder_);
    }
}

bool MusicStream::decodeMore() {
    unsigned char chunk[kDecodeChunk];
    for (int idle = 0; idle < kMaxIdleDecodes; ++idle) {
        std::size_t decoded = 0;
        const int result = mpg123_read(decoder_, chunk, sizeof chunk, &decoded);
        if (decoded > 0 &&
            sdl_->AudioStreamPut(converter_, chunk, static_cast<int>(decoded)) != 0) {
            break;
        }
        framesIn_ += static_cast<std::int64_t>(decoded) / bytesPerInputFrame_;
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT) {
            break;  // the end of the file, or a file broken beyond this point
        }
        if (decoded > 0) {
            return true;
        }
    }
    decoderDone_ = true;
    // The converter keeps the last few milliseconds back for its filter and does not give them
    // up on a flush: silence behind them pushes them out, and the count below cuts the track
    // where its own samples end.
    framesToGive_ = framesIn_ * AudioOutput::kSampleRate / inputRate_;
    const std::vector<unsigned char> silence(
        static_cast<std::size_t>(inputRate_ / 10 * bytesPerInputFrame_), 0);
    sdl_->AudioStreamPut(converter_, silence.data(), static_cast<int>(silence.size()));
    sdl_->AudioStreamFlush(converter_);
    return false;
}

int MusicStream::read(std::int16_t* out, int frames) {
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    int filled = 0;
    while (!ended_ && filled < frames * kBytesPerFrame) {
        int wanted = frames * kBytesPerFrame - filled;
        if (decoderDone_) {
            const std::int64_t left = framesToGive_ - framesOut_ - filled / kBytesPerFrame;
            wanted = static_cast<int>(std::min<std::int64_t>(wanted, left * kBytesPerFrame));
            if (wanted <= 0) {
                ended_ = true;
                break;
            }
        }
        const int got = sdl_->AudioStreamGet(converter_, bytes + filled, wanted);
        if (got < 0) {
            ended_ = true;
            break;
        }
        filled += got;
        if (got == 0) {
            if (decoderDone_) {
                ended_ = true;
            } else {
                decodeMore();
            }
        }
    }
    const int framesRead = filled / kBytesPerFrame;
    framesOut_.fetch_add(framesRead, std::memory_order_relaxed);
    return framesRead;
}

std::int64_t MusicStream::positionMs() const {
    return framesOut_.load(std::memory_order_relaxed) * 1000 / AudioOutput::kSampleRate;
}

}  // namespace dravik
