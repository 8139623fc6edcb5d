// Voice notes: recording from the default input into MP3, saving beside the
// book's marks, playing back, and recovering recordings whose mark was lost.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Analytics.h"
#include "library/cards/ABookCard.h"
#include "library/marks/BookLocation.h"
#include "library/marks/MarkCard.h"
#include "library/marks/MarkCollection.h"
#include "library/marks/VoiceRecordRecovery.h"
#include "library/package/PackageFolders.h"
#include "library/script/CardWrap.h"
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"
#include "platform/AudioDevices.h"
#include "platform/AudioMp3.h"
#include "platform/FileSystem.h"
#include "views/reading/Speech.h"

namespace Folionix {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view RecoveredStyle = "1";
constexpr std::string_view RecoveredQuote = "Voice Record Recovered";
constexpr std::string_view LimitExceededMessage = "Record Limitation Exceeded ";

// A recording the capture ended before it was stopped.
class VoiceNoteCaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the capture's samples go, on the device's thread: the encoder plays
// the part of an in-memory MP3 stream.
struct Sink {
    std::mutex mutex;
    std::unique_ptr<Mp3Encoder> encoder;
    bool failed = false;  // the encoder failed: the audio stops there
};

struct Recording {
    uint64_t id = 0;
    std::shared_ptr<CardWrap> mark;
    std::shared_ptr<CardWrap> book;
    std::shared_ptr<CardTree> tree;
    std::unique_ptr<AudioCapture> capture;
    std::shared_ptr<Sink> sink;
    fs::path file;
    bool paused = false;
};

// The one recording of the app.
struct RecordingState {
    std::mutex mutex;
    std::optional<Recording> active;  // present exactly while a recording is active
    uint64_t lastId = 0;
    // A recording the capture ended, reported by the next StopRecording.
    std::optional<std::string> endedError;
};

RecordingState& State() {
    static RecordingState state;
    return state;
}

IScheduler& Pool() { return AppEnvironment::Current().Scheduler(); }

// Ends the capture, writes the file and gives the mark its voice-note text.
// The capture is released whatever happens.
void Save(Recording recording) {
    MarkCollection::SetRecordingMark("");
    std::vector<uint8_t> bytes;
    try {
        recording.capture->Stop();
        std::lock_guard lock(recording.sink->mutex);
        bytes = recording.sink->encoder->Finish();
        recording.sink->encoder.reset();
    } catch (...) {
        recording.capture.reset();
        throw;
    }
    recording.capture.reset();
    FileSystem::WriteFileAtomic(recording.file, bytes);
    Analytics::LogAction("vnc");
    // A note the reader typed stays: the recording is found by its name.
    std::shared_ptr<MarkCard> mark = recording.mark->Mark();
    if (mark && !mark->IsDeleted() && !mark->HasNote())
        recording.mark->SetNote(std::string(Speech::VoiceNoteText), *recording.book, *recording.tree);
}

std::optional<Recording> TakeActive(bool takeEndedError, std::optional<std::string>* endedError) {
    RecordingState& state = State();
    std::lock_guard lock(state.mutex);
    std::optional<Recording> recording = std::move(state.active);
    state.active.reset();
    if (takeEndedError) {
        *endedError = std::move(state.endedError);
        state.endedError.reset();
    }
    return recording;
}

Task<void> StopActive(bool reportEnded) {
    std::optional<std::string> ended;
    std::optional<Recording> recording = TakeActive(reportEnded, &ended);
    if (!recording) {
        if (ended) throw VoiceNoteCaptureError(*ended);
        co_return;
    }
    co_await SwitchTo(Pool());
    Save(std::move(*recording));
}

// A device event: the audio taken so far is saved and the capture released,
// on the pool, since the device's own thread cannot stop its capture.
void OnCaptureEnded(uint64_t id, std::string message) {
    Pool().Post([id, message = std::move(message)] {
        RecordingState& state = State();
        std::optional<Recording> recording;
        {
            std::lock_guard lock(state.mutex);
            if (!state.active || state.active->id != id) return;
            recording = std::move(state.active);
            state.active.reset();
            state.endedError = message;
        }
        try {
            Save(std::move(*recording));
        } catch (const std::exception& error) {
            std::lock_guard lock(state.mutex);
            state.endedError = message + " " + error.what();
        }
    });
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The book's package folder; a missing one, or a key that names no plain
// folder, fails as the platform's missing folder does.
Task<fs::path> OpenPackageFolder(const StorageFolder& libraryFolder, const std::string& bookKey) {
    std::optional<StorageFolder> folder = co_await FindPackageFolderAsync(libraryFolder, bookKey);
    if (!folder)
        throw fs::filesystem_error("The book's package folder is missing", libraryFolder.Path() / bookKey,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    co_return folder->Path();
}

Task<void> Recover(std::shared_ptr<CardTree> tree, std::shared_ptr<ABookCard> book) {
    return Speech::RecoverVoiceRecordAsync(std::move(tree), std::move(book));
}

[[maybe_unused]] const bool recoveryInstalled = SetVoiceRecordRecovery(&Recover);

}  // namespace

Task<void> Speech::StartRecordingAsync(StorageFolder libraryFolder, std::string bookKey,
                                       std::shared_ptr<CardWrap> markWrap, std::shared_ptr<CardWrap> bookWrap,
                                       std::shared_ptr<CardTree> cardTree) {
    // A recording without a mark would have no name to be found by.
    if (!markWrap || !markWrap->Mark()) throw std::invalid_argument("The wrapper holds no mark");
    if (!bookWrap || !cardTree) throw std::invalid_argument("A book and a card tree are required");

    co_await SwitchTo(Pool());
    co_await StopActive(false);
    {
        std::lock_guard lock(State().mutex);
        State().endedError.reset();
    }
    const fs::path folder = co_await OpenPackageFolder(libraryFolder, bookKey);
    const std::string reference = markWrap->Mark()->Id();
    // Refused before anything is captured.
    const std::string fileName = GetVoiceNoteFileName(reference);

    std::unique_ptr<AudioCapture> capture = AudioDevices::Current().CreateCapture();
    const AudioCapture::Format format = capture->Initialize();
    auto sink = std::make_shared<Sink>();
    sink->encoder = std::make_unique<Mp3Encoder>(format.sampleRate, format.channels);

    Recording recording;
    {
        std::lock_guard lock(State().mutex);
        recording.id = ++State().lastId;
    }
    const uint64_t id = recording.id;
    AudioCapture::Handlers handlers;
    handlers.samples = [sink](std::span<const int16_t> samples) {
        std::lock_guard lock(sink->mutex);
        if (!sink->encoder || sink->failed) return;
        try {
            sink->encoder->Encode(samples);
        } catch (const std::exception&) {
            sink->failed = true;
        }
    };
    handlers.failed = [id](int32_t code, std::string message) {
        OnCaptureEnded(id, "Code: " + std::to_string(code) + ". " + message);
    };
    handlers.limitExceeded = [id] { OnCaptureEnded(id, std::string(LimitExceededMessage)); };
    capture->Start(std::move(handlers));

    recording.mark = std::move(markWrap);
    recording.book = std::move(bookWrap);
    recording.tree = std::move(cardTree);
    recording.capture = std::move(capture);
    recording.sink = std::move(sink);
    recording.file = folder / fileName;
    MarkCollection::SetRecordingMark(reference);
    std::optional<Recording> overlapping;
    {
        std::lock_guard lock(State().mutex);
        overlapping = std::move(State().active);
        State().active = std::move(recording);
    }
    // Another start finished meanwhile: its recording is saved, not dropped.
    if (overlapping) {
        Save(std::move(*overlapping));
        MarkCollection::SetRecordingMark(reference);
    }
}

Task<void> Speech::StopRecording() { return StopActive(true); }

void Speech::Pause() {
    std::lock_guard lock(State().mutex);
    auto& active = State().active;
    if (!active || active->paused) return;
    active->capture->Pause();
    active->paused = true;
}

void Speech::Resume() {
    std::lock_guard lock(State().mutex);
    auto& active = State().active;
    if (!active || !active->paused) return;
    active->capture->Resume();
    active->paused = false;
}

bool Speech::IsActive() {
    std::lock_guard lock(State().mutex);
    return State().active.has_value();
}

bool Speech::IsPaused() {
    std::lock_guard lock(State().mutex);
    return State().active && State().active->paused;
}

namespace {

// The player of the voice note playing now; a new one takes its place.
std::mutex voiceNotePlayerMutex;
std::shared_ptr<AudioPlayer> voiceNotePlayer;

}  // namespace

Task<void> Speech::PlayVoiceNoteAsync(StorageFolder libraryFolder, std::string bookKey, std::string reference) {
    co_await SwitchTo(Pool());
    const fs::path folder = co_await OpenPackageFolder(libraryFolder, bookKey);
    const std::string bytes = FileSystem::ReadFile(folder / GetVoiceNoteFileName(reference));
    PcmAudio audio = DecodeMp3({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    std::shared_ptr<AudioPlayer> player = AudioDevices::Current().CreatePlayer();
    player->Play(std::move(audio));
    std::shared_ptr<AudioPlayer> previous;
    {
        std::lock_guard lock(voiceNotePlayerMutex);
        previous = std::exchange(voiceNotePlayer, player);
    }
    if (previous) previous->Stop();
}

Task<bool> Speech::HasVoiceNoteAsync(StorageFolder libraryFolder, std::optional<std::string> bookKey,
                                     std::optional<std::string> reference) {
    // No voice note has a name made from such a reference.
    if (!bookKey || !reference || !CanNameVoiceNote(*reference)) co_return false;
    std::optional<StorageFolder> folder = co_await FindPackageFolderAsync(libraryFolder, *bookKey);
    std::error_code error;
    co_return folder && fs::is_regular_file(folder->Path() / GetVoiceNoteFileName(*reference), error);
}

std::string Speech::GetVoiceNoteFileName(std::string_view reference) { return Folionix::GetVoiceNoteFileName(reference); }

bool Speech::IsVoiceNoteFileName(std::string_view fileName) {
    const std::string lower = LowerAscii(fileName);
    if (!lower.ends_with(".mp3") || fileName.find('$') == std::string_view::npos) return false;
    try {
        const std::string reference = ReferenceFromVoiceNoteFileName(fileName);
        // Only names the naming makes: the way back must give the same name.
        std::string again = Folionix::GetVoiceNoteFileName(reference);
        if (LowerAscii(again) != lower || again.substr(0, again.size() - 4) != fileName.substr(0, fileName.size() - 4))
            return false;
        ParseMarkStartLocation(reference);
        ParseMarkEndLocation(reference);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

Task<void> Speech::RecoverVoiceRecordAsync(std::shared_ptr<CardTree> cardTree, std::shared_ptr<ABookCard> book) {
    if (!cardTree || !book) co_return;
    std::shared_ptr<const ABookCard::MarkList> marks = book->Marks();
    if (!marks || marks->empty()) co_return;
    std::optional<StorageFolder> package = co_await FindPackageFolderAsync(cardTree->LibraryFolder(), book->Id());
    if (!package) co_return;

    std::vector<std::string> names;
    for (const FileSystem::FolderEntry& entry : FileSystem::ListFolder(package->Path()))
        if (entry.type == fs::file_type::regular) names.push_back(entry.path.filename().string());
    std::sort(names.begin(), names.end());

    std::shared_ptr<CardWrap> bookWrap = book->Wrap();
    for (const std::string& name : names) {
        if (!IsVoiceNoteFileName(name)) continue;
        const std::string reference = ReferenceFromVoiceNoteFileName(name);
        // Marks added below publish a new list: look at the current one.
        std::shared_ptr<const ABookCard::MarkList> current = book->Marks();
        if (!current) co_return;
        const bool known = std::any_of(current->begin(), current->end(),
                                       [&](const std::shared_ptr<MarkCard>& mark) { return mark->Id() == reference; });
        if (known) continue;
        try {
            if (bookWrap->AddMark(*cardTree, reference, std::string(RecoveredStyle), std::string(RecoveredQuote),
                                  std::string(VoiceNoteText)))
                Analytics::LogAction("vnr");
        } catch (const std::exception&) {
            // One name the book cannot place does not keep the others from being recovered.
        }
    }
}

}  // namespace Folionix
