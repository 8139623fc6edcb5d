#include "library/import/AddBook.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "formats/FormatErrors.h"
#include "foundation/Analytics.h"
#include "foundation/Settings.h"
#include "library/cards/ABookCard.h"
#include "library/import/ImportPipeline.h"
#include "library/package/BookDownloads.h"
#include "library/package/MediaTypes.h"
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"
#include "platform/AppUri.h"
#include "platform/Cancellation.h"
#include "platform/HttpClient.h"

namespace Folionix {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInitializedSetting = "application_initialized";
constexpr std::string_view kStarterBookUri = "ms-appx:///BeginnersBook/en-US/BeginnersBook.epub";
constexpr std::string_view kStarterBookAction = "abb";
constexpr int32_t kErrorStarterBook = 83;

std::optional<std::string> NoneForNull(std::optional<std::string> text) {
    if (text && *text == "null") return std::nullopt;
    return text;
}

// A seam for the process-level tests: with FOLIONIX_TEST_ADD_BOOK_GATE naming
// a FIFO, every add waits, on the pool and before its import begins, until a
// byte can be read from it. A test thus holds an add between its start and
// its import (to send other calls, or to cancel it) without racing a clock.
void WaitAtTestGate() {
    const char* gate = std::getenv("FOLIONIX_TEST_ADD_BOOK_GATE");
    if (!gate || !*gate) return;
    int fd = ::open(gate, O_RDONLY);
    if (fd < 0) return;
    // One byte, unbuffered: each add takes its own.
    char byte;
    (void)::read(fd, &byte, 1);
    ::close(fd);
}

}  // namespace

AddBookFailure ClassifyAddBookError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OperationCanceledException&) {
        return {AddBookResult::LoadCancelled, 62};
    } catch (const HttpDownloadException&) {
        return {AddBookResult::ResponseIsHtml, 63};
    } catch (const HttpRequestException&) {
        return {AddBookResult::ResponseIsHtml, 63};
    } catch (const BookEncryptedException&) {
        return {AddBookResult::BookIsEncrypted, 64};
    } catch (const BookFormatException&) {
        return {AddBookResult::UnknownFormat, 65};
    } catch (...) {
        return {AddBookResult::UnspecifiedError, 66};
    }
}

bool IsDownloadAddress(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

Task<std::string> DownloadBookAsync(std::optional<std::string> sourceAddress, std::optional<StorageFile> file,
                                    std::optional<std::string> coverAddress, std::shared_ptr<CardTree> tree,
                                    StorageFolder libraryFolder, StorageFolder downloadFolder,
                                    CancellationToken token) {
    // The file read, its digest and the conversion take seconds for a large
    // book: none of it may hold up the thread that called.
    co_await SwitchToPool();
    sourceAddress = NoneForNull(std::move(sourceAddress));
    coverAddress = NoneForNull(std::move(coverAddress));
    const bool signalDataChanged = !tree;
    std::exception_ptr failure;
    std::string key;
    try {
        LocalSource source;
        if (file) {
            source = LocalSource{std::nullopt, *file, MimeTypeFromFileName(file->Name())};
        } else {
            if (!sourceAddress) throw std::invalid_argument("Neither a book file nor an address to download it from");
            source = co_await DownloadFileAsync(*sourceAddress, std::nullopt, downloadFolder, token);
        }
        const fs::path downloadedInto = sourceAddress && !file ? source.File.Path().parent_path() : fs::path();
        DateTime now = AppEnvironment::Current().Clock().Now();
        StorageFolder folder;
        std::exception_ptr importFailure;
        try {
            WaitAtTestGate();
            // Once the import begins the book is added: a cancellation stops before it.
            token.ThrowIfCancellationRequested();
            folder = co_await ImportBookAsync(std::nullopt, now, source, coverAddress, libraryFolder, false,
                                              signalDataChanged, false);
        } catch (...) {
            importFailure = std::current_exception();
        }
        // The download's own folder, emptied by the import (or left with a
        // book that failed), goes in either case.
        if (!downloadedInto.empty()) {
            std::error_code ignored;
            fs::remove_all(downloadedInto, ignored);
        }
        if (importFailure) std::rethrow_exception(importFailure);
        key = folder.Name();
        if (tree) {
            std::shared_ptr<ABookCard> card = co_await tree->RegisterPackageAsync(folder);
            ALibrary& library = tree->Library();
            if (card && library.CanSynchronize()) {
                if (card->RemoteFolder().IsEmpty()) {
                    (void)library.EnqueueUploadToLibrary(key);
                } else {
                    (void)library.EnqueueLoadCardFromLibrary(key, card->RemoteFolder(), now);
                    (void)library.EnqueueSaveMarks(key, false, false);
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AddBookFailure kind = ClassifyAddBookError(failure);
        Analytics::LogError(kind.errorNumber);
        co_return std::string(kind.resourceKey);
    }
    co_return key;
}

Task<void> ImportStarterBookAsync(std::shared_ptr<CardTree> tree) {
    try {
        if (Settings::GetBool(kInitializedSetting, false)) co_return;
        std::optional<fs::path> path = AppUri::ToPath(kStarterBookUri);
        std::error_code error;
        if (!path || !fs::is_regular_file(*path, error))
            throw fs::filesystem_error("The starter book is missing", path.value_or(fs::path()),
                                       std::make_error_code(std::errc::no_such_file_or_directory));
        Analytics::LogAction(kStarterBookAction);
        const fs::path downloads = AppEnvironment::Current().DataFolder() / "temp";
        std::string key = co_await DownloadBookAsync(std::nullopt, StorageFile(*path), std::nullopt, tree,
                                                     tree->LibraryFolder(), StorageFolder(downloads));
        {
            std::lock_guard lock(tree->Lock());
            if (std::shared_ptr<ACard> card = tree->State().FindCard(key)) tree->State().Mru().MoveToFront(card);
        }
        Settings::SetBool(kInitializedSetting, true, false);
    } catch (const std::exception&) {
        Analytics::LogError(kErrorStarterBook);
    }
}

}  // namespace Folionix
