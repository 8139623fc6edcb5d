/*
 * Takes a cloud library's OAuth sign-in from the browser page to the kept refresh token, against a
 * fake identity service and a scripted browser. An interactive sign-in leaves account ids in the
 * settings, a refresh token in the secret store and an access token in the library; a silent one
 * uses the first two to get a new access token. UseManager puts a new manager over a store, which
 * plays a restart of the app. Waiting is played by advancing the scheduler's clock. The rest
 * covers refusals, outages of the token service and the addresses that a service may have.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cloud/SignIn.h"
#include "foundation/Settings.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "tests/cloud/CloudLibraryFixture.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/IdentityFake.h"

namespace Folionix {
namespace {

using namespace std::chrono_literals;
using Testing::ActionCount;

class SignInTest : public Testing::CloudLibraryFixture {
protected:
    // The options are passed through to the environment because it has to know them when it is
    // built; a derived fixture cannot change them later.
    explicit SignInTest(Testing::TestEnvironment::Options options = {}) : CloudLibraryFixture(options) {
        Settings::SetString(IdentitySettings::IdentityBaseKey, fake_.Base(), "");
        Settings::SetString(IdentitySettings::ClientIdKey, fake_.ClientId(), "");
        UseManager(secrets_);
    }
    // Releases a sign-in that is still waiting. SignIn is reached through static calls, so a wait
    // left over here could reach into the next test.
    ~SignInTest() override { SignIn::CancelPane(); }

    // A new run of the app: a manager that knows only what the store kept.
    void UseManager(std::shared_ptr<ISecretStore> secrets) {
        // The new manager gets the same browser and scheduler, so what it knows of earlier
        // sign-ins depends on the given store alone.
        manager_ = std::make_shared<OAuthWebAccountManager>(std::make_shared<HttpClient>(), std::move(secrets),
                                                            browser_, env_.SchedulerPtr());
        Library().manager = manager_;
    }

    Testing::IdentityFake fake_;
    std::shared_ptr<Testing::ScriptedBrowser> browser_ = std::make_shared<Testing::ScriptedBrowser>();
    std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
    std::shared_ptr<OAuthWebAccountManager> manager_;
};

TEST_F(SignInTest, TheWholeSignInRunsThroughTheBrowserAndTheLoopbackRedirect) {
    EXPECT_TRUE(env_.Run(Library().SignInInteractiveAsync()));
    ASSERT_TRUE(Library().HasAccessToken());
    EXPECT_EQ(*Library().AccessToken(), fake_.LastAccessToken());
    EXPECT_EQ(Library().TokenTime(), env_.Scheduler().Now());
    EXPECT_EQ(Settings::GetString(CloudLibrary::ProviderIdKey, ""), IdentitySettings::DefaultProviderId);
    const std::string accountId = Settings::GetString(CloudLibrary::AccountIdKey, "");
    EXPECT_FALSE(accountId.empty());
    EXPECT_EQ(browser_->LastStatus(), 200);  // the listener's page after the redirect
    ASSERT_EQ(browser_->Opened().size(), 1u);
    const std::string url = browser_->Opened().front();
    // rfind with position 0 looks at the start of the text alone, so this checks that the address
    // begins with the authorize page.
    EXPECT_EQ(url.rfind(fake_.Base() + "consumers/oauth2/v2.0/authorize?", 0), 0u) << url;
    EXPECT_NE(url.find("code_challenge_method=S256"), std::string::npos);
    EXPECT_NE(url.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
    EXPECT_NE(url.find("scope=files.readwrite%20offline_access"), std::string::npos);
    EXPECT_EQ(fake_.TokenRequests("authorization_code"), 1);
    EXPECT_EQ(secrets_->Count(), 1u);
    EXPECT_FALSE(SignIn::IsWaiting());

    // The next run signs in silently with the kept refresh token.
    UseManager(secrets_);
    // With the access token dropped, the one found after the silent sign-in must have come from
    // the refresh token.
    Library().DropAccessToken();
    EXPECT_TRUE(env_.Run(Library().SignInSilentAsync()));
    EXPECT_EQ(*Library().AccessToken(), fake_.LastAccessToken());
    EXPECT_EQ(fake_.TokenRequests("refresh_token"), 1);

    // Without a store that kept it (no Secret Service), the account is gone.
    UseManager(std::make_shared<MemorySecretStore>());
    // The settings still name the account but the new store is empty. The sign-in answers false
    // instead of throwing, and both ids are cleared, so the app no longer takes itself for signed
    // in.
    EXPECT_FALSE(env_.Run(Library().SignInSilentAsync()));
    EXPECT_FALSE(Library().HasAccessToken());
    EXPECT_EQ(Settings::GetString(CloudLibrary::AccountIdKey, ""), "");
    EXPECT_EQ(Settings::GetString(CloudLibrary::ProviderIdKey, ""), "");
}

// A free function, because the options are needed for the base class's constructor, before any
// member of the fixture exists.
Testing::TestEnvironment::Options OnDisk() {
    Testing::TestEnvironment::Options options;
    options.persistentSettings = true;
    return options;
}

class SignInOnDiskTest : public SignInTest {
protected:
    SignInOnDiskTest() : SignInTest(OnDisk()) {}
};

TEST_F(SignInOnDiskTest, NoTokenOrCodeReachesAFile) {
    ASSERT_TRUE(env_.Run(Library().SignInInteractiveAsync()));
    // The silent sign-in adds a refresh to the code exchange, so the tokens of both ways are in
    // play before the files are searched.
    env_.Run(Library().SignInSilentAsync());
    // Counts the files that were read. In an empty folder the checks in the loop would not run
    // once, and the test would pass without having looked at anything.
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(env_.DataFolder())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string text = FileSystem::ReadFile(entry.path());
        EXPECT_EQ(text.find("access-"), std::string::npos) << entry.path();
        EXPECT_EQ(text.find("refresh-"), std::string::npos) << entry.path();
        EXPECT_EQ(text.find("code-"), std::string::npos) << entry.path();
    }
    EXPECT_GT(files, 0u);  // the settings with the account's ids
}

TEST_F(SignInTest, TheSilentSignInIsRefusedOfflineAndOnAMeteredConnectionUnlessAllowed) {
    env_.Run(Library().SignInInteractiveAsync());
    // The interactive sign-in has left a usable refresh token. With its requests cleared, a count
    // of 0 shows that a refusal came before the service was asked.
    fake_.Server().ClearRequests();
    network_->SetLevel(NetworkLevel::Disconnected);
    NetworkConnection::Refresh();
    EXPECT_FALSE(env_.Run(Library().SignInSilentAsync()));
    // The access token of the interactive sign-in is gone as well: a refused silent sign-in leaves
    // the library without one.
    EXPECT_FALSE(Library().HasAccessToken());
    EXPECT_EQ(fake_.Server().RequestCount(), 0u);

    network_->SetLevel(NetworkLevel::Metered);
    NetworkConnection::Refresh();
    EXPECT_FALSE(env_.Run(Library().SignInSilentAsync()));
    EXPECT_EQ(fake_.Server().RequestCount(), 0u);
    {
        // A download the user confirmed on this connection.
        CloudLibrary::MeteredUse confirmed(Library());
        // The permission lasts as long as the object confirmed. The same call just after this
        // block is refused again.
        EXPECT_TRUE(env_.Run(Library().SignInSilentAsync()));
    }
    EXPECT_FALSE(env_.Run(Library().SignInSilentAsync()));
    Library().SetMeteredSynchronizationEnabled(true);
    EXPECT_TRUE(env_.Run(Library().SignInSilentAsync()));
    // Two refreshes: one inside the block and one after metered synchronization was switched on.
    // The three refused calls add none.
    EXPECT_EQ(fake_.TokenRequests("refresh_token"), 2);
}

TEST_F(SignInTest, AnAccountIdWithoutProviderIdIsNotSignedInAndTheSettingsStay) {
    Settings::SetString(CloudLibrary::AccountIdKey, "account", "");
    // Half a pair of ids counts as not signed in and is left alone, unlike a full pair whose
    // account cannot be found, which is cleared.
    EXPECT_FALSE(env_.Run(Library().SignInSilentAsync()));
    EXPECT_EQ(Settings::GetString(CloudLibrary::AccountIdKey, ""), "account");
    EXPECT_EQ(fake_.Server().RequestCount(), 0u);
}

TEST_F(SignInTest, ARevokedAccountIsForgotten) {
    env_.Run(Library().SignInInteractiveAsync());
    // The refresh token is still in the store, but the service no longer takes it, so the refusal
    // shows only when the silent sign-in tries to use it.
    fake_.RevokeRefreshTokens();
    EXPECT_FALSE(env_.Run(Library().SignInSilentAsync()));
    EXPECT_FALSE(Library().HasAccessToken());
    // The refused token leaves the store with this first attempt, so the next one has nothing to
    // send.
    EXPECT_EQ(secrets_->Count(), 0u);
    // The next silent sign-in finds no account and forgets the ids.
    EXPECT_FALSE(env_.Run(Library().SignInSilentAsync()));
    EXPECT_EQ(Settings::GetString(CloudLibrary::AccountIdKey, ""), "");
}

TEST_F(SignInTest, AUserWhoDeniesAnswersTheRequestWithoutAToken) {
    fake_.SetUserAnswer(Testing::IdentityFake::UserAnswer::Deny);
    // True means that the request was answered, not that a token came. A caller has to ask
    // HasAccessToken as well.
    EXPECT_TRUE(env_.Run(Library().SignInInteractiveAsync()));
    EXPECT_FALSE(Library().HasAccessToken());
    EXPECT_EQ(ActionCount("e165"), 1);
    EXPECT_EQ(Settings::GetString(CloudLibrary::AccountIdKey, ""), "");
    // A denial brings no authorization code, so there is nothing to exchange at the token
    // endpoint.
    EXPECT_EQ(fake_.TokenRequests("authorization_code"), 0);
}

TEST_F(SignInTest, ASignInWithoutAnswerEndsAtTheTimeOutOrAtThePanesCancel) {
    // The idle browser gives no answer, so each of the three sign-ins below has to be ended by
    // something else.
    browser_->SetIdle(true);
    Task<bool> waiting = Library().SignInInteractiveAsync();
    // The default time-out is 300 seconds: after 299 the sign-in still waits, and one more second
    // ends it.
    env_.Scheduler().AdvanceBy(299s);
    EXPECT_FALSE(waiting.IsDone());
    EXPECT_TRUE(SignIn::IsWaiting());
    env_.Scheduler().AdvanceBy(1s);
    ASSERT_TRUE(waiting.IsDone());
    // A time-out answers false, where a user's denial answers true.
    EXPECT_FALSE(waiting.Result());
    EXPECT_FALSE(SignIn::IsWaiting());

    // The new value of 30 seconds is picked up by the next sign-in, without a new manager or
    // library.
    Settings::SetLong(IdentitySettings::SignInTimeoutKey, 30, IdentitySettings::DefaultSignInTimeoutSeconds);
    Task<bool> shorter = Library().SignInInteractiveAsync();
    env_.Scheduler().AdvanceBy(30s);
    EXPECT_TRUE(shorter.IsDone());

    Task<bool> cancelled = Library().SignInInteractiveAsync();
    // Cancels by way of the script registry, with class and method given by name, as a script
    // would call it.
    ScriptResult result = Registry().CallStatic("Folionix.AccountsSettingsPane", "cancel", {});
    ASSERT_TRUE(result.IsOk());
    EXPECT_FALSE(env_.Run(cancelled));
    // The action e165 belongs to a denial by the user; neither a time-out nor a cancel counts as
    // one.
    EXPECT_EQ(ActionCount("e165"), 0);
}

TEST_F(SignInTest, ASecondInteractiveSignInReleasesTheFirst) {
    browser_->SetIdle(true);
    Task<bool> first = Library().SignInInteractiveAsync();
    // Lets the first sign-in get to the idle browser before the browser starts to answer. Without
    // this step the first could be answered too, and nothing would be left to release.
    env_.Scheduler().RunReady();
    browser_->SetIdle(false);
    Task<bool> second = Library().SignInInteractiveAsync();
    // The first sign-in ends with false and no exception, so whoever awaits it is not left hanging
    // when a second one takes over.
    EXPECT_FALSE(env_.Run(first));
    EXPECT_TRUE(env_.Run(second));
    EXPECT_TRUE(Library().HasAccessToken());
}

TEST_F(SignInTest, SigningOutForgetsTheKeptToken) {
    env_.Run(Library().SignInInteractiveAsync());
    ASSERT_EQ(secrets_->Count(), 1u);
    // This call works on the manager and the two ids alone; the library and the access token it
    // holds take no part.
    env_.Run(SignIn::SignOutAsync(manager_, Settings::GetString(CloudLibrary::ProviderIdKey, ""),
                                  Settings::GetString(CloudLibrary::AccountIdKey, "")));
    EXPECT_EQ(secrets_->Count(), 0u);
}

TEST_F(SignInTest, TheLibrarysSignOutDropsTheTokenItHolds) {
    env_.Run(Library().SignInInteractiveAsync());
    ASSERT_TRUE(Library().HasAccessToken());
    env_.Run(Library().SignOutAsync());
    EXPECT_FALSE(Library().HasAccessToken());
    // The time is reset together with the token, so no time of a token that is gone stays behind.
    EXPECT_EQ(Library().TokenTime(), DateTime::MinValue());
    ASSERT_EQ(Library().signedOut.size(), 1u);
    // The id is read from the settings after the sign-out, so the check also relies on the
    // sign-out leaving it there.
    EXPECT_EQ(Library().signedOut.front().second, Settings::GetString(CloudLibrary::AccountIdKey, ""));
}

// What the token endpoint may do while a silent sign-in asks it, and how the
// device may fail to reach it. Only a refused grant is a refusal; the rest
// is an outage: the operation fails, the account and its refresh token stay,
// and the next sign-in works once the service is back.
enum class Outage { Throttled, ServerError, Unavailable, WrongRegistration, NoConnection };

// Each outage runs through the same test: Begin brings on the one given by the parameter, and End
// puts everything back.
class TokenOutageTest : public SignInTest, public ::testing::WithParamInterface<Outage> {
protected:
    void Begin() {
        switch (GetParam()) {
            case Outage::Throttled: fake_.FailTokenEndpoint(429); break;
            case Outage::ServerError: fake_.FailTokenEndpoint(500); break;
            case Outage::Unavailable: fake_.FailTokenEndpoint(503); break;
            case Outage::WrongRegistration:
                // The changed client id is one the identity fake does not know. The fault lies
                // with the app's registration and not with the user's grant, so the account must
                // survive it.
                Settings::SetString(IdentitySettings::ClientIdKey, "not-" + fake_.ClientId(), "");
                break;
            case Outage::NoConnection:
                Settings::SetString(IdentitySettings::IdentityBaseKey, ClosedAddress(), "");
                break;
        }
    }
    void End() {
        // Undoes all that Begin can do, whatever the parameter was: 0 stops the endpoint's
        // failures, and the client id and the base address get their proper values again.
        fake_.FailTokenEndpoint(0);
        Settings::SetString(IdentitySettings::ClientIdKey, fake_.ClientId(), "");
        Settings::SetString(IdentitySettings::IdentityBaseKey, fake_.Base(), "");
    }
    // The address of a server that has stopped: nothing listens there.
    static std::string ClosedAddress() {
        // The fake is destroyed on return, after its address has been copied into the result, so
        // the address is well formed but its server is gone.
        Testing::IdentityFake gone;
        return gone.Base();
    }
};

TEST_P(TokenOutageTest, KeepsTheAccountAndTheNextSignInWorks) {
    ASSERT_TRUE(env_.Run(Library().SignInInteractiveAsync()));
    const std::string accountId = Settings::GetString(CloudLibrary::AccountIdKey, "");
    Library().DropAccessToken();
    Begin();
    // An outage throws, where a refused grant answers false. Callers depend on this difference to
    // keep the account in one case and give it up in the other.
    EXPECT_ANY_THROW(env_.Run(Library().SignInSilentAsync()));
    EXPECT_FALSE(Library().HasAccessToken());
    EXPECT_EQ(Settings::GetString(CloudLibrary::AccountIdKey, ""), accountId);
    EXPECT_FALSE(Settings::GetString(CloudLibrary::ProviderIdKey, "").empty());
    EXPECT_EQ(secrets_->Count(), 1u) << "the refresh token is kept";

    End();
    // The same manager and store are used, so recovery needs neither a restart nor another visit
    // to the browser.
    EXPECT_TRUE(env_.Run(Library().SignInSilentAsync()));
    EXPECT_EQ(*Library().AccessToken(), fake_.LastAccessToken());
}

TEST_F(SignInTest, TheLibraryLoadsWhileTheSignInServiceIsDownAndSyncStaysOn) {
    ASSERT_TRUE(env_.Run(Library().SignInInteractiveAsync()));
    const std::string accountId = Settings::GetString(CloudLibrary::AccountIdKey, "");
    // The app starts again with the library attached, the service down.
    AttachedBefore();
    MakeTree();
    // Has to follow MakeTree, because UseManager sets the manager on the library of the current
    // tree. The store is the old one, so the refresh token survives the restart.
    UseManager(secrets_);
    fake_.FailTokenEndpoint(503);
    EXPECT_TRUE(env_.Run(Tree().LoadLibraryAsync(false)));
    // Without this count the test could also pass with a load that did not ask the service at all.
    // Exactly 1 also shows that the load does not try again and again.
    EXPECT_EQ(fake_.TokenRequests("refresh_token"), 1) << "the load asked for a token";
    EXPECT_TRUE(Library().IsSynchronizationEnabled());
    EXPECT_TRUE(messages_.empty()) << testing::PrintToString(messages_);
    EXPECT_EQ(Settings::GetString(CloudLibrary::AccountIdKey, ""), accountId);
}

std::string OutageName(const ::testing::TestParamInfo<Outage>& info) {
    // Indexed by the value of the enum, so the order must match that of Outage. A new outage needs
    // its name here, or the index runs past the end, and its value in the list of the suite below.
    // GoogleTest accepts letters, digits and underscores in such names.
    static const char* const names[] = {"Throttled", "ServerError", "Unavailable", "WrongRegistration", "NoConnection"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Outages, TokenOutageTest,
                         ::testing::Values(Outage::Throttled, Outage::ServerError, Outage::Unavailable,
                                           Outage::WrongRegistration, Outage::NoConnection),
                         OutageName);

TEST(ServiceAddressTest, PlainHttpIsOnlyForLoopbackHosts) {
    EXPECT_TRUE(IsAllowedServiceAddress("https://login.microsoftonline.com/consumers"));
    EXPECT_TRUE(IsAllowedServiceAddress("http://127.0.0.1:8080/x"));
    EXPECT_TRUE(IsAllowedServiceAddress("http://localhost/x"));
    EXPECT_TRUE(IsAllowedServiceAddress("http://[::1]:9/x"));
    EXPECT_FALSE(IsAllowedServiceAddress("http://example.com/x"));
    // The host has to be compared as a whole. Here it merely begins with the loopback address and
    // is a name under example.com; in the next case the part before the @ is user information and
    // the host is example.com.
    EXPECT_FALSE(IsAllowedServiceAddress("http://127.0.0.1.example.com/x"));
    EXPECT_FALSE(IsAllowedServiceAddress("http://127.0.0.1@example.com/x"));
    // A loopback host does not help another scheme: ftp is refused.
    EXPECT_FALSE(IsAllowedServiceAddress("ftp://127.0.0.1/x"));
}

}  // namespace
}  // namespace Folionix
