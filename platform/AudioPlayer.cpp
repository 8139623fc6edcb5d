#include "platform/AudioPlayer.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/AudioCapture.h"
#include "platform/PortAudioLibrary.h"

namespace Folionix {

namespace {

#define FOLIONIX_ALSA_FUNCTIONS(F) F(snd_lib_error_set_handler) F(snd_strerror)
struct AlsaFunctions {
    FOLIONIX_ALSA_FUNCTIONS(FOLIONIX_LIBRARY_FUNCTION)
    void Resolve(const SharedLibrary& library) { FOLIONIX_ALSA_FUNCTIONS(FOLIONIX_RESOLVE_LIBRARY_FUNCTION) }
};

#define FOLIONIX_JACK_FUNCTIONS(F) F(jack_set_error_function) F(jack_set_info_function)
struct JackFunctions {
    FOLIONIX_JACK_FUNCTIONS(FOLIONIX_LIBRARY_FUNCTION)
    void Resolve(const SharedLibrary& library) { FOLIONIX_JACK_FUNCTIONS(FOLIONIX_RESOLVE_LIBRARY_FUNCTION) }
};

LazyLibrary<PortAudioFunctions> portAudioLibrary(SystemLibrary::Sound);
LazyLibrary<AlsaFunctions> alsaLibrary(SystemLibrary::Alsa);
LazyLibrary<JackFunctions> jackLibrary(SystemLibrary::Jack);
// ALSA's, once its message handler is set: the handler describes error codes.
std::atomic<const AlsaFunctions*> alsaForMessages{nullptr};

// What ALSA and JACK say while PortAudio probes for devices (some 65 lines
// on a machine without any) would otherwise go to the process's standard
// error, which a host's client reads for the engine's own errors. The first
// messages are kept, since the first names the cause; the rest are counted.
constexpr size_t MaxKeptLibraryMessages = 64;

struct LibraryMessages {
    std::mutex mutex;
    std::vector<std::string> kept;
};

// Never destroyed: the libraries report from their own static destructors
// too, which may run after this file's statics are gone.
LibraryMessages& KeptLibraryMessages() {
    static LibraryMessages* const messages = new LibraryMessages;
    return *messages;
}

void KeepLibraryMessage(std::string text) {
    LibraryMessages& messages = KeptLibraryMessages();
    std::lock_guard lock(messages.mutex);
    if (messages.kept.size() < MaxKeptLibraryMessages) messages.kept.push_back(std::move(text));
}

void KeepAlsaMessage(const char* file, int line, const char* function, int error, const char* format, ...) {
    (void)file;
    (void)line;
    (void)function;
    char text[512] = "";
    if (format) {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
    }
    std::string message = "ALSA: ";
    message += text;
    const AlsaFunctions* alsa = alsaForMessages.load();
    if (error != 0 && alsa) message += std::string(": ") + alsa->snd_strerror(error);
    KeepLibraryMessage(std::move(message));
}

void KeepJackMessage(const char* text) { KeepLibraryMessage(std::string("JACK: ") + (text ? text : "")); }

}  // namespace

std::vector<std::string> AudioLibraryMessages() {
    LibraryMessages& messages = KeptLibraryMessages();
    std::lock_guard lock(messages.mutex);
    return messages.kept;
}

std::string AudioDeviceFailureText(const char* failureMessage, const char* reason) {
    std::string text = failureMessage;
    if (reason && *reason) text += std::string(": ") + reason;
    LibraryMessages& messages = KeptLibraryMessages();
    std::lock_guard lock(messages.mutex);
    if (!messages.kept.empty()) text += " (" + messages.kept.front() + ")";
    return text;
}

AudioPlayerState AudioPlayer::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void AudioPlayer::SetStateChangedHandler(StateChangedHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

bool AudioPlayer::HasStateChangedHandler() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(handler_);
}

void AudioPlayer::ChangeState(AudioPlayerState state) {
    StateChangedHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (state_ == state) return;
        state_ = state;
        handler = handler_;
    }
    if (handler) handler(state);
}

const PortAudioFunctions& StartPortAudio(const char* failureMessage) {
    // PortAudio is started once and never terminated: terminating while
    // another player or capture of the process still has a stream would
    // close it under that owner.
    static std::mutex mutex;
    static bool started = false;
    std::lock_guard lock(mutex);
    const PortAudioFunctions* portAudio = nullptr;
    const AlsaFunctions* alsa = nullptr;
    const JackFunctions* jack = nullptr;
    try {
        // PortAudio's own dependencies: opening them after it costs no load.
        portAudio = &portAudioLibrary.Get();
        alsa = &alsaLibrary.Get();
        jack = &jackLibrary.Get();
    } catch (const SharedLibraryError& error) {
        throw AudioDeviceError(AudioDeviceFailureText(failureMessage, error.what()));
    }
    if (started) return *portAudio;
    alsaForMessages = alsa;
    alsa->snd_lib_error_set_handler(&KeepAlsaMessage);
    jack->jack_set_error_function(&KeepJackMessage);
    jack->jack_set_info_function(&KeepJackMessage);
    PaError error = portAudio->Pa_Initialize();
    if (error != paNoError)
        throw AudioDeviceError(AudioDeviceFailureText(failureMessage, portAudio->Pa_GetErrorText(error)));
    started = true;
    return *portAudio;
}

// The sound being played and where the device has got to in it.
struct PortAudioPlayer::Stream {
    PortAudioPlayer* owner = nullptr;
    const PortAudioFunctions* portAudio = nullptr;
    PaStream* stream = nullptr;
    PcmAudio audio;
    size_t next = 0;  // the next sample to hand to the device
    std::atomic<bool> stopping{false};  // Stop ends it: no end of sound to report

    // Called on PortAudio's thread once the sound has played out.
    static void Finished(void* user) {
        auto& playing = *static_cast<Stream*>(user);
        if (!playing.stopping.load()) playing.owner->ChangeState(AudioPlayerState::Paused);
    }
};

namespace {

int FillOutput(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
               PaStreamCallbackFlags, void* user) {
    auto& playing = *static_cast<PortAudioPlayer::Stream*>(user);
    auto* out = static_cast<int16_t*>(output);
    const size_t wanted = frames * static_cast<size_t>(playing.audio.channels);
    const size_t available = playing.audio.samples.size() - playing.next;
    const size_t count = std::min(wanted, available);
    if (count > 0) std::memcpy(out, playing.audio.samples.data() + playing.next, count * sizeof(int16_t));
    std::memset(out + count, 0, (wanted - count) * sizeof(int16_t));
    playing.next += count;
    return playing.next >= playing.audio.samples.size() ? paComplete : paContinue;
}

}  // namespace

PortAudioPlayer::PortAudioPlayer() = default;

PortAudioPlayer::~PortAudioPlayer() {
    std::lock_guard lock(streamMutex_);
    if (stream_) {
        stream_->stopping = true;
        stream_->portAudio->Pa_AbortStream(stream_->stream);
        stream_->portAudio->Pa_CloseStream(stream_->stream);
    }
}

void PortAudioPlayer::Play(PcmAudio audio) {
    constexpr const char* NoOutput = "no audio output";
    if (audio.sampleRate <= 0 || audio.channels <= 0) throw AudioFormatError("The sound has no sample rate");
    Stop();
    const PortAudioFunctions& portAudio = StartPortAudio(NoOutput);
    std::lock_guard lock(streamMutex_);
    PaDeviceIndex device = portAudio.Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) throw AudioDeviceError(AudioDeviceFailureText(NoOutput, nullptr));

    auto playing = std::make_unique<Stream>();
    playing->owner = this;
    playing->portAudio = &portAudio;
    playing->audio = std::move(audio);
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = playing->audio.channels;
    parameters.sampleFormat = paInt16;
    const PaDeviceInfo* info = portAudio.Pa_GetDeviceInfo(device);
    parameters.suggestedLatency = info ? info->defaultHighOutputLatency : 0.1;
    PaError error = portAudio.Pa_OpenStream(&playing->stream, nullptr, &parameters, playing->audio.sampleRate,
                                            paFramesPerBufferUnspecified, paNoFlag, &FillOutput, playing.get());
    if (error != paNoError)
        throw AudioDeviceError(AudioDeviceFailureText(NoOutput, portAudio.Pa_GetErrorText(error)));
    portAudio.Pa_SetStreamFinishedCallback(playing->stream, &Stream::Finished);
    error = portAudio.Pa_StartStream(playing->stream);
    if (error != paNoError) {
        portAudio.Pa_CloseStream(playing->stream);
        throw AudioDeviceError(AudioDeviceFailureText(NoOutput, portAudio.Pa_GetErrorText(error)));
    }
    stream_ = std::move(playing);
    ChangeState(AudioPlayerState::Playing);
}

void PortAudioPlayer::Stop() {
    std::unique_ptr<Stream> stopped;
    {
        std::lock_guard lock(streamMutex_);
        stopped = std::move(stream_);
        if (!stopped) return;
        stopped->stopping = true;
        // Closing waits for the device thread, which then no longer runs the
        // finished callback for this stream.
        stopped->portAudio->Pa_AbortStream(stopped->stream);
        stopped->portAudio->Pa_CloseStream(stopped->stream);
    }
    ChangeState(AudioPlayerState::Stopped);
}

}  // namespace Folionix
