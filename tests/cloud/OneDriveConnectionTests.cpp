/*
 * Drives a OneDrive library against a fake drive and checks which requests go out, which settings
 * remain and which actions are counted. The tests of opening put account ids into the settings,
 * run OpenArchiveFolderAsync in the test environment and compare the resulting folder handle with
 * the fake's own items. The fixture's Library() builds the card tree at its first call and keeps
 * it, so a test that wants other options or a fresh start replaces or resets tree_. The last test
 * puts the OAuth account manager in place of the fixed-token accounts and carries its token to the
 * drive.
 */
#include <gtest/gtest.h>

#include "cloud/OneDriveConnection.h"
#include "cloud/SignIn.h"
#include "foundation/Settings.h"
#include "platform/HttpClient.h"
#include "tests/cloud/CloudLibraryFixture.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/GraphFake.h"
#include "tests/support/IdentityFake.h"
#include "tests/cloud/OneDriveFixture.h"

namespace Folionix {
namespace {

using Testing::ActionCount;
using Testing::GraphFake;

using Testing::FixedTokenAccounts;

class OneDriveConnectionTest : public Testing::OneDriveFixture {
protected:
    // The account id has to be "account", the one id that FixedTokenAccounts finds; the provider
    // id may be any text, since it is handed back as given.
    void SignedIn() {
        Settings::SetString(CloudLibrary::ProviderIdKey, "provider", "");
        Settings::SetString(CloudLibrary::AccountIdKey, "account", "");
    }
};

TEST_F(OneDriveConnectionTest, TheFirstAttachCreatesTheFolderAndReadsTheQuota) {
    SignedIn();
    // The second number is what remains, not what is used: 600 has to come back from
    // QuotaRemaining, where a mix-up of the two would give 400.
    fake_.SetQuota(1000, 600);
    ASSERT_TRUE(env_.Run(Library().OpenArchiveFolderAsync(true)));
    std::optional<GraphFake::Item> created = fake_.FindChild(std::string(GraphFake::RootId), "LumoraLibrary");
    ASSERT_TRUE(created);
    EXPECT_EQ(Library().ArchiveFolder().Handle(), created->id);
    EXPECT_EQ(Library().QuotaTotal(), 1000);
    EXPECT_EQ(Library().QuotaRemaining(), 600);
    EXPECT_EQ(Settings::GetString(ALibrary::ArchiveFolderNameKey, ""), "LumoraLibrary");
    EXPECT_EQ(ActionCount("crar"), 1);
    // One lookup by path finds nothing and one POST creates the folder. A second GET here would
    // mean that the folder was looked up again after its creation.
    EXPECT_EQ(fake_.Requests("GET", "me/drive/root:/LumoraLibrary").size(), 1u);
    EXPECT_EQ(fake_.Requests("POST", "me/drive/root/children").size(), 1u);
    // The address works as a prefix here, so this count takes in the folder lookup that was
    // already counted above.
    EXPECT_EQ(fake_.Requests("GET", "me/drive").size(), 2u);  // the lookup and the quota
    for (const auto& request : fake_.Requests())
        EXPECT_EQ(request.Header("Authorization"), "Bearer test-token") << request.target;
    EXPECT_EQ(accounts_->silentRequests, 1);  // one token for the whole opening
}

TEST_F(OneDriveConnectionTest, AnExistingFolderIsOpenedAsItIs) {
    SignedIn();
    const std::string id = fake_.AddFolder(std::string(GraphFake::RootId), "LumoraLibrary");
    ASSERT_TRUE(env_.Run(Library().OpenArchiveFolderAsync(true)));
    EXPECT_EQ(Library().ArchiveFolder().Handle(), id);
    // The short prefix catches a POST anywhere below the drive, not just the creation of a folder
    // at the root.
    EXPECT_TRUE(fake_.Requests("POST", "me/drive").empty());
}

// The drive matches names without regard to case: a folder the user made
// in other letters is the cloud library, not a reason for another one.
TEST_F(OneDriveConnectionTest, AFolderNamedInOtherLettersIsTheCloudLibrary) {
    SignedIn();
    const std::string id = fake_.AddFolder(std::string(GraphFake::RootId), "lumoraLIBRARY");
    ASSERT_TRUE(env_.Run(Library().OpenArchiveFolderAsync(true)));
    EXPECT_EQ(Library().ArchiveFolder().Handle(), id);
    EXPECT_TRUE(fake_.Requests("POST", "me/drive").empty());
    // Counting the children would also show a second folder whose name differs in case alone,
    // however it came to be made.
    EXPECT_EQ(fake_.Children(std::string(GraphFake::RootId)).size(), 1u);
}

TEST_F(OneDriveConnectionTest, AnAttachedLibraryWhoseFolderWasDeletedDetaches) {
    SignedIn();
    // The remembered folder name stands for an earlier attach. The fake drive holds no such
    // folder, so the lookup finds nothing.
    Settings::SetString(ALibrary::ArchiveFolderNameKey, "LumoraLibrary", "");
    EXPECT_FALSE(env_.Run(Library().OpenArchiveFolderAsync(false)));
    EXPECT_FALSE(Library().IsAttached());
    EXPECT_TRUE(Library().ArchiveFolder().IsEmpty());
    EXPECT_TRUE(fake_.Requests("POST", "me/drive").empty());  // not made again
    EXPECT_EQ(Settings::GetString(ALibrary::ArchiveFolderNameKey, ""), "");
    EXPECT_EQ(Settings::GetString(CloudLibrary::AccountIdKey, ""), "");
    EXPECT_EQ(ActionCount("dfar"), 1);
    // The account's sign-out can still be queued when the opening has answered; it gets its turn
    // here, before signedOut is read.
    env_.Scheduler().RunReady();
    EXPECT_EQ(accounts_->signedOut, std::vector<std::string>{"account"});
}

TEST_F(OneDriveConnectionTest, AFailingDriveGivesError124AndNoFolder) {
    SignedIn();
    GraphFake::Fault fault;
    fault.status = 500;
    // A status of 500 says nothing about whether the folder exists, so it has to end in an error
    // and not in a new folder. The star lets the fault meet any folder name.
    fake_.InjectFault("GET", "me/drive/root:/*", fault);
    EXPECT_FALSE(env_.Run(Library().OpenArchiveFolderAsync(true)));
    EXPECT_EQ(ActionCount("e124"), 1);
    EXPECT_FALSE(Settings::GetBool(CloudLibrary::CloudCrashKey, false));
    // Signed out: no token, nothing is sent.
    tree_.reset();
    Settings::SetString(CloudLibrary::AccountIdKey, "", "");
    // Dropping the requests of the first half leaves the empty check below to the signed-out
    // opening alone. The action counts are not reset, which is why e124 goes from 1 to 2.
    fake_.ClearRequests();
    EXPECT_FALSE(env_.Run(Library().OpenArchiveFolderAsync(true)));
    EXPECT_TRUE(fake_.Requests().empty());
    EXPECT_EQ(ActionCount("e124"), 2);
}

TEST_F(OneDriveConnectionTest, ADriveAddressThatMayNotCarryTheTokenFailsTheCloudAndNotTheLibrary) {
    SignedIn();
    Settings::SetString(GraphSession::BaseAddressKey, "http://example.com/v1.0/", "");
    // Built by hand because Library() would pass the fake's address in its options; with empty
    // graph options the address from the settings is used.
    tree_ = CardTree::Create(StorageFolder(env_.LocalFolder() / "library"), OneDriveLibrary::Factory({accounts_, {}}));
    EXPECT_FALSE(env_.Run(tree_->Library().OpenArchiveFolderAsync(true)));
    EXPECT_EQ(ActionCount("e124"), 1);
    // The address is refused before a token is asked for, so no token exists that could be sent
    // there.
    EXPECT_EQ(accounts_->silentRequests, 0);
}

TEST_F(OneDriveConnectionTest, OnlyAListedFolderWithAPlainNameIsAPackage) {
    // The output values start out filled, so a refusal that left them as they were would show.
    // After a refusal they have to be empty, the minimum date and 0.
    std::string name = "x";
    SFolder folder(nullptr, "x");
    DateTime date = DateTime(2014, 1, 1);
    int64_t size = 7;
    RemoteItem file{"F1", "book.epub", false, 42, DateTime(2014, 2, 2)};
    EXPECT_FALSE(Library().TryGetFolderInfo(file, name, folder, date, size));
    EXPECT_EQ(name, "");
    EXPECT_TRUE(folder.IsEmpty());
    EXPECT_EQ(date, DateTime::MinValue());
    EXPECT_EQ(size, 0);

    // The folder handle is the drive's item id, D1, while the package name is the item's name; the
    // two must not be swapped.
    RemoteItem package{"D1", "0123456789abcdef0123456789abcdef", true, 900, DateTime(2014, 3, 3)};
    ASSERT_TRUE(Library().TryGetFolderInfo(package, name, folder, date, size));
    EXPECT_EQ(name, package.name);
    EXPECT_EQ(folder.Handle(), "D1");
    EXPECT_EQ(date, DateTime(2014, 3, 3));
    EXPECT_EQ(size, 900);

    // As part of a path these names would not stay one plain folder: ".." steps up, "." stays in
    // place, and either slash splits the name in two.
    for (const char* hostile : {"..", ".", "a/b", "a\\b"}) {
        RemoteItem item{"D2", hostile, true, 1, DateTime(2014, 3, 3)};
        EXPECT_FALSE(Library().TryGetFolderInfo(item, name, folder, date, size)) << hostile;
    }
}

TEST_F(OneDriveConnectionTest, TheSignInOfTheIdentityProviderGivesTheDrivesBearerToken) {
    Testing::IdentityFake identity;
    auto browser = std::make_shared<Testing::ScriptedBrowser>();
    Settings::SetString(IdentitySettings::IdentityBaseKey, identity.Base(), "");
    Settings::SetString(IdentitySettings::ClientIdKey, identity.ClientId(), "");
    accounts_ = nullptr;
    OneDriveLibrary::Options options;
    options.accounts = std::make_shared<OAuthWebAccountManager>(std::make_shared<HttpClient>(env_.SchedulerPtr()),
                                                                std::make_shared<MemorySecretStore>(), browser,
                                                                env_.SchedulerPtr());
    options.graph = {fake_.BaseAddress(), std::make_shared<HttpClient>(env_.SchedulerPtr()), nullptr};
    tree_ = CardTree::Create(StorageFolder(env_.LocalFolder() / "library"), OneDriveLibrary::Factory(options));
    auto& library = static_cast<OneDriveLibrary&>(tree_->Library());

    // The result is left unchecked because half of the attach works: the identity fake's last
    // token shows that the sign-in was completed, and IsAttached shows that the drive part was
    // not.
    env_.Run(library.AttachToCloudLibraryAsync());
    const std::string token = identity.LastAccessToken();
    ASSERT_FALSE(token.empty());
    // The drive did not know the token: nothing was attached.
    EXPECT_FALSE(library.IsAttached());
    // From here on the drive takes the token. The requests are cleared so that front() is the
    // first request of the second opening and not a refused one of the first.
    fake_.AcceptToken(token);
    fake_.ClearRequests();
    ASSERT_TRUE(env_.Run(library.OpenArchiveFolderAsync(true)));
    ASSERT_FALSE(fake_.Requests().empty());
    EXPECT_EQ(fake_.Requests().front().Header("Authorization"), "Bearer " + token);
    EXPECT_EQ(identity.TokenRequests("refresh_token"), 0);  // the token of the sign-in was reused
}

}  // namespace
}  // namespace Folionix
