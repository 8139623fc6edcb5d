#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Folionix {

// The error codes that the cloud error rules, the uploads and the book cards
// decide by. Graph's own codes and statuses are mapped onto the first four
// where the request layer reads them (see GraphRequest.h).
namespace CloudErrorCodes {
inline constexpr std::string_view QuotaExceeded = "resource_quota_exceeded";
inline constexpr std::string_view Throttled = "request_throttled";
inline constexpr std::string_view TokenExpired = "request_token_expired";
inline constexpr std::string_view NotFound = "resource_not_found";
inline constexpr std::string_view UnauthorizedBookUpload = "UnauthorizedBookUpload";
inline constexpr std::string_view FolderItemExpected = "folder_item_expected";
inline constexpr std::string_view FolderOrFileExpected = "folder_or_file_expected";
inline constexpr std::string_view Generic = "Error";
}  // namespace CloudErrorCodes

// Every failure of the cloud drive as the sync logic sees it: a message and
// the code its rules decide by.
class LibraryException : public std::runtime_error {
public:
    // Code "Error".
    explicit LibraryException(const std::string& message);
    LibraryException(std::string errorCode, const std::string& message);
    LibraryException(std::string errorCode, const std::string& message, std::optional<std::chrono::seconds> retryAfter);

    const std::string& ErrorCode() const { return errorCode_; }
    // How long the drive asked to be left alone (a throttled answer's
    // "Retry-After"), when it said so.
    std::optional<std::chrono::seconds> RetryAfter() const { return retryAfter_; }

private:
    std::string errorCode_;
    std::optional<std::chrono::seconds> retryAfter_;
};

}  // namespace Folionix
