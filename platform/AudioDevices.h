#pragma once

#include <memory>

#include "platform/AudioCapture.h"
#include "platform/AudioPlayer.h"
#include "platform/SpeechSynthesizer.h"

namespace Folionix {

// Where the engine's sound comes from and goes to: the speech synthesiser,
// new players and new captures. The default is espeak-ng and PortAudio;
// tests install their own. Reading it is thread-safe; installing it is not
// and happens while no sound work runs.
class AudioDevices {
public:
    virtual ~AudioDevices() = default;

    virtual std::shared_ptr<ISpeechSynthesizer> Synthesizer() = 0;
    virtual std::shared_ptr<AudioPlayer> CreatePlayer() = 0;
    virtual std::unique_ptr<AudioCapture> CreateCapture() = 0;

    // The installed devices; the default ones when none was installed.
    static AudioDevices& Current();
    // Installs devices (none: the default ones again) and answers those it replaces.
    static std::shared_ptr<AudioDevices> Install(std::shared_ptr<AudioDevices> devices);
};

// espeak-ng, PortAudio output and PortAudio input.
class SystemAudioDevices final : public AudioDevices {
public:
    std::shared_ptr<ISpeechSynthesizer> Synthesizer() override;
    std::shared_ptr<AudioPlayer> CreatePlayer() override;
    std::unique_ptr<AudioCapture> CreateCapture() override;
};

}  // namespace Folionix
