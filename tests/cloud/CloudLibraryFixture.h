/*
 * Supplies the setup for tests that need a card tree with a cloud library but no drive. The
 * fixture builds the tree on first use with a factory that makes the scripted library, then
 * listens to the tree's events and the page's OK messages and stores them for the test. Fields of
 * the library decide how sign-ins and the opening of the folder end, and counters tell how often
 * each was tried. Network, analytics and page handlers are global, so the constructor sets them up
 * and the destructor releases what would outlive the test.
 */
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/CloudLibrary.h"
#include "cloud/SignIn.h"
#include "foundation/Analytics.h"
#include "foundation/NetworkConnection.h"
#include "foundation/Settings.h"
#include "library/cards/ABookCard.h"
#include "library/tree/CardTree.h"
#include "platform/NetworkInformation.h"
#include "platform/script/ScriptRegistry.h"
#include "tests/support/TestEnvironment.h"
#include "views/page/Html.h"

namespace Folionix::Testing {

// A cloud library whose drive is scripted: the sign-ins answer what the
// test says (storing a token on success), and the opening of the cloud
// folder calls the test's function.
class ScriptedCloudLibrary final : public CloudLibrary {
public:
    ScriptedCloudLibrary(std::weak_ptr<CardTree> owner, StorageFolder folder, std::shared_ptr<IScheduler> scheduler)
        : CloudLibrary(std::move(owner), std::move(folder), std::move(scheduler)) {}

    // Answers that there is no information and leaves the output arguments as the caller passed
    // them.
    bool TryGetFolderInfo(const RemoteItem&, std::string&, SFolder&, DateTime&, int64_t&) override { return false; }

    Task<bool> SignInSilentAsync() override {
        ++silentCalls;
        // A manager takes precedence: once it is set, silentAnswer has no effect and the library
        // stores no token by itself.
        if (manager) return SignIn::SignInSilentAsync(Self(), *manager);
        if (silentAnswer) StoreAccessToken("token");
        return Task<bool>::FromResult(silentAnswer);
    }
    Task<bool> SignInInteractiveAsync() override {
        ++interactiveCalls;
        if (manager) return SignIn::SignInInteractiveAsync(Self(), manager);
        // Token and answer are set apart here, so a test can have a sign-in that reports success
        // yet leaves the library without a token. The silent sign-in ties the two together.
        if (interactiveGivesToken) StoreAccessToken("token");
        return Task<bool>::FromResult(interactiveAnswer);
    }
    Task<SFolder> OpenRootAsync(std::string name) override {
        ++openRootCalls;
        // The test's function decides the whole outcome, a failed task included. Without one, the
        // opening succeeds with a folder under a fixed id.
        if (openRoot) return openRoot(name);
        return Task<SFolder>::FromResult(SFolder(shared_from_this(), "folder-id"));
    }
    Task<void> SignOutAccountAsync(std::optional<std::string> providerId,
                                   std::optional<std::string> accountId) override {
        // An id that is not given is recorded as "none", which keeps it apart from an empty one.
        signedOut.emplace_back(providerId.value_or("none"), accountId.value_or("none"));
        return Task<void>::CompletedTask();
    }

    // Works just while a shared pointer owns the library, as the factory in MakeTree sees to;
    // shared_from_this throws otherwise.
    std::shared_ptr<CloudLibrary> Self() { return std::static_pointer_cast<CloudLibrary>(shared_from_this()); }

    // When set, the sign-ins are the real ones through this manager.
    std::shared_ptr<IWebAccountManager> manager;
    bool silentAnswer = true;
    bool interactiveAnswer = true;
    bool interactiveGivesToken = true;
    std::function<Task<SFolder>(const std::string&)> openRoot;
    int silentCalls = 0;
    int interactiveCalls = 0;
    int openRootCalls = 0;
    std::vector<std::pair<std::string, std::string>> signedOut;
};

// A card tree over a scripted cloud library, on a free connection, with
// the card tree's events and the page's OK messages recorded.
class CloudLibraryFixture : public ::testing::Test {
protected:
    explicit CloudLibraryFixture(TestEnvironment::Options options = {}) : env_(options) {
        // Counters start from zero for each test, which lets tests compare them with absolute
        // numbers.
        Analytics::Reset();
        NetworkInformation::Install(network_);
        NetworkConnection::Refresh();
    }
    ~CloudLibraryFixture() override {
        // The handler captures this fixture, so it has to go before the fixture does; a later
        // message would otherwise reach a destroyed object.
        if (messageToken_) Html::RemoveEventHandler("showOkMessage", messageToken_);
        // The tree is let go first and the scheduler run afterwards, so that work left over from
        // the tree ends while the environment still exists.
        tree_.reset();
        env_.Scheduler().RunReady();
        NetworkInformation::ForceLevel(std::nullopt);
        NetworkInformation::Install(nullptr);
    }

    // Made on first use, so that a test can write settings first.
    ScriptedCloudLibrary& Library() {
        if (!tree_) MakeTree();
        // The cast is unchecked. It holds because the factory in MakeTree makes no other kind of
        // library.
        return static_cast<ScriptedCloudLibrary&>(tree_->Library());
    }
    CardTree& Tree() {
        if (!tree_) MakeTree();
        return *tree_;
    }

    void MakeTree() {
        // The library receives its tree as a weak pointer, so it does not keep the tree alive and
        // resetting tree_ can release both.
        tree_ = CardTree::Create(StorageFolder(env_.LocalFolder() / "library"),
                                 [](std::weak_ptr<CardTree> owner, StorageFolder folder, std::shared_ptr<IScheduler> s) {
                                     return std::make_shared<ScriptedCloudLibrary>(std::move(owner), std::move(folder),
                                                                                   std::move(s));
                                 });
        for (std::string_view name : CardTreeEvent::EventNames) {
            // The name is copied into a string owned by the listener, which stays registered after
            // this loop is over.
            tree_->Events().AddEventListener(name, "test", [this, name = std::string(name)](const std::any&,
                                                                                         const std::any& argument) {
                events_.push_back(name);
                // An argument of another type gives null here: the event's name is still recorded,
                // but lastEvent_ keeps its earlier value.
                if (const auto* event = std::any_cast<CardTreeEvent>(&argument)) lastEvent_ = *event;
            });
        }
        // Zero means no handler yet. When a test has the tree made a second time, the old handler
        // is removed first, or each message would be recorded twice.
        if (messageToken_) Html::RemoveEventHandler("showOkMessage", messageToken_);
        messageToken_ = Html::AddEventHandler("showOkMessage", [this](const ScriptValue&, const ScriptValue& argument) {
            if (argument.GetKind() != ScriptValue::Kind::Object) return;
            const std::string text = Registry().Get(argument.AsObject(), "message").value.AsText();
            const std::string value = Registry().Get(argument.AsObject(), "argument").value.AsText();
            // A message with an argument is stored as "text(argument)", one without as the bare
            // text.
            messages_.push_back(value.empty() ? text : text + "(" + value + ")");
        });
    }

    // A library that was attached in an earlier run.
    void AttachedBefore() { Settings::SetString(ALibrary::ArchiveFolderNameKey, CloudLibrary::CloudFolderName, ""); }

    // Flags can be combined with |, and the id doubles as the title. The card gets its flags
    // before it is registered, so the tree's state receives it complete.
    std::shared_ptr<ABookCard> AddCard(const std::string& id, uint32_t flags) {
        auto card = ABookCard::CreateBookCard(Tree().LibraryPtr(), id);
        card->SetTitle(id);
        card->SetStatusFlag(flags, true);
        Tree().State().RegisterCard(card);
        return card;
    }

    static ScriptRegistry& Registry() { return ScriptRegistry::Global(); }

    // Declared first and so destroyed last: the tree and the network fake below can still use the
    // environment while they go.
    TestEnvironment env_;
    std::shared_ptr<FakeNetworkInformation> network_ = std::make_shared<FakeNetworkInformation>(NetworkLevel::Free);
    std::shared_ptr<CardTree> tree_;
    std::vector<std::string> events_;
    std::optional<CardTreeEvent> lastEvent_;
    std::vector<std::string> messages_;
    int64_t messageToken_ = 0;
};

}  // namespace Folionix::Testing
