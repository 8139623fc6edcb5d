/*
 * Runs one table of paths through IsSafePath, IsSafeFileName and SplitSafePath and checks that
 * they agree: a path is either split into its names or refused by all three, with an exception
 * from the last.
 */
#include "foundation/SafePath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Folionix {
namespace {

struct PathCase {
    std::string path;
    std::vector<std::string> names;  // empty: unsafe
};

class SafePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SafePathTest, SplitsSafePathsAndRefusesTheRest) {
    const auto& c = GetParam();
    EXPECT_EQ(IsSafePath(c.path), !c.names.empty());
    // A file name is a safe path of one name.
    EXPECT_EQ(IsSafeFileName(c.path), c.names.size() == 1) << c.path;
    if (c.names.empty()) {
        try {
            SplitSafePath(c.path);
            ADD_FAILURE() << "accepted " << c.path;
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("Unsafe path: \"")) << e.what();
        }
    } else {
        EXPECT_EQ(SplitSafePath(c.path), c.names);
    }
}

using Names = std::vector<std::string>;

// A name is refused when it is exactly "." or "..", so "..." and "ch 1..2.xhtml" pass. A colon is
// refused after a single leading letter, as in "C:x", but accepted in "a/b:c". The last row gives
// its length, since otherwise the string would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Paths, SafePathTest,
    ::testing::Values(
        PathCase{"Marks.json", Names{"Marks.json"}},
        PathCase{"images/cover.jpg", Names{"images", "cover.jpg"}},
        PathCase{"OEBPS/Text/ch 1..2.xhtml", Names{"OEBPS", "Text", "ch 1..2.xhtml"}},
        PathCase{"...", Names{"..."}}, PathCase{".hidden", Names{".hidden"}},
        PathCase{"a/b:c", Names{"a", "b:c"}}, PathCase{"Книга/глава", Names{"Книга", "глава"}},
        PathCase{"", {}}, PathCase{"/", {}}, PathCase{"/etc/passwd", {}}, PathCase{"..", {}},
        PathCase{".", {}}, PathCase{"../x", {}}, PathCase{"a/../../x", {}}, PathCase{"a/..", {}},
        PathCase{"a/./b", {}}, PathCase{"a//b", {}}, PathCase{"a/", {}}, PathCase{"a\\b", {}},
        PathCase{"..\\x", {}}, PathCase{"C:", {}}, PathCase{"c:/x", {}}, PathCase{"C:x", {}},
        PathCase{std::string("a\0b", 3), {}}));

TEST(SafePathMessageTest, ShowsControlCharactersEscaped) {
    try {
        // The length 4 keeps the zero byte, which the message must show as \x00 instead of being
        // cut off there.
        SplitSafePath(std::string("..\0\n", 4));
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unsafe path: \"..\\x00\\x0A\"");
    }
}

}  // namespace
}  // namespace Folionix
