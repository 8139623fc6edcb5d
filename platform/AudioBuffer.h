#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Folionix {

// Uncompressed sound: signed 16-bit samples, channels interleaved. What the
// synthesiser makes, the capture delivers and the player takes.
struct PcmAudio {
    int32_t sampleRate = 0;
    int32_t channels = 1;
    std::vector<int16_t> samples;

    size_t FrameCount() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
    double DurationSeconds() const {
        return sampleRate > 0 ? static_cast<double>(FrameCount()) / sampleRate : 0.0;
    }
};

// The machine has no device of the kind asked for (no sound card, no
// microphone, no audio server), or the device refused to open. The message
// is "no audio output" or "no audio input", followed by the device layer's
// reason when it gave one.
class AudioDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A synthesis, encoding or decoding that could not be done.
class AudioFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace Folionix
