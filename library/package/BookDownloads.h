#pragma once

#include <optional>
#include <string>
#include <utility>

#include "library/package/BookManifestBuilder.h"
#include "library/package/LocalSource.h"
#include "platform/Cancellation.h"
#include "platform/HttpClient.h"
#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

// A GET that bypasses every cache on the way ("Cache-Control: no-cache" and
// an "If-Modified-Since" long past), body read completely; the status is
// not checked. Failures of the request are the client's errors; an answer
// longer than maxResponseBytes (none: the client's own cap) is one of them.
Task<HttpResponse> GetNoCacheAsync(std::string address, CancellationToken token = {},
                                   std::optional<size_t> maxResponseBytes = std::nullopt);

// The file name for a downloaded book (from the answer's Content-Disposition,
// else the address) and its media type (Content-Type, else by the name).
std::pair<std::string, std::optional<std::string>> MakeDownloadFileName(const std::string& address,
                                                                        const HttpResponse& response);
std::string MakeFileNameFromUrl(const std::string& address);

// The failure of a book download: a failed request or status, or a web
// page answered instead of a book ("library_responseIsHtml").
class HttpDownloadException : public std::runtime_error {
public:
    explicit HttpDownloadException(const std::string& message) : std::runtime_error(message) {}
};

// Downloads the address into the folder under the name, replacing a file of
// that name. Without a name the name is made from the answer (a "text/html"
// answer then fails with HttpDownloadException) and the file goes into a new
// folder of its own below the folder, so that downloads named alike never
// meet.
Task<LocalSource> DownloadFileAsync(std::string address, std::optional<std::string> fileName, StorageFolder folder,
                                    CancellationToken token = {});

// Saves the builder's external cover (downloaded unless noDownload) into the
// package work folder and answers its file name; none when the import named
// no external cover, or when the download failed (error 158 logged).
Task<std::optional<std::string>> SaveExternalCoverImage(StorageFolder folder, const BookManifestBuilder& builder,
                                                        bool noDownload);

}  // namespace Folionix
