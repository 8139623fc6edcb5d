#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/AudioDevices.h"

namespace Folionix::Testing {

// A player that plays nothing: it keeps every sound it was given. Finish()
// plays the current sound to its end.
class FakeAudioPlayer final : public AudioPlayer {
public:
    void Play(PcmAudio audio) override;
    void Stop() override;

    void Finish() { ChangeState(AudioPlayerState::Paused); }
    std::vector<PcmAudio> Played() const;

private:
    mutable std::mutex mutex_;
    std::vector<PcmAudio> played_;
};

// What one fake capture was asked and what it holds; outlives the capture so
// that a test sees it disposed.
struct FakeCaptureState {
    std::mutex mutex;
    AudioCapture::Handlers handlers;
    bool initialized = false;
    bool started = false;
    bool paused = false;
    bool stopped = false;
    bool disposed = false;
    size_t delivered = 0;  // samples handed to the capture's owner
};

// A microphone fed by the test. Samples fed while paused or stopped are lost,
// as a device's would be.
class FakeAudioCapture final : public AudioCapture {
public:
    FakeAudioCapture(std::shared_ptr<FakeCaptureState> state, Format format, std::optional<std::string> failure)
        : state_(std::move(state)), format_(format), failure_(std::move(failure)) {}
    ~FakeAudioCapture() override;

    Format Initialize() override;
    void Start(Handlers handlers) override;
    void Pause() override;
    void Resume() override;
    void Stop() override;

private:
    std::shared_ptr<FakeCaptureState> state_;
    Format format_;
    std::optional<std::string> failure_;
};

// A synthesiser that always fails.
class FailingSynthesizer final : public ISpeechSynthesizer {
public:
    PcmAudio Synthesize(std::string_view, std::string_view) override {
        throw AudioFormatError("The synthesiser is broken");
    }
};

// espeak-ng (or the given synthesiser), fake players and fake captures.
// Installed for a test by FakeAudioScope.
class FakeAudioDevices final : public AudioDevices {
public:
    struct Options {
        std::shared_ptr<ISpeechSynthesizer> synthesizer;  // none: espeak-ng
        AudioCapture::Format captureFormat{16000, 1};
        std::optional<std::string> captureFailure;  // Initialize throws AudioDeviceError with it
    };

    explicit FakeAudioDevices(Options options) : options_(std::move(options)) {}

    std::shared_ptr<ISpeechSynthesizer> Synthesizer() override;
    std::shared_ptr<AudioPlayer> CreatePlayer() override;
    std::unique_ptr<AudioCapture> CreateCapture() override;

    std::vector<std::shared_ptr<FakeAudioPlayer>> Players() const;
    // The state of the capture made last; none before the first.
    std::shared_ptr<FakeCaptureState> LastCapture() const;
    size_t CaptureCount() const;
    // Hands samples to the last capture's owner; answers false when they were lost.
    bool Feed(std::span<const int16_t> samples) const;
    // The device events of the last capture.
    void Fail(int32_t code, const std::string& message) const;
    void ExceedLimit() const;

private:
    Options options_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeAudioPlayer>> players_;
    std::vector<std::shared_ptr<FakeCaptureState>> captures_;
};

// Installs fake devices for its lifetime and puts the previous ones back.
class FakeAudioScope {
public:
    explicit FakeAudioScope(FakeAudioDevices::Options options = {})
        : devices_(std::make_shared<FakeAudioDevices>(std::move(options))),
          previous_(AudioDevices::Install(devices_)) {}
    ~FakeAudioScope() { AudioDevices::Install(std::move(previous_)); }
    FakeAudioScope(const FakeAudioScope&) = delete;
    FakeAudioScope& operator=(const FakeAudioScope&) = delete;

    FakeAudioDevices& Devices() const { return *devices_; }
    FakeAudioDevices* operator->() const { return devices_.get(); }

private:
    std::shared_ptr<FakeAudioDevices> devices_;
    std::shared_ptr<AudioDevices> previous_;
};

// A tone of the given length: samples that an MP3 encoder cannot squash to
// silence, so a round trip shows real audio.
std::vector<int16_t> ToneSamples(int32_t sampleRate, int32_t channels, double seconds);

}  // namespace Folionix::Testing
