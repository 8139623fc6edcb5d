// Reading aloud, and the script class "Speech" with its voice-note members.
#include "views/reading/Speech.h"

#include <filesystem>

#include "foundation/Analytics.h"
#include "foundation/InterfaceLanguage.h"
#include "foundation/SafePath.h"
#include "library/cards/ABookCard.h"
#include "library/script/CardWrap.h"
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"
#include "platform/AudioDevices.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

// The language the interface is shown in: the chosen one, else the system's.
std::string InterfaceLanguage() {
    std::string language = Localization::PrimaryLanguageOverride();
    return language.empty() ? ResolveSystemLanguage() : language;
}

}  // namespace

Speech::Speech()
    : synthesizer_(AudioDevices::Current().Synthesizer()), player_(AudioDevices::Current().CreatePlayer()) {}

Task<void> Speech::Speak(std::string text) {
    std::shared_ptr<ISpeechSynthesizer> synthesizer = synthesizer_;
    std::shared_ptr<AudioPlayer> player = player_;
    // Set, not added: however often the page speaks, the player has one
    // handler, and it goes once a sound has played out.
    std::weak_ptr<AudioPlayer> weak = player;
    player->SetStateChangedHandler([weak](AudioPlayerState state) {
        if (state != AudioPlayerState::Paused) return;
        if (auto owner = weak.lock()) owner->SetStateChangedHandler(nullptr);
    });
    const std::string language = InterfaceLanguage();

    co_await SwitchTo(AppEnvironment::Current().Scheduler());
    PcmAudio audio;
    try {
        audio = synthesizer->Synthesize(text, language);
    } catch (...) {
        Analytics::LogError(SynthesisError);
        throw;
    }
    player->Play(std::move(audio));
}

namespace {

// Folders the page names are below the app's local folder ("library");
// book keys name one folder each.
StorageFolder LocalFolderNamed(const std::string& relativePath) {
    std::filesystem::path folder = AppEnvironment::Current().LocalFolder();
    for (const std::string& name : SplitSafePath(relativePath)) folder /= name;
    return StorageFolder(folder);
}

const bool registered = RegisterScriptClass<Speech>("Speech", [](ScriptClassBuilder<Speech>& c) {
    c.Factory([] { return std::make_shared<Speech>(); });
    c.Method("speak", [](Speech& speech, std::string text) { return speech.Speak(std::move(text)); });
    // ---- Voice notes, in the order of the page's interface
    c.StaticMethod("hasVoiceNoteAsync", [](std::string folder, std::optional<std::string> bookKey,
                                           std::optional<std::string> reference) {
        return Speech::HasVoiceNoteAsync(LocalFolderNamed(folder), std::move(bookKey), std::move(reference));
    });
    c.StaticMethod("stopRecording", [] { return Speech::StopRecording(); });
    c.StaticMethod("startRecordingAsync", [](std::string folder, std::string bookKey, std::shared_ptr<CardWrap> mark,
                                             std::shared_ptr<CardWrap> book, std::shared_ptr<CardTree> tree) {
        return Speech::StartRecordingAsync(LocalFolderNamed(folder), std::move(bookKey), std::move(mark),
                                           std::move(book), std::move(tree));
    });
    c.StaticMethod("resume", [] { Speech::Resume(); });
    c.StaticMethod("playVoiceNoteAsync", [](std::string folder, std::string bookKey, std::string reference) {
        return Speech::PlayVoiceNoteAsync(LocalFolderNamed(folder), std::move(bookKey), std::move(reference));
    });
    c.StaticMethod("pause", [] { Speech::Pause(); });
    c.StaticMethod("getVoiceNoteFileName", [](std::string reference) { return Speech::GetVoiceNoteFileName(reference); });
    c.StaticMethod("isPaused", [] { return Speech::IsPaused(); });
    c.StaticMethod("isActive", [] { return Speech::IsActive(); });
    c.StaticMethod("voiceNoteText", [] { return std::string(Speech::VoiceNoteText); });
    c.StaticMethod("recoverVoiceRecordAsync", [](std::shared_ptr<CardTree> tree, std::shared_ptr<CardWrap> book) {
        return Speech::RecoverVoiceRecordAsync(std::move(tree), book ? book->Book() : nullptr);
    });
});

}  // namespace

bool SpeechScriptRegistered() { return registered; }

}  // namespace Folionix
