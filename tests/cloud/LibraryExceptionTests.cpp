#include <gtest/gtest.h>

#include "cloud/LibraryException.h"

namespace Folionix {
namespace {

TEST(LibraryException, CarriesItsCodeAndMessage) {
    LibraryException plain("Recovering from previous crash");
    EXPECT_EQ(plain.ErrorCode(), "Error");
    EXPECT_STREQ(plain.what(), "Recovering from previous crash");
    EXPECT_FALSE(plain.RetryAfter());

    LibraryException coded("request_throttled", "slow down", std::chrono::seconds(30));
    EXPECT_EQ(coded.ErrorCode(), "request_throttled");
    EXPECT_EQ(coded.RetryAfter(), std::chrono::seconds(30));
}

}  // namespace
}  // namespace Folionix
