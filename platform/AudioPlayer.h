#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/AudioBuffer.h"

namespace Folionix {

enum class AudioPlayerState { Closed, Playing, Paused, Stopped };

// Plays one sound at a time. Paused is also the state a sound ends in once it
// has played to its end. A player keeps one state handler: setting one
// replaces the earlier, so a caller that sets it on every play still has one.
// Thread-safe; the handler is called on whatever thread changed the state,
// with no lock of the player held (it may set or clear the handler).
class AudioPlayer {
public:
    using StateChangedHandler = std::function<void(AudioPlayerState)>;

    virtual ~AudioPlayer() = default;

    // Stops what was playing and starts the sound; answers once it plays.
    // Throws AudioDeviceError ("no audio output") when there is nowhere to play.
    virtual void Play(PcmAudio audio) = 0;
    // Stops playing; nothing when nothing plays.
    virtual void Stop() = 0;

    AudioPlayerState State() const;
    void SetStateChangedHandler(StateChangedHandler handler);
    bool HasStateChangedHandler() const;

protected:
    void ChangeState(AudioPlayerState state);

private:
    mutable std::mutex mutex_;
    AudioPlayerState state_ = AudioPlayerState::Closed;
    StateChangedHandler handler_;
};

// The default output device through PortAudio.
class PortAudioPlayer final : public AudioPlayer {
public:
    PortAudioPlayer();
    ~PortAudioPlayer() override;
    PortAudioPlayer(const PortAudioPlayer&) = delete;
    PortAudioPlayer& operator=(const PortAudioPlayer&) = delete;

    void Play(PcmAudio audio) override;
    void Stop() override;

    struct Stream;

private:
    std::mutex streamMutex_;  // held while the stream is opened or closed
    std::unique_ptr<Stream> stream_;
};

}  // namespace Folionix
