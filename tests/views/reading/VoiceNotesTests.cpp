/*
 * Checks recording, playing and recovering voice notes on a book in the environment's library. A
 * recording belongs to a mark: the mark's reference gives the file name in the package, stopping
 * writes the MP3 and gives the mark its note text, and recovery goes the other way, from file
 * names back to missing marks. The recording state sits in static members of Speech and is shared
 * by the tests, so the fixture stops what is left running. Sound comes from the fake capture
 * device, which delivers just what a test feeds it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/marks/MarkCard.h"
#include "library/marks/VoiceRecordRecovery.h"
#include "library/requests/ALibrary.h"
#include "library/script/CardTreeScript.h"
#include "library/script/CardWrap.h"
#include "platform/AudioMp3.h"
#include "platform/FileSystem.h"
#include "platform/script/ScriptRegistry.h"
#include "tests/library/tree/CardTreeFixture.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/TestData.h"
#include "views/reading/CardWrapScript.h"
#include "views/reading/Speech.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "B635504400305000000";
// The rate of the samples the tests feed. The decoded file has to report the same rate, or sample
// counts could not be compared one to one.
constexpr int32_t kRate = 16000;
const std::string kRef = "lmr://Section1.xhtml@/4/2:0-/4/2:9";
// The file name that belongs to kRef. The two have to be changed together.
const std::string kRefFile = "Section1.xhtml$_4_2'0-_4_2'9.mp3";
const std::string kNoteText(Speech::VoiceNoteText);

// A book card with its package folder and one mark, ready to be recorded on. The mark has a quote
// but no note, so a note on it afterwards comes from the recording.
class VoiceNotesTest : public Testing::CardTreeFixture {
protected:
    // The options are a parameter because the audio devices are built in the initializer list,
    // before a derived fixture's body could change them. The book gets its mark list and section
    // before the mark is added to it.
    explicit VoiceNotesTest(Testing::FakeAudioDevices::Options options = {})
        : audio_(std::move(options)), book_(AddCard(kKey, "Title")), bookWrap_(book_->Wrap()) {
        fs::create_directories(Package());
        book_->SetMarks(std::make_shared<ABookCard::MarkList>(), std::vector<std::string>{"Section1.xhtml"});
        mark_ = bookWrap_->AddMark(*tree_, kRef, "1", "a quote", std::nullopt);
    }
    // A recording left behind by a failed assertion would still be active when the next test
    // starts. Stopping can throw the error of a failed capture, and an exception leaving a
    // destructor would end the whole test program, so it is swallowed.
    ~VoiceNotesTest() override {
        // No recording outlives its test.
        try {
            env_.Run(Speech::StopRecording());
        } catch (const std::exception&) {
        }
    }

    fs::path Package() const { return env_.LocalFolder() / "library" / kKey; }
    // The package's files but the marks file, which every change of a mark writes.
    std::vector<std::string> Recordings() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Package()))
            if (entry.path().filename() != "Marks.json") names.push_back(entry.path().filename().string());
        return names;
    }
    StorageFolder Library() const { return StorageFolder(env_.LocalFolder() / "library"); }

    void Start(const std::shared_ptr<CardWrap>& mark) {
        env_.Run(Speech::StartRecordingAsync(Library(), kKey, mark, bookWrap_, tree_));
    }
    // Delivers a tone to the capture and returns it, so that callers can compare sample counts.
    // The last piece is shorter: 12800 samples go out as 12 pieces of 1024 and one of 512.
    std::vector<int16_t> Feed(double seconds) {
        std::vector<int16_t> samples = Testing::ToneSamples(kRate, 1, seconds);
        // In device-sized pieces.
        for (size_t at = 0; at < samples.size(); at += 1024)
            audio_->Feed(std::span(samples).subspan(at, std::min<size_t>(1024, samples.size() - at)));
        return samples;
    }
    // The decoder gets a view of the bytes, so the string has to stay alive until the call
    // returns.
    PcmAudio Decoded(const std::string& fileName) const {
        const std::string bytes = Testing::ReadFileBytes(Package() / fileName);
        return DecodeMp3({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }
    // Finds a mark by its reference, which is its id, and gives null when the book has none. The
    // tests compare against the book's present list, which SetMarks may have replaced.
    std::shared_ptr<MarkCard> MarkAt(const std::string& reference) const {
        for (const auto& mark : *book_->Marks())
            if (mark->Id() == reference) return mark;
        return nullptr;
    }

    // Members are built in the order declared here, whatever the initializer list says: book_ has
    // to stay before bookWrap_, which is made from it.
    Testing::FakeAudioScope audio_;
    std::shared_ptr<ABookCard> book_;
    std::shared_ptr<CardWrap> bookWrap_;
    std::shared_ptr<CardWrap> mark_;
};

TEST_F(VoiceNotesTest, ARecordingIsAnMp3OfWhatWasFedAndIsRecoveredAfterACrash) {
    // The counts run on across tests, so the increase is checked and not the total.
    const int64_t vnc = Testing::ActionCount("vnc"), vnr = Testing::ActionCount("vnr");
    Start(mark_);
    EXPECT_TRUE(Speech::IsActive());
    EXPECT_FALSE(Speech::IsPaused());

    const size_t kept = Feed(0.8).size();
    Speech::Pause();
    EXPECT_TRUE(Speech::IsPaused());
    Feed(0.5);  // lost: the device delivers nothing while paused
    Speech::Resume();
    EXPECT_FALSE(Speech::IsPaused());
    const size_t more = Feed(1.1).size();
    env_.Run(Speech::StopRecording());

    EXPECT_FALSE(Speech::IsActive());
    EXPECT_TRUE(audio_->LastCapture()->disposed);
    EXPECT_EQ(Testing::ActionCount("vnc"), vnc + 1);
    EXPECT_EQ(mark_->Note(), kNoteText);
    const PcmAudio decoded = Decoded(kRefFile);
    EXPECT_EQ(decoded.sampleRate, kRate);
    // The count has to match exactly, so neither the encoder's padding nor the pause may leave
    // samples behind. At 16000 a second, 0.8 s and 1.1 s make 30400 samples; the 0.5 s fed while
    // paused is missing.
    EXPECT_EQ(decoded.samples.size(), kept + more);
    EXPECT_TRUE(env_.Run(Speech::HasVoiceNoteAsync(Library(), std::string(kKey), kRef)));

    // The app ended before the marks were saved: the book comes back
    // with other marks but without this one.
    book_->SetMarks(std::make_shared<ABookCard::MarkList>(), std::vector<std::string>{"Section1.xhtml"});
    // This other mark is needed: recovery leaves a book without any marks alone, and the lost one
    // would not come back.
    bookWrap_->AddMark(*tree_, "lmr://Section1.xhtml@/2:0", std::nullopt, "", std::nullopt);
    env_.Run(RecoverVoiceRecordsAsync(tree_, book_));

    std::shared_ptr<MarkCard> recovered = MarkAt(kRef);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->Style(), "1");
    // The file name holds the reference but not the quote, so a recovered mark gets this fixed
    // text in place of "a quote".
    EXPECT_EQ(recovered->Quote(), "Voice Record Recovered");
    EXPECT_EQ(recovered->Note(), kNoteText);
    EXPECT_EQ(Testing::ActionCount("vnr"), vnr + 1);
    // A second pass finds the mark and adds nothing.
    env_.Run(RecoverVoiceRecordsAsync(tree_, book_));
    EXPECT_EQ(book_->Marks()->size(), 2u);
}

// One state of the mark when the recording stops. An expected note of "" stands for no note as
// well, since the test reads a missing note as empty.
struct StopCase {
    const char* name;
    std::optional<std::string> note;  // the mark's note when recording starts
    bool deleteMeanwhile;
    std::string noteAfter;
};

class VoiceNoteStopTest : public VoiceNotesTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(VoiceNoteStopTest, WritesTheFileAndGivesOnlyAMarkWithoutNoteTheVoiceNoteText) {
    const StopCase& c = GetParam();
    // The note is set before the start, so the recording meets a mark that already has one.
    mark_->SetNote(c.note, *bookWrap_, *tree_);
    Start(mark_);
    Feed(0.2);
    // Deletes the mark while the recording runs. The file is still written below, but the deleted
    // mark must not get a note.
    if (c.deleteMeanwhile) mark_->Mark()->MakeTombstone(DateTime(2015, 1, 1));
    env_.Run(Speech::StopRecording());

    EXPECT_TRUE(fs::exists(Package() / kRefFile));
    EXPECT_EQ(mark_->Mark()->Note().value_or(""), c.noteAfter);
}

// A note of blanks counts as no note and is replaced, whereas typed words are kept.
INSTANTIATE_TEST_SUITE_P(
    MarkStates, VoiceNoteStopTest,
    ::testing::Values(StopCase{"NoNote", std::nullopt, false, kNoteText},
                      StopCase{"BlankNote", "  ", false, kNoteText},
                      StopCase{"TypedNote", "my own words", false, "my own words"},
                      StopCase{"Deleted", std::nullopt, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A capture that ends by itself, by a device failure or by reaching its limit, with the exact
// message the next stop has to throw.
struct EventCase {
    const char* name;
    bool failure;
    std::string error;
};

class VoiceNoteCaptureEventTest : public VoiceNotesTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(VoiceNoteCaptureEventTest, KeepsTheAudioTakenSoFarAndReleasesTheCapture) {
    Start(mark_);
    const size_t fed = Feed(0.6).size();
    if (GetParam().failure)
        audio_->Fail(5, "The device went away.");
    else
        audio_->ExceedLimit();
    // No stop has been asked for. The capture's event is handled on the scheduler, and this pass
    // has to be enough to write the file, set the note and let go of the device.
    env_.Scheduler().RunReady();

    EXPECT_FALSE(Speech::IsActive());
    EXPECT_TRUE(audio_->LastCapture()->disposed);
    EXPECT_EQ(Decoded(kRefFile).samples.size(), fed);
    EXPECT_EQ(mark_->Note(), kNoteText);
    // The page hears of it when it stops, once.
    try {
        env_.Run(Speech::StopRecording());
        // ADD_FAILURE records the failure without throwing, so the handler below does not take it
        // for the expected error.
        ADD_FAILURE() << "the capture's end was not reported";
    } catch (const std::exception& error) {
        EXPECT_EQ(error.what(), GetParam().error);
    }
    // The first stop has used up the stored error, so a second one finds nothing to report.
    EXPECT_NO_THROW(env_.Run(Speech::StopRecording()));
}

// The blank at the end of the limit message is part of the text and is compared too.
INSTANTIATE_TEST_SUITE_P(Events, VoiceNoteCaptureEventTest,
                         ::testing::Values(EventCase{"Failed", true, "Code: 5. The device went away."},
                                           EventCase{"LimitExceeded", false, "Record Limitation Exceeded "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VoiceNotesTest, AStartThatCannotRecordChangesNothing) {
    const int64_t vnc = Testing::ActionCount("vnc");
    // A book's wrapper holds no mark: there would be no name for the file.
    EXPECT_THROW(env_.Run(Speech::StartRecordingAsync(Library(), kKey, bookWrap_, bookWrap_, tree_)),
                 std::invalid_argument);
    // A key that leads out of the library and a key without a package folder fail with the same
    // kind of error.
    EXPECT_THROW(env_.Run(Speech::StartRecordingAsync(Library(), "../elsewhere", mark_, bookWrap_, tree_)),
                 fs::filesystem_error);
    EXPECT_THROW(env_.Run(Speech::StartRecordingAsync(Library(), "B000", mark_, bookWrap_, tree_)),
                 fs::filesystem_error);
    // The three starts have to be refused before a capture is opened, so the device has not been
    // touched.
    EXPECT_EQ(audio_->CaptureCount(), 0u);
    EXPECT_FALSE(Speech::IsActive());

    // Stopping with nothing recorded does nothing.
    env_.Run(Speech::StopRecording());
    EXPECT_EQ(Testing::ActionCount("vnc"), vnc);
    EXPECT_TRUE(Recordings().empty());
}

class VoiceNotesWithoutMicrophoneTest : public VoiceNotesTest {
protected:
    // NoMicrophone has to be static: it is called for the base class's argument, when no part of
    // the object exists yet.
    VoiceNotesWithoutMicrophoneTest() : VoiceNotesTest(NoMicrophone()) {}
    static Testing::FakeAudioDevices::Options NoMicrophone() {
        Testing::FakeAudioDevices::Options options;
        options.captureFailure = "no audio input";
        return options;
    }
};

// Here the mark and the folder are fine and it is opening the device that fails. The failed start
// must leave neither an active recording nor a file, and a stop after it has nothing to do or to
// report.
TEST_F(VoiceNotesWithoutMicrophoneTest, StartFailsAndNothingIsActive) {
    EXPECT_THROW(Start(mark_), AudioDeviceError);
    EXPECT_FALSE(Speech::IsActive());
    env_.Run(Speech::StopRecording());
    EXPECT_TRUE(Recordings().empty());
}

TEST_F(VoiceNotesTest, ANewRecordingSavesTheRunningOneFirst) {
    auto other = bookWrap_->AddMark(*tree_, "lmr://Section1.xhtml@/6:0-/6:3", "2", "another", std::nullopt);
    Start(mark_);
    const size_t first = Feed(0.4).size();
    // Starting on another mark ends the running recording first. Its file has to be complete when
    // this returns, which is why it can be decoded while the second recording is active.
    Start(other);
    EXPECT_EQ(Decoded(kRefFile).samples.size(), first);
    EXPECT_TRUE(Speech::IsActive());
    const size_t second = Feed(0.3).size();
    env_.Run(Speech::StopRecording());
    // The second file holds the second feed alone, so no samples are carried over from the first
    // recording.
    EXPECT_EQ(Decoded("Section1.xhtml$_6'0-_6'3.mp3").samples.size(), second);
    EXPECT_EQ(other->Note(), kNoteText);
}

TEST_F(VoiceNotesTest, PlaysAndFindsVoiceNotes) {
    // Before a recording exists the question is answered with false, while playing throws, also
    // for a book whose folder is missing.
    EXPECT_FALSE(env_.Run(Speech::HasVoiceNoteAsync(Library(), std::string(kKey), kRef)));
    EXPECT_THROW(env_.Run(Speech::PlayVoiceNoteAsync(Library(), kKey, kRef)), fs::filesystem_error);
    EXPECT_THROW(env_.Run(Speech::PlayVoiceNoteAsync(Library(), "B000", kRef)), fs::filesystem_error);

    Start(mark_);
    const size_t fed = Feed(0.5).size();
    env_.Run(Speech::StopRecording());
    EXPECT_TRUE(env_.Run(Speech::HasVoiceNoteAsync(Library(), std::string(kKey), kRef)));
    // A missing book key or reference is a plain false as well, so callers need not check for them
    // first.
    EXPECT_FALSE(env_.Run(Speech::HasVoiceNoteAsync(Library(), std::nullopt, kRef)));
    EXPECT_FALSE(env_.Run(Speech::HasVoiceNoteAsync(Library(), std::string(kKey), std::nullopt)));
    EXPECT_FALSE(env_.Run(Speech::HasVoiceNoteAsync(Library(), std::string("B000"), kRef)));

    env_.Run(Speech::PlayVoiceNoteAsync(Library(), kKey, kRef));
    auto players = audio_->Players();
    ASSERT_FALSE(players.empty());
    // Asking whether a note exists plays nothing, so the last player holds one sound.
    ASSERT_EQ(players.back()->Played().size(), 1u);
    EXPECT_EQ(players.back()->Played()[0].samples.size(), fed);

    // A file that is not MP3 audio fails to play.
    FileSystem::WriteFileAtomic(Package() / GetVoiceNoteFileName("lmr://Section1.xhtml@/9:0"), std::string("text"));
    EXPECT_THROW(env_.Run(Speech::PlayVoiceNoteAsync(Library(), kKey, "lmr://Section1.xhtml@/9:0")), AudioFormatError);
}

// A reference with a control character names no file: a NUL would end the
// name where the system reads it, so that the reference below would name the
// package's manifest.
struct ControlCase {
    const char* name;
    std::string reference;
};

// Names the case in GoogleTest's messages, which finds this function by its namespace. Printing
// the struct itself would put raw control characters into the output.
void PrintTo(const ControlCase& row, std::ostream* out) { *out << row.name; }

class VoiceNoteControlCharacterTest : public VoiceNotesTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(VoiceNoteControlCharacterTest, IsRefusedWhereverANameIsMade) {
    // The file that the reference with the NUL would reach. Its content is compared at the end to
    // show that it was not overwritten.
    FileSystem::WriteFileAtomic(Package() / "BookManifest.json", std::string("{}"));
    const std::string& reference = GetParam().reference;
    EXPECT_THROW(GetVoiceNoteFileName(reference), std::invalid_argument);
    EXPECT_THROW(Speech::GetVoiceNoteFileName(reference), std::invalid_argument);
    // The question for a note answers false where making a name or playing throws, the same as for
    // a note that does not exist.
    EXPECT_FALSE(env_.Run(Speech::HasVoiceNoteAsync(Library(), std::string(kKey), reference)));
    EXPECT_THROW(env_.Run(Speech::PlayVoiceNoteAsync(Library(), kKey, reference)), std::invalid_argument);
    EXPECT_TRUE(audio_->Players().empty() || audio_->Players().back()->Played().empty());

    // A mark can be created with such a reference, so the start of a recording has to refuse it,
    // and before it opens a capture.
    auto mark = MarkCard::Create(reference, "1", std::string("q"), std::nullopt);
    EXPECT_THROW(Start(mark->Wrap()), std::invalid_argument);
    EXPECT_EQ(audio_->CaptureCount(), 0u);
    EXPECT_FALSE(Speech::IsActive());
    EXPECT_EQ(FileSystem::ReadFile(Package() / "BookManifest.json"), "{}");
}

INSTANTIATE_TEST_SUITE_P(
    References, VoiceNoteControlCharacterTest,
    ::testing::Values(ControlCase{"Nul", std::string("lmr://BookManifest.json\0", 24)},
                      ControlCase{"LineFeed", "lmr://Section1.xhtml@/4/2:0-/4/2:9\n"},
                      ControlCase{"Delete", "lmr://Section1.xhtml@/4/2\x7F:0"},
                      ControlCase{"NextLine", "lmr://Section1.xhtml@/4/2:0\u0085"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VoiceNoteNameTest, PrintableReferencesStillNameTheirNotes) {
    EXPECT_EQ(GetVoiceNoteFileName(kRef), kRefFile);
    // Letters beyond ASCII are no control characters.
    EXPECT_EQ(GetVoiceNoteFileName("lmr://S\u00E9ction.xhtml@/1:0"), "S\u00E9ction.xhtml$_1'0.mp3");
}

TEST_F(VoiceNotesTest, RecoveryTakesOnlyVoiceNoteNamesAndSkipsWhatItCannotPlace) {
    const std::string orphan = "lmr://Section1.xhtml@/8:1-/8:4";
    const char* files[] = {
        "Section1.xhtml$_8'1-_8'4.mp3",  // a voice note without its mark
        "Section1.xhtml$_4_2'0-_4_2'9.mp3",  // the note of a mark the book has
        "song.mp3",                      // no location in the name
        "Section1.xhtml$_x'1.mp3",       // not a position
        "Section1.xhtml$_3'1.MP3x",      // not an MP3 name
        "cover.jpg",
    };
    // The content is a single letter and no MP3 audio: recovery goes by the names and does not
    // decode the files.
    for (const char* name : files) FileSystem::WriteFileAtomic(Package() / name, std::string("x"));
    const int64_t vnr = Testing::ActionCount("vnr");

    env_.Run(Speech::RecoverVoiceRecordAsync(tree_, book_));

    std::vector<std::string> references;
    for (const auto& mark : *book_->Marks()) references.push_back(mark->Id());
    // The mark the book already had stays first and is not doubled. The orphan's name turns back
    // into its reference, "$" into "@", "_" into "/" and the apostrophe into ":", and the mark is
    // added behind it.
    EXPECT_EQ(references, (std::vector<std::string>{kRef, orphan}));
    EXPECT_EQ(Testing::ActionCount("vnr"), vnr + 1);
    // The existing mark keeps its own quote and does not get the text for recovered ones.
    EXPECT_EQ(MarkAt(kRef)->Quote(), "a quote");
}

TEST_F(VoiceNotesTest, RecoveryLeavesABookWithoutMarksAlone) {
    FileSystem::WriteFileAtomic(Package() / "Section1.xhtml$_8'1.mp3", std::string("x"));
    // The new list drops the fixture's mark, so the book has none left. The file's name would
    // otherwise be good enough for a recovery.
    book_->SetMarks(std::make_shared<ABookCard::MarkList>(), std::vector<std::string>{"Section1.xhtml"});
    env_.Run(Speech::RecoverVoiceRecordAsync(tree_, book_));
    EXPECT_TRUE(book_->Marks()->empty());
}

TEST_F(VoiceNotesTest, TheCardTreesRecoveryMemberReachesTheRecovery) {
    ASSERT_TRUE(SpeechScriptRegistered() && CardWrapScriptRegistered());
    // Links the card tree's script class in.
    ASSERT_TRUE(CreateScriptCardTree());
    FileSystem::WriteFileAtomic(Package() / "Section1.xhtml$_8'1.mp3", std::string("x"));
    const ScriptRegistry& registry = ScriptRegistry::Global();
    // The native tree and card are turned into script values, since the registry takes objects and
    // arguments in that form. Both still stand for the fixture's own, so the result can be checked
    // on book_.
    ScriptValue tree = ScriptConvert<std::shared_ptr<CardTree>>::To(tree_);
    ScriptValue card = ScriptConvert<std::shared_ptr<CardWrap>>::To(bookWrap_);

    ScriptResult result = registry.Call(tree.AsObject(), "recoverVoiceRecords", std::vector{card});
    ASSERT_TRUE(result.IsOk()) << result.error->message;
    env_.Scheduler().RunReady();
    ASSERT_TRUE(result.value.AsAsync()->IsDone());
    // The fixture's mark keeps the list from being empty, so recovery runs and adds the one
    // belonging to the file.
    EXPECT_TRUE(MarkAt("lmr://Section1.xhtml@/8:1"));
}

}  // namespace
}  // namespace Folionix
