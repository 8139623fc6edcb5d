/*
 * Checks an MD5 implementation through its three ways in: one call over a whole text, pieces fed
 * to an object, and a file on disk. Known digests anchor the one-call form, which then serves as
 * the reference for the other two.
 */
#include "platform/Md5.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/FileSystem.h"
#include "tests/support/TempFolder.h"

namespace Folionix {
namespace {

struct DigestCase {
    std::string input;
    const char* digest;
};

class Md5KnownDigestTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Md5KnownDigestTest, MatchesThePublishedDigest) {
    EXPECT_EQ(Md5::Hex(std::string_view(GetParam().input)), GetParam().digest);
}

// The inputs run from the empty text to 80 characters, which is more than one 64-byte MD5 block.
INSTANTIATE_TEST_SUITE_P(Rfc1321, Md5KnownDigestTest,
                         ::testing::Values(DigestCase{"", "d41d8cd98f00b204e9800998ecf8427e"},
                                           DigestCase{"a", "0cc175b9c0f1b6a831c399e269772661"},
                                           DigestCase{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                                           DigestCase{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                                           DigestCase{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                                                      "57edf4a22be3c955ac49da2e2107b67a"}));

TEST(Md5Test, PiecesGiveTheDigestOfTheWhole) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += static_cast<char>(i * 7);
    Md5 md5;
    // 4093 is not a multiple of 64, so pieces end inside a block and the remainder must be carried
    // over. The 100000 bytes make 24 full pieces and a last one of 1768, which substr cuts short
    // by itself.
    for (size_t start = 0; start < text.size(); start += 4093) md5.Update(std::string_view(text).substr(start, 4093));
    EXPECT_EQ(md5.FinalHex(), Md5::Hex(std::string_view(text)));
    // The object starts over after Final.
    EXPECT_EQ(md5.FinalHex(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5Test, AFileDigestEqualsTheDigestOfItsBytes) {
    Testing::TempFolder folder;
    // The odd size leaves a partial block at the end, and the pattern repeats every 251 bytes, so
    // it does not line up with power-of-two buffers.
    std::string bytes(3'000'001, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    FileSystem::WriteFileAtomic(folder / "book.epub", bytes);
    EXPECT_EQ(Md5::FileHex(folder / "book.epub"), Md5::Hex(std::string_view(bytes)));
    EXPECT_THROW(Md5::FileHex(folder / "missing.epub"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace Folionix
