/*
 * Holds one book's values in memory, merges them from another copy of the card, and derives the
 * cover address and author text from them. One non-recursive mutex guards the fields, and the
 * accessors take it for each call, so code that already holds it must touch the fields directly.
 * Both update methods funnel through one merge routine, which works through the accessors and
 * reports whether anything differed. The storage operations at the end are defaults that leave the
 * card and its archive alone.
 */
#include "library/cards/ABookCard.h"

#include <algorithm>

#include "foundation/Resources.h"
#include "foundation/SafePath.h"
#include "library/cards/PropertyRegistry.h"
#include "library/package/BookPackage.h"
#include "library/requests/ALibrary.h"

namespace Folionix {

namespace {

constexpr std::string_view kCloudCoverUrl = "ms-appx-web:///images/Cloud.jpg";
constexpr std::string_view kStubCoverUrl = "ms-appx-web:///images/Stub.jpg";

}  // namespace

std::shared_ptr<ABookCard> ABookCard::CreateBookCard(const std::shared_ptr<ALibrary>& library, std::string id) {
    if (library) {
        // The id is passed without being moved, because it is still needed below when the library
        // answers null.
        if (std::shared_ptr<ABookCard> card = library->MakeBookCard(id)) return card;
    }
    return std::make_shared<ABookCard>(library, std::move(id));
}

// The library is held weakly, so a card does not keep its library alive.
ABookCard::ABookCard(const std::shared_ptr<ALibrary>& library, std::string id)
    : ACard(std::move(id)), library_(library) {}

// Generates a getter and setter pair. The getter returns a copy made under the lock, so the caller
// can go on using it after another thread has replaced the field.
#define FOLIONIX_BOOK_CARD_FIELD(Type, Name, field)          \
    Type ABookCard::Name() const {                            \
        std::lock_guard lock(valuesMutex_);                   \
        return field;                                         \
    }                                                         \
    void ABookCard::Set##Name(Type value) {                   \
        std::lock_guard lock(valuesMutex_);                   \
        field = std::move(value);                             \
    }

FOLIONIX_BOOK_CARD_FIELD(std::optional<std::string>, Title, title_)
FOLIONIX_BOOK_CARD_FIELD(std::optional<std::string>, Subtitle, subtitle_)
FOLIONIX_BOOK_CARD_FIELD(std::optional<std::string>, SourceUrl, sourceUrl_)
FOLIONIX_BOOK_CARD_FIELD(std::optional<std::vector<SValue>>, Genres, genres_)
FOLIONIX_BOOK_CARD_FIELD(std::optional<std::string>, Series, series_)
FOLIONIX_BOOK_CARD_FIELD(int32_t, SeriesNumber, seriesNumber_)
FOLIONIX_BOOK_CARD_FIELD(DateTime, DatePublished, datePublished_)
FOLIONIX_BOOK_CARD_FIELD(std::optional<std::string>, CoverPageImage, coverPageImage_)
FOLIONIX_BOOK_CARD_FIELD(int64_t, CoverStamp, coverStamp_)
FOLIONIX_BOOK_CARD_FIELD(std::optional<std::vector<SValue>>, Authors, authors_)
FOLIONIX_BOOK_CARD_FIELD(std::optional<std::string>, HashText, hashText_)
FOLIONIX_BOOK_CARD_FIELD(DateTime, LastTimeOpened, lastTimeOpened_)
FOLIONIX_BOOK_CARD_FIELD(int32_t, Progress, progress_)
FOLIONIX_BOOK_CARD_FIELD(std::optional<std::vector<SValue>>, Categories, categories_)
FOLIONIX_BOOK_CARD_FIELD(std::optional<std::vector<SValue>>, Keywords, keywords_)
FOLIONIX_BOOK_CARD_FIELD(std::optional<std::string>, Description, description_)
FOLIONIX_BOOK_CARD_FIELD(std::optional<std::string>, Language, language_)
FOLIONIX_BOOK_CARD_FIELD(std::optional<std::string>, FolderPathText, folderPathText_)
FOLIONIX_BOOK_CARD_FIELD(SFile, RemoteManifestItem, remoteManifestItem_)
FOLIONIX_BOOK_CARD_FIELD(SFile, RemoteMetadataItem, remoteMetadataItem_)
FOLIONIX_BOOK_CARD_FIELD(SFile, RemoteMarksItem, remoteMarksItem_)

#undef FOLIONIX_BOOK_CARD_FIELD

bool ABookCard::ValuesEqual(const std::optional<std::vector<SValue>>& a, const std::optional<std::vector<SValue>>& b) {
    if (&a == &b) return true;
    if (a.has_value() != b.has_value()) return false;
    // Presence is the same on both sides here, so an empty a means both are missing, which counts
    // as equal. A missing list and a present list of no elements were already told apart above.
    return !a || *a == *b;
}

// Only the pointer is copied under the lock, not the list, so the call stays cheap however many
// marks there are.
std::shared_ptr<ABookCard::MarkList> ABookCard::Marks() const {
    std::lock_guard lock(valuesMutex_);
    return marks_;
}

std::optional<std::vector<std::string>> ABookCard::MarkSections() const {
    std::lock_guard lock(valuesMutex_);
    return markSections_;
}

// List and sections change under one lock, but they are read by two separate calls, so a reader
// can still get the list from before a change and the sections from after it.
void ABookCard::SetMarks(std::shared_ptr<MarkList> marks, std::optional<std::vector<std::string>> sections) {
    std::lock_guard lock(valuesMutex_);
    marks_ = std::move(marks);
    markSections_ = std::move(sections);
}

SFolder ABookCard::RemoteFolder() const {
    std::lock_guard lock(valuesMutex_);
    return remoteFolder_;
}

void ABookCard::SetRemoteFolder(SFolder folder) {
    std::lock_guard lock(valuesMutex_);
    // The items belong to the old folder, so they go with it. Set the folder first and the items
    // afterwards; the other order loses them. Setting an equal folder again keeps them.
    if (!(folder == remoteFolder_)) {
        remoteManifestItem_ = SFile();
        remoteMetadataItem_ = SFile();
        remoteMarksItem_ = SFile();
    }
    remoteFolder_ = std::move(folder);
}

std::string ABookCard::GetCoverUrl() const {
    if (!HasStatusFlag(IsAvailableOffLine)) return std::string(kCloudCoverUrl);
    std::optional<std::string> cover = CoverPageImage();
    // The path comes from the book or from the cloud copy of the card: it
    // must stay inside the package.
    if (!cover || cover->empty() || !IsSafePath(*cover)) return std::string(kStubCoverUrl);
    std::string url = MakePackageAddress(Id(), *cover);
    // A stamp of 29000000 ends the address in "?v=29000000", so a new cover at the same path gets
    // a different address. A stamp of 0 leaves the address bare.
    if (int64_t stamp = CoverStamp(); stamp != 0) url += "?v=" + std::to_string(stamp);
    return url;
}

std::string ABookCard::GetAuthorText() const {
    const ANameProperty& authors = PropertyRegistry::Authors();
    std::optional<std::vector<SValue>> values = Authors();
    // Only the first author is formatted, however many there are. A missing list and an empty one
    // both fall through to the text for undefined authors.
    if (values && !values->empty()) return authors.Format(GValue(values->front().value), CombineKindEnum::Unique);
    const std::optional<std::string>& nameKey = authors.NameResourceKey();
    if (!nameKey) return std::string();
    return GetResourceString(*nameKey + std::string(AProperty::UndefinedSuffix));
}

// Compares and sets one value at a time through the accessors, so the caller must not hold this
// card's lock. The two cards' locks are never held together here, so two cards merging from each
// other cannot block one another. The result is not a snapshot of the other card if that one
// changes meanwhile.
bool ABookCard::TakeValuesFrom(const ABookCard& book, const std::function<bool(std::string_view key)>& taken) {
    bool changed = false;
    auto take = [&changed](auto mine, auto theirs, auto set) {
        // Equal values are not written and do not count: progress 40 against 40 leaves the answer
        // alone, while 40 against 55 stores 55 and makes it true.
        if (mine == theirs) return;
        set(std::move(theirs));
        changed = true;
    };
    auto takeValues = [&changed](const std::optional<std::vector<SValue>>& mine,
                                 std::optional<std::vector<SValue>> theirs, auto set) {
        if (ValuesEqual(mine, theirs)) return;
        set(std::move(theirs));
        changed = true;
    };
    // Works in both directions: a flag that is clear on the other card is cleared here too.
    auto takeFlag = [this, &changed, &book](uint32_t flag) {
        bool theirs = book.HasStatusFlag(flag);
        if (HasStatusFlag(flag) == theirs) return;
        SetStatusFlag(flag, theirs);
        changed = true;
    };

    if (taken("A")) takeValues(Authors(), book.Authors(), [this](auto v) { SetAuthors(std::move(v)); });
    if (taken("C")) takeValues(Categories(), book.Categories(), [this](auto v) { SetCategories(std::move(v)); });
    if (taken("D")) take(Description(), book.Description(), [this](auto v) { SetDescription(std::move(v)); });
    if (taken("G")) takeValues(Genres(), book.Genres(), [this](auto v) { SetGenres(std::move(v)); });
    if (taken("H")) take(HashText(), book.HashText(), [this](auto v) { SetHashText(std::move(v)); });
    if (taken("I")) take(CoverPageImage(), book.CoverPageImage(), [this](auto v) { SetCoverPageImage(std::move(v)); });
    if (taken("i")) take(CoverStamp(), book.CoverStamp(), [this](auto v) { SetCoverStamp(v); });
    // The file writes "iu" only beside a cover stamp, so a stamp read without it clears the flag.
    if (taken("iu") || taken("i")) takeFlag(CoverPageImageNotUploaded);
    if (taken("K")) takeValues(Keywords(), book.Keywords(), [this](auto v) { SetKeywords(std::move(v)); });
    if (taken("N")) take(SeriesNumber(), book.SeriesNumber(), [this](auto v) { SetSeriesNumber(v); });
    if (taken("O")) take(LastTimeOpened(), book.LastTimeOpened(), [this](auto v) { SetLastTimeOpened(v); });
    // Keys are case-sensitive: "P" is the publishing date and "p" on the next line the progress,
    // just as "T" and "t" are title and subtitle.
    if (taken("P")) take(DatePublished(), book.DatePublished(), [this](auto v) { SetDatePublished(v); });
    if (taken("p")) take(Progress(), book.Progress(), [this](auto v) { SetProgress(v); });
    if (taken("S")) take(Series(), book.Series(), [this](auto v) { SetSeries(std::move(v)); });
    if (taken("T")) take(Title(), book.Title(), [this](auto v) { SetTitle(std::move(v)); });
    if (taken("t")) take(Subtitle(), book.Subtitle(), [this](auto v) { SetSubtitle(std::move(v)); });
    if (taken("U")) take(SourceUrl(), book.SourceUrl(), [this](auto v) { SetSourceUrl(std::move(v)); });
    if (taken("L")) take(Language(), book.Language(), [this](auto v) { SetLanguage(std::move(v)); });
    if (taken("FP")) take(FolderPathText(), book.FolderPathText(), [this](auto v) { SetFolderPathText(std::move(v)); });
    // This flag is only ever switched on by a merge. A copy that does not have it cannot make this
    // card forget its upload.
    if (taken("c") && book.HasStatusFlag(WasUploadedToCloud) && !HasStatusFlag(WasUploadedToCloud)) {
        SetStatusFlag(WasUploadedToCloud, true);
        changed = true;
    }
    if (taken("UnauthorizedBook")) takeFlag(UnauthorizedBook);
    return changed;
}

bool ABookCard::UpdateFrom(const ACard& other, DateTime newDateModified) {
    bool changed = ACard::UpdateFrom(other, newDateModified);
    const auto* book = dynamic_cast<const ABookCard*>(&other);
    if (!book) return changed;
    // Every key is accepted, so values missing on the other card also replace this card's: a copy
    // without a title clears the title.
    if (TakeValuesFrom(*book, [](std::string_view) { return true; })) changed = true;

    // The cloud references come along without counting as a change.
    SFolder theirFolder = book->RemoteFolder();
    // These are read before this card's lock is taken, so that only one card's lock is held at a
    // time.
    SFile theirManifest = book->RemoteManifestItem();
    SFile theirMetadata = book->RemoteMetadataItem();
    std::lock_guard lock(valuesMutex_);
    // A folder this card already remembers wins. Otherwise the folder and its items are stored
    // directly, since the setters would lock the mutex a second time.
    if (remoteFolder_.IsEmpty()) {
        remoteFolder_ = std::move(theirFolder);
        remoteManifestItem_ = std::move(theirManifest);
        remoteMetadataItem_ = std::move(theirMetadata);
    }
    return changed;
}

// Unlike the full update, this leaves the cloud references alone and lets the read outcome decide
// which values count.
bool ABookCard::UpdateFromMembersRead(const ABookCard& other, const CardReadOutcome& read, DateTime newDateModified) {
    bool changed = SetDateModified(newDateModified);
    // Without "d" in the file, the other card's time did not come from it, so this card keeps its
    // own.
    if (read.WasRead("d") && other.Time() != Time()) {
        SetTime(other.Time());
        changed = true;
    }
    if (TakeValuesFrom(other, [&read](std::string_view key) { return read.WasRead(key); })) changed = true;
    return changed;
}

bool CardReadOutcome::WasRead(std::string_view key) const {
    // The whole key must match, so having read "iu" does not count as having read "i".
    return std::find(keysRead.begin(), keysRead.end(), key) != keysRead.end();
}


void ABookCard::RegisterValues() {
    // From the fields in place, under the card lock: loading a library
    // registers every card, and copying the lists cost more than the look-ups.
    // The known-value lists' locks nest inside a card's and never take one.
    std::lock_guard lock(valuesMutex_);
    // The fields are passed directly because the accessors would lock the mutex already held here.
    PropertyRegistry::Authors().AddKnownValues(authors_);
    PropertyRegistry::Categories().AddKnownValues(categories_);
    PropertyRegistry::Genres().AddKnownValues(genres_);
    PropertyRegistry::Keywords().AddKnownValues(keywords_);
}

// ---- The storage operations: nothing to do for a card without an archive.

Task<DateTime> ABookCard::GetFolderDateModifiedAsync(bool) { co_return DateTime::MinValue(); }

Task<void> ABookCard::TouchFolderAsync() { co_return; }

// False tells the caller that no manifest was found in an archive.
Task<bool> ABookCard::CheckCloudPackageAsync() { co_return false; }

// None, rather than an empty text, so that callers can tell "nothing read" from an empty file.
Task<std::optional<std::string>> ABookCard::ReadTextFileAsync(SFile) { co_return std::nullopt; }

// The count of 0 bytes is the only sign that nothing was written; no error is raised.
Task<int64_t> ABookCard::WriteTextFileAsync(std::string, std::string, std::shared_ptr<ALibrary>) { co_return 0; }

Task<int64_t> ABookCard::UploadFileAsync(SFolder, std::string, StorageFolder) { co_return 0; }

Task<int64_t> ABookCard::DownloadFileAsync(SFolder, std::optional<SFile>, std::string, StorageFolder) { co_return 0; }

Task<int64_t> ABookCard::DownloadFolderAsync(SFolder, StorageFolder) { co_return 0; }

Task<int64_t> ABookCard::DownloadFilesAsync(SFolder, StorageFolder, std::optional<std::string>) { co_return 0; }

Task<SFolder> ABookCard::GetFolderAsync(SFolder, std::string) { co_return SFolder(); }

Task<std::optional<SFile>> ABookCard::GetFileAsync(SFolder, std::string) { co_return std::nullopt; }

Task<SFolder> ABookCard::CreateFolderAsync(SFolder, std::string, bool) { co_return SFolder(); }

// The card tree is left as it is, so the card keeps its place in the index.
Task<void> ABookCard::RenameFolderAsync(CardTree&, SFolder, std::string) { co_return; }

Task<void> ABookCard::RenameFolderWithSuffixAsync(CardTree&, std::string) { co_return; }

}  // namespace Folionix
