#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/AudioBuffer.h"

namespace Folionix {

struct PortAudioFunctions;

// Sound from an input device, delivered as it is taken. One capture records
// once: Initialize, Start, any Pause and Resume, Stop; destroying it releases
// the device. Not thread-safe: one owner drives it; the handlers are called
// on the device's thread.
class AudioCapture {
public:
    struct Format {
        int32_t sampleRate = 0;
        int32_t channels = 1;
    };
    struct Handlers {
        std::function<void(std::span<const int16_t> samples)> samples;  // interleaved
        // The device failed; nothing more is delivered.
        std::function<void(int32_t code, std::string message)> failed;
        // The capture cannot take more (its length or space limit).
        std::function<void()> limitExceeded;
    };

    virtual ~AudioCapture() = default;

    // Opens the default input device and answers the format of its samples.
    // Throws AudioDeviceError ("no audio input") when there is none.
    virtual Format Initialize() = 0;
    virtual void Start(Handlers handlers) = 0;
    // While paused the device stays open and nothing is delivered.
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Once it returns, no handler is called again.
    virtual void Stop() = 0;
};

// The default input device through PortAudio, mono at the device's rate.
class PortAudioCapture final : public AudioCapture {
public:
    PortAudioCapture();
    ~PortAudioCapture() override;
    PortAudioCapture(const PortAudioCapture&) = delete;
    PortAudioCapture& operator=(const PortAudioCapture&) = delete;

    Format Initialize() override;
    void Start(Handlers handlers) override;
    void Pause() override;
    void Resume() override;
    void Stop() override;

private:
    void* stream_ = nullptr;  // the PortAudio stream
    const PortAudioFunctions* portAudio_ = nullptr;  // set with stream_
    Format format_;
    Handlers handlers_;
    std::mutex handlersMutex_;  // the device thread reads handlers_ under it
};

// The messages ALSA and JACK gave since PortAudio was started (the first
// few dozen), which never reach standard error.
std::vector<std::string> AudioLibraryMessages();

// The text of a device error: the message, PortAudio's reason (when given)
// and, in parentheses, the first message the sound libraries gave.
std::string AudioDeviceFailureText(const char* failureMessage, const char* reason);

}  // namespace Folionix
