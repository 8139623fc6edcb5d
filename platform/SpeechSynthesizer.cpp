#include "platform/SpeechSynthesizer.h"

#include <espeak-ng/speak_lib.h>

#include <cctype>
#include <mutex>
#include <vector>

#include "platform/SharedLibrary.h"

namespace Folionix {

namespace {

#define FOLIONIX_ESPEAK_FUNCTIONS(F) \
    F(espeak_Initialize) F(espeak_SetSynthCallback) F(espeak_ListVoices) F(espeak_SetVoiceByProperties) \
    F(espeak_SetVoiceByName) F(espeak_Synth)

struct ESpeakFunctions {
    FOLIONIX_ESPEAK_FUNCTIONS(FOLIONIX_LIBRARY_FUNCTION)
    void Resolve(const SharedLibrary& library) { FOLIONIX_ESPEAK_FUNCTIONS(FOLIONIX_RESOLVE_LIBRARY_FUNCTION) }
};

LazyLibrary<ESpeakFunctions> espeakLibrary(SystemLibrary::Speech);

// espeak-ng's functions; throws AudioFormatError when it cannot be loaded.
const ESpeakFunctions& ESpeak() {
    try {
        return espeakLibrary.Get();
    } catch (const SharedLibraryError& error) {
        throw AudioFormatError(std::string("The speech synthesiser could not start: ") + error.what());
    }
}

// espeak-ng keeps its state in globals and takes one caller at a time.
std::mutex& EngineMutex() {
    static std::mutex mutex;
    return mutex;
}

// Set while a synthesis runs, under EngineMutex: where the callback puts
// the samples.
std::vector<int16_t>* collecting = nullptr;

int CollectSamples(short* wav, int count, espeak_EVENT*) {
    if (collecting && wav && count > 0) collecting->insert(collecting->end(), wav, wav + count);
    return 0;
}

// The sample rate; throws when espeak-ng cannot start (its data missing).
// Called under EngineMutex.
int32_t StartedEngine() {
    static int32_t sampleRate = 0;
    const ESpeakFunctions& espeak = ESpeak();
    if (sampleRate > 0) return sampleRate;
    // DONT_EXIT: without it espeak-ng ends the process when its data is missing.
    int rate = espeak.espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0) throw AudioFormatError("The speech synthesiser could not start");
    espeak.espeak_SetSynthCallback(&CollectSamples);
    sampleRate = rate;
    return sampleRate;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Every language espeak-ng's voices speak. A voice's list is a run of
// (priority byte, language text, NUL), ended by a zero priority.
std::vector<std::string> VoiceLanguages() {
    std::vector<std::string> languages;
    const espeak_VOICE** voices = ESpeak().espeak_ListVoices(nullptr);
    for (size_t i = 0; voices && voices[i]; ++i) {
        const char* entry = voices[i]->languages;
        while (entry && *entry) {
            const char* language = entry + 1;
            languages.emplace_back(language);
            entry = language + std::char_traits<char>::length(language) + 1;
        }
    }
    return languages;
}

std::string MatchVoiceLanguage(std::string_view languageTag) {
    const std::string full = Lower(languageTag);
    if (full.empty()) return "";
    const std::string primary = full.substr(0, full.find('-'));
    const std::vector<std::string> languages = VoiceLanguages();
    for (const std::string& language : languages)
        if (language == full) return language;
    for (const std::string& language : languages)
        if (language == primary) return language;
    return "";
}

}  // namespace

std::string ESpeakSynthesizer::VoiceLanguageFor(std::string_view languageTag) {
    std::lock_guard lock(EngineMutex());
    StartedEngine();
    return MatchVoiceLanguage(languageTag);
}

PcmAudio ESpeakSynthesizer::Synthesize(std::string_view text, std::string_view language) {
    std::lock_guard lock(EngineMutex());
    PcmAudio audio;
    audio.sampleRate = StartedEngine();
    audio.channels = 1;

    // The voice of an earlier call stays set: choose every time.
    std::string voiceLanguage = MatchVoiceLanguage(language);
    espeak_VOICE wanted{};
    wanted.languages = voiceLanguage.empty() ? "en" : voiceLanguage.c_str();
    const ESpeakFunctions& espeak = ESpeak();
    if (espeak.espeak_SetVoiceByProperties(&wanted) != EE_OK && espeak.espeak_SetVoiceByName("en") != EE_OK)
        throw AudioFormatError("The speech synthesiser has no voice");

    const std::string terminated(text);
    collecting = &audio.samples;
    espeak_ERROR result = espeak.espeak_Synth(terminated.c_str(), terminated.size() + 1, 0, POS_CHARACTER, 0,
                                            espeakCHARS_UTF8, nullptr, nullptr);
    collecting = nullptr;
    if (result != EE_OK) throw AudioFormatError("The speech synthesiser failed on the text");
    return audio;
}

}  // namespace Folionix
