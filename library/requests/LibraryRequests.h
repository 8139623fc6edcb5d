#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/SFolder.h"
#include "library/requests/ALibraryRequest.h"
#include "platform/DateTime.h"

// The twelve request kinds of the library's queues. The device kinds carry
// their work in LibraryRequests.cpp, the cloud kinds in CloudRequests.cpp; a
// kind whose work is not built in answers false (its base work does nothing).
namespace Folionix {

class ABookCard;

// Shared by the kinds: a request of the kind's class for the same library and key.
template <typename Derived, RequestKind KindValue>
class LibraryRequestOf : public ALibraryRequest {
public:
    LibraryRequestOf(std::weak_ptr<ALibrary> library, std::optional<std::string> key)
        : ALibraryRequest(KindValue, std::move(library), std::move(key)) {}

    std::shared_ptr<ALibraryRequest> Clone() const override {
        return std::make_shared<Derived>(static_cast<const Derived&>(*this).CopyArguments());
    }
};

struct RequestArguments {
    std::weak_ptr<ALibrary> library;
    std::optional<std::string> key;
};

// Reconciles the card index with the package folders (error 103 for the
// run, 70 for one package folder).
class RequestLoadLibrary final : public LibraryRequestOf<RequestLoadLibrary, RequestKind::LoadLibrary> {
public:
    struct Arguments : RequestArguments {
        bool reloadAllCards = false;
    };
    explicit RequestLoadLibrary(Arguments arguments)
        : LibraryRequestOf(arguments.library, std::nullopt), reloadAllCards_(arguments.reloadAllCards) {}
    Arguments CopyArguments() const { return {{Library(), std::nullopt}, reloadAllCards_}; }
    bool ReloadAllCards() const { return reloadAllCards_; }

protected:
    Task<void> DoWork(ALibrary& library) override;
    int32_t ErrorCode() const override { return 103; }

private:
    bool reloadAllCards_;
};

class RequestSynchronizeLibrary final
    : public LibraryRequestOf<RequestSynchronizeLibrary, RequestKind::SynchronizeLibrary> {
public:
    struct Arguments : RequestArguments {
        bool fullPass = false;
    };
    explicit RequestSynchronizeLibrary(Arguments arguments)
        : LibraryRequestOf(arguments.library, std::nullopt), fullPass_(arguments.fullPass) {}
    // The copy of a sync pass is always a full pass.
    Arguments CopyArguments() const { return {{Library(), std::nullopt}, true}; }
    bool FullPass() const { return fullPass_; }

protected:
    // Compares the cloud library's package folders with the cards and queues
    // the loads, saves, merges and uploads that bring them together (see
    // SyncPass.cpp); the queued work is awaited once the pass has left its
    // queue.
    Task<void> DoWork(ALibrary& library) override;
    int32_t ErrorCode() const override { return 71; }
    Task<bool> AfterFinishAsync(bool answer) override;

private:
    bool fullPass_;
    // The completions of the requests this pass queued; written by the
    // body only, read after it has ended.
    std::vector<Task<bool>> queued_;
};

// Writes "LibraryMetadata.json" 15 seconds after it was asked for (error 49).
class RequestSaveLibraryMetadata final
    : public LibraryRequestOf<RequestSaveLibraryMetadata, RequestKind::SaveLibraryMetadata> {
public:
    using Arguments = RequestArguments;
    static constexpr int32_t DelayMilliseconds = 15'000;
    explicit RequestSaveLibraryMetadata(Arguments arguments) : LibraryRequestOf(arguments.library, std::nullopt) {}
    Arguments CopyArguments() const { return {Library(), std::nullopt}; }
    int32_t StartDelay() const override { return DelayMilliseconds; }

protected:
    Task<void> DoWork(ALibrary& library) override;
    int32_t ErrorCode() const override { return 49; }
};

// Writes "LibraryFolderTree.json" 15 seconds after it was asked for (error 50).
class RequestSaveCardTree final : public LibraryRequestOf<RequestSaveCardTree, RequestKind::SaveCardTree> {
public:
    using Arguments = RequestArguments;
    explicit RequestSaveCardTree(Arguments arguments) : LibraryRequestOf(arguments.library, std::nullopt) {}
    Arguments CopyArguments() const { return {Library(), std::nullopt}; }
    int32_t StartDelay() const override { return RequestSaveLibraryMetadata::DelayMilliseconds; }

protected:
    Task<void> DoWork(ALibrary& library) override;
    int32_t ErrorCode() const override { return 50; }
};

// Writes a book's "BookMetadata.json" (error 51).
class RequestSaveBookCardOnDevice final
    : public LibraryRequestOf<RequestSaveBookCardOnDevice, RequestKind::SaveBookCardOnDevice> {
public:
    using Arguments = RequestArguments;
    explicit RequestSaveBookCardOnDevice(Arguments arguments) : LibraryRequestOf(arguments.library, arguments.key) {}
    Arguments CopyArguments() const { return {Library(), Key()}; }

protected:
    Task<void> DoWork(ALibrary& library) override;
    int32_t ErrorCode() const override { return 51; }
};

class RequestSaveBookCardInLibrary final
    : public LibraryRequestOf<RequestSaveBookCardInLibrary, RequestKind::SaveBookCardInLibrary> {
public:
    using Arguments = RequestArguments;
    explicit RequestSaveBookCardInLibrary(Arguments arguments) : LibraryRequestOf(arguments.library, arguments.key) {}
    Arguments CopyArguments() const { return {Library(), Key()}; }

protected:
    // Writes the card as the cloud package's "BookMetadata.json" and sends
    // a cover that has not reached the cloud yet.
    Task<void> DoWork(ALibrary& library) override;
    int32_t ErrorCode() const override { return 52; }
    void OnFailure(ALibrary& library, std::exception_ptr error) override;
};

class RequestUploadToLibrary final : public LibraryRequestOf<RequestUploadToLibrary, RequestKind::UploadToLibrary> {
public:
    using Arguments = RequestArguments;
    explicit RequestUploadToLibrary(Arguments arguments) : LibraryRequestOf(arguments.library, arguments.key) {}
    Arguments CopyArguments() const { return {Library(), Key()}; }
    bool CanRunAgain() const override { return false; }
    int32_t MaxRunning() const override { return 3; }

protected:
    // Names the package by its source's digest, copies its kept files into a
    // new cloud folder "KEY.tmp" and renames that folder to the key.
    Task<void> DoWork(ALibrary& library) override;
    int32_t ErrorCode() const override { return 53; }
    void OnFailure(ALibrary& library, std::exception_ptr error) override;

private:
    Task<void> UploadAsync(ALibrary& library, std::shared_ptr<ABookCard>& card, SFolder& workFolder);
};

class RequestDownloadFromLibrary final
    : public LibraryRequestOf<RequestDownloadFromLibrary, RequestKind::DownloadFromLibrary> {
public:
    using Arguments = RequestArguments;
    explicit RequestDownloadFromLibrary(Arguments arguments) : LibraryRequestOf(arguments.library, arguments.key) {}
    Arguments CopyArguments() const { return {Library(), Key()}; }
    bool CanRunAgain() const override { return false; }
    int32_t MaxRunning() const override { return 3; }

protected:
    // Makes the package of a book that is only in the cloud again on the
    // device: converted anew from its source file, or copied whole for an
    // older package.
    Task<void> DoWork(ALibrary& library) override;
    int32_t ErrorCode() const override { return 54; }
    void OnFailure(ALibrary& library, std::exception_ptr error) override;

private:
    Task<void> DownloadAsync(ALibrary& library, std::shared_ptr<ABookCard> card, std::filesystem::path& sourceFolder);
};

// Removes the local copy of a book that is kept in the cloud library (error 55, "rufd").
class RequestRemoveFromDevice final : public LibraryRequestOf<RequestRemoveFromDevice, RequestKind::RemoveFromDevice> {
public:
    using Arguments = RequestArguments;
    explicit RequestRemoveFromDevice(Arguments arguments) : LibraryRequestOf(arguments.library, arguments.key) {}
    Arguments CopyArguments() const { return {Library(), Key()}; }
    bool CanRunAgain() const override { return false; }

protected:
    Task<void> DoWork(ALibrary& library) override;
    int32_t ErrorCode() const override { return 55; }
};

class RequestDeleteBook final : public LibraryRequestOf<RequestDeleteBook, RequestKind::DeleteBook> {
public:
    using Arguments = RequestArguments;
    explicit RequestDeleteBook(Arguments arguments) : LibraryRequestOf(arguments.library, arguments.key) {}
    Arguments CopyArguments() const { return {Library(), Key()}; }
    bool CanRunAgain() const override { return false; }

protected:
    // Deletes the book's cloud folder (a failure there, error 56, still
    // lets the device part run), then its package and its card.
    Task<void> DoWork(ALibrary& library) override;
    int32_t ErrorCode() const override { return 57; }
};

class RequestSaveMarks final : public LibraryRequestOf<RequestSaveMarks, RequestKind::SaveMarks> {
public:
    struct Arguments : RequestArguments {
        bool writeLocalFirst = false;
        bool localOnly = false;
    };
    explicit RequestSaveMarks(Arguments arguments)
        : LibraryRequestOf(arguments.library, arguments.key),
          writeLocalFirst_(arguments.writeLocalFirst),
          localOnly_(arguments.localOnly) {}
    // The copy always writes the device's file first.
    Arguments CopyArguments() const { return {{Library(), Key()}, true, localOnly_.load()}; }
    bool WriteLocalFirst() const { return writeLocalFirst_; }
    bool LocalOnly() const { return localOnly_.load(); }
    // Keeps the run (and its copy) on the device: the app is going away and
    // must not wait for the cloud. A run already past its cloud check goes on.
    void SetLocalOnly() { localOnly_.store(true); }

protected:
    // Writes the book's marks in memory as its package's "Marks.json" (or
    // reads that file when the marks were never loaded), then merges them
    // with the cloud package's copy and moves the voice notes.
    Task<void> DoWork(ALibrary& library) override;
    int32_t ErrorCode() const override { return 58; }
    void OnFailure(ALibrary& library, std::exception_ptr error) override;

private:
    bool writeLocalFirst_;
    std::atomic<bool> localOnly_;
};

class RequestLoadCardFromLibrary final
    : public LibraryRequestOf<RequestLoadCardFromLibrary, RequestKind::LoadCardFromLibrary> {
public:
    struct Arguments : RequestArguments {
        SFolder remoteFolder;
        DateTime remoteTime;
    };
    explicit RequestLoadCardFromLibrary(Arguments arguments)
        : LibraryRequestOf(arguments.library, arguments.key),
          remoteFolder_(std::move(arguments.remoteFolder)),
          remoteTime_(arguments.remoteTime) {}
    Arguments CopyArguments() const { return {{Library(), Key()}, remoteFolder_, remoteTime_}; }
    const SFolder& RemoteFolder() const { return remoteFolder_; }
    DateTime RemoteTime() const { return remoteTime_; }

protected:
    // Takes the card of a cloud package into the library (made from its
    // manifest when the package has no card file).
    Task<void> DoWork(ALibrary& library) override;
    int32_t ErrorCode() const override { return 60; }
    void OnFailure(ALibrary& library, std::exception_ptr error) override;

private:
    SFolder remoteFolder_;
    DateTime remoteTime_;
};

}  // namespace Folionix
