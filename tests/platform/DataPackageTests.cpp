/*
 * Checks the clipboard's HTML text format and the in-memory clipboard. The format tests read the
 * header's offsets back and cut the text with them, then feed broken headers to the fragment
 * reader. The clipboard test installs its own instance behind the static Clipboard calls and
 * restores the previous one at the end.
 */
#include "platform/DataPackage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Folionix {
namespace {

TEST(HtmlFormatTest, TheOffsetsPointAtTheDocumentAndTheFragment) {
    std::string fragment = "<b>caf\xC3\xA9</b>";
    std::string text = HtmlFormatHelper::CreateHtmlFormat(fragment);
    EXPECT_EQ(text.rfind("Version:0.9\r\nStartHTML:", 0), 0u);
    // Reads the ten digits that follow the name and its colon.
    auto field = [&](const std::string& name) {
        size_t at = text.find(name + ":");
        return std::stoul(text.substr(at + name.size() + 1, 10));
    };
    EXPECT_EQ(text.substr(field("StartHTML"), 9), "<!DOCTYPE");
    EXPECT_EQ(field("EndHTML"), text.size());
    // Offsets count bytes, not characters: the two-byte é makes this fragment 12 bytes long, so
    // counting 11 characters would cut off its end.
    EXPECT_EQ(text.substr(field("StartFragment"), field("EndFragment") - field("StartFragment")), fragment);
    EXPECT_EQ(text.substr(field("StartFragment") - 20, 20), "<!--StartFragment-->");
    EXPECT_EQ(HtmlFormatHelper::GetStaticFragment(text), fragment);
}

TEST(HtmlFormatTest, AnythingElseHasNoFragment) {
    EXPECT_EQ(HtmlFormatHelper::GetStaticFragment("<b>plain</b>"), "");
    // Broken offsets yield an empty fragment, not an exception: here they lie past the end, then
    // the end precedes the start, then the number exceeds 64 bits.
    EXPECT_EQ(HtmlFormatHelper::GetStaticFragment("StartFragment:0000000099\r\nEndFragment:0000000200\r\n"), "");
    EXPECT_EQ(HtmlFormatHelper::GetStaticFragment("StartFragment:5 EndFragment:2"), "");
    EXPECT_EQ(HtmlFormatHelper::GetStaticFragment("StartFragment:99999999999999999999999 EndFragment:1"), "");
}

TEST(MemoryClipboardTest, KeepsTheLastContentAndFailsWhenTold) {
    auto clipboard = std::make_shared<MemoryClipboard>();
    auto previous = Clipboard::Install(clipboard);
    auto package = std::make_shared<DataPackage>();
    package->SetText("x");
    Clipboard::SetContent(package);
    Clipboard::Flush();
    EXPECT_EQ(clipboard->Content()->Text(), "x");
    EXPECT_EQ(clipboard->Flushes(), 1);

    clipboard->SetFailure("busy");
    EXPECT_THROW(Clipboard::SetContent(std::make_shared<DataPackage>()), std::runtime_error);
    // A refused SetContent must leave the earlier package in place.
    EXPECT_EQ(clipboard->Content(), package);
    clipboard->SetFailure(std::nullopt);
    EXPECT_NO_THROW(Clipboard::Flush());
    Clipboard::Install(previous);
}

}  // namespace
}  // namespace Folionix
