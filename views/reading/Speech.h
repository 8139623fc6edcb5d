#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/AudioPlayer.h"
#include "platform/SpeechSynthesizer.h"
#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

class ABookCard;
class CardTree;
class CardWrap;

// The reading view's voice: an instance reads text aloud; the static members
// record, save, play, find and recover voice notes, the sound recordings
// attached to marks (saved as MP3 files in the book's package folder, named
// after the mark's location by GetVoiceNoteFileName).
//
// One recording exists in the whole app at a time. Its state is guarded by
// one lock: the page drives it from the interface thread, the recording
// work runs on the thread pool and the capture's events arrive on the
// device's thread.
class Speech {
public:
    // The note of a voice-note mark.
    static constexpr std::string_view VoiceNoteText = "\xE2\x80\xA6";  // U+2026
    // Failed synthesis, in the action log.
    static constexpr int32_t SynthesisError = 35;

    // Takes the synthesiser and a player of its own from the installed audio devices.
    Speech();

    // Synthesises the text (plain text, in the voice of the interface
    // language when the synthesiser has one) on the thread pool and plays
    // it; completes once it plays. The caller never waits for the pool. A
    // failed synthesis logs error 35 and fails the task with its error, as
    // does a machine without audio output.
    Task<void> Speak(std::string text);

    const std::shared_ptr<AudioPlayer>& Player() const { return player_; }

    // ---- Voice notes

    // Saves a recording still running, then records for the mark from the
    // default input. Fails, recording nothing, when the mark wrapper holds no
    // mark, the package folder is missing, or the capture cannot start.
    static Task<void> StartRecordingAsync(StorageFolder libraryFolder, std::string bookKey,
                                          std::shared_ptr<CardWrap> mark, std::shared_ptr<CardWrap> book,
                                          std::shared_ptr<CardTree> cardTree);
    // Saves the active recording as the mark's voice note, logs "vnc" and
    // gives a mark without a note the note VoiceNoteText (a typed note is
    // kept). Nothing when no recording is active, except that a recording
    // the capture ended (a device failure or its limit) is reported here once,
    // with the error "Code: {code}. {message}" or "Record Limitation Exceeded "
    // (its audio was saved all the same).
    static Task<void> StopRecording();
    static void Pause();
    static void Resume();
    static bool IsActive();
    static bool IsPaused();

    // Plays the mark's voice note; completes once it plays. Fails when the
    // folder or the file is missing or the file is not MP3 audio.
    static Task<void> PlayVoiceNoteAsync(StorageFolder libraryFolder, std::string bookKey, std::string reference);
    // Whether the mark's voice-note file exists; false for none and on any failure.
    static Task<bool> HasVoiceNoteAsync(StorageFolder libraryFolder, std::optional<std::string> bookKey,
                                        std::optional<std::string> reference);
    static std::string GetVoiceNoteFileName(std::string_view reference);

    // Gives every voice-note file of the book's package folder that has no
    // mark a mark of its own (style "1", quote "Voice Record Recovered", note
    // VoiceNoteText), logging "vnr" for each. Only names made by
    // GetVoiceNoteFileName from a valid location are taken; other files are
    // passed over. Nothing for a book without marks.
    static Task<void> RecoverVoiceRecordAsync(std::shared_ptr<CardTree> cardTree, std::shared_ptr<ABookCard> book);

    // Whether the file name is one GetVoiceNoteFileName makes from a valid mark location.
    static bool IsVoiceNoteFileName(std::string_view fileName);

private:
    std::shared_ptr<ISpeechSynthesizer> synthesizer_;
    std::shared_ptr<AudioPlayer> player_;
};

// True once the "Speech" script class is registered; also what a test
// references to link the registration in.
bool SpeechScriptRegistered();

}  // namespace Folionix
