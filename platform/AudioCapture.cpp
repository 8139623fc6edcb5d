#include "platform/AudioCapture.h"

#include <portaudio.h>

#include <cmath>
#include <string>

namespace Folionix {

namespace {

constexpr const char* NoInput = "no audio input";

[[noreturn]] void ThrowNoInput(PaError error) {
    throw AudioDeviceError(AudioDeviceFailureText(NoInput, Pa_GetErrorText(error)));
}

}  // namespace

PortAudioCapture::PortAudioCapture() = default;

PortAudioCapture::~PortAudioCapture() {
    if (!stream_) return;
    Pa_AbortStream(static_cast<PaStream*>(stream_));
    Pa_CloseStream(static_cast<PaStream*>(stream_));
}

AudioCapture::Format PortAudioCapture::Initialize() {
    if (stream_) throw std::logic_error("The capture is open already");
    StartPortAudio(NoInput);
    PaDeviceIndex device = Pa_GetDefaultInputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (!info || info->maxInputChannels < 1) throw AudioDeviceError(AudioDeviceFailureText(NoInput, nullptr));

    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = 1;
    parameters.sampleFormat = paInt16;
    parameters.suggestedLatency = info->defaultHighInputLatency;
    format_.sampleRate = static_cast<int32_t>(std::lround(info->defaultSampleRate));
    format_.channels = 1;
    auto deliver = [](const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) -> int {
        auto& capture = *static_cast<PortAudioCapture*>(user);
        std::lock_guard lock(capture.handlersMutex_);
        if (input && capture.handlers_.samples)
            capture.handlers_.samples({static_cast<const int16_t*>(input), frames});
        return paContinue;
    };
    PaStream* stream = nullptr;
    PaError error = Pa_OpenStream(&stream, &parameters, nullptr, format_.sampleRate, paFramesPerBufferUnspecified,
                                  paNoFlag, deliver, this);
    if (error != paNoError) ThrowNoInput(error);
    stream_ = stream;
    return format_;
}

void PortAudioCapture::Start(Handlers handlers) {
    if (!stream_) throw std::logic_error("The capture is not open");
    {
        std::lock_guard lock(handlersMutex_);
        handlers_ = std::move(handlers);
    }
    PaError error = Pa_StartStream(static_cast<PaStream*>(stream_));
    if (error != paNoError) ThrowNoInput(error);
}

void PortAudioCapture::Pause() {
    // Stopping the stream keeps it open: the device stays held until Stop.
    if (stream_) Pa_StopStream(static_cast<PaStream*>(stream_));
}

void PortAudioCapture::Resume() {
    if (!stream_) return;
    PaError error = Pa_StartStream(static_cast<PaStream*>(stream_));
    if (error != paNoError) {
        std::lock_guard lock(handlersMutex_);
        if (handlers_.failed) handlers_.failed(error, Pa_GetErrorText(error));
    }
}

void PortAudioCapture::Stop() {
    if (!stream_) return;
    // Closing waits for the device thread: no samples arrive after it.
    Pa_StopStream(static_cast<PaStream*>(stream_));
    Pa_CloseStream(static_cast<PaStream*>(stream_));
    stream_ = nullptr;
    std::lock_guard lock(handlersMutex_);
    handlers_ = {};
}

}  // namespace Folionix
