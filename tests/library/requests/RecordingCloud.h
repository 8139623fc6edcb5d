/*
 * Stands in for a cloud drive by keeping each book's remote files in a local directory, so cloud
 * requests can run against real files. The library creates the cards and hands each the same
 * FakeCloud, which a test also holds to set up failures and read back what was asked. Cards turn
 * uploads, downloads and renames into file copies and moves, using path strings as item handles.
 * Most operations add a line to the shared call list before doing their work, so the list gives
 * their order and includes the ones that then fail.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "library/cards/ABookCard.h"
#include "library/requests/ALibrary.h"
#include "library/tree/CardTree.h"
#include "platform/FileSystem.h"

namespace Folionix::Testing {

namespace fs = std::filesystem;

// The cloud drive of the library's cloud request tests: one folder per
// book below a directory, items named by their paths. Records what the requests asked of it and
// fails the file names it is told to.
struct FakeCloud {
    fs::path root;
    // Touches, date queries and the library's own deletions do not appear here; touches and file
    // deletions have their own fields.
    std::vector<std::string> calls;
    std::set<std::string> failingUploads;
    std::set<std::string> failingWrites;
    int touches = 0;
    std::vector<std::string> deleted;
    // Called with the file name before each text file is written.
    std::function<void(const std::string&)> beforeWrite;
};

class RecordingBookCard : public ABookCard {
public:
    RecordingBookCard(const std::shared_ptr<ALibrary>& library, std::string id, std::shared_ptr<FakeCloud> cloud)
        : ABookCard(library, std::move(id)), cloud_(std::move(cloud)) {}

    // Built from the card's id, not its remote folder, so methods that use it ignore the folder
    // argument they receive.
    fs::path Folder() const { return cloud_->root / Id(); }

    // As the drive's and the folder archive's cards answer: the package is
    // complete with its manifest and its card file; what the listing found
    // is remembered either way.
    Task<bool> CheckCloudPackageAsync() override {
        cloud_->calls.push_back("check");
        // Once both items are known the answer comes from memory and the disk is not consulted
        // again.
        if (!RemoteManifestItem().IsEmpty() && !RemoteMetadataItem().IsEmpty()) co_return true;
        if (!fs::is_directory(Folder())) co_return false;
        SetRemoteFolder(SFolder(nullptr, Folder().string()));
        auto item = [&](std::string_view name) {
            fs::path path = Folder() / name;
            // A missing file yields an empty item, which also clears whatever the card remembered
            // for it before.
            return fs::exists(path) ? SFile(path.string()) : SFile();
        };
        // With a manifest but no BookMetadata.json, the folder and the manifest item are still set
        // while the result is false. Marks are remembered too but do not affect the result.
        SetRemoteManifestItem(item("BookManifest.json"));
        SetRemoteMetadataItem(item("BookMetadata.json"));
        SetRemoteMarksItem(item("Marks.json"));
        co_return !RemoteManifestItem().IsEmpty() && !RemoteMetadataItem().IsEmpty();
    }
    Task<std::optional<std::string>> ReadTextFileAsync(SFile item) override {
        cloud_->calls.push_back("read " + fs::path(item.Handle()).filename().string());
        co_return FileSystem::ReadFile(item.Handle());
    }
    Task<int64_t> WriteTextFileAsync(std::string fileName, std::string text, std::shared_ptr<ALibrary>) override {
        cloud_->calls.push_back("write " + fileName);
        // Runs before the failure check, so a hook that adds this name to failingWrites makes this
        // very write fail.
        if (cloud_->beforeWrite) cloud_->beforeWrite(fileName);
        if (cloud_->failingWrites.count(fileName)) throw std::runtime_error("write refused");
        fs::create_directories(Folder());
        FileSystem::WriteFileAtomic(Folder() / fileName, text);
        SFile item((Folder() / fileName).string());
        // Remembering the new item lets a later package check see it without a listing. A refused
        // write throws earlier and leaves the remembered items as they were.
        if (fileName == "BookMetadata.json") SetRemoteMetadataItem(item);
        if (fileName == "Marks.json") SetRemoteMarksItem(item);
        co_return static_cast<int64_t>(text.size());
    }
    Task<int64_t> UploadFileAsync(SFolder folder, std::string fileName, StorageFolder localFolder) override {
        cloud_->calls.push_back("upload " + fileName);
        if (cloud_->failingUploads.count(fileName)) throw std::runtime_error("upload refused");
        // An empty folder means the book's own; otherwise the handle is the target path, such as
        // one returned by CreateFolderAsync.
        const fs::path target = folder.IsEmpty() ? Folder() : fs::path(folder.Handle());
        // The file name may contain a subdirectory, and copy_file does not create missing parents.
        fs::create_directories((target / fileName).parent_path());
        fs::copy_file(localFolder.Path() / fileName, target / fileName, fs::copy_options::overwrite_existing);
        co_return static_cast<int64_t>(fs::file_size(target / fileName));
    }
    Task<SFolder> CreateFolderAsync(SFolder parent, std::string name, bool replace) override {
        cloud_->calls.push_back("create " + name);
        const fs::path path = fs::path(parent.Handle()) / name;
        // Replacing discards the old contents first. Without it an existing folder is kept along
        // with its files.
        if (replace) fs::remove_all(path);
        fs::create_directories(path);
        co_return SFolder(nullptr, path.string());
    }
    Task<void> RenameFolderAsync(CardTree&, SFolder folder, std::string newName) override {
        cloud_->calls.push_back("rename to " + newName);
        const fs::path from(folder.Handle());
        // The folder stays under the same parent: root/a renamed to b becomes root/b. A failed
        // rename throws, so the remote folder and the uploaded flag change only after the move has
        // succeeded.
        fs::rename(from, from.parent_path() / newName);
        SetRemoteFolder(SFolder(nullptr, (from.parent_path() / newName).string()));
        SetStatusFlag(WasUploadedToCloud, true);
        co_return;
    }
    Task<int64_t> DownloadFileAsync(SFolder, std::optional<SFile>, std::string fileName,
                                    StorageFolder localFolder) override {
        cloud_->calls.push_back("download " + fileName);
        // A missing file counts as zero bytes and leaves the local copy untouched instead of
        // failing.
        if (!fs::exists(Folder() / fileName)) co_return 0;
        fs::copy_file(Folder() / fileName, localFolder.Path() / fileName, fs::copy_options::overwrite_existing);
        co_return static_cast<int64_t>(fs::file_size(Folder() / fileName));
    }
    Task<int64_t> DownloadFilesAsync(SFolder, StorageFolder localFolder, std::optional<std::string> extension) override {
        cloud_->calls.push_back("download *" + extension.value_or(""));
        int64_t total = 0;
        for (const auto& entry : fs::directory_iterator(Folder())) {
            // The extension must include its dot, as path::extension() returns it: ".json" selects
            // BookManifest.json, "json" selects nothing.
            if (extension && entry.path().extension() != *extension) continue;
            fs::copy_file(entry.path(), localFolder.Path() / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
            total += static_cast<int64_t>(entry.file_size());
        }
        co_return total;
    }
    Task<int64_t> DownloadFolderAsync(SFolder, StorageFolder localFolder) override {
        cloud_->calls.push_back("download folder");
        fs::copy(Folder(), localFolder.Path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // A fixed nonzero result, not the number of bytes or files copied.
        co_return 1;
    }
    Task<DateTime> GetFolderDateModifiedAsync(bool store) override {
        // A constant date lets tests expect an exact value; the card keeps it only when store is
        // set.
        const DateTime date(2022, 2, 2);
        if (store) SetDateModified(date);
        co_return date;
    }
    Task<std::optional<SFile>> GetFileAsync(SFolder, std::string name) override {
        cloud_->calls.push_back("get " + name);
        if (!fs::exists(Folder() / name)) co_return std::nullopt;
        co_return SFile((Folder() / name).string());
    }
    Task<void> TouchFolderAsync() override {
        ++cloud_->touches;
        co_return;
    }
    Task<void> RenameFolderWithSuffixAsync(CardTree&, std::string suffix) override {
        // Only the request is recorded; the directory keeps its name.
        cloud_->calls.push_back("rename " + suffix);
        co_return;
    }

private:
    std::shared_ptr<FakeCloud> cloud_;
};

// Library whose cards and deletions work on the shared FakeCloud, and which keeps sync errors for
// the tests to inspect.
class RecordingLibrary : public ALibrary {
public:
    RecordingLibrary(std::weak_ptr<CardTree> owner, StorageFolder folder, std::shared_ptr<IScheduler> scheduler,
                     std::shared_ptr<FakeCloud> cloud)
        : ALibrary(std::move(owner), std::move(folder), std::move(scheduler)), cloud_(std::move(cloud)) {
        SetAttached(true);
        // Reads the member because the constructor parameter has already been moved from and is
        // null here.
        SetArchiveFolder(SFolder(nullptr, cloud_->root.string()));
    }
    void CloseArchive() { SetArchiveFolder(SFolder()); }
    Task<bool> SignInSilentAsync() override { co_return false; }
    std::shared_ptr<ABookCard> MakeBookCard(std::string id) override {
        // shared_from_this() needs a shared_ptr to own the library already, so cards cannot be
        // made during construction.
        return std::make_shared<RecordingBookCard>(shared_from_this(), std::move(id), cloud_);
    }
    Task<void> DeleteFileAsync(const SFile& file) override {
        // The name is recorded even when the file does not exist, since fs::remove accepts a
        // missing path.
        cloud_->deleted.push_back(fs::path(file.Handle()).filename().string());
        fs::remove(file.Handle());
        co_return;
    }
    Task<void> DeleteFolderAsync(const SFolder& folder) override {
        fs::remove_all(folder.Handle());
        co_return;
    }
    bool IsBookRefused(std::exception_ptr error) const override {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            // Must match the text thrown by UploadFileAsync. A failed upload therefore counts as a
            // refused book, while "write refused" does not.
            return std::string_view(e.what()) == "upload refused";
        }
    }
    void HandleSyncError(std::exception_ptr error) override {
        try {
            // An exception_ptr can be examined only by rethrowing it, so the pointer must not be
            // null.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            errors.push_back(e.what());
        }
    }
    bool TryGetFolderInfo(const RemoteItem&, std::string&, SFolder&, DateTime&, int64_t&) override { return false; }

    std::vector<std::string> errors;

private:
    std::shared_ptr<FakeCloud> cloud_;
};

}  // namespace Folionix::Testing
