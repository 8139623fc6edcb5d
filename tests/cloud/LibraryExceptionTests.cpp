#include <gtest/gtest.h>

#include <functional>

#include "cloud/LibraryException.h"
#include "tests/cloud/CloudLibraryFixture.h"
#include "tests/support/ActionCounts.h"

namespace Folionix {
namespace {

using Testing::ActionCount;

TEST(LibraryException, CarriesItsCodeAndMessage) {
    LibraryException plain("Recovering from previous crash");
    EXPECT_EQ(plain.ErrorCode(), "Error");
    EXPECT_STREQ(plain.what(), "Recovering from previous crash");
    EXPECT_FALSE(plain.RetryAfter());

    LibraryException coded("request_throttled", "slow down", std::chrono::seconds(30));
    EXPECT_EQ(coded.ErrorCode(), "request_throttled");
    EXPECT_EQ(coded.RetryAfter(), std::chrono::seconds(30));

    // Callers that know no cloud catch it as any runtime error, with its message.
    try {
        throw LibraryException(std::string(CloudErrorCodes::NotFound), "No folder in the cloud library: k");
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "No folder in the cloud library: k");
    }
}

// What the cloud library makes of a failure: the error rules decide by the
// code (not the message), and the uploads by the refusal code alone.
struct ClassifyCase {
    const char* name;
    std::function<std::exception_ptr()> failure;
    const char* action;         // the error the rules log
    const char* lastErrorText;  // the text of the next sync error report
    bool stopsSync;
    bool refusesTheBook;
};

void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }

class LibraryExceptionRulesTest : public Testing::CloudLibraryFixture,
                                  public ::testing::WithParamInterface<ClassifyCase> {};

TEST_P(LibraryExceptionRulesTest, TheCodeDecidesHowTheFailureIsTaken) {
    const ClassifyCase& c = GetParam();
    AttachedBefore();
    Library().SetSynchronizationEnabled(true);
    const int64_t before = ActionCount(c.action);
    EXPECT_EQ(Library().IsBookRefused(c.failure()), c.refusesTheBook);
    Library().HandleSyncError(c.failure());
    EXPECT_EQ(ActionCount(c.action), before + 1);
    EXPECT_EQ(Library().LastErrorText(), c.lastErrorText);
    EXPECT_EQ(Library().IsSynchronizationEnabled(), !c.stopsSync);
}

template <typename... Arguments>
std::function<std::exception_ptr()> Throws(Arguments... arguments) {
    return [=] { return std::make_exception_ptr(LibraryException(arguments...)); };
}

INSTANTIATE_TEST_SUITE_P(
    Codes, LibraryExceptionRulesTest,
    ::testing::Values(
        // A message alone is the generic code: a failure of the drive, reported with its code.
        ClassifyCase{"MessageOnly", Throws(std::string("The archive already holds x")), "e138",
                     "Error: The archive already holds x", false, false},
        ClassifyCase{"NotFound", Throws(std::string(CloudErrorCodes::NotFound), std::string("No folder")), "e138",
                     "resource_not_found: No folder", false, false},
        ClassifyCase{"Refused",
                     Throws(std::string(CloudErrorCodes::UnauthorizedBookUpload), std::string("not this book")),
                     "e138", "UnauthorizedBookUpload: not this book", false, true},
        // The message of a throttled answer plays no part; the code stops synchronisation.
        ClassifyCase{"Throttled",
                     Throws(std::string(CloudErrorCodes::Throttled), std::string("slow down"),
                            std::optional<std::chrono::seconds>(std::chrono::seconds(30))),
                     "e137", "", true, false},
        ClassifyCase{"TokenExpired", Throws(std::string(CloudErrorCodes::TokenExpired), std::string("sign in")),
                     "e142", "", true, false},
        // Not the drive's: the message is all there is.
        ClassifyCase{"NotALibraryException",
                     [] { return std::make_exception_ptr(std::runtime_error("UnauthorizedBookUpload")); }, "e139",
                     "UnauthorizedBookUpload", false, false}),
    [](const ::testing::TestParamInfo<ClassifyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace Folionix
