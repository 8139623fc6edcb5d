/*
 * Keeps one process-wide set of devices behind a shared pointer that starts as the system ones;
 * Current reads it and Install replaces it.
 */
#include "platform/AudioDevices.h"

namespace Folionix {

namespace {

std::shared_ptr<AudioDevices>& Installed() {
    static std::shared_ptr<AudioDevices> devices = std::make_shared<SystemAudioDevices>();
    return devices;
}

}  // namespace

AudioDevices& AudioDevices::Current() { return *Installed(); }

std::shared_ptr<AudioDevices> AudioDevices::Install(std::shared_ptr<AudioDevices> devices) {
    if (!devices) devices = std::make_shared<SystemAudioDevices>();
    // After the swap, devices holds the replaced set, which the caller can install again later.
    std::swap(Installed(), devices);
    return devices;
}

std::shared_ptr<ISpeechSynthesizer> SystemAudioDevices::Synthesizer() {
    // Shared by every SystemAudioDevices, so a reinstalled default keeps the same synthesizer.
    static const std::shared_ptr<ISpeechSynthesizer> synthesizer = std::make_shared<ESpeakSynthesizer>();
    return synthesizer;
}

std::shared_ptr<AudioPlayer> SystemAudioDevices::CreatePlayer() { return std::make_shared<PortAudioPlayer>(); }

std::unique_ptr<AudioCapture> SystemAudioDevices::CreateCapture() { return std::make_unique<PortAudioCapture>(); }

}  // namespace Folionix
