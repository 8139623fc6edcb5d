/*
 * Does the work behind the card tree's script calls that need more than a plain forward. A
 * property key is resolved in the registry and checked for its kind, and where a card is involved
 * it must be a book card, before a value is read, written or formatted as a GValue. The queue
 * members count or collect requests by kind; removal, reupload and deletion check or cancel first,
 * queue their own requests for the whole list and only then wait. Coroutines take their arguments
 * by value, so the tree and the ids outlive the script call that started them.
 */
#include "library/script/CardTreeMembers.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <typeinfo>

#include "foundation/Analytics.h"
#include "foundation/NetworkConnection.h"
#include "foundation/Resources.h"
#include "library/cards/ABookCard.h"
#include "library/cards/PropertyKinds.h"
#include "library/cards/PropertyRegistry.h"
#include "library/package/BookManifest.h"
#include "library/package/PackageFolders.h"
#include "library/tree/CardTree.h"
#include "library/tree/CardTreeNodes.h"
#include "platform/AppEnvironment.h"

namespace Folionix::CardTreeMembers {

namespace {

// Logged when anything in ReadCardManifestAsync throws, on the device side as well as the cloud
// side.
constexpr int32_t kManifestUnreadableError = 46;
// Logged when a card is flagged as on the device but no package folder is found for it.
constexpr int32_t kPackageMissingError = 117;

// The queues whose pending work keeps a book from leaving the device, in the
// order they are walked.
constexpr std::array<RequestKind, 7> kCloudQueues{
    RequestKind::SynchronizeLibrary, RequestKind::SaveBookCardInLibrary, RequestKind::LoadCardFromLibrary,
    RequestKind::SaveMarks,          RequestKind::UploadToLibrary,       RequestKind::DownloadFromLibrary,
    RequestKind::DeleteBook,
};

// The queues whose work for a book ends when it is deleted.
constexpr std::array<RequestKind, 6> kDeletedBookQueues{
    RequestKind::SaveBookCardOnDevice, RequestKind::SaveBookCardInLibrary, RequestKind::UploadToLibrary,
    RequestKind::DownloadFromLibrary,  RequestKind::SaveMarks,             RequestKind::LoadCardFromLibrary,
};

// The key is looked up before the kind is tested, so a missing or unknown key fails with
// PropertyOf's errors and only a property of another kind ends in bad_cast.
template <typename Kind>
const Kind& PropertyAs(const std::string& key) {
    const auto* property = dynamic_cast<const Kind*>(&PropertyOf(key));
    if (!property) throw std::bad_cast();
    return *property;
}

const AStringTypeProperty& TextProperty(const std::string& key) { return PropertyAs<AStringTypeProperty>(key); }
const ANumberTypeProperty& IntegerProperty(const std::string& key) { return PropertyAs<ANumberTypeProperty>(key); }

// Compares addresses, not classes: only the registry's one package format object passes, and
// another property of the same class is refused.
const AProperty& PackageFormatProperty(const std::string& key) {
    const AProperty& property = PropertyOf(key);
    if (&property != &PropertyRegistry::PackageFormat()) throw std::bad_cast();
    return property;
}

// The reference does not own the book; the caller's pointer must outlive it.
ABookCard& BookOf(const std::shared_ptr<ACard>& card) {
    if (!card) throw std::invalid_argument("A card is required");
    auto* book = dynamic_cast<ABookCard*>(card.get());
    if (!book) throw std::bad_cast();
    return *book;
}

// Only the exact text "null" becomes none. The empty text stays a text and goes on to Normalise as
// such.
std::optional<std::string> OptionalText(const std::string& text) {
    if (text == "null") return std::nullopt;
    return text;
}

// A false answer also proves that ids holds a value, which the callers rely on when they
// dereference it.
bool NoIds(const std::optional<std::vector<std::string>>& ids) { return !ids || ids->empty(); }

// The resource key is the property's name key with the suffix appended; without a name key the
// suffix alone is looked up.
std::string UndefinedText(const AProperty& property) {
    return GetResourceString(property.NameResourceKey().value_or(std::string()) + std::string(AProperty::UndefinedSuffix));
}

// Gathers the matches in a list of their own, so that CheckRemovable can cancel them without
// changing a queue that is being walked. A request without a key matches no id.
std::vector<std::shared_ptr<ALibraryRequest>> PendingRequestsOf(ALibrary& library, const std::string& key) {
    std::vector<std::shared_ptr<ALibraryRequest>> found;
    for (RequestKind kind : kCloudQueues)
        for (const auto& request : library.Queue(kind).Requests())
            if (request->Key() == key) found.push_back(request);
    return found;
}

// The books of the ids on the device, when every one of them may leave it:
// uploaded, and (without force) no pending cloud request; forcing cancels
// those requests instead. None when the check refuses.
std::optional<std::vector<std::shared_ptr<ABookCard>>> CheckRemovable(CardTree& tree,
                                                                      const std::vector<std::string>& ids, bool force) {
    std::vector<std::shared_ptr<ABookCard>> books;
    for (const std::string& id : ids) {
        auto card = std::dynamic_pointer_cast<ABookCard>(tree.State().FindCard(id));
        // Unknown ids, cards that are no books and books not on the device have nothing to remove,
        // so they are skipped and do not cause a refusal.
        if (!card || !card->HasStatusFlag(ACard::IsAvailableOffLine)) continue;
        // Force does not lift this condition: without the uploaded flag the package on the device
        // may be the only copy.
        if (!card->HasStatusFlag(ACard::WasUploadedToCloud)) return std::nullopt;
        for (const auto& request : PendingRequestsOf(tree.Library(), id)) {
            // One pending request of one book is enough to refuse the whole list.
            if (!force) return std::nullopt;
            tree.Library().Queue(request->Kind()).Cancel(request);
        }
        books.push_back(std::move(card));
    }
    // An empty list is still a yes: it means that no listed book is on the device, while none
    // means refused.
    return books;
}

int32_t CountOf(CardTree& tree, RequestKind kind) { return static_cast<int32_t>(tree.Library().Queue(kind).Count()); }

}  // namespace

const AProperty& PropertyOf(const std::string& key) {
    if (key.empty() || key == "null") throw std::invalid_argument("A property key is required");
    return PropertyRegistry::Get(key);
}

CombineKindEnum CombineKindOf(int32_t number) {
    if (std::optional<CombineKindEnum> kind = CombineKindFromNumber(number)) return *kind;
    throw std::invalid_argument("Not a combine kind: " + std::to_string(number));
}

// ---- Formatting

int32_t GetBookSyncStatus(const ACard& card) {
    // A book on the device and uploaded gives 1 + 4 + 8 + 16 = 29 while connected, but only 4 + 16
    // = 20 without a connection. A book that is only in the cloud gives 1 + 2 = 3 while connected
    // and 0 otherwise.
    const bool onDevice = card.HasStatusFlag(ACard::IsAvailableOffLine);
    const bool uploaded = card.HasStatusFlag(ACard::WasUploadedToCloud);
    // The level is only read here; GetSelectionSyncStatus refreshes it before it calls this for
    // its books.
    const bool connected = NetworkConnection::Level() != NetworkConnection::ConnectionLevel::Disconnected;
    int32_t flags = BookSyncStatus::None;
    if (!onDevice && connected) flags |= BookSyncStatus::CanDownload;
    if (onDevice && uploaded) flags |= BookSyncStatus::CanRemoveFromDevice;
    // A cloud copy can be deleted only over a connection, so an uploaded book needs one; a book
    // that was never uploaded can be deleted offline.
    if (!uploaded || connected) flags |= BookSyncStatus::CanDelete;
    // Offered only for books already uploaded, which matches ReuploadBooksAsync: it passes over
    // books without that flag.
    if (onDevice && uploaded && connected) flags |= BookSyncStatus::CanUpload;
    if (onDevice) flags |= BookSyncStatus::CanStartReading;
    return flags;
}

int32_t GetSelectionSyncStatus(CardTree& tree, const std::vector<std::shared_ptr<ACardTreeNode>>& selected) {
    std::vector<std::shared_ptr<ACard>> cards;
    for (const auto& node : selected) {
        if (!node) continue;
        if (!node->IsGroup()) {
            cards.push_back(static_cast<CardEntry&>(*node).Card());
            continue;
        }
        // The IsGroup test above is what makes the unchecked cast valid. The reader can hand out
        // groups as well as card entries, so each node is tested again before its card is taken.
        CardTreeReader reader(tree, std::static_pointer_cast<CardGroup>(node), true, true);
        while (std::shared_ptr<ACardTreeNode> next = reader.Next())
            if (!next->IsGroup()) cards.push_back(static_cast<CardEntry&>(*next).Card());
    }
    // Leaves before the refresh, so a selection without books does not touch the connection level.
    if (cards.empty()) return BookSyncStatus::None;
    NetworkConnection::Refresh();
    // A set flag means that at least one book allows the action, not that all do: 3 for a
    // cloud-only book and 17 for a connected, never uploaded one on the device give 19. A book
    // reached twice changes nothing.
    int32_t flags = BookSyncStatus::None;
    for (const auto& card : cards)
        if (card) flags |= GetBookSyncStatus(*card);
    return flags;
}

std::string FormatTimeValue(const std::string& key, int64_t ticks, int32_t combine) {
    return PropertyAs<ATimeProperty>(key).Format(GValue(DateTime::FromTicks(ticks)), CombineKindOf(combine));
}

std::string FormatIntegerValue(const std::string& key, int32_t number, int32_t combine) {
    return IntegerProperty(key).Format(GValue(number), CombineKindOf(combine));
}

std::string FormatTextValue(const std::string& key, const std::string& text, int32_t combine, bool useUndefined) {
    const AStringTypeProperty& property = TextProperty(key);
    // Converted before the test for no text, so a wrong combine number throws even when there is
    // nothing to format.
    CombineKindEnum kind = CombineKindOf(combine);
    if (text.empty() || text == "null") return useUndefined ? UndefinedText(property) : std::string();
    return property.Format(GValue(text), kind);
}

std::string FormatPackageFormatValue(const std::string& key, const std::string& text, int32_t combine,
                                     bool useUndefined) {
    const AProperty& property = PackageFormatProperty(key);
    // Called only for its exception; the kind has no influence on the result, since the text is
    // returned as it came.
    CombineKindOf(combine);
    if (text.empty() || text == "null") return useUndefined ? UndefinedText(property) : std::string();
    return text;
}

std::string NormalisePackageFormat(const std::string& key, const std::string& text) {
    GValue value = PackageFormatProperty(key).Normalise(OptionalText(text));
    return value.IsText() ? value.Text() : std::string();
}

int32_t ParseIntegerValue(const std::string& key, const std::string& text) {
    GValue value = IntegerProperty(key).Normalise(OptionalText(text));
    // Throws instead of answering 0, so that the page can tell a real 0 from a text that is no
    // number.
    if (!value.IsInteger()) throw std::invalid_argument("Not a number: " + text);
    return value.Integer();
}

std::string NormaliseTextValue(const std::string& key, const std::string& text) {
    const AStringTypeProperty& property = TextProperty(key);
    // The result can be none, one text or a list: none becomes the empty text, and a list is
    // joined into one text by the property's own formatting.
    GValue value = property.Normalise(OptionalText(text));
    if (value.IsNone()) return std::string();
    if (value.IsText()) return value.Text();
    return property.Format(value, CombineKindEnum::Unique);
}

std::vector<std::string> GetKnownValues(const std::string& key) { return TextProperty(key).KnownValues(); }

// ---- Values of one card

void MarkOpened(const std::shared_ptr<ACard>& card) {
    // Casting an empty pointer gives null, so no card is passed over as quietly as a card that is
    // no book; BookOf would throw for both.
    if (auto* book = dynamic_cast<ABookCard*>(card.get())) book->SetLastTimeOpened(AppEnvironment::Current().Clock().Now());
}

void SetDateValue(const std::shared_ptr<ACard>& card, const std::string& key, int64_t ticks) {
    // The key is checked before the card, so a wrong key is reported first when both are wrong.
    const auto& property = PropertyAs<ADateTypeProperty>(key);
    property.Set(BookOf(card), GValue(DateTime::FromTicks(ticks)));
}

int64_t GetDateValue(const std::shared_ptr<ACard>& card, const std::string& key) {
    GValue value = PropertyAs<ADateTypeProperty>(key).Get(BookOf(card));
    return value.IsDate() ? value.Date().Ticks() : 0;
}

// Accepts only time properties, whereas GetDateValue accepts only date-type ones; both give ticks.
int64_t GetTimeValue(const std::shared_ptr<ACard>& card, const std::string& key) {
    GValue value = PropertyAs<ATimeProperty>(key).Get(BookOf(card));
    return value.IsDate() ? value.Date().Ticks() : 0;
}

std::optional<std::vector<std::string>> GetTextListValue(const std::shared_ptr<ACard>& card, const std::string& key) {
    GValue value = TextProperty(key).Get(BookOf(card));
    // A single text becomes a list of one, so the caller need not know the property's cardinality.
    std::vector<std::string> texts;
    if (value.IsText()) texts.push_back(value.Text());
    if (value.IsValues())
        for (const SValue& item : value.Values()) texts.push_back(item.value);
    if (texts.empty()) return std::nullopt;
    return texts;
}

void SetTextValue(const std::shared_ptr<ACard>& card, const std::string& key, const std::string& text) {
    const AStringTypeProperty& property = TextProperty(key);
    ABookCard& book = BookOf(card);
    // Stays none unless there is a text, and Set then receives that none value.
    GValue value;
    if (!text.empty() && text != "null") {
        // A property with several values expects a list, so the text becomes its one item. It is
        // not split: "a, b" is stored as one value, not two.
        if (property.Cardinality() == CardinalityEnum::Multiple)
            value = GValue(std::vector<SValue>{SValue{text}});
        else
            value = GValue(text);
    }
    property.Set(book, value);
}

std::string GetTextValue(const std::shared_ptr<ACard>& card, const std::string& key) {
    const AStringTypeProperty& property = TextProperty(key);
    GValue value = property.Get(BookOf(card));
    if (value.IsNone()) return std::string();
    if (value.IsText()) return value.Text();
    return property.Format(value, CombineKindEnum::Unique);
}

void SetIntegerValue(const std::shared_ptr<ACard>& card, const std::string& key, int32_t number) {
    IntegerProperty(key).Set(BookOf(card), GValue(number));
}

int32_t GetIntegerValue(const std::shared_ptr<ACard>& card, const std::string& key) {
    GValue value = IntegerProperty(key).Get(BookOf(card));
    return value.IsInteger() ? value.Integer() : 0;
}

// ---- The tree

void EditBook(CardTree& tree, const std::shared_ptr<ACard>& card, const BookEdit& edit) {
    auto book = std::dynamic_pointer_cast<ABookCard>(card);
    if (!book) {
        BookOf(card);  // none or no book: the same errors as the other card members
        return;
    }
    // The flags are needed because none is a valid new value: titleChanged without a title sends a
    // none value for Title, while an unset flag leaves Title out of the edit altogether.
    std::vector<std::pair<const AProperty*, GValue>> values;
    if (edit.titleChanged) values.emplace_back(&PropertyRegistry::Title(), GValue::FromText(edit.title));
    if (edit.seriesChanged) values.emplace_back(&PropertyRegistry::Series(), GValue::FromText(edit.series));
    if (edit.seriesNumberChanged) values.emplace_back(&PropertyRegistry::SeriesNumber(), GValue(edit.seriesNumber));
    if (edit.descriptionChanged)
        values.emplace_back(&PropertyRegistry::Description(), GValue::FromText(edit.description));
    if (edit.authorsChanged) values.emplace_back(&PropertyRegistry::Authors(), GValue::FromTrimmedTexts(edit.authors));
    if (edit.categoriesChanged) values.emplace_back(&PropertyRegistry::Categories(), GValue::FromTrimmedTexts(edit.categories));
    if (edit.genresChanged) values.emplace_back(&PropertyRegistry::Genres(), GValue::FromTrimmedTexts(edit.genres));
    // One call for all values keeps them together as a single undo step.
    tree.ApplyPropertyChanges(book, values);
}

void UpdateCard(CardTree& tree, const std::shared_ptr<ACard>& card, bool refile) {
    // An empty card gives no book either, so it also ends in the announcement without a card.
    auto book = std::dynamic_pointer_cast<ABookCard>(card);
    if (book)
        tree.UpdateCard(book, refile);
    else
        tree.OnDataChanged();
}

void SetActiveBook(CardTree& tree, const std::string& id) {
    // An id for which no card is found leads to the same state as "null": no active card.
    std::shared_ptr<ACard> card = id == "null" ? nullptr : tree.State().FindCard(id);
    std::shared_ptr<ACard> previous = tree.State().ActiveCard();
    if (card == previous) return;
    tree.State().SetActiveCard(card);
    // Refiles only when no card takes over; changing straight from one book to another skips this.
    // It comes after SetActiveCard, so the update already sees the tree without an active card.
    if (!card)
        if (auto book = std::dynamic_pointer_cast<ABookCard>(previous)) tree.UpdateCard(book, true);
    (void)tree.Library().EnqueueSaveLibraryMetadata();
    tree.Library().SyncIfDue();
}

std::string GetActiveBookId(CardTree& tree) {
    std::shared_ptr<ACard> card = tree.State().ActiveCard();
    return card ? card->Id() : std::string();
}

std::shared_ptr<ACard> FindCardByValue(CardTree& tree, const std::string& key, const std::string& text) {
    const AStringTypeProperty& property = TextProperty(key);
    // Held over the whole walk, so that the set of cards cannot change under the enumeration by a
    // holder of the same lock.
    std::lock_guard lock(tree.Lock());
    for (const auto& card : tree.State().EnumerateBookCards()) {
        GValue value = property.Get(*card);
        // Only a single text can match. A property value that is a list is passed over, even if
        // the text is one of its items.
        if (value.IsText() && value.Text() == text) return card;
    }
    return nullptr;
}

int32_t CountSyncErrors(CardTree& tree, const std::optional<std::vector<std::string>>& ids) {
    int32_t count = 0;
    if (NoIds(ids)) {
        std::lock_guard lock(tree.Lock());
        for (const auto& card : tree.State().EnumerateBookCards())
            if (card->HasStatusFlag(ACard::SyncErrors)) ++count;
        return count;
    }
    // Counts per id, so an id listed twice counts twice.
    for (const std::string& id : *ids) {
        auto card = std::dynamic_pointer_cast<ABookCard>(tree.State().FindCard(id));
        if (card && card->HasStatusFlag(ACard::SyncErrors)) ++count;
    }
    return count;
}

Task<std::shared_ptr<BookManifest>> ReadCardManifestAsync(std::shared_ptr<CardTree> tree, std::string key) {
    std::shared_ptr<BookManifest> manifest;
    try {
        auto card = std::dynamic_pointer_cast<ABookCard>(key == "null" ? nullptr : tree->State().FindCard(key));
        if (!card) co_return nullptr;
        // A book that is not on the device skips this part, yet can still get its manifest from
        // the cloud package below.
        if (card->HasStatusFlag(ACard::IsAvailableOffLine)) {
            std::optional<StorageFolder> package = co_await FindPackageFolderAsync(tree->LibraryFolder(), card->Id());
            if (package)
                manifest = co_await BookManifest::LoadFromDeviceAsync(*package);
            else
                Analytics::LogError(kPackageMissingError);
        }
        // The cloud package's manifest is the newer word where there is one.
        // A library without archive has no cloud package to look in.
        if (tree->Library().IsAttached()) {
            Task<bool> ensured = tree->Library().EnsureCloudPackageAsync(card);
            if (co_await ensured) {
                Task<std::optional<std::string>> read = card->ReadTextFileAsync(card->RemoteManifestItem());
                std::optional<std::string> text = co_await read;
                if (text) {
                    // The device's manifest is replaced only by a cloud text that parses;
                    // otherwise it stays the answer.
                    if (std::shared_ptr<BookManifest> cloud = BookManifest::Parse(*text)) manifest = std::move(cloud);
                }
            }
        }
    } catch (...) {
        // Whatever was read before the failure is still returned: if the device manifest loaded
        // and the cloud read threw, the caller gets the device manifest.
        Analytics::LogError(kManifestUnreadableError);
    }
    co_return manifest;
}

// ---- The request queues

int32_t GetCloudRequestCount(CardTree& tree) {
    // Uploads, downloads and marks are left out, as each has a count of its own.
    return CountOf(tree, RequestKind::LoadCardFromLibrary) + CountOf(tree, RequestKind::DeleteBook) +
           CountOf(tree, RequestKind::SaveBookCardInLibrary) + CountOf(tree, RequestKind::SynchronizeLibrary);
}

int32_t GetPendingMarksCount(CardTree& tree) {
    // Marks that cannot be synchronized now are not reported as pending.
    return tree.Library().CanSynchronize() ? CountOf(tree, RequestKind::SaveMarks) : 0;
}

int32_t GetUploadCount(CardTree& tree) { return CountOf(tree, RequestKind::UploadToLibrary); }
int32_t GetDownloadCount(CardTree& tree) { return CountOf(tree, RequestKind::DownloadFromLibrary); }

int32_t GetPendingWorkCount(CardTree& tree) {
    int32_t count = 0;
    // Marks are left to GetPendingMarksCount, which applies its own condition. With 2 uploads, 1
    // deletion and 3 marks the answer is 6, or 3 when the library cannot synchronize.
    for (RequestKind kind : kCloudQueues)
        if (kind != RequestKind::SaveMarks) count += CountOf(tree, kind);
    return count + GetPendingMarksCount(tree);
}

bool CanRemoveFromDevice(CardTree& tree, const std::optional<std::vector<std::string>>& ids) {
    if (NoIds(ids)) return true;
    // Asks without force, so the check cancels nothing and is a pure question.
    return CheckRemovable(tree, *ids, false).has_value();
}

Task<bool> RemoveFromDeviceAsync(std::shared_ptr<CardTree> tree, std::optional<std::vector<std::string>> ids,
                                 bool force) {
    if (NoIds(ids)) co_return true;
    std::optional<std::vector<std::shared_ptr<ABookCard>>> books = CheckRemovable(*tree, *ids, force);
    if (!books) co_return false;
    std::vector<Task<bool>> removals;
    // All removals are queued before the first wait.
    for (const auto& book : *books) removals.push_back(tree->Library().EnqueueRemoveFromDevice(book->Id()));
    co_return co_await WaitForRequestsAsync(std::move(removals));
}

Task<bool> ReuploadBooksAsync(std::shared_ptr<CardTree> tree, std::optional<std::vector<std::string>> ids) {
    if (NoIds(ids)) co_return true;
    std::vector<Task<bool>> uploads;
    for (const std::string& id : *ids) {
        auto card = tree->State().FindCard(id);
        // An unknown id is skipped, but a card that is no book ends the whole call with bad_cast.
        if (!card) continue;
        auto book = std::dynamic_pointer_cast<ABookCard>(card);
        if (!book) throw std::bad_cast();
        if (!book->HasStatusFlag(ACard::WasUploadedToCloud)) continue;
        // Cleared before the upload is queued: until it is set again, CheckRemovable refuses to
        // take the book off the device. A repeated id finds the flag cleared and is skipped.
        book->SetStatusFlag(ACard::WasUploadedToCloud, false);
        tree->AcceptCardChange(book);
        uploads.push_back(tree->Library().EnqueueUploadToLibrary(id));
    }
    (void)tree->Library().EnqueueSaveLibraryMetadata();
    co_return co_await WaitForRequestsAsync(std::move(uploads));
}

Task<bool> DeleteBooksAsync(std::shared_ptr<CardTree> tree, std::optional<std::vector<std::string>> ids) {
    // Must come before the cancelling: CancelRequests takes missing ids as no restriction, as
    // CancelDownloadsAsync uses it, so an empty call would otherwise reach other books' work.
    if (NoIds(ids)) co_return true;
    // The cancelled work ends on its own; only the deletions are awaited.
    (void)tree->Library().CancelRequests(kDeletedBookQueues, ids);
    std::vector<Task<bool>> deletions;
    // Queued after the cancelling, and DeleteBook is not among the cancelled kinds, so a deletion
    // already pending is left alone.
    for (const std::string& id : *ids) deletions.push_back(tree->Library().EnqueueDeleteBook(id));
    co_return co_await WaitForRequestsAsync(std::move(deletions));
}

Task<bool> WaitForBooksAsync(std::shared_ptr<CardTree> tree, std::optional<std::vector<std::string>> ids) {
    std::vector<Task<bool>> completions;
    for (RequestKind kind : kCloudQueues)
        for (const auto& request : tree->Library().Queue(kind).Requests()) {
            // A request without a key belongs to no book, so it is waited for only when no ids are
            // given. The order of the tests matters: ids and the key are dereferenced only once
            // they are known to exist.
            if (!NoIds(ids) && (!request->Key() || std::find(ids->begin(), ids->end(), *request->Key()) == ids->end()))
                continue;
            // Takes the requests present now; work queued during the wait is not included.
            completions.push_back(request->Completion());
        }
    co_return co_await WaitForRequestsAsync(std::move(completions));
}

Task<bool> CancelDownloadsAsync(std::shared_ptr<CardTree> tree) {
    constexpr std::array<RequestKind, 1> downloads{RequestKind::DownloadFromLibrary};
    co_return co_await WaitForRequestsAsync(tree->Library().CancelRequests(downloads, std::nullopt));
}

}  // namespace Folionix::CardTreeMembers
