#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>

#include "cloud/LibraryException.h"
#include "tests/cloud/CloudLibraryFixture.h"

namespace Folionix {
namespace {

class UploadRefusalTest : public Testing::CloudLibraryFixture {};

// Only the drive's refusal of the book itself keeps the book out of the
// cloud for good; every other failure is tried again by a later pass.
TEST_F(UploadRefusalTest, OnlyARefusedUploadRefusesTheBook) {
    const CloudLibrary& library = Library();
    EXPECT_TRUE(library.IsBookRefused(std::make_exception_ptr(
        LibraryException(std::string(CloudErrorCodes::UnauthorizedBookUpload), "Unauthorized"))));
    EXPECT_FALSE(library.IsBookRefused(std::make_exception_ptr(
        LibraryException(std::string(CloudErrorCodes::TokenExpired), "Unauthorized"))));
    EXPECT_FALSE(library.IsBookRefused(std::make_exception_ptr(LibraryException("UnauthorizedBookUpload"))));
    EXPECT_FALSE(library.IsBookRefused(std::make_exception_ptr(std::runtime_error("UnauthorizedBookUpload"))));
    EXPECT_FALSE(library.IsBookRefused(nullptr));
}

}  // namespace
}  // namespace Folionix
