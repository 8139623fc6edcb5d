/*
 * Calls the card tree the way a page does, by member name and with script values through the
 * global ScriptRegistry, then checks the answers against the native tree, its request queues and
 * the files on the device. The fixture's tree_ and env_ are shared by the helpers: Try makes the
 * call, Call adds the expectation that it succeeds, and ErrorKind keeps just the kind of a
 * failure. Members that start work answer an Async value, and Await drives the test scheduler
 * until it is done. Between the start and the Await nothing has run yet, so that is where a test
 * looks at queued or cancelled requests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <typeindex>

#include "foundation/NetworkConnection.h"
#include "foundation/Settings.h"
#include "library/cards/PropertyRegistry.h"
#include "library/package/BookManifest.h"
#include "library/requests/ALibrary.h"
#include "library/script/CardTreeMembers.h"
#include "library/script/CardTreeScript.h"
#include "library/script/CardWrap.h"
#include "platform/FileSystem.h"
#include "platform/NetworkInformation.h"
#include "platform/script/ScriptRegistry.h"
#include "tests/library/import/SampleEpub.h"
#include "tests/library/tree/CardTreeFixture.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/ConnectionScope.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using Testing::Values;

ScriptRegistry& Registry() { return ScriptRegistry::Global(); }
ScriptValue Text(std::string text) { return ScriptValue::Text(std::move(text)); }
ScriptValue Int(int32_t value) { return ScriptValue::Int32(value); }
ScriptValue Bool(bool value) { return ScriptValue::Bool(value); }
// Keeps order, duplicates and blank entries as given, so a test can hand over untidy lists such as
// {" Lee, Ann ", "", "Doe, John"} and see what the member makes of them.
ScriptValue Texts(std::initializer_list<const char*> texts) {
    ScriptValue::Array items;
    for (const char* text : texts) items.push_back(Text(text));
    return ScriptValue::MakeArray(std::move(items));
}

using Testing::ConnectionScope;

// The card tree's members as the page calls them. Cards cross as the card
// wrapper, whose members the views layer registers; here only its type is
// made known, which is all the tree's members need.
class CardTreeMembersTest : public Testing::CardTreeFixture {
protected:
    CardTreeMembersTest() {
        EXPECT_TRUE(CreateScriptCardTree());
        // The registry is global while the fixture is built anew for every test, so this
        // definition is repeated with the same name and type. It has to come before the first
        // Wrap, which converts a CardWrap into a script value.
        Registry().Define("CardWrap", std::type_index(typeid(CardWrap)));
    }

    // Converts the fixture's own tree_, so what a member changes by name can be checked directly
    // on the native tree afterwards.
    ScriptObject Tree() { return ScriptConvert<std::shared_ptr<CardTree>>::To(tree_).AsObject(); }
    // Goes through the card's own Wrap() instead of building a wrapper here, so the value compares
    // equal to the one getCard and the nodes hand out.
    ScriptValue Wrap(const std::shared_ptr<ACard>& card) {
        return ScriptConvert<std::shared_ptr<CardWrap>>::To(card->Wrap());
    }
    // Answers the raw result and expects nothing, which lets Call and ErrorKind judge success and
    // failure each in their own way.
    ScriptResult Try(std::string_view member, std::vector<ScriptValue> arguments = {}) {
        return Registry().Call(Tree(), member, arguments);
    }
    // A failed call is a non-fatal expectation: the test goes on with whatever value the result
    // holds. The message reads the error only when there is one, because a successful result
    // carries none.
    ScriptValue Call(std::string_view member, std::vector<ScriptValue> arguments = {}) {
        ScriptResult result = Try(member, std::move(arguments));
        EXPECT_TRUE(result.IsOk()) << member << ": " << (result.error ? result.error->message : "");
        return result.value;
    }
    // Answers "none" for a call that succeeded, so a missing error shows up as a plain text
    // mismatch instead of a read through an empty error.
    std::string ErrorKind(std::string_view member, std::vector<ScriptValue> arguments) {
        ScriptResult result = Try(member, std::move(arguments));
        return result.error ? result.error->kind : "none";
    }
    // Runs the scheduler until the operation completes and answers its value.
    ScriptValue Await(const ScriptValue& operation) {
        // The expectation does not stop the function, so the check after it is what keeps
        // AsAsync() from being used on a value of another kind.
        EXPECT_EQ(operation.GetKind(), ScriptValue::Kind::Async);
        if (operation.GetKind() != ScriptValue::Kind::Async) return ScriptValue();
        // Ready work runs first and the clock moves only if that was not enough, so an operation
        // without timers finishes at the present time. At one second a round, an operation waiting
        // on timers gets at most 100 simulated seconds; one that never ends fails the test instead
        // of hanging it.
        for (int i = 0; i < 100 && !operation.AsAsync()->IsDone(); ++i) {
            env_.Scheduler().RunReady();
            if (!operation.AsAsync()->IsDone()) env_.Scheduler().AdvanceBy(std::chrono::seconds(1));
        }
        // After the last round the operation may still be running, and then there is no result.
        // The expectation reports "not done" and the caller gets an empty value.
        std::optional<ScriptResult> result = operation.AsAsync()->Result();
        EXPECT_TRUE(result && result->IsOk()) << (result && result->error ? result->error->message : "not done");
        return result ? result->value : ScriptValue();
    }

    // Makes a book with the uploaded flag set and a package folder on the device. The flag sets it
    // apart from a plain AddCard book, which removal refuses and re-uploading passes over; the
    // folder gives the removal test something whose disappearance it can check.
    std::shared_ptr<ABookCard> Uploaded(const std::string& id) {
        auto card = AddCard(id, id);
        card->SetStatusFlag(ACard::WasUploadedToCloud, true);
        fs::create_directories(env_.LocalFolder() / "library" / id);
        FileSystem::WriteFileAtomic(env_.LocalFolder() / "library" / id / "BookLayout.json", std::string("{}"));
        return card;
    }
    // Counts what the queue holds at this moment. Cancelled requests can still be in it until the
    // scheduler has run, so tests of cancellation ask the requests themselves.
    size_t Pending(RequestKind kind) { return tree_->Library().Queue(kind).Count(); }
};

TEST_F(CardTreeMembersTest, CardValuesAreReadAndSetByPropertyKey) {
    auto card = AddCard("a", "Alpha", Values({"Doe, John"}));
    ScriptValue wrap = Wrap(card);
    // The page gets the card's one wrapper, whichever member hands it out.
    EXPECT_EQ(Call("getCard", {Text("a")}), wrap);
    // The text "null" is how an absent string arrives from the page, so it finds no card instead
    // of being looked up as an id.
    EXPECT_TRUE(Call("getCard", {Text("null")}).IsNone());
    EXPECT_EQ(Call("findCardByValue", {Text("T"), Text("Alpha")}), wrap);
    // The value must match in case as well: "alpha" does not find the card titled "Alpha".
    EXPECT_TRUE(Call("findCardByValue", {Text("T"), Text("alpha")}).IsNone());

    EXPECT_EQ(Call("getTextValue", {wrap, Text("T")}), Text("Alpha"));
    // A text property that was never set reads as empty text, while an unset list, on the next
    // line, reads as none. A caller has to tell the two apart.
    EXPECT_EQ(Call("getTextValue", {wrap, Text("S")}), Text(""));
    EXPECT_TRUE(Call("getTextListValue", {wrap, Text("C")}).IsNone());
    EXPECT_EQ(Call("getTextListValue", {wrap, Text("A")}), Texts({"Doe, John"}));
    Call("setTextValue", {wrap, Text("S"), Text("Saga")});
    EXPECT_EQ(card->Series(), "Saga");
    // Setting "null" clears the property: the series becomes an empty optional, not the word
    // "null".
    Call("setTextValue", {wrap, Text("S"), Text("null")});
    EXPECT_FALSE(card->Series());
    // C holds a list, yet it accepts a single text, which becomes a list of one: "Fiction" reads
    // back as {"Fiction"}.
    Call("setTextValue", {wrap, Text("C"), Text("Fiction")});
    EXPECT_EQ(Call("getTextListValue", {wrap, Text("C")}), Texts({"Fiction"}));

    Call("setIntegerValue", {wrap, Text("N"), Int(7)});
    EXPECT_EQ(Call("getIntegerValue", {wrap, Text("N")}), Int(7));
    // Dates and times cross as 64-bit tick counts, so the same number that goes in must come out
    // without rounding.
    const int64_t published = DateTime(2001, 2, 3).Ticks();
    Call("setDateValue", {wrap, Text("P"), ScriptValue::Int64(published)});
    EXPECT_EQ(Call("getDateValue", {wrap, Text("P")}), ScriptValue::Int64(published));
    EXPECT_EQ(Call("getTimeValue", {wrap, Text("d")}), ScriptValue::Int64(card->Time().Ticks()));
    // Setting values is neither undoable nor a card update.
    EXPECT_EQ(Call("getActionExplanation", {Bool(false)}), Text(""));
    EXPECT_TRUE(events_.empty());

    // The stamp can be compared for equality because the test clock stands still unless the
    // scheduler is advanced.
    Call("markOpened", {wrap});
    EXPECT_EQ(card->LastTimeOpened(), env_.Environment().Clock().Now());
}

// The three kinds follow the reason for the failure. A missing card or key, or a value that cannot
// be parsed, is "argument"; a key no property has is "keyNotFound"; a known key whose property
// holds another type is "invalidCast". The failure is reported in the result of the call, so
// nothing is thrown at the test.
TEST_F(CardTreeMembersTest, KeysAndKindsThatDoNotFitAreErrorsOfTheCall) {
    ScriptValue wrap = Wrap(AddCard("a", "Alpha"));
    EXPECT_EQ(ErrorKind("getTextValue", {wrap, Text("null")}), "argument");
    EXPECT_EQ(ErrorKind("getTextValue", {wrap, Text("X")}), "keyNotFound");
    EXPECT_EQ(ErrorKind("getTextValue", {wrap, Text("N")}), "invalidCast");
    // P is read with getDateValue in the test above. Dates and times count as different types
    // here, even though both cross as ticks.
    EXPECT_EQ(ErrorKind("getTimeValue", {wrap, Text("P")}), "invalidCast");
    EXPECT_EQ(ErrorKind("getTextValue", {ScriptValue(), Text("T")}), "argument");
    EXPECT_EQ(ErrorKind("setIntegerValue", {wrap, Text("O"), Int(1)}), "invalidCast");
    EXPECT_EQ(ErrorKind("parseIntegerValue", {Text("N"), Text("seven")}), "argument");
    // The last argument is a combine kind given as a number, and 4 is not one of them, so the call
    // is refused instead of falling back to some other kind.
    EXPECT_EQ(ErrorKind("formatIntegerValue", {Text("N"), Int(1), Int(4)}), "argument");
    EXPECT_EQ(ErrorKind("normalisePackageFormat", {Text("T"), Text("epub")}), "invalidCast");
}

// One call and its expected answer. The arguments are built when the suite is registered, before
// any fixture exists, so they can hold plain values but no cards or trees.
struct FormatCase {
    const char* name;
    const char* member;
    std::vector<ScriptValue> arguments;
    ScriptValue expected;
};

// GoogleTest finds this overload by its name and namespace and uses it in failure messages;
// otherwise it would fall back to printing the bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class CardTreeFormatTest : public CardTreeMembersTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(CardTreeFormatTest, AnswersTheText) { EXPECT_EQ(Call(GetParam().member, GetParam().arguments), GetParam().expected); }

// Worked values: "alpha" with combine kind 1 gives the initial "A", and with 999999 the whole
// text. " epub 3" becomes "EPUB" despite the space, the lower case and the number, while "doc"
// matches no format and gives empty text. "John Ronald Smith" turns into "Smith, John Ronald", the
// last word moving to the front. The names become part of the test names, so they must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Members, CardTreeFormatTest,
    ::testing::Values(
        // The list is searched in its order, and "MOBI" comes before "MOBI.8".
        FormatCase{"Mobi8", "normalisePackageFormat", {Text("f"), Text("MOBI.8")}, Text("MOBI")},
        FormatCase{"EpubLower", "normalisePackageFormat", {Text("f"), Text(" epub 3")}, Text("EPUB")},
        FormatCase{"NoFormat", "normalisePackageFormat", {Text("f"), Text("doc")}, Text("")},
        FormatCase{"PackageText", "formatPackageFormatValue", {Text("f"), Text("PDF"), Int(0), Bool(true)}, Text("PDF")},
        FormatCase{"PackageNone", "formatPackageFormatValue", {Text("f"), Text("null"), Int(0), Bool(false)}, Text("")},
        FormatCase{"TextLevel1", "formatTextValue", {Text("T"), Text("alpha"), Int(1), Bool(false)}, Text("A")},
        FormatCase{"TextUnique", "formatTextValue", {Text("T"), Text("alpha"), Int(999999), Bool(false)}, Text("alpha")},
        FormatCase{"TextNone", "formatTextValue", {Text("T"), Text(""), Int(0), Bool(false)}, Text("")},
        FormatCase{"Integer", "formatIntegerValue", {Text("N"), Int(57), Int(999999)}, Text("57")},
        FormatCase{"Time", "formatTimeValue", {Text("d"), ScriptValue::Int64(DateTime(2014, 5, 7, 12, 0, 30).Ticks()), Int(999999)},
                   Text("2014/05/07:12:00:30")},
        FormatCase{"ParseInteger", "parseIntegerValue", {Text("N"), Text("12")}, Int(12)},
        FormatCase{"NormaliseName", "normaliseTextValue", {Text("A"), Text("John Ronald Smith")}, Text("Smith, John Ronald")},
        FormatCase{"NormaliseBlank", "normaliseTextValue", {Text("T"), Text("   ")}, Text("")}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST_F(CardTreeMembersTest, TheUndefinedLabelIsTheLocalizedTextOfTheProperty) {
    // The last argument asks for a label where the value is missing. With false, as in the table
    // above, a missing text formats as empty text.
    ScriptValue undefined = Call("formatTextValue", {Text("S"), Text("null"), Int(0), Bool(true)});
    ASSERT_EQ(undefined.GetKind(), ScriptValue::Kind::Text);
    // The wording depends on the language, so the test does not fix it: it only demands some text
    // that is not the bare resource key.
    EXPECT_FALSE(undefined.AsText().empty());
    EXPECT_NE(undefined.AsText(), "pr_series_undef") << "the resource key, not its text";
}

TEST_F(CardTreeMembersTest, EditingABookIsOneUndoableRecord) {
    auto card = AddCard("a", "Alpha", Values({"Doe, John"}));
    ScriptValue none;
    // After the card, the arguments come in pairs of a value and a flag that says whether it
    // changed. "Saga" travels with false and must be ignored; the title, the number and the
    // authors travel with true and are applied.
    Call("editBook", {Wrap(card), Text("Omega"), Bool(true), Text("Saga"), Bool(false), Int(3), Bool(true),
                      Text("null"), Bool(true), Texts({" Lee, Ann ", "", "Doe, John"}), Bool(true), none, Bool(false),
                      none, Bool(false)});
    EXPECT_EQ(card->Title(), "Omega");
    EXPECT_FALSE(card->Series()) << "not marked changed";
    EXPECT_EQ(card->SeriesNumber(), 3);
    // The three texts passed in give two authors: " Lee, Ann " loses its outer spaces and the
    // empty entry is dropped. The order of the rest is kept.
    EXPECT_EQ(Testing::Texts(PropertyRegistry::Authors().Get(*card)), (std::vector<std::string>{"Lee, Ann", "Doe, John"}));
    EXPECT_EQ(Call("getActionExplanation", {Bool(false)}), Text("lib_actionEditing"));

    // False means undo here. A single call must bring back the title, the number and the authors
    // together, which shows that the edit was recorded as one step and not one per property.
    Call("undoRedo", {Bool(false)});
    EXPECT_EQ(card->Title(), "Alpha");
    EXPECT_EQ(card->SeriesNumber(), 0);
    EXPECT_EQ(Testing::Texts(PropertyRegistry::Authors().Get(*card)), (std::vector<std::string>{"Doe, John"}));
    // Empty text means there is nothing left to undo, so the edit left no second record behind.
    EXPECT_EQ(Call("getActionExplanation", {Bool(false)}), Text(""));
}

TEST_F(CardTreeMembersTest, UpdatingACardStampsItFilesItAndQueuesItsSaves) {
    auto card = AddCard("a", "Alpha");
    // Moves the clock away from the time the card was added, so that a DateModified equal to Now
    // can only come from the update.
    env_.Scheduler().AdvanceBy(std::chrono::minutes(1));
    // Changes the native card directly, which by itself does no filing or saving; the following
    // call is what makes the change known to the tree.
    card->SetTitle("Beta");
    Call("updateCard", {Wrap(card), Bool(false), Bool(true)});
    EXPECT_EQ(card->DateModified(), env_.Environment().Clock().Now());
    EXPECT_EQ(Read(tree_->Root()), std::vector<std::string>{"a"});
    EXPECT_EQ(Pending(RequestKind::SaveBookCardOnDevice), 1u);
    EXPECT_EQ(events_, std::vector<std::string>{"datachange"});
    // Without a card the change is still announced.
    Call("updateCard", {ScriptValue(), Bool(false), Bool(true)});
    EXPECT_EQ(events_.size(), 2u);
}

TEST_F(CardTreeMembersTest, TheActiveBookChangesOnlyWhenItIsAnother) {
    auto card = AddCard("a", "Alpha");
    Call("setActiveBook", {Text("a")});
    EXPECT_EQ(Call("getActiveBookId"), Text("a"));
    EXPECT_EQ(Pending(RequestKind::SaveLibraryMetadata), 1u);
    // Twenty seconds are enough for the queued save to run. The queue has to be empty before the
    // same book is set again, or the next count could not tell an old request from a new one;
    // hence the ASSERT.
    env_.Scheduler().AdvanceBy(std::chrono::seconds(20));
    ASSERT_EQ(Pending(RequestKind::SaveLibraryMetadata), 0u);

    Call("setActiveBook", {Text("a")});
    EXPECT_EQ(Pending(RequestKind::SaveLibraryMetadata), 0u) << "the same book queues nothing";

    // Leaving the book files it again with its new values.
    env_.Scheduler().AdvanceBy(std::chrono::minutes(1));
    // The text "null" means no active book, and the id then reads as empty text. The minute added
    // before makes the new stamp on the book being left differ from any earlier one.
    Call("setActiveBook", {Text("null")});
    EXPECT_EQ(Call("getActiveBookId"), Text(""));
    EXPECT_EQ(card->DateModified(), env_.Environment().Clock().Now());
    // Leaving a book changes the active book as much as choosing one does, so the library metadata
    // is queued for saving again.
    EXPECT_EQ(Pending(RequestKind::SaveLibraryMetadata), 1u);
}

// The two card flags and the connection are the inputs, and the whole number is compared, so an
// extra or missing part of the status fails the case.
struct SyncStatusCase {
    const char* name;
    bool onDevice;
    bool uploaded;
    NetworkLevel level;
    int32_t flags;
};

void PrintTo(const SyncStatusCase& c, std::ostream* os) { *os << c.name; }

class BookSyncStatusTest : public CardTreeMembersTest, public ::testing::WithParamInterface<SyncStatusCase> {};

TEST_P(BookSyncStatusTest, FollowsTheFlagsAndTheConnection) {
    const SyncStatusCase& c = GetParam();
    // Held in a named local so that it lasts through the call below; an unnamed temporary would
    // end at its semicolon and the status would be computed without it.
    ConnectionScope connection(c.level);
    auto card = AddCard("a", "Alpha");
    card->SetStatusFlag(ACard::IsAvailableOffLine, c.onDevice);
    card->SetStatusFlag(ACard::WasUploadedToCloud, c.uploaded);
    EXPECT_EQ(Call("getBookSyncStatus", {Wrap(card)}), Int(c.flags));
}

// The first two rows differ only in the connection, so the step from 29 to 20 is due to it alone.
// The same holds for the cloud-only rows, 3 and 0.
INSTANTIATE_TEST_SUITE_P(Flags, BookSyncStatusTest,
                         ::testing::Values(SyncStatusCase{"UploadedConnected", true, true, NetworkLevel::Free, 29},
                                           SyncStatusCase{"UploadedOffline", true, true, NetworkLevel::Disconnected, 20},
                                           SyncStatusCase{"CloudOnlyConnected", false, true, NetworkLevel::Metered, 3},
                                           SyncStatusCase{"CloudOnlyOffline", false, true, NetworkLevel::Disconnected, 0},
                                           SyncStatusCase{"DeviceOnlyOffline", true, false, NetworkLevel::Disconnected, 17}),
                         [](const ::testing::TestParamInfo<SyncStatusCase>& info) { return info.param.name; });

TEST_F(CardTreeMembersTest, ABookNeverUploadedStaysOnTheDeviceAndTheAnswerSaysSo) {
    AddCard("a", "Alpha");
    // The folder is made by hand so that its survival can be checked at the end; AddCard's book
    // would otherwise give the test nothing to look for.
    fs::create_directories(env_.LocalFolder() / "library" / "a");
    EXPECT_EQ(Call("canRemoveFromDevice", {Texts({"a"})}), Bool(false));
    // True is the force argument. It does not help a book that was never uploaded: the answer is
    // false, no removal is queued and the folder stays.
    EXPECT_EQ(Await(Call("removeFromDevice", {Texts({"a"}), Bool(true)})), Bool(false));
    EXPECT_EQ(Pending(RequestKind::RemoveFromDevice), 0u);
    EXPECT_TRUE(fs::exists(env_.LocalFolder() / "library" / "a"));
    // Nothing listed, or nothing of the list on the device: nothing to refuse.
    EXPECT_EQ(Await(Call("removeFromDevice", {ScriptValue::MakeArray({}), Bool(false)})), Bool(true));
    // An id without a card does not count against the removal, so a list holding nothing but such
    // ids is answered with true.
    EXPECT_EQ(Call("canRemoveFromDevice", {Texts({"unknown"})}), Bool(true));
}

TEST_F(CardTreeMembersTest, PendingCloudWorkBlocksTheRemovalUnlessForced) {
    auto card = Uploaded("a");
    (void)tree_->Library().EnqueueUploadToLibrary("a");
    EXPECT_EQ(Call("canRemoveFromDevice", {Texts({"a"})}), Bool(false));
    // Without force the pending upload is enough to refuse, and the refusal leaves the card marked
    // as available offline.
    EXPECT_EQ(Await(Call("removeFromDevice", {Texts({"a"}), Bool(false)})), Bool(false));
    EXPECT_TRUE(card->HasStatusFlag(ACard::IsAvailableOffLine));

    (void)tree_->Library().EnqueueUploadToLibrary("a");
    // The Await above has run the scheduler, so the first upload may be finished by now. The
    // second one makes sure that work is pending again and that force is what gets the removal
    // through.
    EXPECT_EQ(Await(Call("removeFromDevice", {Texts({"a"}), Bool(true)})), Bool(true));
    EXPECT_FALSE(card->HasStatusFlag(ACard::IsAvailableOffLine));
    EXPECT_FALSE(fs::exists(env_.LocalFolder() / "library" / "a"));
}

TEST_F(CardTreeMembersTest, TheQueueCountsAndTheirCancellation) {
    Uploaded("a");
    // Puts the upload error on b alone, so the three counts below tell the ways of naming books
    // apart: a and b give 1, a alone gives 0.
    Uploaded("b")->SetStatusFlag(ACard::SyncError_UploadBook, true);
    ScriptValue ids = Texts({"a", "b"});
    EXPECT_EQ(Call("countSyncErrors", {ids}), Int(1));
    // With none in place of a list the count covers the whole library, which is a different
    // request from an empty list.
    EXPECT_EQ(Call("countSyncErrors", {ScriptValue()}), Int(1));
    EXPECT_EQ(Call("countSyncErrors", {Texts({"a"})}), Int(0));

    (void)tree_->Library().EnqueueUploadToLibrary("a");
    (void)tree_->Library().EnqueueDownloadFromLibrary("a");
    (void)tree_->Library().EnqueueDownloadFromLibrary("b");
    (void)tree_->Library().EnqueueDeleteBook("b");
    (void)tree_->Library().EnqueueSaveMarks("a", false, false);
    EXPECT_EQ(Call("getUploadCount"), Int(1));
    EXPECT_EQ(Call("getDownloadCount"), Int(2));
    EXPECT_EQ(Call("getCloudRequestCount"), Int(1));
    // Marks count only while they may be synchronised.
    EXPECT_EQ(Call("getPendingMarksCount"), Int(0));
    // The total is the sum of the four counts above: 1 upload, 2 downloads, 1 cloud request and 0
    // marks. The queued marks request is left out because marks may not be synchronised here.
    EXPECT_EQ(Call("getPendingWorkCount"), Int(4));

    // Cancelling marks the requests at once but does not take them out. They leave the queue when
    // the scheduler runs, so the marks are checked before the Await and the count of 0 after it.
    ScriptValue cancelled = Call("cancelDownloads");
    for (const auto& request : tree_->Library().Queue(RequestKind::DownloadFromLibrary).Requests())
        EXPECT_TRUE(request->IsCancelled());
    Await(cancelled);
    EXPECT_EQ(Call("getDownloadCount"), Int(0));
    // Called without a list, the wait covers the rest of the queued work, as the count of 0 after
    // it shows. Only the type of the answer is checked, not whether it is true.
    EXPECT_EQ(Await(Call("waitForBooks", {ScriptValue()})).GetKind(), ScriptValue::Kind::Bool);
    EXPECT_EQ(Call("getPendingWorkCount"), Int(0));
}

TEST_F(CardTreeMembersTest, DeletingBooksEndsTheirOtherWorkFirst) {
    Uploaded("a");
    Uploaded("b");
    (void)tree_->Library().EnqueueUploadToLibrary("a");
    (void)tree_->Library().EnqueueUploadToLibrary("b");
    // An empty list succeeds without queueing a delete request, so the count of 1 further down
    // belongs to the second call alone.
    EXPECT_EQ(Await(Call("deleteBooks", {ScriptValue::MakeArray({})})), Bool(true));
    EXPECT_EQ(Pending(RequestKind::DeleteBook), 0u);

    // Deliberately not awaited yet: the cancelled upload is still listed beside the other one, in
    // the order they were queued, so index 0 is the upload of a and index 1 that of b. Running the
    // scheduler first would clear the evidence.
    ScriptValue deleting = Call("deleteBooks", {Texts({"a"})});
    auto uploads = tree_->Library().Queue(RequestKind::UploadToLibrary).Requests();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_TRUE(uploads[0]->IsCancelled());
    EXPECT_FALSE(uploads[1]->IsCancelled());
    EXPECT_EQ(Pending(RequestKind::DeleteBook), 1u);
    // Lets the started deletion finish while the tree and the environment it works on still exist.
    Await(deleting);
}

TEST_F(CardTreeMembersTest, ReuploadingQueuesTheUploadOfUploadedBooksOnly) {
    auto uploaded = Uploaded("a");
    AddCard("b", "Beta");
    EXPECT_EQ(Await(Call("reuploadBooks", {ScriptValue()})), Bool(true));
    // Of the three ids just a qualifies: b was never uploaded and "unknown" has no card. Both are
    // passed over without an error, so one upload is queued.
    ScriptValue reupload = Call("reuploadBooks", {Texts({"a", "b", "unknown"})});
    // The flag is cleared by the call itself, before the upload has run, so until then the book
    // counts as not uploaded.
    EXPECT_FALSE(uploaded->HasStatusFlag(ACard::WasUploadedToCloud));
    auto uploads = tree_->Library().Queue(RequestKind::UploadToLibrary).Requests();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]->Key(), "a");
    EXPECT_EQ(Pending(RequestKind::SaveLibraryMetadata), 1u);
    Await(reupload);
}

TEST_F(CardTreeMembersTest, TheMeteredSwitchIsStoredAndStopsCloudWorkOnAMeteredConnection) {
    ConnectionScope connection(NetworkLevel::Metered);
    Call("setMeteredSynchronizationEnabled", {Bool(true)});
    EXPECT_EQ(Call("isMeteredSynchronizationEnabled"), Bool(true));
    // Read with a default of false, so true can only come from a value that was really stored.
    EXPECT_TRUE(Settings::GetBool(ALibrary::MeteredSynchronizationEnabledKey, false));
    (void)tree_->Library().EnqueueDownloadFromLibrary("a");
    // The download was queued while the switch was on. Turning it off on a metered connection must
    // reach back to requests already waiting, not just stop later ones.
    Call("setMeteredSynchronizationEnabled", {Bool(false)});
    EXPECT_EQ(Call("isMeteredSynchronizationEnabled"), Bool(false));
    EXPECT_FALSE(Settings::GetBool(ALibrary::MeteredSynchronizationEnabledKey, false));
    auto downloads = tree_->Library().Queue(RequestKind::DownloadFromLibrary).Requests();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_TRUE(downloads[0]->IsCancelled());
}

TEST_F(CardTreeMembersTest, TheManifestComesFromThePackageOnTheDevice) {
    auto card = AddCard("a", "Alpha");
    fs::path package = env_.LocalFolder() / "library" / "a";
    fs::create_directories(package);
    BookManifest manifest;
    manifest.SetSourceFileName("alpha.epub");
    // Writes the manifest through the native class, so the page's member reads a real file from
    // the package folder and not something kept in memory.
    env_.Run(manifest.SaveOnDevice(StorageFolder(package)));
    ScriptValue read = Await(Call("getBookManifest", {Text("a")}));
    ASSERT_EQ(read.GetKind(), ScriptValue::Kind::Object);
    ScriptResult name = Registry().Get(read.AsObject(), "sourceFileName");
    EXPECT_EQ(name.value, Text("alpha.epub"));

    // A card that says its package is there when it is not.
    AddCard("b", "Beta");
    // The tally may already hold entries from earlier calls, so the test notes it first and
    // expects exactly one more instead of a fixed number.
    const int64_t missing = Testing::ActionCount("e117");
    EXPECT_TRUE(Await(Call("getBookManifest", {Text("b")})).IsNone());
    EXPECT_EQ(Testing::ActionCount("e117"), missing + 1);
    // Without an id there is no book to look for, and the answer is none again; the caller cannot
    // tell from the value alone why there is no manifest.
    EXPECT_TRUE(Await(Call("getBookManifest", {Text("null")})).IsNone());
}

TEST_F(CardTreeMembersTest, TheNodesHandOutTheirCardsWrapper) {
    auto card = AddCard("a", "Alpha");
    tree_->RebuildGroups();
    ScriptValue root = Call("getRoot");
    // With a single card and no grouping set, the first child of the root is the card's own entry,
    // not a group.
    ScriptValue entry = Registry().Call(root.AsObject(), "getChild", std::vector{Int(0)}).value;
    EXPECT_EQ(Registry().Get(entry.AsObject(), "card").value, Wrap(card));
    EXPECT_EQ(Registry().Get(entry.AsObject(), "isCard").value, Bool(true));
    // The root is a group and has no card. Asking for one is an error of the call, so a page
    // should read isCard before it reads card.
    ScriptResult groupCard = Registry().Get(root.AsObject(), "card");
    ASSERT_FALSE(groupCard.IsOk());
    EXPECT_EQ(groupCard.error->kind, "invalidCast");
    ASSERT_TRUE(Registry().Put(root.AsObject(), "layoutC", Int(4)).IsOk());
    EXPECT_EQ(Registry().Get(root.AsObject(), "layoutC").value, Int(4));
    // The value put through the script property layoutC must show up in slot 2 of the native node,
    // which proves the two are the same storage.
    EXPECT_EQ(tree_->Root()->Layout(2), 4);
}

// The add-book static, as the page and the catalog view start it.
class AddBookStaticTest : public CardTreeMembersTest {
protected:
    // The tests place and look for packages below this folder, so it exists before the first
    // addBook.
    AddBookStaticTest() { fs::create_directories(env_.LocalFolder() / "library"); }
    // A static member has no target object and is found by the class name. As used below, the
    // first argument is a web address, the second a file, the fourth the tree, the fifth the
    // library folder and the sixth the download folder; "null" or none leaves one out.
    ScriptResult AddBook(std::vector<ScriptValue> arguments) {
        return Registry().CallStatic("Folionix.CardTree", "addBook", arguments);
    }
};

TEST_F(AddBookStaticTest, AddsAChosenFileToTheTree) {
    fs::path book = env_.DataFolder() / "chosen.epub";
    FileSystem::WriteFileAtomic(book, Testing::SampleEpubBytes("Chosen"));
    ScriptValue tree = ScriptValue::Object(Tree());
    ScriptResult started =
        AddBook({Text("null"), Text(book.string()), Text("null"), tree, Text("null"), Text("null")});
    ASSERT_TRUE(started.IsOk()) << started.error->message;
    ScriptValue key = Await(started.value);
    ASSERT_EQ(key.GetKind(), ScriptValue::Kind::Text);
    // The answer is a text in both outcomes: the new card's key, or a message key that begins with
    // "library_". The prefix is the only thing that tells success from refusal, so it is checked
    // before the key is used to find the card.
    EXPECT_FALSE(key.AsText().starts_with("library_")) << key.AsText();
    EXPECT_TRUE(tree_->State().FindCard(key.AsText()));
    EXPECT_TRUE(fs::exists(env_.LocalFolder() / "library" / key.AsText() / "BookManifest.json"));

    // A file that is no book answers its message's key: the operation never fails.
    fs::path text = env_.DataFolder() / "notes.zip";
    FileSystem::WriteFileAtomic(text, std::string("not a zip"));
    ScriptResult refused = AddBook({Text("null"), Text(text.string()), Text("null"), tree, Text("null"), Text("null")});
    // Starting succeeds even for the bad file, whose name ends in .zip but whose content is no
    // archive. The refusal arrives in the awaited text.
    ASSERT_TRUE(refused.IsOk());
    EXPECT_TRUE(Await(refused.value).AsText().starts_with("library_"));
}

TEST_F(AddBookStaticTest, FoldersOutsideTheAppsDataAreRefused) {
    fs::path book = env_.DataFolder() / "chosen.epub";
    FileSystem::WriteFileAtomic(book, Testing::SampleEpubBytes("Chosen"));
    // Covers both ways out of the app's data: an absolute path elsewhere and a relative one that
    // climbs upwards.
    for (const char* folder : {"/tmp", "../../outside"}) {
        // A folder that is not allowed fails the call itself, before there is an operation to
        // await, unlike an unusable book file. The download below is refused in the same way, so
        // its source never has to answer.
        ScriptResult library = AddBook({Text("null"), Text(book.string()), Text("null"), ScriptValue(), Text(folder), Text("null")});
        ASSERT_FALSE(library.IsOk()) << folder;
        EXPECT_EQ(library.error->kind, "argument");
        ScriptResult downloads = AddBook({Text("http://127.0.0.1:1/b.epub"), Text("null"), Text("null"), ScriptValue(),
                                          Text("null"), Text(folder)});
        ASSERT_FALSE(downloads.IsOk()) << folder;
    }
    // The same book with a folder inside the app's data goes through, so the refusals above are
    // due to the folder. No tree is passed, and the operation still answers a key.
    ScriptResult inside = AddBook({Text("null"), Text(book.string()), Text("null"), ScriptValue(),
                                   Text((env_.LocalFolder() / "library").string()), Text("null")});
    ASSERT_TRUE(inside.IsOk());
    EXPECT_FALSE(Await(inside.value).AsText().starts_with("library_"));
}

TEST_F(CardTreeMembersTest, TheConfirmedDownloadHasNothingToQueueWithoutACloudLibrary) {
    // Called without arguments or a tree. It still has to start and finish normally, leaving the
    // download queue empty.
    ScriptResult confirmed = Registry().CallStatic("Folionix.CardTree", "downloadFromLibraryConfirmed", {});
    ASSERT_TRUE(confirmed.IsOk());
    Await(confirmed.value);
    EXPECT_EQ(Pending(RequestKind::DownloadFromLibrary), 0u);
}

}  // namespace
}  // namespace Folionix
