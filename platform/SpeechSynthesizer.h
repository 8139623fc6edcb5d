#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/AudioBuffer.h"

namespace Folionix {

// Turns plain text (not speech markup) into sound. Synthesize blocks while it
// works: callers keep it off the interface thread.
class ISpeechSynthesizer {
public:
    virtual ~ISpeechSynthesizer() = default;

    // language: a language tag ("de-DE"); the synthesiser's voice for it when
    // it has one, else its default voice. Throws AudioFormatError when the
    // text cannot be synthesised.
    virtual PcmAudio Synthesize(std::string_view text, std::string_view language) = 0;
};

// espeak-ng without an audio device: it renders into memory and this class
// collects the samples. espeak-ng is one instance per process, so every
// synthesiser of the process shares it and takes turns (one lock); its rate
// and other settings stay at espeak-ng's defaults. Thread-safe.
class ESpeakSynthesizer final : public ISpeechSynthesizer {
public:
    // Speaking rate of espeak-ng's default voice, in words per minute.
    static constexpr int DefaultWordsPerMinute = 175;

    PcmAudio Synthesize(std::string_view text, std::string_view language) override;

    // The espeak-ng language its voice for the tag speaks ("en-us" for
    // "en-US", "de" for "de-DE"), "" when espeak-ng has none.
    static std::string VoiceLanguageFor(std::string_view languageTag);
};

}  // namespace Folionix
