/*
 * Checks Base64 in both directions: known texts against their encoded form, long data for stray
 * characters, and a round trip through the decoder, which answers nullopt for text it refuses.
 */
#include "foundation/Base64.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace Folionix {
namespace {

std::string Encode(std::string_view text) {
    // The view carries its length, so zero bytes inside the text are encoded too.
    return Base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(Base64EncodeTest, GivesTheStandardAlphabetWithPadding) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFD", "//79"},
        {"\xFB\xFF", "+/8="}, {std::string_view("\0\0\0", 3), "AAAA"}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(Encode(text), expected) << text;
}

TEST(Base64EncodeTest, WritesNoLineBreaksInLongData) {
    std::vector<uint8_t> bytes(3000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    const std::string encoded = Base64Encode(bytes);
    // 3000 bytes are 1000 full groups of three, giving 4 characters each and no padding, so "=" is
    // left out of the allowed set below.
    EXPECT_EQ(encoded.size(), 4000u);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
              std::string::npos);
}

TEST(Base64DecodeTest, ReadsWhatTheEncoderWritesAndRefusesOtherText) {
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
    // The lengths cover all remainders modulo 3, so two, one or no padding signs, and the empty
    // input, which must decode to an empty vector and not to nullopt.
    for (size_t length : {0u, 1u, 2u, 3u, 999u, 1000u}) {
        std::span<const uint8_t> part(bytes.data(), length);
        EXPECT_EQ(Base64Decode(Base64Encode(part)), std::vector<uint8_t>(part.begin(), part.end())) << length;
    }
    EXPECT_EQ(Base64Decode("Zm9v"), (std::vector<uint8_t>{'f', 'o', 'o'}));
    EXPECT_EQ(Base64Decode("Zm 9v"), std::nullopt);
    EXPECT_EQ(Base64Decode("Zm9v!"), std::nullopt);
}

}  // namespace
}  // namespace Folionix
