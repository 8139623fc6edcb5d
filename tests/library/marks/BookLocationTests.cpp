#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "library/marks/BookLocation.h"
#include "platform/FormatException.h"

namespace Folionix {
namespace {

// The comparison promises only a sign, so its result is reduced to -1, 0 or 1 before it is
// checked.
int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

struct OrderCase {
    const char* a;
    const char* b;
    int expected;  // the sign of CompareMarkLocations(start(a), start(b))
};

class MarkLocationOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(MarkLocationOrderTest, OrdersPlacesBySectionPathSeparatorAndOffset) {
    const SectionList sections = std::vector<std::string>{"cover.xhtml", "text.xhtml"};
    const OrderCase& test = GetParam();
    BookLocation a = ParseMarkStartLocation(test.a);
    BookLocation b = ParseMarkStartLocation(test.b);
    EXPECT_EQ(Sign(CompareMarkLocations(a, b, sections)), test.expected);
    // Swapping the arguments must flip the sign; a sort relying on the comparison would otherwise
    // be undefined.
    EXPECT_EQ(Sign(CompareMarkLocations(b, a, sections)), -test.expected);
}

// The separator matters against deeper paths: "/0/1.7" comes before its child "/0/1/2.0", but
// "/0/1:7" comes after it. "root" has an empty path and precedes them all. A section missing from
// the list has order -1 and so sorts before cover.xhtml at 0, whatever the positions. Section1 and
// Section01 share the number 1 but stay distinct places.
INSTANTIATE_TEST_SUITE_P(
    Places, MarkLocationOrderTest,
    ::testing::Values(
        // Section numbers compare as numbers, not as text.
        OrderCase{"lmr://Section2.xhtml@/0/1/3.5", "lmr://Section10.xhtml@/0/1/1.0", -1},
        OrderCase{"lmr://Section1.xhtml@root.0", "lmr://Section1.xhtml@/0.0", -1},
        OrderCase{"lmr://Section1.xhtml@/0/1.7", "lmr://Section1.xhtml@/0/1/2.0", -1},
        OrderCase{"lmr://Section1.xhtml@/0/1:7", "lmr://Section1.xhtml@/0/1/2.0", 1},
        // The dotted one first, whatever the offsets.
        OrderCase{"lmr://Section1.xhtml@/0/1/2.9", "lmr://Section1.xhtml@/0/1/2:0", -1},
        OrderCase{"lmr://Section1.xhtml@/0/1/2:3", "lmr://Section1.xhtml@/0/1/2:12", -1},
        OrderCase{"lmr://Section1.xhtml@/0/2", "lmr://Section1.xhtml@/0/10", -1},
        OrderCase{"lmr://Section1.xhtml@/0/1/2:3", "lmr://Section1.xhtml@/0/1/2:3", 0},
        // Other identifiers by their place in the section list.
        OrderCase{"lmr://cover.xhtml@/0", "lmr://text.xhtml@/0", -1},
        OrderCase{"lmr://cover.xhtml@/9", "lmr://missing.xhtml@/0", 1},
        // Two sections missing from the list are two places, never one.
        OrderCase{"lmr://a.xhtml@/0/1:2", "lmr://b.xhtml@/0/1:2", -1},
        OrderCase{"lmr://Section1.xhtml@/0", "lmr://Section01.xhtml@/0", 1}));

TEST(MarkReferenceTest, ComparesRangesAsBeforeOverlappingOrAfter) {
    const SectionList none;
    const std::string point = "lmr://Section1.xhtml@/0/4:2";
    // A point is its own start and end: only the same text overlaps it.
    EXPECT_EQ(CompareMarkReferences(point, point, none), 0);
    // Written as a range, the same point no longer overlaps: it starts where the point ends, and
    // that counts as after.
    EXPECT_EQ(CompareMarkReferences(point, "lmr://Section1.xhtml@/0/4:2-/0/4:2", none), -1);

    const std::string first = "lmr://Section1.xhtml@/0/1:0-/0/1:10";
    const std::string touching = "lmr://Section1.xhtml@/0/1:10-/0/1:20";
    const std::string inside = "lmr://Section1.xhtml@/0/1:5-/0/1:6";
    // Ranges that merely touch do not overlap: the first ends at offset 10, exactly where the
    // other starts.
    EXPECT_EQ(CompareMarkReferences(first, touching, none), -1);
    EXPECT_EQ(CompareMarkReferences(touching, first, none), 1);
    EXPECT_EQ(CompareMarkReferences(first, inside, none), 0);
    EXPECT_EQ(CompareMarkReferences(inside, first, none), 0);
    EXPECT_EQ(CompareMarkReferences("lmr://Section2.xhtml@/0", first, none), 1);

    // Marks of two unknown sections are never taken for one place.
    const SectionList sections = std::vector<std::string>{"text.xhtml"};
    EXPECT_NE(CompareMarkReferences("lmr://a.xhtml@/0/1:2", "lmr://b.xhtml@/0/1:2", sections), 0);
}

// The two exception types differ in cause: a part that should be a number but is empty, not
// numeric or too large gives FormatException, while a missing "@", file extension or section list
// gives std::invalid_argument.
TEST(MarkReferenceTest, RefusesReferencesItCannotParse) {
    const SectionList none;
    const SectionList sections = std::vector<std::string>{"text.xhtml"};
    EXPECT_THROW(ParseMarkStartLocation("lmr://Section1.xhtml/0/1"), std::invalid_argument);
    EXPECT_THROW(ParseMarkStartLocation("lmr://Section1.xhtml@/0/x:1"), FormatException);
    EXPECT_THROW(ParseMarkStartLocation("lmr://Section1.xhtml@/0//1"), FormatException);
    EXPECT_THROW(ParseMarkStartLocation("lmr://Section1.xhtml@/0/1:"), FormatException);
    // Path steps are int32_t, whose largest value is 2147483647.
    EXPECT_THROW(ParseMarkStartLocation("lmr://Section1.xhtml@/0/99999999999"), FormatException);
    EXPECT_THROW(ParseMarkEndLocation("lmr://Section1.xhtml@/0-/1:z"), FormatException);
    EXPECT_THROW(GetSectionOrder("SectionX.xhtml", none), FormatException);
    EXPECT_THROW(GetSectionOrder("Section3", none), std::invalid_argument);
    // Identifiers other than "Section..." need the book's section list.
    EXPECT_THROW(CompareMarkReferences("lmr://a@/0", "lmr://b@/0", none), std::invalid_argument);
    EXPECT_EQ(GetSectionOrder("Section12.xhtml", none), 12);
    EXPECT_EQ(GetSectionOrder("text.xhtml", sections), 0);
    // An unlisted name is not an error once a list is given; callers get -1.
    EXPECT_EQ(GetSectionOrder("other.xhtml", sections), -1);
}

TEST(MarkReferenceTest, ParsesPathsSeparatorsAndRanges) {
    BookLocation start = ParseMarkStartLocation("lmr://Section3.xhtml@/4/2.7-/4/3:1");
    EXPECT_EQ(start.section, "Section3.xhtml");
    EXPECT_EQ(start.position, "/4/2.7");
    // The path starts with a 0 that the text does not spell out, so "/4/2.7" gives 0, 4, 2 and the
    // offset 7. The position field keeps the text as written, offset included.
    EXPECT_EQ(start.path, (std::vector<int32_t>{0, 4, 2}));
    EXPECT_TRUE(start.dotted);
    EXPECT_EQ(start.offset, 7);
    BookLocation end = ParseMarkEndLocation("lmr://Section3.xhtml@/4/2.7-/4/3:1");
    EXPECT_EQ(end.path, (std::vector<int32_t>{0, 4, 3}));
    EXPECT_FALSE(end.dotted);
    EXPECT_EQ(end.offset, 1);
    // Without a "-" the end is read from the only position there is, and an offset left out is 0.
    BookLocation root = ParseMarkEndLocation("lmr://Section3.xhtml@root");
    EXPECT_TRUE(root.path.empty());
    EXPECT_EQ(root.offset, 0);
}

// The scheme is dropped, "@" becomes "$", "/" becomes "_", ":" becomes an apostrophe and ".mp3" is
// added; the way back undoes each step.
TEST(VoiceNoteFileNameTest, NamesTheRecordingAfterItsMarkAndBack) {
    const std::string reference = "lmr://Section3.xhtml@/0/1/4:12";
    EXPECT_EQ(GetVoiceNoteFileName(reference), "Section3.xhtml$_0_1_4'12.mp3");
    EXPECT_EQ(ReferenceFromVoiceNoteFileName("Section3.xhtml$_0_1_4'12.mp3"), reference);
    // Dots and the range's "-" pass through unchanged, so a dotted start and a colon end both
    // survive the round trip.
    EXPECT_EQ(ReferenceFromVoiceNoteFileName(GetVoiceNoteFileName("lmr://Section1.xhtml@/0/2.3-/0/5:1")),
              "lmr://Section1.xhtml@/0/2.3-/0/5:1");
    // The name never holds a folder separator, whatever the reference holds.
    EXPECT_EQ(GetVoiceNoteFileName("lmr://../../x@/0").find('/'), std::string::npos);
    EXPECT_THROW(ReferenceFromVoiceNoteFileName("mp3"), std::invalid_argument);
}

}  // namespace
}  // namespace Folionix
