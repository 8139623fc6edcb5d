#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/AudioBuffer.h"

namespace Folionix {

struct LameFunctions;

// MP3 at a constant bit rate through LAME, kept in memory. The file it makes
// starts with an "Info" frame giving the encoder delay and padding, so that
// a decoder gives back exactly the samples that were encoded. Not
// thread-safe: one encoder per recording.
class Mp3Encoder {
public:
    // Throws AudioFormatError for a rate or channel count LAME refuses.
    Mp3Encoder(int32_t sampleRate, int32_t channels);
    ~Mp3Encoder();
    Mp3Encoder(const Mp3Encoder&) = delete;
    Mp3Encoder& operator=(const Mp3Encoder&) = delete;

    // Interleaved samples; a partial last frame of a stereo block is dropped.
    void Encode(std::span<const int16_t> samples);
    // The whole file so far, ended; the encoder takes no more samples.
    std::vector<uint8_t> Finish();

    int32_t BitRateKbps() const { return bitRate_; }

private:
    const LameFunctions* functions_ = nullptr;  // LAME's, opened on the first encoder
    void* lame_ = nullptr;  // lame_global_flags
    int32_t channels_;
    int32_t bitRate_;
    std::vector<uint8_t> output_;
    bool finished_ = false;
};

// The sound of an MP3 file through libmpg123, as 16-bit samples. Throws
// AudioFormatError when the bytes hold no MP3 audio or decode to more than
// an hour of sound.
PcmAudio DecodeMp3(std::span<const uint8_t> bytes);

}  // namespace Folionix
