/*
 * Gives OneDrive tests a card tree over a library that talks to a fake drive, with tokens handed
 * out without any sign-in page. Library() builds the tree on first use from accounts_ and the
 * fake's address, and Tree(), AddCard and OpenCloudLibrary all go through it, so they share one
 * tree. The HTTP client runs on the environment's scheduler, and the fake drive follows that
 * scheduler's clock. A test can reset tree_ to get a fresh library over the same drive and
 * settings.
 */
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud/OneDriveConnection.h"
#include "cloud/WebAccount.h"
#include "foundation/Analytics.h"
#include "foundation/NetworkConnection.h"
#include "foundation/Settings.h"
#include "library/cards/ABookCard.h"
#include "library/cards/LibraryState.h"
#include "library/tree/CardTree.h"
#include "platform/HttpClient.h"
#include "platform/NetworkInformation.h"
#include "tests/support/GraphFake.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix::Testing {

// The account the settings remember gives the drive fake's token silently.
class FixedTokenAccounts final : public IWebAccountManager {
public:
    Task<std::optional<WebAccountProvider>> FindAccountProviderAsync(std::string providerId,
                                                                     std::optional<std::string>) override {
        return Task<std::optional<WebAccountProvider>>::FromResult(WebAccountProvider{providerId, "consumers"});
    }
    // An id other than "account" gives an empty result, which is how a test plays an account that
    // is not known.
    Task<std::optional<WebAccount>> FindAccountAsync(WebAccountProvider provider, std::string accountId) override {
        std::optional<WebAccount> account;
        if (accountId == "account") account = WebAccount{accountId, provider};
        return Task<std::optional<WebAccount>>::FromResult(account);
    }
    Task<WebTokenRequestResult> GetTokenSilentlyAsync(WebTokenRequest, WebAccount account) override {
        // Counts the requests, whichever token they get, so tests can check that a token was
        // reused or not asked for at all.
        ++silentRequests;
        WebTokenRequestResult result;
        result.status = WebTokenRequestStatus::Success;
        result.responseData.push_back({issue ? issue() : std::string(GraphFake::TestToken), account});
        return Task<WebTokenRequestResult>::FromResult(result);
    }
    Task<WebTokenRequestResult> RequestTokenAsync(WebTokenRequest, CancellationToken) override {
        // The result carries no token: interactive sign-in yields nothing with these accounts.
        return Task<WebTokenRequestResult>::FromResult(WebTokenRequestResult{});
    }
    Task<void> SignOutAsync(WebAccount account) override {
        // Signing out is just recorded. FindAccountAsync does not look at this list, so the
        // account can still be found afterwards.
        signedOut.push_back(account.id);
        return Task<void>::CompletedTask();
    }
    int silentRequests = 0;
    std::vector<std::string> signedOut;
    // Gives each silent request a token of its own (none: the fake's fixed one).
    std::function<std::string()> issue;
};

// A card tree over a OneDrive library on the drive fake, signed in, with the
// cloud library folder opened.
class OneDriveFixture : public ::testing::Test {
protected:
    OneDriveFixture() {
        // These three hold static state that an earlier test may have changed. Refresh comes after
        // Install so that the connection level is taken from the new fake.
        Analytics::Reset();
        NetworkInformation::Install(std::make_shared<FakeNetworkInformation>(NetworkLevel::Free));
        NetworkConnection::Refresh();
        // The drive's time is the device's instant, whatever the device's zone.
        fake_.FollowClock([this] {
            // Taking off the ticks of 1970 turns the clock's date into the time since the Unix
            // epoch: a clock at 2 January 1970, 00:00 UTC, gives one day.
            const TimeSpan sinceEpoch(env_.Scheduler().UtcNow().Ticks() - DateTime(1970, 1, 1).Ticks());
            return std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
        });
    }
    ~OneDriveFixture() override {
        // The tree goes first, while the scheduler and the fakes still live; work that is still
        // queued then runs before the network information is taken away.
        tree_.reset();
        env_.Scheduler().RunReady();
        NetworkInformation::Install(nullptr);
    }

    OneDriveLibrary& Library() {
        if (!tree_) {
            OneDriveLibrary::Options options;
            options.accounts = accounts_;
            options.graph = {fake_.BaseAddress(), std::make_shared<HttpClient>(env_.SchedulerPtr()), nullptr};
            tree_ = CardTree::Create(StorageFolder(env_.LocalFolder() / "library"), OneDriveLibrary::Factory(options));
        }
        // The cast holds because the tree was made with OneDriveLibrary's factory; a tree that a
        // test puts into tree_ itself has to use that factory too.
        return static_cast<OneDriveLibrary&>(tree_->Library());
    }
    CardTree& Tree() {
        (void)Library();
        return *tree_;
    }

    // Signs in and opens (creating) the cloud library folder; answers its id.
    std::string OpenCloudLibrary() {
        Settings::SetString(CloudLibrary::ProviderIdKey, "provider", "");
        Settings::SetString(CloudLibrary::AccountIdKey, "account", "");
        EXPECT_TRUE(env_.Run(Library().OpenArchiveFolderAsync(true)));
        // The requests of the opening are dropped, so a test counts from its own first step.
        fake_.ClearRequests();
        return Library().ArchiveFolder().Handle();
    }

    // A card of the tree's library, registered in its index.
    std::shared_ptr<ABookCard> AddCard(const std::string& id) {
        auto card = ABookCard::CreateBookCard(Tree().LibraryPtr(), id);
        card->SetTitle(id);
        Tree().State().RegisterCard(card);
        return card;
    }

    // Members are destroyed in reverse order, so the environment outlives the fake drive, whose
    // clock callback reads env_.
    TestEnvironment env_;
    GraphFake fake_;
    std::shared_ptr<FixedTokenAccounts> accounts_ = std::make_shared<FixedTokenAccounts>();
    std::shared_ptr<CardTree> tree_;
};

}  // namespace Folionix::Testing
