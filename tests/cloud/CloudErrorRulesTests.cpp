/*
 * Feeds failures to a cloud library's HandleSyncError and checks what each kind leads to: a
 * counter, an event for the page, synchronisation switched off, and the access token dropped. No
 * drive is involved, as the exceptions are built by hand and handed in directly. The on-off state
 * lives both in the library object and in the local settings, and the tests look at the two
 * separately.
 */
#include <gtest/gtest.h>

#include "cloud/LibraryException.h"
#include "foundation/Settings.h"
#include "tests/cloud/CloudLibraryFixture.h"
#include "tests/support/ActionCounts.h"

namespace Folionix {
namespace {

using Testing::ActionCount;

class CloudErrorRulesTest : public Testing::CloudLibraryFixture {
protected:
    void Fail(std::exception_ptr error) { Library().HandleSyncError(std::move(error)); }
    void FailWith(std::string code, std::string message = "went wrong") {
        Fail(std::make_exception_ptr(LibraryException(std::move(code), message)));
    }
    // Reads the raw store, so a setting that was never written (empty) can be told apart from one
    // written as false.
    std::optional<SettingsStore::Value> SyncSetting() const {
        return env_.Settings().Get(SettingsStore::Container::Local, ALibrary::SynchronizationEnabledKey);
    }
};

TEST_F(CloudErrorRulesTest, TheFourteenthFailureInARowSwitchesSynchronisationOff) {
    AttachedBefore();
    // Thirteen failures leave synchronisation on with a count of 13. The fourteenth switches it
    // off, saves that in the settings and sets the count back to 0. It still counts as an ordinary
    // failure too, so e138 ends at 14 beside the single e140.
    for (int i = 0; i < 13; ++i) FailWith("Error");
    EXPECT_TRUE(Library().IsSynchronizationEnabled());
    EXPECT_EQ(Library().ErrorCount(), 13);
    FailWith("Error");
    EXPECT_EQ(ActionCount("e140"), 1);
    EXPECT_FALSE(Library().IsSynchronizationEnabled());
    EXPECT_EQ(SyncSetting(), SettingsStore::Value(false));
    EXPECT_EQ(Library().ErrorCount(), 0);
    EXPECT_EQ(ActionCount("e138"), 14);
}

TEST_F(CloudErrorRulesTest, EachRuleHasItsNotificationAndEveryFailureDropsTheToken) {
    AttachedBefore();
    AddCard("device-only", ACard::IsAvailableOffLine);
    AddCard("both", ACard::IsAvailableOffLine | ACard::IsFoundOnCloud);
    AddCard("cloud-only", ACard::IsFoundOnCloud);
    struct Case {
        std::string code;
        const char* error;
        const char* event;  // "" for none
        bool stops;
    };
    for (const Case& c : {Case{"resource_quota_exceeded", "e136", "libraryOverflowNotification", true},
                          Case{"request_throttled", "e137", "libraryThrottledNotification", true},
                          Case{"request_token_expired", "e142", "", true},
                          Case{"itemNotFound", "e138", "", false}}) {
        SCOPED_TRACE(c.code);
        // An earlier round may have switched synchronisation off and has dropped the token. Both
        // are restored here, otherwise later rounds would pass without the failure having done
        // anything.
        Settings::SetBool(ALibrary::SynchronizationEnabledKey, true, true);
        Library().SetSynchronizationEnabled(true);
        Library().StoreAccessToken("token");
        events_.clear();
        // This counter grows from round to round, so the check compares with its value before the
        // failure. The error counters can be compared with 1 because each code in the table has a
        // counter of its own.
        const int64_t cancels = ActionCount("rcs");
        FailWith(c.code);
        EXPECT_EQ(ActionCount(c.error), 1);
        EXPECT_EQ(Library().IsSynchronizationEnabled(), !c.stops);
        EXPECT_EQ(ActionCount("rcs"), cancels + (c.stops ? 1 : 0));
        EXPECT_FALSE(Library().HasAccessToken());
        EXPECT_EQ(Library().TokenTime(), DateTime::MinValue());
        if (*c.event) {
            EXPECT_EQ(events_, std::vector<std::string>{c.event});
        } else {
            EXPECT_TRUE(events_.empty());
        }
    }
    // The last round raises no event, so lastEvent_ still holds one from an earlier round;
    // clearing events_ does not touch it.
    ASSERT_TRUE(lastEvent_);
    EXPECT_EQ(Library().LastErrorText(), "itemNotFound: went wrong");
}

TEST_F(CloudErrorRulesTest, AnOverflowTellsTheBooksOnlyOnTheDeviceEvenWithSyncAlreadyOff) {
    AttachedBefore();
    AddCard("device-only", ACard::IsAvailableOffLine);
    AddCard("both", ACard::IsAvailableOffLine | ACard::IsFoundOnCloud);
    Library().SetSynchronizationEnabled(false);
    // Removed after the switch, so that a value found later can only have been written by the
    // failure handling.
    env_.Settings().Remove(SettingsStore::Container::Local, ALibrary::SynchronizationEnabledKey);
    const int64_t cancels = ActionCount("rcs");
    FailWith("resource_quota_exceeded", "The drive is full");
    EXPECT_FALSE(SyncSetting());  // nothing written
    EXPECT_EQ(ActionCount("rcs"), cancels + 1);
    ASSERT_TRUE(lastEvent_);
    EXPECT_EQ(lastEvent_->EventName, "libraryOverflowNotification");
    EXPECT_EQ(lastEvent_->ErrorText, "resource_quota_exceeded");
    // The book "both" already has its cloud copy, so a full drive costs it nothing. The one found
    // on the device alone is listed as not uploaded.
    EXPECT_EQ(lastEvent_->UploadErrorIds, std::vector<std::string>{"device-only"});
    EXPECT_FALSE(lastEvent_->DownloadErrorIds);
}

TEST_F(CloudErrorRulesTest, AFailureThatIsNotTheDrivesKeepsItsMessage) {
    Fail(std::make_exception_ptr(std::runtime_error("Connection refused")));
    EXPECT_EQ(ActionCount("e139"), 1);
    // Without an error code there is no "code: " prefix as in "itemNotFound: went wrong", but the
    // failure still adds one to the error count.
    EXPECT_EQ(Library().LastErrorText(), "Connection refused");
    EXPECT_EQ(Library().ErrorCount(), 1);
}

}  // namespace
}  // namespace Folionix
