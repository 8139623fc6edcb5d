/*
 * Checks what the two synchronisation switches, the due check and the loading of a library set in
 * motion. A change of a switch has an immediate part (a stored setting, a sign-in, queued or
 * cancelled requests) and a follow-up task that may switch synchronisation off again and tell the
 * user. The tests therefore look at the queues first and run LastFollowUp afterwards. The
 * fixture's library counts its sign-ins and folder openings and gives the answers that a test sets
 * on it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/Settings.h"
#include "library/requests/LibraryRequests.h"
#include "tests/cloud/CloudLibraryFixture.h"
#include "tests/support/ActionCounts.h"

namespace Folionix {
namespace {

using namespace std::chrono_literals;
using Testing::ActionCount;

class SyncSwitchesTest : public Testing::CloudLibraryFixture {
protected:
    // Tells whether the key is present, not what it holds. A stored false counts as present, while
    // true, the default, leaves no key behind.
    bool StoredSyncSetting() const {
        return env_.Settings().Get(SettingsStore::Container::Local, ALibrary::SynchronizationEnabledKey).has_value();
    }
    size_t Passes() { return Library().Queue(RequestKind::SynchronizeLibrary).Count(); }
};

TEST_F(SyncSwitchesTest, SettingTheCurrentValueDoesNothing) {
    AttachedBefore();
    Library().SetSynchronizationEnabled(true);
    Library().SetMeteredSynchronizationEnabled(false);
    EXPECT_EQ(Library().interactiveCalls, 0);
    EXPECT_FALSE(StoredSyncSetting());
    EXPECT_EQ(ActionCount("rcs"), 0);
}

TEST_F(SyncSwitchesTest, SwitchingOnSignsInOpensTheFolderAndQueuesAFullPass) {
    AttachedBefore();
    Library().SetSynchronizationEnabled(false);
    EXPECT_EQ(env_.Settings().Get(SettingsStore::Container::Local, ALibrary::SynchronizationEnabledKey),
              SettingsStore::Value(false));
    Library().SetSynchronizationEnabled(true);
    // true is the default: writing it removes the key.
    EXPECT_FALSE(StoredSyncSetting());
    EXPECT_EQ(Library().interactiveCalls, 1);
    EXPECT_EQ(Library().openRootCalls, 1);
    EXPECT_EQ(Library().ArchiveFolder().Handle(), "folder-id");
    EXPECT_EQ(Passes(), 1u);
    auto pass = Library().Queue(RequestKind::SynchronizeLibrary).Requests().front();
    // Looked at before the follow-up is run, while the pass still waits in its queue. The cast is
    // unchecked and holds because this queue takes requests of the one kind.
    EXPECT_TRUE(std::static_pointer_cast<RequestSynchronizeLibrary>(pass)->FullPass());
    env_.Run(Library().LastFollowUp());
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(Library().IsSynchronizationEnabled());
}

TEST_F(SyncSwitchesTest, TheFollowUpAutoDisablesWithoutTokenOrFolderAndLeavesARefusedSignInAlone) {
    struct Case {
        const char* name;
        bool answer;
        bool token;
        bool folder;
        bool staysOn;
    };
    // A refused sign-in (answer false) is the user's own choice, so the switch stays on and no
    // message appears. A sign-in that succeeds but yields no token, or yields a token but no
    // folder, leaves nothing to synchronise with: the follow-up switches synchronisation off and
    // sends one message. No pass is queued in any of the three cases.
    for (const Case& c : {Case{"refused", false, false, true, true}, Case{"no token", true, false, true, false},
                          Case{"no folder", true, true, false, false}}) {
        SCOPED_TRACE(c.name);
        tree_.reset();
        messages_.clear();
        AttachedBefore();
        // Written straight into the settings, so that the setter below sees a change from off to
        // on. With the value already on it would do nothing, as SettingTheCurrentValueDoesNothing
        // shows.
        Settings::SetBool(ALibrary::SynchronizationEnabledKey, false, true);
        Library().interactiveAnswer = c.answer;
        Library().interactiveGivesToken = c.token;
        if (!c.folder) Library().openRoot = [](const std::string&) { return Task<SFolder>::FromResult(SFolder()); };
        Library().SetSynchronizationEnabled(true);
        env_.Run(Library().LastFollowUp());
        EXPECT_EQ(Library().IsSynchronizationEnabled(), c.staysOn);
        EXPECT_EQ(Passes(), 0u);
        if (c.staysOn)
            EXPECT_TRUE(messages_.empty());
        else
            EXPECT_EQ(messages_, std::vector<std::string>{"lib_msg_syncAutoDisabled"});
    }
}

TEST_F(SyncSwitchesTest, SwitchingOffCancelsTheWaitingUploadsWithoutTransferringAnything) {
    AttachedBefore();
    Task<bool> upload1 = Library().EnqueueUploadToLibrary("a");
    Task<bool> upload2 = Library().EnqueueUploadToLibrary("b");
    Task<bool> save = Library().EnqueueSaveBookCardOnDevice("a");
    Task<bool> cancelled = Library().CancelCloudRequestsAsync(std::nullopt);
    // Cancelling marks the waiting uploads at once, before anything has run. The save on the
    // device is no transfer and stays in force. The cancelled uploads still have to be run to
    // their end, and their tasks answer true.
    for (const auto& request : Library().Queue(RequestKind::UploadToLibrary).Requests())
        EXPECT_TRUE(request->IsCancelled());
    EXPECT_FALSE(Library().Queue(RequestKind::SaveBookCardOnDevice).Requests().front()->IsCancelled());
    EXPECT_TRUE(env_.Run(cancelled));
    EXPECT_TRUE(env_.Run(upload1));
    EXPECT_TRUE(env_.Run(upload2));
    EXPECT_EQ(ActionCount("rcs"), 1);

    Task<bool> upload3 = Library().EnqueueUploadToLibrary("c");
    Library().SetSynchronizationEnabled(false);
    EXPECT_EQ(ActionCount("rcs"), 2);
    EXPECT_TRUE(Library().Queue(RequestKind::UploadToLibrary).Requests().back()->IsCancelled());
    EXPECT_TRUE(env_.Run(upload3));
    EXPECT_EQ(Library().interactiveCalls, 0);
}

TEST_F(SyncSwitchesTest, TheMeteredSwitchSignsInOnAMeteredConnectionOnlyWhenAPassCouldRun) {
    network_->SetLevel(NetworkLevel::Metered);
    NetworkConnection::Refresh();
    AttachedBefore();
    // The metered switch is off by default, so on this connection even a due pass is not queued.
    // The pass counted further down therefore comes from the switch.
    Library().SyncIfDue();
    EXPECT_EQ(Passes(), 0u);
    Library().SetMeteredSynchronizationEnabled(true);
    EXPECT_EQ(env_.Settings().Get(SettingsStore::Container::Local, ALibrary::MeteredSynchronizationEnabledKey),
              SettingsStore::Value(true));
    EXPECT_EQ(Library().interactiveCalls, 1);
    EXPECT_EQ(Passes(), 1u);
    Library().SetMeteredSynchronizationEnabled(false);
    EXPECT_FALSE(env_.Settings().Get(SettingsStore::Container::Local, ALibrary::MeteredSynchronizationEnabledKey));
    EXPECT_EQ(ActionCount("rcs"), 1);
}

TEST_F(SyncSwitchesTest, TheMeteredSwitchLeavesTheSyncSwitchOfALibraryThatIsNotAttached) {
    // The library was not attached first, so there is no account to sign in to. The follow-up must
    // not take that for a failed sign-in and switch synchronisation off.
    Library().SetMeteredSynchronizationEnabled(true);
    env_.Run(Library().LastFollowUp());
    EXPECT_EQ(Library().interactiveCalls, 0);
    EXPECT_TRUE(Library().IsSynchronizationEnabled());
    EXPECT_TRUE(messages_.empty());
}

TEST_F(SyncSwitchesTest, APassIsDueOnlyAfterTheIntervalHasPassed) {
    AttachedBefore();
    Library().SyncIfDue();
    EXPECT_EQ(Passes(), 1u);
    // Empties the queue of the first pass, so that the counts below start again from zero.
    Library().CancelAllRequests();
    env_.Scheduler().RunReady();
    const DateTime now = env_.Scheduler().Now();
    Settings::SetLong(ALibrary::SyncTimeKey, now.Ticks(), 0);
    // The interval must be exceeded, not just reached: exactly 24 hours after the stored time no
    // pass is due, and one tick (100 nanoseconds) later it is.
    env_.Scheduler().AdvanceBy(24h);
    Library().SyncIfDue();
    EXPECT_EQ(Passes(), 0u);
    env_.Scheduler().AdvanceBy(TimeSpan(1));
    Library().SyncIfDue();
    EXPECT_EQ(Passes(), 1u);
}

}  // namespace
}  // namespace Folionix

namespace Folionix {
namespace {

TEST_F(SyncSwitchesTest, LoadingAnAttachedLibraryOpensTheFolderOrAutoDisablesWithoutASilentSignIn) {
    std::filesystem::create_directories(env_.LocalFolder() / "library");
    AttachedBefore();
    env_.Run(Tree().LoadLibraryFilesAsync());
    EXPECT_TRUE(env_.Run(Tree().LoadLibraryAsync(false)));
    EXPECT_EQ(Library().openRootCalls, 1);
    EXPECT_TRUE(messages_.empty());

    // The second half starts over with a new tree, this time with a silent sign-in that fails.
    // Loading then ends with synchronisation switched off and the message sent.
    tree_.reset();
    Library().silentAnswer = false;
    env_.Run(Tree().LoadLibraryFilesAsync());
    env_.Run(Tree().LoadLibraryAsync(false));
    EXPECT_FALSE(Library().IsSynchronizationEnabled());
    EXPECT_EQ(messages_, std::vector<std::string>{"lib_msg_syncAutoDisabled"});
}

}  // namespace
}  // namespace Folionix
