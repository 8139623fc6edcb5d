/*
 * Builds the failure that cloud code throws: each shorter constructor delegates to the next longer
 * one, so an omitted code becomes "Error" and an omitted retry delay stays empty.
 */
#include "cloud/LibraryException.h"

namespace Folionix {

LibraryException::LibraryException(const std::string& message)
    : LibraryException(std::string(CloudErrorCodes::Generic), message) {}

LibraryException::LibraryException(std::string errorCode, const std::string& message)
    : LibraryException(std::move(errorCode), message, std::nullopt) {}

LibraryException::LibraryException(std::string errorCode, const std::string& message,
                                   std::optional<std::chrono::seconds> retryAfter)
    : std::runtime_error(message), errorCode_(std::move(errorCode)), retryAfter_(retryAfter) {}

}  // namespace Folionix
