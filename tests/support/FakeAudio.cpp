/*
 * Stands in for the sound devices, so that tests can see what was played and push in samples as if
 * from a microphone. The devices object keeps each player and each capture's state, which lets a
 * test reach them after the code under test made them. The capture's owner calls Initialize and
 * then Start with its handlers; Feed then hands samples to the newest capture's handler through
 * CallLast. Each capture shares its locked state with the devices, so the flags stay readable once
 * the capture is gone.
 */
#include "tests/support/FakeAudio.h"

#include <cmath>
#include <numbers>

namespace Folionix::Testing {

void FakeAudioPlayer::Play(PcmAudio audio) {
    {
        std::lock_guard lock(mutex_);
        played_.push_back(std::move(audio));
    }
    // The lock is released first, so that whatever ChangeState sets off may call Played() without
    // a deadlock.
    ChangeState(AudioPlayerState::Playing);
}

void FakeAudioPlayer::Stop() {
    if (State() == AudioPlayerState::Playing) ChangeState(AudioPlayerState::Stopped);
}

std::vector<PcmAudio> FakeAudioPlayer::Played() const {
    std::lock_guard lock(mutex_);
    return played_;
}

FakeAudioCapture::~FakeAudioCapture() {
    std::lock_guard lock(state_->mutex);
    state_->disposed = true;
    // Dropping the handlers frees what they hold; the state itself lives on in the devices object.
    state_->handlers = {};
}

AudioCapture::Format FakeAudioCapture::Initialize() {
    // A configured failure leaves initialized false, so a later Start throws too.
    if (failure_) throw AudioDeviceError(*failure_);
    std::lock_guard lock(state_->mutex);
    state_->initialized = true;
    return format_;
}

void FakeAudioCapture::Start(Handlers handlers) {
    std::lock_guard lock(state_->mutex);
    if (!state_->initialized) throw std::logic_error("The capture is not open");
    state_->handlers = std::move(handlers);
    state_->started = true;
}

void FakeAudioCapture::Pause() {
    std::lock_guard lock(state_->mutex);
    state_->paused = true;
}

void FakeAudioCapture::Resume() {
    std::lock_guard lock(state_->mutex);
    state_->paused = false;
}

void FakeAudioCapture::Stop() {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->handlers = {};
}

std::shared_ptr<ISpeechSynthesizer> FakeAudioDevices::Synthesizer() {
    if (options_.synthesizer) return options_.synthesizer;
    // Made on first use and then shared by every instance of these fake devices.
    static const auto espeak = std::make_shared<ESpeakSynthesizer>();
    return espeak;
}

std::shared_ptr<AudioPlayer> FakeAudioDevices::CreatePlayer() {
    auto player = std::make_shared<FakeAudioPlayer>();
    std::lock_guard lock(mutex_);
    players_.push_back(player);
    return player;
}

std::unique_ptr<AudioCapture> FakeAudioDevices::CreateCapture() {
    auto state = std::make_shared<FakeCaptureState>();
    {
        std::lock_guard lock(mutex_);
        captures_.push_back(state);
    }
    return std::make_unique<FakeAudioCapture>(state, options_.captureFormat, options_.captureFailure);
}

std::vector<std::shared_ptr<FakeAudioPlayer>> FakeAudioDevices::Players() const {
    std::lock_guard lock(mutex_);
    return players_;
}

std::shared_ptr<FakeCaptureState> FakeAudioDevices::LastCapture() const {
    std::lock_guard lock(mutex_);
    return captures_.empty() ? nullptr : captures_.back();
}

size_t FakeAudioDevices::CaptureCount() const {
    std::lock_guard lock(mutex_);
    return captures_.size();
}

namespace {

// Calls a handler of the last capture outside the capture's lock, as a
// device thread would.
template <typename Pick>
bool CallLast(const std::shared_ptr<FakeCaptureState>& state, Pick pick) {
    if (!state) return false;
    std::unique_lock lock(state->mutex);
    if (!state->started || state->stopped || state->disposed) return false;
    // Copied because Stop may clear the handlers once the lock is gone, and a handler may itself
    // call Pause or Stop, which take the same mutex.
    auto handlers = state->handlers;
    bool paused = state->paused;
    lock.unlock();
    return pick(handlers, paused);
}

}  // namespace

bool FakeAudioDevices::Feed(std::span<const int16_t> samples) const {
    auto state = LastCapture();
    bool fed = CallLast(state, [&](AudioCapture::Handlers& handlers, bool paused) {
        if (paused || !handlers.samples) return false;
        handlers.samples(samples);
        return true;
    });
    if (fed) {
        // Counts single values, not frames: 10 stereo frames add 20.
        std::lock_guard lock(state->mutex);
        state->delivered += samples.size();
    }
    return fed;
}

void FakeAudioDevices::Fail(int32_t code, const std::string& message) const {
    CallLast(LastCapture(), [&](AudioCapture::Handlers& handlers, bool) {
        if (handlers.failed) handlers.failed(code, message);
        return true;
    });
}

void FakeAudioDevices::ExceedLimit() const {
    CallLast(LastCapture(), [&](AudioCapture::Handlers& handlers, bool) {
        if (handlers.limitExceeded) handlers.limitExceeded();
        return true;
    });
}

std::vector<int16_t> ToneSamples(int32_t sampleRate, int32_t channels, double seconds) {
    // For example, 0.5 seconds at 16000 Hz are 8000 frames; with 2 channels that makes 16000
    // values, each frame's value written once per channel.
    const size_t frames = static_cast<size_t>(std::lround(seconds * sampleRate));
    std::vector<int16_t> samples(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i) {
        // A 440 Hz sine with a peak of 8000, which fits int16_t with room to spare.
        const double value = 8000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / sampleRate);
        for (int32_t c = 0; c < channels; ++c) samples[i * channels + c] = static_cast<int16_t>(value);
    }
    return samples;
}

}  // namespace Folionix::Testing
