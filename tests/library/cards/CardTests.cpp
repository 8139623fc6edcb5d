/*
 * Checks the card objects of the library, the index that holds them and the short list of recently
 * used ones. The first tests work on single cards made without a tree: date stamps, status flags,
 * the script wrapper, copying from another card, cover addresses and author text. The later ones
 * put such cards into a LibraryState and follow them through registering, id changes and removal,
 * where the index and its recently used list have to stay in step. Several tests run threads
 * against one shared card or state and look at the result after joining them all. The last test
 * runs the storage calls of a plain card, which finish at once with default results.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "library/cards/ABookCard.h"
#include "library/cards/LibraryState.h"
#include "library/script/CardWrap.h"
#include "library/tree/CardTree.h"
#include "platform/ResourceLoader.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

// The null first argument leaves the card without an owner to attach to, so each test decides by
// itself whether the card is ever registered. Every call gives a new card, even for an id that was
// used before.
std::shared_ptr<ABookCard> MakeCard(std::string id) { return ABookCard::CreateBookCard(nullptr, std::move(id)); }

std::vector<SValue> Values(std::initializer_list<const char*> texts) {
    std::vector<SValue> values;
    for (const char* text : texts) values.push_back(SValue{text});
    return values;
}

// The time falls on a whole second, so any part of a millisecond a test adds to it is visible, and
// truncating has to give back exactly this value.
const DateTime kT0 = DateTime(2014, 11, 1, 12, 0, 30);

TEST(CardDateTest, DateModifiedOnlyMovesForwardInWholeMilliseconds) {
    auto card = MakeCard("k");
    // TimeSpan counts 100 ns ticks (4000 of them are 0.4 ms), so 5 ticks are dropped and kT0
    // itself is stored. The call still returns true because the new card had no such date yet.
    EXPECT_TRUE(card->SetDateModified(kT0 + TimeSpan(5)));
    EXPECT_EQ(card->DateModified(), kT0);
    // Comparing happens after truncating: kT0 plus 4000 ticks becomes kT0, which equals the stored
    // date, so nothing moves and the call returns false. Without that order, repeated stamps
    // within one millisecond would be reported as changes.
    EXPECT_FALSE(card->SetDateModified(kT0 + TimeSpan(4000)));  // 0.4 ms later
    EXPECT_FALSE(card->SetDateModified(kT0 - std::chrono::seconds(1)));
    EXPECT_TRUE(card->SetDateModified(kT0 + std::chrono::milliseconds(1)));
    EXPECT_EQ(card->DateModified(), kT0 + std::chrono::milliseconds(1));
    // Restoring bypasses the forward-only rule, so a date can be put back to an earlier one, here
    // by an hour.
    card->RestoreDateModified(kT0 - std::chrono::hours(1));
    EXPECT_EQ(card->DateModified(), kT0 - std::chrono::hours(1));

    // 9999 ticks are one short of a full millisecond, which shows that the time is cut off and not
    // rounded. Rounding would give kT0 plus 1 ms.
    card->SetTime(kT0 + TimeSpan(9999));
    EXPECT_EQ(card->Time(), kT0);
}

TEST(CardDateTest, ConcurrentStampsSettleOnTheLatest) {
    auto card = MakeCard("k");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // The offset i * 8 + t differs for every pair of thread and round, so the threads
            // interleave and no two stamps are equal. The largest is 999 * 8 + 7 = 7999 ms. If
            // comparing and storing were separate steps, a thread could overwrite a later date
            // with its own earlier one.
            for (int i = 0; i < 1000; ++i) card->SetDateModified(kT0 + std::chrono::milliseconds(i * 8 + t));
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(card->DateModified(), kT0 + std::chrono::milliseconds(999 * 8 + 7));
}

TEST(CardFlagsTest, FlagsSetFromManyThreadsAreNotLost) {
    auto card = MakeCard("k");
    const uint32_t flags[] = {ACard::IsAvailableOffLine,     ACard::IsFoundOnDevice,      ACard::IsFoundOnCloud,
                              ACard::WasUploadedToCloud,     ACard::SyncError_UploadBook, ACard::SyncError_SyncMarks,
                              ACard::SyncError_DownloadBook, ACard::UnauthorizedBook};
    std::vector<std::thread> threads;
    for (uint32_t flag : flags) {
        // Each thread owns one bit and ends by setting it, so all bits must be set after the
        // joins. A plain read, change and write of the shared word would let one thread write back
        // an old copy of another's bit.
        threads.emplace_back([&card, flag] {
            for (int i = 0; i < 1000; ++i) {
                card->SetStatusFlag(flag, false);
                card->SetStatusFlag(flag, true);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    uint32_t all = 0;
    for (uint32_t flag : flags) all |= flag;
    EXPECT_EQ(card->StatusFlags(), all);
    EXPECT_TRUE(card->HasStatusFlag(ACard::SyncErrors));
    card->SetUnauthorizedBook(false);
    EXPECT_FALSE(card->HasStatusFlag(ACard::UnauthorizedBook));
    // 0x3F00 covers the six bits 8 to 13. The test pins the number, so adding or moving a sync
    // error flag has to be a deliberate change here too.
    EXPECT_EQ(static_cast<uint32_t>(ACard::SyncErrors), 0x3F00u);
}

// The wrapper owns the card through a strong pointer, while the card may refer to its wrapper only
// weakly. A strong pointer in both directions would form a cycle, and the last expectation, that
// the card goes away with the wrapper, would fail.
TEST(CardWrapTest, TheWrapperHoldsTheCardAndStaysOneWhileHeld) {
    auto card = MakeCard("k");
    std::shared_ptr<CardWrap> wrap = card->Wrap();
    EXPECT_EQ(wrap->Card(), card);
    EXPECT_EQ(card->Wrap(), wrap);
    std::weak_ptr<ABookCard> weak = card;
    card.reset();
    EXPECT_FALSE(weak.expired());  // the script side still holds it
    wrap.reset();
    EXPECT_TRUE(weak.expired());
}

class UpdateFromTest : public ::testing::Test {
protected:
    // Two cards filled with the same id agree in every value set here, so a test changes just what
    // it wants to see copied. DateModified is left unset, because UpdateFrom receives that date as
    // an argument of its own.
    std::shared_ptr<ABookCard> Filled(std::string id) {
        auto card = MakeCard(std::move(id));
        card->SetTime(kT0);
        card->SetTitle("Title");
        card->SetAuthors(Values({"Doe, John"}));
        card->SetGenres(Values({"a/b"}));
        card->SetSeriesNumber(3);
        card->SetCoverPageImage("c.jpg");
        card->SetCoverStamp(7);
        return card;
    }
};

TEST_F(UpdateFromTest, AnIdenticalCardChangesOnlyTheDateModified) {
    auto target = Filled("k");
    auto source = Filled("k");
    // The target gets the date first. Otherwise the first UpdateFrom would already move the date
    // from unset to kT0 and return true although no value differs.
    target->SetDateModified(kT0);
    EXPECT_FALSE(target->UpdateFrom(*source, kT0));
    // The values are still equal, so the true result comes from the date alone, which is one
    // second later than the stored one.
    EXPECT_TRUE(target->UpdateFrom(*source, kT0 + std::chrono::seconds(1)));
    EXPECT_EQ(target->DateModified(), kT0 + std::chrono::seconds(1));
}

TEST_F(UpdateFromTest, TakesEveryValueThatDiffers) {
    auto target = Filled("k");
    auto source = Filled("k2");
    // A missing value in the source counts as a value: it clears the title that Filled gave the
    // target.
    source->SetTitle(std::nullopt);
    source->SetAuthors(Values({"Doe, John", "Roe, Jane"}));
    source->SetKeywords(Values({}));
    source->SetProgress(50);
    source->SetFolderPathText("F");
    source->SetLastTimeOpened(kT0 + std::chrono::hours(1));
    // The folder is set before the items that belong to it, because setting a different folder
    // makes a card forget its remembered items. In the other order the manifest item would be lost
    // before the copy.
    source->SetRemoteFolder(SFolder(nullptr, "cloud-folder"));
    source->SetRemoteManifestItem(SFile("manifest"));
    source->SetRemoteMarksItem(SFile("marks"));

    EXPECT_TRUE(target->UpdateFrom(*source, kT0));
    EXPECT_EQ(target->Id(), "k2");
    EXPECT_EQ(target->Title(), std::nullopt);
    EXPECT_EQ(target->Authors(), Values({"Doe, John", "Roe, Jane"}));
    EXPECT_EQ(target->Keywords(), std::vector<SValue>{});  // an empty array differs from none
    EXPECT_EQ(target->Progress(), 50);
    EXPECT_EQ(target->FolderPathText(), "F");
    EXPECT_EQ(target->LastTimeOpened(), kT0 + std::chrono::hours(1));
    EXPECT_EQ(target->RemoteFolder().Handle(), "cloud-folder");
    EXPECT_EQ(target->RemoteManifestItem().Handle(), "manifest");
    // The source does have a marks item, but UpdateFrom leaves it behind, unlike the folder and
    // the manifest item.
    EXPECT_TRUE(target->RemoteMarksItem().IsEmpty());
}

// Three rules are told apart. WasUploadedToCloud is taken over when the source has it and
// otherwise stays; UnauthorizedBook and CoverPageImageNotUploaded follow the source in being
// cleared; the sync error and the found-on-cloud flag remain the target's own business. The source
// starts with none of them set, so each flag still present afterwards was kept.
TEST_F(UpdateFromTest, FlagsFollowTheirOwnRules) {
    auto target = Filled("k");
    auto source = Filled("k");
    target->SetStatusFlag(ACard::WasUploadedToCloud | ACard::UnauthorizedBook | ACard::CoverPageImageNotUploaded |
                              ACard::SyncError_UploadBook | ACard::IsFoundOnCloud,
                          true);
    EXPECT_TRUE(target->UpdateFrom(*source, kT0));
    EXPECT_TRUE(target->HasStatusFlag(ACard::WasUploadedToCloud));  // never cleared here
    EXPECT_FALSE(target->HasStatusFlag(ACard::UnauthorizedBook));
    EXPECT_FALSE(target->HasStatusFlag(ACard::CoverPageImageNotUploaded));
    EXPECT_TRUE(target->HasStatusFlag(ACard::SyncError_UploadBook));  // memory-only flags are not copied
    EXPECT_TRUE(target->HasStatusFlag(ACard::IsFoundOnCloud));

    // A second target without flags is needed, since the first one already carries
    // WasUploadedToCloud and could not show that it is copied.
    auto fresh = Filled("k");
    source->SetStatusFlag(ACard::WasUploadedToCloud, true);
    EXPECT_TRUE(fresh->UpdateFrom(*source, kT0));
    EXPECT_TRUE(fresh->HasStatusFlag(ACard::WasUploadedToCloud));
}

// The folder is taken over just when the target has none, as in TakesEveryValueThatDiffers. Here
// the target already knows "mine", so the differing "theirs" is ignored.
TEST_F(UpdateFromTest, AKnownRemoteFolderIsKept) {
    auto target = Filled("k");
    target->SetRemoteFolder(SFolder(nullptr, "mine"));
    auto source = Filled("k");
    source->SetRemoteFolder(SFolder(nullptr, "theirs"));
    target->UpdateFrom(*source, kT0);
    EXPECT_EQ(target->RemoteFolder().Handle(), "mine");
}

TEST(RemoteFolderTest, ADifferentFolderForgetsTheRememberedItems) {
    auto card = MakeCard("k");
    card->SetRemoteFolder(SFolder(nullptr, "f"));
    card->SetRemoteManifestItem(SFile("m"));
    // This is a new SFolder object with the same handle. Folders are compared by what they refer
    // to, so setting "f" again is no change and the manifest item "m" survives.
    card->SetRemoteFolder(SFolder(nullptr, "f"));
    EXPECT_EQ(card->RemoteManifestItem().Handle(), "m");
    // The item belongs to the folder it was found in, so moving to "g" has to drop it. Keeping it
    // would pair the new folder with a file of the old one.
    card->SetRemoteFolder(SFolder(nullptr, "g"));
    EXPECT_TRUE(card->RemoteManifestItem().IsEmpty());
}

// One row of the cover table: the state put into the card and the address expected from it. A
// stamp of 0 means that no version is appended.
struct CoverUrlCase {
    bool onDevice;
    std::optional<std::string> cover;
    int64_t stamp;
    const char* url;
};

class CoverUrlTest : public ::testing::TestWithParam<CoverUrlCase> {};

TEST_P(CoverUrlTest, PointsIntoThePackageOrAtAStandIn) {
    auto card = MakeCard("0123456789abcdef0123456789abcdef");
    card->SetStatusFlag(ACard::IsAvailableOffLine, GetParam().onDevice);
    card->SetCoverPageImage(GetParam().cover);
    card->SetCoverStamp(GetParam().stamp);
    EXPECT_EQ(card->GetCoverUrl(), GetParam().url);
}

// The choices are made in order. A book not on the device gets the cloud picture even if it has a
// cover; then a missing, empty or escaping cover path gives the stub, without a version although
// one row has stamp 5. Any other path is appended to the card's own folder, and a stamp other than
// 0 adds "?v=" with its number, so a changed cover gets a new address.
INSTANTIATE_TEST_SUITE_P(
    Covers, CoverUrlTest,
    ::testing::Values(
        CoverUrlCase{false, "c.jpg", 0, "ms-appx-web:///images/Cloud.jpg"},
        CoverUrlCase{true, std::nullopt, 0, "ms-appx-web:///images/Stub.jpg"},
        CoverUrlCase{true, "", 5, "ms-appx-web:///images/Stub.jpg"},
        CoverUrlCase{true, "c.jpg", 0, "ms-appdata:///local/library/0123456789abcdef0123456789abcdef/c.jpg"},
        CoverUrlCase{true, "images/c.jpg", 1059174000,
                     "ms-appdata:///local/library/0123456789abcdef0123456789abcdef/images/c.jpg?v=1059174000"},
        // A cover path from outside that would leave the package.
        CoverUrlCase{true, "../other/c.jpg", 0, "ms-appx-web:///images/Stub.jpg"}));

TEST(AuthorTextTest, IsTheFirstAuthorOrTheUndefinedText) {
    Testing::TempFolder strings;
    std::filesystem::create_directories(strings.Path() / "en-US");
    // The stream is a temporary that is closed at the end of this statement, so the text is
    // completely written before the loader is created on the folder.
    std::ofstream(strings.Path() / "en-US" / "Resources.txt") << "pr_authors_undef=Unknown author\n";
    // Install swaps the loader for the whole process and returns the one before it. That one is
    // put back at the end, so later tests don't see the strings of this temporary folder.
    auto previous = ResourceLoader::Install(std::make_shared<ResourceLoader>(strings.Path()));

    auto card = MakeCard("k");
    EXPECT_EQ(card->GetAuthorText(), "Unknown author");
    // An empty list of authors is a different value from no list, but both have no first author
    // and give the same text.
    card->SetAuthors(Values({}));
    EXPECT_EQ(card->GetAuthorText(), "Unknown author");
    card->SetAuthors(Values({"Smith, John", "Doe, Jane"}));
    EXPECT_EQ(card->GetAuthorText(), "Smith, John");

    ResourceLoader::Install(previous);
}

// The environment is declared first, so it is ready before the state is built and is destroyed
// after it.
class LibraryStateTest : public ::testing::Test {
protected:
    Testing::TestEnvironment env_;
    LibraryState state_;
};

TEST_F(LibraryStateTest, RegistersFindsAndReplacesByExactId) {
    auto a = MakeCard("abc");
    auto b = MakeCard("abc");
    state_.RegisterCard(a);
    EXPECT_EQ(state_.FindCard("abc"), a);
    // Ids are compared with their case, so "ABC" does not find "abc". An unknown or empty id gives
    // null when looking up, whereas registering an empty id or a null card throws.
    EXPECT_EQ(state_.FindCard("ABC"), nullptr);
    EXPECT_EQ(state_.FindCard(""), nullptr);
    state_.RegisterCard(b);
    EXPECT_EQ(state_.FindCard("abc"), b);
    EXPECT_EQ(state_.CardCount(), 1u);
    EXPECT_THROW(state_.RegisterCard(MakeCard("")), std::invalid_argument);
    EXPECT_THROW(state_.RegisterCard(nullptr), std::invalid_argument);
}

TEST_F(LibraryStateTest, KeepsTheIndexInRegistrationOrder) {
    // The ids are out of alphabetical order on purpose: an index that sorted its keys would give
    // a, b, c.
    for (const char* id : {"c", "a", "b"}) state_.RegisterCard(MakeCard(id));
    std::vector<std::string> ids;
    for (const auto& card : state_.EnumerateBookCards()) ids.push_back(card->Id());
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(LibraryStateTest, RemovingStampsTheCardAndLeavesAReplacement) {
    auto old = MakeCard("k");
    state_.RegisterCard(old);
    state_.Mru().MoveToFront(old);
    auto replacement = MakeCard("k");
    state_.RegisterCard(replacement);

    // Both cards have the id "k", but the index now holds the replacement. Removal therefore has
    // to compare the card itself and not just its id, or it would throw out the wrong card. The
    // old card still leaves the recently used list and gets its date.
    state_.RemoveCardLocked(old);
    EXPECT_EQ(state_.FindCard("k"), replacement);
    EXPECT_FALSE(state_.Mru().Contains(old));
    EXPECT_EQ(old->DateModified(), env_.Scheduler().Now().TruncatedToMilliseconds());

    state_.RemoveCards({replacement});
    EXPECT_EQ(state_.FindCard("k"), nullptr);
}

TEST_F(LibraryStateTest, ChangingTheIdMovesTheCard) {
    auto card = MakeCard("B635504400305000000");
    state_.RegisterCard(card);
    state_.ChangeCardId("B635504400305000000", "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(state_.FindCard("B635504400305000000"), nullptr);
    EXPECT_EQ(state_.FindCard("0123456789abcdef0123456789abcdef"), card);
    EXPECT_EQ(card->Id(), "0123456789abcdef0123456789abcdef");
    // An unknown old id is ignored without an exception, and no entry appears under the new id.
    state_.ChangeCardId("missing", "other");
    EXPECT_EQ(state_.CardCount(), 1u);
}

TEST_F(LibraryStateTest, ChangingToARegisteredIdKeepsTheRegisteredCard) {
    auto moved = MakeCard("old");
    auto registered = MakeCard("new");
    auto other = MakeCard("other");
    for (const auto& card : {moved, registered, other}) state_.RegisterCard(card);
    state_.Mru().MoveToFront(other);
    // The recently used list is now moved, other. After the change the id "old" belongs to no
    // card, so the registered card takes the place of the moved one and the list reads registered,
    // other. The position is kept, and "other" is not touched.
    state_.Mru().MoveToFront(moved);

    state_.ChangeCardId("old", "new");
    EXPECT_EQ(state_.FindCard("new"), registered);
    EXPECT_EQ(state_.FindCard("old"), nullptr);
    EXPECT_EQ(state_.Mru().Cards(), (std::vector<std::shared_ptr<ACard>>{registered, other}));
}

TEST_F(LibraryStateTest, AMissingIdChangesNothing) {
    auto card = MakeCard("old");
    state_.RegisterCard(card);
    // Both ids are checked before anything is changed, so after the exception the card is still
    // indexed under its old id.
    EXPECT_THROW(state_.ChangeCardId("old", ""), std::invalid_argument);
    EXPECT_THROW(state_.ChangeCardId("", "new"), std::invalid_argument);
    EXPECT_EQ(state_.FindCard("old"), card);
    EXPECT_EQ(card->Id(), "old");
}

TEST_F(LibraryStateTest, TheIndexIsSafeFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 500; ++i) {
                // The thread number in front keeps the ids of the threads apart, so a thread can
                // expect to find exactly the card it has just registered.
                std::string id = std::to_string(t) + "-" + std::to_string(i);
                auto card = MakeCard(id);
                state_.RegisterCard(card);
                EXPECT_EQ(state_.FindCard(id), card);
                // Even rounds remove their card again, which leaves 250 of 500 per thread and 1000
                // in all. The enumeration result is dropped; the call is there to walk the index
                // while other threads change it.
                if (i % 2 == 0) state_.RemoveCardLocked(card);
                state_.EnumerateBookCards();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(state_.CardCount(), 4u * 250u);
}

TEST(MruListTest, KeepsAtMostTwentyCardsEachOnce) {
    MruList list;
    std::vector<std::shared_ptr<ABookCard>> cards;
    for (int i = 0; i < 25; ++i) {
        cards.push_back(MakeCard(std::to_string(i)));
        list.MoveToFront(cards.back());
    }
    // With room for twenty, the 25 additions leave cards 24 down to 5. Card 20 is already held, so
    // it moves to the front without pushing another out, and the list starts 20, 24, 23. Card 4
    // was the last one dropped.
    list.MoveToFront(cards[20]);
    std::vector<std::shared_ptr<ACard>> held = list.Cards();
    ASSERT_EQ(held.size(), MruList::MaxCount);
    EXPECT_EQ(held.front(), cards[20]);
    EXPECT_EQ(held[1], cards[24]);
    EXPECT_FALSE(list.Contains(cards[4]));
    EXPECT_TRUE(list.Remove(cards[24]));
    EXPECT_FALSE(list.Remove(cards[24]));
}

TEST(StorageSlotsTest, TheBaseCardCompletesAtOnceWithDefaults) {
    Testing::TestEnvironment env;
    auto tree = CardTree::Create(StorageFolder(env.LocalFolder() / "library"));
    auto card = MakeCard("k");
    // A plain card has no storage behind it, so each call has its result ready: zero, false, no
    // value or an empty handle. Nothing has to run in between, which lets callers use any card
    // without asking for its kind first.
    EXPECT_EQ(card->GetFolderDateModifiedAsync(true).Result(), DateTime::MinValue());
    EXPECT_FALSE(card->CheckCloudPackageAsync().Result());
    EXPECT_EQ(card->ReadTextFileAsync(SFile("x")).Result(), std::nullopt);
    EXPECT_EQ(card->WriteTextFileAsync("BookMetadata.json", "{}", nullptr).Result(), 0);
    EXPECT_EQ(card->UploadFileAsync(SFolder(), "a", StorageFolder()).Result(), 0);
    EXPECT_EQ(card->DownloadFileAsync(SFolder(), std::nullopt, "a", StorageFolder()).Result(), 0);
    EXPECT_EQ(card->DownloadFolderAsync(SFolder(), StorageFolder()).Result(), 0);
    EXPECT_EQ(card->DownloadFilesAsync(SFolder(), StorageFolder(), ".mp3").Result(), 0);
    EXPECT_TRUE(card->GetFolderAsync(SFolder(), "a").Result().IsEmpty());
    EXPECT_EQ(card->GetFileAsync(SFolder(), "a").Result(), std::nullopt);
    EXPECT_TRUE(card->CreateFolderAsync(SFolder(), "a", true).Result().IsEmpty());
    EXPECT_TRUE(card->TouchFolderAsync().IsDone());
    EXPECT_TRUE(card->RenameFolderAsync(*tree, SFolder(), "b").IsDone());
    // Touching and renaming the folder have not stamped the card either.
    EXPECT_EQ(card->DateModified(), DateTime());
}

}  // namespace
}  // namespace Folionix
