/*
 * Checks how the cloud library opens and attaches its archive folder, alone and as part of the
 * attach, sync and reconnect calls. A test scripts the drive and the sign-in through the fixture
 * library's hooks, runs the task on the test scheduler, and then reads the traces left behind:
 * call counters, settings, action counts, messages and events. The counters add up within a test,
 * so a later step often proves that nothing happened by finding an old number unchanged. The crash
 * flag in the settings links many of the tests: it is up while a folder is being opened, and an
 * opening that finds it already up treats it as a crash.
 */
#include <gtest/gtest.h>

#include "foundation/Settings.h"
#include "library/requests/LibraryRequests.h"
#include "tests/cloud/CloudLibraryFixture.h"
#include "tests/support/ActionCounts.h"

namespace Folionix {
namespace {

using Testing::ActionCount;

class CloudAttachTest : public Testing::CloudLibraryFixture {
protected:
    // A flag that was never stored reads as false, the same as one that was cleared.
    bool CrashFlag() const { return Settings::GetBool(CloudLibrary::CloudCrashKey, false); }
};

TEST_F(CloudAttachTest, TheFirstOpeningAttachesOnceAndAKnownFolderIsAnsweredAtOnce) {
    EXPECT_FALSE(env_.Run(Library().OpenArchiveFolderAsync(false)));  // neither forced nor attached
    EXPECT_EQ(Library().openRootCalls, 0);

    bool flagDuringOpening = false;
    Library().openRoot = [&](const std::string& name) {
        EXPECT_EQ(name, "LumoraLibrary");
        // The flag can only be seen from inside the hook, since it is down again by the time the
        // opening has ended.
        flagDuringOpening = CrashFlag();
        return Task<SFolder>::FromResult(SFolder(Library().shared_from_this(), "folder-id"));
    };
    EXPECT_TRUE(env_.Run(Library().OpenArchiveFolderAsync(true)));
    EXPECT_TRUE(flagDuringOpening);
    EXPECT_FALSE(CrashFlag());
    EXPECT_TRUE(Library().IsAttached());
    EXPECT_EQ(Settings::GetString(ALibrary::ArchiveFolderNameKey, ""), "LumoraLibrary");
    EXPECT_EQ(ActionCount("crar"), 1);

    // The folder is known by now, so even a forced opening is answered without the drive: the call
    // counter and "crar" both stay at 1.
    EXPECT_TRUE(env_.Run(Library().OpenArchiveFolderAsync(true)));
    EXPECT_EQ(Library().openRootCalls, 1);
    EXPECT_EQ(ActionCount("crar"), 1);
}

TEST_F(CloudAttachTest, AFolderThatCannotBeOpenedCountsError47OnlyForAnAttachedLibrary) {
    // An empty folder stands for one that could not be opened. The opening then answers false and
    // does not fault.
    Library().openRoot = [](const std::string&) { return Task<SFolder>::FromResult(SFolder()); };
    EXPECT_FALSE(env_.Run(Library().OpenArchiveFolderAsync(true)));
    EXPECT_EQ(ActionCount("e47"), 0);
    // The setting still names the folder (the library was attached in an earlier run).
    AttachedBefore();
    EXPECT_FALSE(env_.Run(Library().OpenArchiveFolderAsync(true)));
    EXPECT_EQ(ActionCount("e47"), 1);
    EXPECT_FALSE(CrashFlag());
}

TEST_F(CloudAttachTest, ACrashFoundAtArmingSwitchesSyncOffOnceAndTheNextOpeningWorks) {
    AttachedBefore();
    // Leaves the settings as a run would that ended in the middle of an opening.
    Settings::SetBool(CloudLibrary::CloudCrashKey, true, false);
    Task<bool> opening = Library().OpenArchiveFolderAsync(false);
    // The scheduler is driven by hand here because the task is expected to fault and is examined
    // itself.
    env_.Scheduler().RunReady();
    ASSERT_TRUE(opening.IsFaulted());
    try {
        std::rethrow_exception(opening.Error());
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Recovering from previous crash");
    }
    // The guard acts before the drive is asked, hence no call. It also takes the flag down,
    // without which the second opening below would stop at the same point.
    EXPECT_EQ(Library().openRootCalls, 0);
    EXPECT_FALSE(CrashFlag());
    EXPECT_FALSE(Library().IsSynchronizationEnabled());
    EXPECT_EQ(events_, std::vector<std::string>{"libraryCrashNotification"});
    EXPECT_EQ(ActionCount("e37"), 1);

    EXPECT_TRUE(env_.Run(Library().OpenArchiveFolderAsync(false)));
    EXPECT_EQ(ActionCount("e37"), 1);
}

TEST_F(CloudAttachTest, AFailedOpeningClearsTheFlagAndReachesTheCaller) {
    AttachedBefore();
    Library().openRoot = [](const std::string&) {
        // A drive that throws is an ordinary failure: the error reaches the caller and
        // synchronization stays on. The flag still has to come down on this path, or the next
        // opening would be taken for a recovery from a crash.
        return Task<SFolder>::FromException(std::make_exception_ptr(std::runtime_error("drive down")));
    };
    Task<bool> opening = Library().OpenArchiveFolderAsync(false);
    env_.Scheduler().RunReady();
    ASSERT_TRUE(opening.IsFaulted());
    EXPECT_THROW(opening.Result(), std::runtime_error);
    EXPECT_FALSE(CrashFlag());
    EXPECT_TRUE(Library().IsSynchronizationEnabled());
}

TEST_F(CloudAttachTest, OverlappingOpeningsRunOneAfterTheOtherAndNeverLookLikeACrash) {
    AttachedBefore();
    // Left unanswered, this holds the first opening inside openRoot, with the crash flag up. A
    // second opening that looked at the flag now would see a crash, so it has to wait for the
    // first to end.
    Completion<SFolder> answer;
    Library().openRoot = [&](const std::string&) { return answer.GetTask(); };
    Task<bool> first = Library().OpenArchiveFolderAsync(false);
    Task<bool> second = Library().OpenArchiveFolderAsync(true);
    env_.Scheduler().RunReady();
    EXPECT_FALSE(first.IsDone());
    EXPECT_FALSE(second.IsDone());
    EXPECT_EQ(Library().openRootCalls, 1);
    answer.TrySetResult(SFolder(Library().shared_from_this(), "folder-id"));
    EXPECT_TRUE(env_.Run(first));
    EXPECT_TRUE(env_.Run(second));
    // Once the first has finished, the second is answered from the folder it opened, although it
    // was forced.
    EXPECT_EQ(Library().openRootCalls, 1);
    EXPECT_TRUE(Library().IsSynchronizationEnabled());
    EXPECT_EQ(ActionCount("e37"), 0);
    EXPECT_TRUE(events_.empty());
}

TEST_F(CloudAttachTest, AttachingTellsTheCardCountInTensAndStartsAPass) {
    for (int i = 0; i < 25; ++i) AddCard("book" + std::to_string(i), ACard::IsAvailableOffLine);
    env_.Run(Library().AttachToCloudLibraryAsync());
    // The message carries whole tens of cards: 25 cards give 2, and the remaining 5 are dropped.
    EXPECT_EQ(messages_, std::vector<std::string>{"lib_msg_attachedToLibrary(2)"});
    EXPECT_TRUE(Library().IsAttached());
    // Signed in again by the pass's own sign-in; the pass is queued.
    EXPECT_EQ(Library().interactiveCalls, 2);
    EXPECT_EQ(Library().Queue(RequestKind::SynchronizeLibrary).Count(), 1u);
}

TEST_F(CloudAttachTest, AttachingTellsWhenTheFolderCouldNotBeOpenedAndNothingWhenTheSignInFailed) {
    for (int i = 0; i < 9; ++i) AddCard("book" + std::to_string(i), ACard::IsAvailableOffLine);
    Library().openRoot = [](const std::string&) { return Task<SFolder>::FromResult(SFolder()); };
    env_.Run(Library().AttachToCloudLibraryAsync());
    EXPECT_EQ(messages_, std::vector<std::string>{"lib_msg_errorNotAttached"});

    messages_.clear();
    Library().interactiveAnswer = false;
    env_.Run(Library().AttachToCloudLibraryAsync());
    EXPECT_TRUE(messages_.empty());
    // Still the one call of the first attach: a failed sign-in ends the attach before the folder
    // is asked for.
    EXPECT_EQ(Library().openRootCalls, 1);

    // The crash guard's failure tells the user through its notification only.
    Library().interactiveAnswer = true;
    Settings::SetBool(CloudLibrary::CloudCrashKey, true, false);
    env_.Run(Library().AttachToCloudLibraryAsync());
    EXPECT_TRUE(messages_.empty());
    // Only the last event is compared, so whatever the earlier attaches raised does not matter
    // here.
    EXPECT_EQ(events_.back(), "libraryCrashNotification");
}

TEST_F(CloudAttachTest, ASyncOfTheCloudLibraryAnswersThePassAndFalseWithoutAToken) {
    AttachedBefore();
    // Without a token the sync stops before the folder is opened, so the drive is not called.
    Library().interactiveGivesToken = false;
    EXPECT_FALSE(env_.Run(Library().SyncCloudLibraryAsync()));
    EXPECT_EQ(Library().openRootCalls, 0);
    EXPECT_EQ(ActionCount("e88"), 0);  // a refusal is no failure
    Library().interactiveGivesToken = true;
    // The scripted drive lists nothing: the pass queues no request and answers true.
    Task<bool> sync = Library().SyncCloudLibraryAsync();
    EXPECT_TRUE(env_.Run(sync));
    EXPECT_EQ(Library().openRootCalls, 1);
    EXPECT_EQ(Library().Queue(RequestKind::SynchronizeLibrary).Count(), 0u);
    EXPECT_EQ(ActionCount("e88"), 0);
}

TEST_F(CloudAttachTest, ASyncOfTheCloudLibraryWhoseFolderFailsAnswersFalseAndCountsTheFailedAttach) {
    AttachedBefore();
    Library().openRoot = [](const std::string&) {
        return Task<SFolder>::FromException(std::make_exception_ptr(std::runtime_error("drive down")));
    };
    // The same exception that faults a direct opening becomes a plain false here, with "e88" as
    // its trace, and no pass is queued.
    EXPECT_FALSE(env_.Run(Library().SyncCloudLibraryAsync()));
    EXPECT_EQ(Library().openRootCalls, 1);
    EXPECT_EQ(ActionCount("e88"), 1);
    EXPECT_EQ(Library().Queue(RequestKind::SynchronizeLibrary).Count(), 0u);
}

TEST_F(CloudAttachTest, ReconnectingSignsInSilentlyAndReopensTheFolder) {
    AttachedBefore();
    Library().silentAnswer = false;
    env_.Run(Library().ReconnectLibraryAsync());
    EXPECT_EQ(Library().openRootCalls, 0);
    Library().silentAnswer = true;
    // The test does not call the reconnect a second time; the change of network level sets it off.
    // The two silent sign-ins below are the refused one and this one.
    NetworkInformation::ForceLevel(NetworkLevel::Free);  // the platform's network change
    env_.Scheduler().RunReady();
    EXPECT_EQ(Library().silentCalls, 2);
    EXPECT_EQ(Library().ArchiveFolder().Handle(), "folder-id");
}

}  // namespace
}  // namespace Folionix
