// Which failures of an upload mean that the drive will never take the book.
#include "cloud/CloudLibrary.h"
#include "cloud/LibraryException.h"

namespace Folionix {

bool CloudLibrary::IsBookRefused(std::exception_ptr error) const {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const LibraryException& failure) {
        return failure.ErrorCode() == CloudErrorCodes::UnauthorizedBookUpload;
    } catch (...) {
    }
    return false;
}

}  // namespace Folionix
