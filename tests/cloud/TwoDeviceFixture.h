#pragma once

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/CloudLibrary.h"
#include "cloud/FolderArchive.h"
#include "cloud/OneDriveConnection.h"
#include "foundation/Analytics.h"
#include "foundation/NetworkConnection.h"
#include "foundation/Settings.h"
#include "library/cards/ABookCard.h"
#include "library/cards/LibraryState.h"
#include "library/import/AddBook.h"
#include "library/marks/MarkCard.h"
#include "library/marks/MarkCollection.h"
#include "library/tree/CardTree.h"
#include "library/tree/CardTreeEvent.h"
#include "platform/AppEnvironment.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/NetworkInformation.h"
#include "tests/cloud/OneDriveFixture.h"
#include "tests/library/import/SampleEpub.h"
#include "tests/support/GraphFake.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix::Testing {

// LimitedDrive is the drive with the limits of a real one on: a quota,
// bursts of requests throttled, access tokens that expire.
enum class ArchiveKind { OneDrive, Folder, LimitedDrive };

inline const char* ArchiveKindText(ArchiveKind kind) {
    switch (kind) {
        case ArchiveKind::OneDrive: return "OneDrive";
        case ArchiveKind::Folder: return "Folder";
        case ArchiveKind::LimitedDrive: return "LimitedDrive";
    }
    return "";
}

inline void PrintTo(ArchiveKind kind, std::ostream* out) { *out << ArchiveKindText(kind); }

inline std::string ArchiveKindName(const ::testing::TestParamInfo<ArchiveKind>& info) {
    return ArchiveKindText(info.param);
}

// What both devices share: the drive (or the picked folder) and the time of
// the world. The drive fake keeps its own clock, which follows a virtual one
// that the test moves on between the devices' steps; a folder's dates are
// the file system's, so with a folder the devices read the machine's clock.
struct SharedArchive {
    explicit SharedArchive(ArchiveKind kind) : kind(kind) {
        if (kind != ArchiveKind::Folder) {
            auto world = std::make_shared<ManualScheduler>(kWorldStart);
            worldClock = world;
            clock = world;
            drive.FollowClock([world] {
                return std::chrono::system_clock::from_time_t(1414843200) +
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(world->UtcNow() - kWorldStart);
            });
        } else {
            clock = std::make_shared<SystemClock>();
        }
        if (kind == ArchiveKind::LimitedDrive) {
            drive.SetQuota(int64_t(1) << 30, int64_t(64) << 20);
            // Tokens outlive a few steps of the world, and each sign-in gets its own.
            drive.SetTokenLifetime(std::chrono::minutes(30));
            accounts->issue = [this] { return drive.IssueToken(std::chrono::minutes(30)); };
            // A few requests a second of the device's own time: a device that
            // waits as the drive asks gets on in its next second.
            drive.LimitRequests(4, [] {
                auto scheduler = std::dynamic_pointer_cast<ManualScheduler>(AppEnvironment::Current().SchedulerPtr());
                const DateTime now = scheduler ? scheduler->UtcNow() : DateTime(2014, 11, 1);
                return std::chrono::system_clock::from_time_t(0) +
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::nanoseconds((now.Ticks() - DateTime(1970, 1, 1).Ticks()) * 100));
            });
        }
        std::filesystem::create_directories(PickedFolder());
    }

    std::filesystem::path PickedFolder() const { return folder.Path() / "usb"; }
    std::filesystem::path ArchivePath() const { return PickedFolder() / std::string(CloudLibrary::CloudFolderName); }

    // A step of the world's time: what one device did lies clearly before
    // what the other does next.
    void Step() {
        if (worldClock) worldClock->AdvanceBy(std::chrono::minutes(10));
    }

    static inline const DateTime kWorldStart = DateTime(2014, 11, 1, 12, 0, 0);

    ArchiveKind kind;
    GraphFake drive;
    TempFolder folder;
    std::shared_ptr<ManualScheduler> worldClock;  // OneDrive only
    std::shared_ptr<IClock> clock;
    std::shared_ptr<FixedTokenAccounts> accounts = std::make_shared<FixedTokenAccounts>();
};

// One device: its own data folder, settings and scheduler (virtual time for
// the request delays), and a card tree over a library of the archive kind.
// The process has one current environment: every step of the device makes
// its own current first and runs its work to the end before the other
// device takes its turn.
class Device {
public:
    Device(std::string name, SharedArchive& shared)
        : name_(std::move(name)), shared_(shared), env_(TestEnvironment::Options{}, shared.clock) {
        if (shared.kind != ArchiveKind::Folder) {
            OneDriveLibrary::Options options;
            options.accounts = shared.accounts;
            options.graph = {shared.drive.BaseAddress(), std::make_shared<HttpClient>(env_.SchedulerPtr()), nullptr};
            factory_ = OneDriveLibrary::Factory(options);
        } else {
            DiskLibrary::Options options;
            options.pickFolder = [path = shared.PickedFolder()] { return std::optional<std::filesystem::path>(path); };
            factory_ = DiskLibrary::Factory(options);
        }
        tree_ = CardTree::Create(StorageFolder(env_.LocalFolder() / "library"), factory_);
    }

    // The app starts again on the same data folder and settings: the
    // library is loaded from its files.
    bool Restart() {
        MakeCurrent();
        tree_.reset();
        env_.Scheduler().RunReady();
        tree_ = CardTree::Create(StorageFolder(env_.LocalFolder() / "library"), factory_);
        return Run(tree_->LoadLibraryAsync(false));
    }
    ~Device() {
        MakeCurrent();
        tree_.reset();
        env_.Scheduler().RunReady();
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& Name() const { return name_; }
    void MakeCurrent() const { env_.MakeCurrent(); }
    TestEnvironment& Env() { return env_; }
    CardTree& Tree() const { return *tree_; }
    const std::shared_ptr<CardTree>& TreePtr() const { return tree_; }
    CloudLibrary& Library() const { return static_cast<CloudLibrary&>(tree_->Library()); }
    StorageFolder LibraryFolder() const { return tree_->LibraryFolder(); }
    std::filesystem::path Package(const std::string& key) const { return LibraryFolder().Path() / key; }

    // Runs the task on this device, then everything it left queued.
    template <typename T>
    T Run(const Task<T>& task) {
        MakeCurrent();
        shared_.Step();
        Settle([&task] { return task.IsDone(); });
        Settle([this] { return Idle(); });
        return task.Result();
    }
    void Run(const Task<void>& task) {
        MakeCurrent();
        shared_.Step();
        Settle([&task] { return task.IsDone(); });
        Settle([this] { return Idle(); });
        task.Result();
    }

    // Runs the ready work and lets the request delays (the saves wait 15
    // seconds) pass until done() holds.
    template <typename Done>
    void Settle(Done done) {
        MakeCurrent();
        for (int round = 0; round < 200; ++round) {
            env_.Scheduler().RunReady();
            if (done()) return;
            env_.Scheduler().AdvanceBy(std::chrono::seconds(16));
        }
        throw std::logic_error(name_ + ": the device's work never ended");
    }
    bool Idle() const {
        for (size_t kind = 0; kind < RequestKindCount; ++kind)
            if (Library().Queue(static_cast<RequestKind>(kind)).Count() > 0) return false;
        return true;
    }

    // Signed in (the drive's account) and the archive's library folder open.
    bool Attach() {
        MakeCurrent();
        Settings::SetString(CloudLibrary::ProviderIdKey, "provider", "");
        Settings::SetString(CloudLibrary::AccountIdKey, "account", "");
        return Run(Library().OpenArchiveFolderAsync(true));
    }

    // Imports a small book as the user adds one; answers its key.
    std::string AddBook(const std::string& title) { return AddBook(title, SampleEpubBytes(title)); }
    // The same book file on two devices has the same bytes (a new sample
    // book's archive carries the time it was made).
    std::string AddBook(const std::string& title, const std::vector<uint8_t>& bytes) {
        MakeCurrent();
        const std::filesystem::path file = env_.DataFolder() / "incoming" / (title + ".epub");
        std::filesystem::create_directories(file.parent_path());
        FileSystem::WriteFileAtomic(file, std::span<const uint8_t>(bytes));
        return Run(DownloadBookAsync(std::nullopt, StorageFile(file), std::nullopt, tree_, LibraryFolder(),
                                     StorageFolder(env_.DataFolder() / "downloads")));
    }

    // The user switches synchronisation back on: sign-in, opening and a
    // full pass follow.
    void SwitchSyncOn() {
        MakeCurrent();
        Library().SetSynchronizationEnabled(true);
        Run(Library().LastFollowUp());
    }

    // One full sync pass, with everything it queued.
    bool Sync() { return Run(Library().EnqueueSynchronizeLibrary(true)); }

    // The card tree's events of that name, as the page receives them.
    void Record(std::string_view eventName) {
        tree_->Events().AddEventListener(eventName, "test", [this](const std::any&, const std::any& argument) {
            if (const auto* event = std::any_cast<CardTreeEvent>(&argument)) events.push_back(*event);
        });
    }
    std::vector<CardTreeEvent> events;

    std::shared_ptr<ABookCard> Card(const std::string& key) const {
        return std::dynamic_pointer_cast<ABookCard>(tree_->State().FindCard(key));
    }
    std::vector<std::string> CardIds() const {
        std::vector<std::string> ids;
        for (const auto& card : tree_->State().EnumerateBookCards()) ids.push_back(card->Id());
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // The marks as the device keeps them in the package.
    MarkList Marks(const std::string& key) {
        MakeCurrent();
        std::optional<MarkList> marks =
            env_.Run(MarkCollection::LoadAsync(StorageFolder(Package(key)), std::nullopt));
        return marks ? *marks : MarkList();
    }
    // The reader's change of the book's marks: the in-memory list is
    // replaced and its save queued, as the reading view does.
    bool SaveMarks(const std::string& key, MarkList marks) {
        MakeCurrent();
        Card(key)->SetMarks(std::make_shared<MarkList>(std::move(marks)), std::nullopt);
        return Run(Library().EnqueueSaveMarks(key, true, false));
    }

private:
    std::string name_;
    SharedArchive& shared_;
    TestEnvironment env_;
    CardTree::LibraryFactory factory_;
    std::shared_ptr<CardTree> tree_;
};

// Two devices on one drive (or one picked folder), both attached.
class TwoDeviceFixture : public ::testing::TestWithParam<ArchiveKind> {
protected:
    TwoDeviceFixture() : shared_(GetParam()) {
        Analytics::Reset();
        NetworkInformation::Install(std::make_shared<FakeNetworkInformation>(NetworkLevel::Free));
        NetworkConnection::Refresh();
        a_ = std::make_unique<Device>("A", shared_);
        b_ = std::make_unique<Device>("B", shared_);
    }
    ~TwoDeviceFixture() override {
        // B's environment was installed over A's: B goes first.
        b_.reset();
        a_.reset();
        NetworkInformation::Install(nullptr);
    }

    void SetUp() override {
        ASSERT_TRUE(a_->Attach());
        ASSERT_TRUE(b_->Attach());
    }

    bool IsOneDrive() const { return shared_.kind != ArchiveKind::Folder; }
    GraphFake& Drive() { return shared_.drive; }

    // The names of the archive's package folders.
    std::vector<std::string> ArchiveNames() {
        std::vector<std::string> names;
        if (IsOneDrive()) {
            std::optional<GraphFake::Item> root =
                Drive().FindChild(std::string(GraphFake::RootId), std::string(CloudLibrary::CloudFolderName));
            if (!root) return names;
            for (const auto& item : Drive().Children(root->id)) names.push_back(item.name);
        } else {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(shared_.ArchivePath(), error))
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The names of the files in a package folder of the archive.
    std::vector<std::string> ArchiveFiles(const std::string& package) {
        std::vector<std::string> names;
        if (IsOneDrive()) {
            std::optional<GraphFake::Item> root =
                Drive().FindChild(std::string(GraphFake::RootId), std::string(CloudLibrary::CloudFolderName));
            std::optional<GraphFake::Item> folder = root ? Drive().FindChild(root->id, package) : std::nullopt;
            if (!folder) return names;
            for (const auto& item : Drive().Children(folder->id)) names.push_back(item.name);
        } else {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(shared_.ArchivePath() / package, error))
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    SharedArchive shared_;
    std::unique_ptr<Device> a_;
    std::unique_ptr<Device> b_;
};

}  // namespace Folionix::Testing
