/*
 * Checks that text is synthesized and played through the fake audio devices, in the interface
 * language and at a plausible length, and that the same works through the script registry. A
 * FakeAudioScope stands in for the devices while a test runs and records players and what they
 * played; its options can swap the synthesizer. Speak returns a task, and its work runs once the
 * environment's scheduler is driven. Playback may go on after that task has ended, until the test
 * finishes the sound by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/InterfaceLanguage.h"
#include "platform/script/ScriptRegistry.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"
#include "views/reading/Speech.h"

namespace Folionix {
namespace {

// The first paragraph of the starter book's first chapter.
std::string StarterParagraph() {
    const std::string page = Testing::ReadFileBytes(Testing::TestDataFolder() /
                                                    "../../assets/BeginnersBook/en-US/src/EPUB/text/chapter-1.xhtml");
    // The 3 skips the tag "<p>" itself, so the search needs a first paragraph without attributes.
    // What is returned is the page's source between the tags, with no entity decoded.
    const size_t start = page.find("<p>") + 3;
    return page.substr(start, page.find("</p>", start) - start);
}

// Counts the places where a word begins, so runs of blanks and blanks at either end add nothing:
// "a  b " gives 2.
size_t WordCount(const std::string& text) {
    size_t words = 0;
    bool inWord = false;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return words;
}

// espeak-ng behind it, but every language asked for is kept.
class LanguageRecorder final : public ISpeechSynthesizer {
public:
    // The language is copied into a string, since a view need not outlive the call, and before
    // synthesis, so that a call that throws is recorded as well.
    PcmAudio Synthesize(std::string_view text, std::string_view language) override {
        languages.emplace_back(language);
        return espeak.Synthesize(text, language);
    }
    ESpeakSynthesizer espeak;
    std::vector<std::string> languages;
};

Testing::FakeAudioDevices::Options Synthesizing(std::shared_ptr<ISpeechSynthesizer> synthesizer) {
    Testing::FakeAudioDevices::Options options;
    options.synthesizer = std::move(synthesizer);
    return options;
}

// Sets the language for a scope and puts the former one back, even when an assertion leaves the
// test early; otherwise the setting would reach the tests that run after it. The former value is
// read in the initializer list, before the constructor's body replaces it.
class LanguageOverride {
public:
    explicit LanguageOverride(std::string_view language) : previous_(Localization::PrimaryLanguageOverride()) {
        Localization::SetPrimaryLanguageOverride(language);
    }
    ~LanguageOverride() { Localization::SetPrimaryLanguageOverride(previous_); }

private:
    std::string previous_;
};

TEST(SpeechTest, SpeaksAParagraphOfTheStarterBookAtTheSynthesizersRate) {
    Testing::TestEnvironment env;
    Testing::FakeAudioScope audio;
    Speech speech;
    const std::string paragraph = StarterParagraph();
    ASSERT_GT(WordCount(paragraph), 20u);

    Task<void> speaking = speech.Speak(paragraph);
    // The call has returned before the pool has run anything.
    EXPECT_FALSE(speaking.IsDone());
    env.Run(speaking);

    auto players = audio->Players();
    ASSERT_EQ(players.size(), 1u);
    ASSERT_EQ(players[0]->Played().size(), 1u);
    const double seconds = players[0]->Played()[0].DurationSeconds();
    // Words times 60 over the rate gives seconds: 30 words at 150 a minute would be 12 s, and 6 to
    // 24 s would pass. The wide range allows for pauses and for words of uneven length.
    const double expected = WordCount(paragraph) * 60.0 / ESpeakSynthesizer::DefaultWordsPerMinute;
    EXPECT_GE(seconds, expected * 0.5);
    EXPECT_LE(seconds, expected * 2.0);
}

TEST(SpeechTest, SpeaksInTheInterfaceLanguageWithOneHandlerPerPlayer) {
    Testing::TestEnvironment env;
    auto recorder = std::make_shared<LanguageRecorder>();
    Testing::FakeAudioScope audio(Synthesizing(recorder));
    LanguageOverride german("de-DE");
    Speech speech;

    env.Run(speech.Speak("Guten Tag."));
    env.Run(speech.Speak("Auf Wiedersehen."));
    // The language is handed over anew with both calls, not just with the first.
    EXPECT_EQ(recorder->languages, (std::vector<std::string>{"de-DE", "de-DE"}));
    // Both sounds went to the instance's one player, which holds one handler;
    // it goes once a sound has played out.
    ASSERT_EQ(audio->Players().size(), 1u);
    EXPECT_EQ(speech.Player()->State(), AudioPlayerState::Playing);
    EXPECT_TRUE(speech.Player()->HasStateChangedHandler());
    audio->Players()[0]->Finish();
    EXPECT_FALSE(speech.Player()->HasStateChangedHandler());
}

TEST(SpeechTest, AFailedSynthesisLogsError35AndFailsTheCall) {
    Testing::TestEnvironment env;
    Testing::FakeAudioScope audio(Synthesizing(std::make_shared<Testing::FailingSynthesizer>()));
    Speech speech;
    // The count is compared with its value before the call, so entries logged earlier do not
    // matter.
    const int64_t before = Testing::ActionCount("e35");

    Task<void> speaking = speech.Speak("Nothing will be heard.");
    EXPECT_THROW(env.Run(speaking), AudioFormatError);
    EXPECT_EQ(Testing::ActionCount("e35"), before + 1);
    // The player is there although synthesis failed; it just was given nothing to play.
    EXPECT_TRUE(audio->Players()[0]->Played().empty());
}

TEST(SpeechScriptTest, ServesTheVoiceNoteTextsAndSpeaks) {
    ASSERT_TRUE(SpeechScriptRegistered());
    Testing::TestEnvironment env;
    Testing::FakeAudioScope audio;
    const ScriptRegistry& registry = ScriptRegistry::Global();

    EXPECT_EQ(registry.CallStatic("Folionix.Speech", "voiceNoteText", {}).value, ScriptValue::Text("\u2026"));
    // The scheme is dropped, "@" becomes "$", "/" becomes "_", ":" becomes an apostrophe, and
    // ".mp3" is added; dots and dashes stay. Slashes would split the name into folders. Recovery
    // reads the location back out of such names, so a change here orphans recordings made before.
    const std::pair<const char*, const char*> names[] = {
        {"lmr://Section3.xhtml@/0/1/4:12", "Section3.xhtml$_0_1_4'12.mp3"},
        {"lmr://PDF@/4/2.3-/4/2.9", "PDF$_4_2.3-_4_2.9.mp3"},
        {"lmr://plain", "plain.mp3"},
    };
    for (const auto& [reference, name] : names)
        EXPECT_EQ(registry.CallStatic("Folionix.Speech", "getVoiceNoteFileName", std::vector{ScriptValue::Text(reference)})
                      .value,
                  ScriptValue::Text(name));

    ScriptResult created = registry.Create("Folionix.Speech", {});
    ASSERT_TRUE(created.IsOk());
    ScriptResult spoken = registry.Call(created.value.AsObject(), "speak", std::vector{ScriptValue::Text("Hello.")});
    ASSERT_TRUE(spoken.IsOk());
    // One pass over the ready work has to be enough for the whole call; the assertion below stops
    // the test before an unfinished result is read.
    env.Scheduler().RunReady();
    ASSERT_TRUE(spoken.value.AsAsync()->IsDone());
    EXPECT_TRUE(spoken.value.AsAsync()->Result()->IsOk());
    EXPECT_EQ(audio->Players()[0]->Played().size(), 1u);
}

}  // namespace
}  // namespace Folionix
