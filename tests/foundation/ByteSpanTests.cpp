/*
 * Checks a window over a shared byte array and the read-only stream on top of it. Slicing narrows
 * the window without copying: start and length change while the array stays the same, which is
 * also what equality compares. The tests separate limits that clamp (slice indexes, seeks) from
 * those that throw (reads outside the window, copies that do not fit, setting a position).
 */
#include "foundation/ByteSpan.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <stdexcept>
#include <unordered_set>

namespace Folionix {
namespace {

using Stream = ByteSpan::ByteSpanStream;

// Each byte equals its index (modulo 256), so a value that is read tells its absolute place in the
// array.
ByteSpan::ByteArrayPtr Bytes(size_t count) {
    auto bytes = std::make_shared<std::vector<uint8_t>>(count);
    std::iota(bytes->begin(), bytes->end(), uint8_t(0));
    return bytes;
}

struct SliceCase {
    const char* name;
    int32_t from;
    int32_t to;
    int32_t start;   // absolute, in the array of 10 bytes
    int32_t length;
};

class ByteSpanSliceTest : public ::testing::TestWithParam<SliceCase> {};

TEST_P(ByteSpanSliceTest, CountsNegativeIndexesFromTheEndAndClamps) {
    const auto& c = GetParam();
    ByteSpan whole(Bytes(10));
    // A negative index has the length added and the result is clamped to 0..10: -3 and -1 become 7
    // and 9, so length 2, while -100 becomes 0 and 100 becomes 10.
    ByteSpan slice = whole.Slice(c.from, c.to);
    EXPECT_EQ(slice.Start(), c.start);
    EXPECT_EQ(slice.Length(), c.length);
    EXPECT_EQ(slice.Bytes(), whole.Bytes());
    // The constructor over the whole array follows the same rule.
    EXPECT_EQ(ByteSpan(whole.Bytes(), c.from, c.to), slice);
}

INSTANTIATE_TEST_SUITE_P(
    Indexes, ByteSpanSliceTest,
    ::testing::Values(SliceCase{"NegativeBoth", -3, -1, 7, 2}, SliceCase{"PastTheEnd", 2, 100, 2, 8},
                      SliceCase{"Whole", 0, 10, 0, 10}, SliceCase{"Empty", 4, 4, 4, 0},
                      SliceCase{"FarNegative", -100, 3, 0, 3}, SliceCase{"NegativeTo", 0, -10, 0, 0},
                      SliceCase{"Extremes", INT32_MIN, INT32_MAX, 0, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ByteSpanTest, AnEndBeforeTheStartIsAnError) {
    ByteSpan whole(Bytes(10));
    EXPECT_THROW(whole.Slice(5, 2), std::invalid_argument);
    EXPECT_THROW(ByteSpan(whole.Bytes(), -1, 3), std::invalid_argument);  // 9 .. 3
    // A null array is refused, although a span made without arguments is allowed and is simply
    // empty.
    EXPECT_THROW(ByteSpan(nullptr), std::invalid_argument);
}

TEST(ByteSpanTest, SlicesOfSlicesStayInsideTheirWindow) {
    ByteSpan window = ByteSpan(Bytes(10)).Slice(2, 8);  // bytes 2..7
    // Indexes count within the window of 6 bytes: -2 becomes 4, which is 2 + 4 = 6 in the array,
    // and 100 clamps to the window's end, not the array's.
    ByteSpan inner = window.Slice(-2, 100);
    EXPECT_EQ(inner.Start(), 6);
    EXPECT_EQ(inner.Length(), 2);
    EXPECT_EQ(inner.ToVector(), (std::vector<uint8_t>{6, 7}));
    EXPECT_EQ(window.Slice(1, -1).ToVector(), (std::vector<uint8_t>{3, 4, 5, 6}));
}

TEST(ByteSpanTest, ReadsAreCheckedAgainstTheWindowOrTheArray) {
    ByteSpan record = ByteSpan(Bytes(10)).Slice(4, 6);
    EXPECT_EQ(record[0], 4);
    EXPECT_EQ(record[1], 5);
    // Byte 6 exists in the array but lies outside the window, so the index operator refuses it.
    EXPECT_THROW(record[2], std::out_of_range);
    EXPECT_THROW(record[-1], std::out_of_range);
    // Palm record readers may read on into the next record, never past the file.
    EXPECT_EQ(record.ArrayByteAt(5), 9);
    EXPECT_THROW(record.ArrayByteAt(6), std::out_of_range);
    // The index is relative to the window's start, and reading backwards is refused even though
    // byte 3 exists.
    EXPECT_THROW(record.ArrayByteAt(-1), std::out_of_range);
    // Adding the start of 4 to this index would overflow, so the bounds check must not rely on a
    // wrapped sum.
    EXPECT_THROW(record.ArrayByteAt(std::numeric_limits<int64_t>::max()), std::out_of_range);
    EXPECT_THROW(ByteSpan()[0], std::out_of_range);
    EXPECT_THROW(ByteSpan().ArrayByteAt(0), std::out_of_range);
}

TEST(ByteSpanTest, CopiesIntoADestinationThatIsLargeEnough) {
    ByteSpan span = ByteSpan(Bytes(10)).Slice(3, 6);
    std::vector<uint8_t> destination(5, 0xEE);
    span.CopyTo(destination, 2);
    EXPECT_EQ(destination, (std::vector<uint8_t>{0xEE, 0xEE, 3, 4, 5}));
    std::vector<uint8_t> untouched(5, 0xEE);
    // Offset 3 plus 3 bytes needs 6 places and there are 5. The check comes before the first
    // write, so the destination keeps its old content.
    EXPECT_THROW(span.CopyTo(untouched, 3), std::invalid_argument);
    EXPECT_THROW(span.CopyTo(untouched, -1), std::invalid_argument);
    EXPECT_EQ(untouched, std::vector<uint8_t>(5, 0xEE));
}

TEST(ByteSpanTest, EqualityIsByArrayIdentityStartAndLength) {
    auto bytes = Bytes(10);
    auto copy = std::make_shared<std::vector<uint8_t>>(*bytes);
    ByteSpan a(bytes, 1, 4);
    EXPECT_EQ(a, ByteSpan(bytes, 1, 4));
    EXPECT_NE(a, ByteSpan(copy, 1, 4));  // equal bytes, separate arrays
    EXPECT_NE(a, ByteSpan(bytes, 1, 5));
    EXPECT_NE(a, ByteSpan(bytes, 2, 5));
    // The hash has to agree with equality: the two equal spans collapse into one entry, and the
    // one over the copied array stays separate.
    std::unordered_set<ByteSpan> set{a, ByteSpan(bytes, 1, 4), ByteSpan(copy, 1, 4)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(ByteSpanTest, TextFormIsAsciiWithQuestionMarksAboveTheRange) {
    auto bytes = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{'B', 'O', 'O', 'K', 0xC3, 0x80, 'x'});
    // Each byte above the ASCII range gives its own question mark; the bytes are not decoded as
    // UTF-8, where these two would form one character.
    EXPECT_EQ(ByteSpan(bytes).ToString(), "BOOK??x");
    EXPECT_EQ(ByteSpan(bytes, 0, 4).ToString(), "BOOK");
    EXPECT_EQ(ByteSpan().ToString(), "");
}

TEST(ByteSpanStreamTest, ReadsTheWindowToItsEnd) {
    Stream stream(ByteSpan(Bytes(10)).Slice(3, 7));
    EXPECT_TRUE(stream.CanRead());
    EXPECT_TRUE(stream.CanSeek());
    EXPECT_FALSE(stream.CanWrite());
    EXPECT_EQ(stream.Length(), 4);
    std::vector<uint8_t> buffer(12, 0);
    // Asking for 10 bytes is fine because the buffer has room for them from offset 1; the read
    // returns the 4 that are left. At the end it returns 0 instead of throwing.
    EXPECT_EQ(stream.Read(buffer, 1, 10), 4);
    EXPECT_EQ((std::vector<uint8_t>(buffer.begin(), buffer.begin() + 6)), (std::vector<uint8_t>{0, 3, 4, 5, 6, 0}));
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(stream.Read(buffer, 0, 10), 0);
    EXPECT_THROW(stream.Read(buffer, 0, -1), std::invalid_argument);
}

TEST(ByteSpanStreamTest, ARefusedReadMovesNothing) {
    Stream stream(ByteSpan(Bytes(10)));
    std::vector<uint8_t> small(3);
    // Offset 1 plus 3 bytes exceeds the buffer of 3, and the refusal leaves the position at 0, so
    // the next read still starts with the first byte.
    EXPECT_THROW(stream.Read(small, 1, 3), std::invalid_argument);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(stream.Read(small), 3);
    EXPECT_EQ(small, (std::vector<uint8_t>{0, 1, 2}));
}

TEST(ByteSpanStreamTest, SeeksStopAtTheEdgesOfTheWindow) {
    Stream stream(ByteSpan(Bytes(4)));
    EXPECT_EQ(stream.Seek(-5, Stream::SeekOrigin::End), 0);
    EXPECT_EQ(stream.Seek(9, Stream::SeekOrigin::Begin), 4);
    EXPECT_EQ(stream.Seek(-1, Stream::SeekOrigin::Current), 3);
    // From position 3 this sum would overflow, yet the seek must still stop at the end, 4. The
    // same holds for the smallest offset below, which stops at 0.
    EXPECT_EQ(stream.Seek(INT64_MAX, Stream::SeekOrigin::Current), 4);
    EXPECT_EQ(stream.Seek(INT64_MIN, Stream::SeekOrigin::End), 0);
    EXPECT_THROW(stream.Seek(0, static_cast<Stream::SeekOrigin>(7)), std::invalid_argument);

    // Unlike Seek, SetPosition throws outside the window instead of clamping. The end itself,
    // equal to the length, is a valid position.
    stream.SetPosition(4);
    EXPECT_THROW(stream.SetPosition(5), std::invalid_argument);
    EXPECT_THROW(stream.SetPosition(-1), std::invalid_argument);
    EXPECT_EQ(stream.Position(), 4);
}

TEST(ByteSpanStreamTest, IsNotWritable) {
    Stream stream(ByteSpan(Bytes(4)));
    std::vector<uint8_t> data{1};
    EXPECT_THROW(stream.Write(data, 0, 1), std::invalid_argument);
    EXPECT_THROW(stream.SetLength(0), std::invalid_argument);
    // Flush is accepted and changes nothing, whereas Write and SetLength throw.
    stream.Flush();
    EXPECT_EQ(stream.Length(), 4);
}

}  // namespace
}  // namespace Folionix
