/*
 * Records mono 16-bit sound from the default input device through a PortAudio callback stream.
 * Initialize opens the stream and settles the format, Start stores the handlers and sets it
 * running, and from then on PortAudio's thread passes each block to the samples handler. The
 * owner's thread and that thread share handlers_, guarded by handlersMutex_; a non-null stream_
 * marks the capture as open.
 */
#include "platform/AudioCapture.h"

#include "platform/PortAudioLibrary.h"

#include <cmath>
#include <string>

namespace Folionix {

namespace {

constexpr const char* NoInput = "no audio input";

[[noreturn]] void ThrowNoInput(const PortAudioFunctions& portAudio, PaError error) {
    throw AudioDeviceError(AudioDeviceFailureText(NoInput, portAudio.Pa_GetErrorText(error)));
}

}  // namespace

PortAudioCapture::PortAudioCapture() = default;

PortAudioCapture::~PortAudioCapture() {
    if (!stream_) return;
    portAudio_->Pa_AbortStream(static_cast<PaStream*>(stream_));
    portAudio_->Pa_CloseStream(static_cast<PaStream*>(stream_));
}

AudioCapture::Format PortAudioCapture::Initialize() {
    if (stream_) throw std::logic_error("The capture is open already");
    const PortAudioFunctions& portAudio = StartPortAudio(NoInput);
    PaDeviceIndex device = portAudio.Pa_GetDefaultInputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : portAudio.Pa_GetDeviceInfo(device);
    // A device that cannot be described or has no input channels counts as no device.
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
        // The lock is held through the handler, so a slow handler makes Stop wait. With one
        // channel, frames is also the number of samples.
        std::lock_guard lock(capture.handlersMutex_);
        if (input && capture.handlers_.samples)
            capture.handlers_.samples({static_cast<const int16_t*>(input), frames});
        return paContinue;
    };
    PaStream* stream = nullptr;
    PaError error = portAudio.Pa_OpenStream(&stream, &parameters, nullptr, format_.sampleRate,
                                            paFramesPerBufferUnspecified, paNoFlag, deliver, this);
    if (error != paNoError) ThrowNoInput(portAudio, error);
    // Set after a successful open, so a failed Initialize leaves the capture closed.
    stream_ = stream;
    portAudio_ = &portAudio;
    return format_;
}

void PortAudioCapture::Start(Handlers handlers) {
    if (!stream_) throw std::logic_error("The capture is not open");
    {
        // The handlers go in before the stream starts, since its first block may arrive at once.
        std::lock_guard lock(handlersMutex_);
        handlers_ = std::move(handlers);
    }
    PaError error = portAudio_->Pa_StartStream(static_cast<PaStream*>(stream_));
    if (error != paNoError) ThrowNoInput(*portAudio_, error);
}

void PortAudioCapture::Pause() {
    // Stopping the stream keeps it open: the device stays held until Stop.
    if (stream_) portAudio_->Pa_StopStream(static_cast<PaStream*>(stream_));
}

void PortAudioCapture::Resume() {
    if (!stream_) return;
    PaError error = portAudio_->Pa_StartStream(static_cast<PaStream*>(stream_));
    if (error != paNoError) {
        // Reported through the handler rather than thrown, on the caller's thread and with the
        // mutex held, so the handler must not call Start or Stop.
        std::lock_guard lock(handlersMutex_);
        if (handlers_.failed) handlers_.failed(error, portAudio_->Pa_GetErrorText(error));
    }
}

void PortAudioCapture::Stop() {
    if (!stream_) return;
    // Closing waits for the device thread: no samples arrive after it.
    portAudio_->Pa_StopStream(static_cast<PaStream*>(stream_));
    portAudio_->Pa_CloseStream(static_cast<PaStream*>(stream_));
    stream_ = nullptr;
    // Taken after the stream is closed: the callback needs this mutex too, so holding it while
    // waiting for the device thread could deadlock.
    std::lock_guard lock(handlersMutex_);
    handlers_ = {};
}

}  // namespace Folionix
