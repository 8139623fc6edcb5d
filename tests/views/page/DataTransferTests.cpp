/*
 * Checks how text and HTML reach the clipboard and a package for sharing, by direct calls and
 * through the script registry. The fixture swaps in an in-memory clipboard, so a test calls
 * DataTransfer and then reads back what that clipboard or the package holds. Clipboard failures
 * show up in the analytics counts and in the recorded page commands. The installed clipboard and
 * the counts are shared between tests, so the fixture restores the one and resets the other.
 */
#include "views/page/DataTransfer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Analytics.h"
#include "foundation/Settings.h"
#include "platform/DataPackage.h"
#include "platform/script/ScriptRegistry.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TestEnvironment.h"
#include "tests/views/page/RecordingPageCommands.h"

namespace Folionix {
namespace {

class DataTransferTest : public ::testing::Test {
protected:
    // Members are initialized in declaration order, so clipboard already exists when it is
    // installed here. Moving previous_ above it would pass an unconstructed pointer to Install.
    DataTransferTest() : previous_(Clipboard::Install(clipboard)) { Analytics::Reset(); }
    ~DataTransferTest() override {
        Clipboard::Install(previous_);
        Analytics::Reset();
    }

    Testing::TestEnvironment env;
    Testing::PageCommandsScope page;
    std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();

private:
    std::shared_ptr<IClipboard> previous_;
};

TEST_F(DataTransferTest, CopyPutsTheTextWithCrLfBreaksAndNoFooter) {
    // The lone \n becomes \r\n while the existing \r\n is not doubled. The text "null" stands for
    // no HTML at all.
    DataTransfer::CopyToClipboard("a\nb\r\nc", "null");
    auto content = clipboard->Content();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->Text(), "a\r\nb\r\nc");
    EXPECT_FALSE(content->HtmlFormat());
    EXPECT_EQ(content->ApplicationName(), "Lumora Reader");
    EXPECT_EQ(content->RequestedOperation(), DataPackageOperation::Copy);
    EXPECT_EQ(clipboard->Flushes(), 1);
    EXPECT_TRUE(page.Commands().empty());

    DataTransfer::CopyToClipboard("t", "<b>t</b>");
    EXPECT_EQ(HtmlFormatHelper::GetStaticFragment(*clipboard->Content()->HtmlFormat()), "<b>t</b>");

    // With "null" for both forms the package carries neither format, yet it still names the
    // application.
    DataTransfer::CopyToClipboard("null", "null");
    EXPECT_FALSE(clipboard->Content()->Text());
    EXPECT_FALSE(clipboard->Content()->HtmlFormat());
    EXPECT_EQ(clipboard->Content()->ApplicationName(), "Lumora Reader");
}

TEST_F(DataTransferTest, AFailingClipboardIsLoggedAndShownAndTheCallEndsNormally) {
    clipboard->SetFailure("The clipboard is busy");
    EXPECT_NO_THROW(DataTransfer::CopyToClipboard("a", "null"));
    // The count starts at zero because the fixture resets it, so the second failing call below
    // brings it to 2.
    EXPECT_EQ(Testing::ActionCount("e10"), 1);
    EXPECT_EQ(page.Commands(), std::vector<std::string>{"showOkMessage|application_copyError|The clipboard is busy"});

    // Through the registry as well: the page sees no error.
    ScriptResult result = ScriptRegistry::Global().CallStatic(
        "Folionix.DataTransfer", "copyToClipboard", std::vector{ScriptValue::Text("a"), ScriptValue::Text("<i>a</i>")});
    EXPECT_TRUE(result.IsOk());
    EXPECT_EQ(Testing::ActionCount("e10"), 2);
}

TEST_F(DataTransferTest, APackageForSharingCarriesTheFooterInBothForms) {
    auto package = std::make_shared<DataPackage>();
    // The last argument asks for the footer. The "null" description arrives as an empty text, not
    // as the word.
    DataTransfer::SetDataPackage(package, "Quote", "<p>Quote</p>", "Title", "null", true);
    EXPECT_EQ(package->Title(), "Title");
    EXPECT_EQ(package->Description(), "");
    std::string version = DataTransfer::AppVersion();
    EXPECT_EQ(version, "1.0");
    std::string address = DataTransfer::StorePageAddress();
    // One blank line separates the quote from the footer, and every break is \r\n.
    EXPECT_EQ(package->Text(), "Quote\r\n\r\nCreated in LumoraReader 1.0\r\n" + address + "\r\n");
    EXPECT_EQ(HtmlFormatHelper::GetStaticFragment(*package->HtmlFormat()),
              "<p>Quote</p><br /><div><i>Created in LumoraReader 1.0</i></div><div><a href=\"" + address + "\">" +
                  address + "</a></div>");

    // A store address from the settings is escaped where it goes into HTML.
    Settings::SetString(DataTransfer::StorePageKey, "https://x.example/?a=1&b=\"2\"", DataTransfer::DefaultStorePage);
    // The ampersand is escaped in both places, but the quotes only inside the href attribute,
    // where a bare one would end the value.
    EXPECT_EQ(DataTransfer::HtmlFooter(),
              "<br /><div><i>Created in LumoraReader 1.0</i></div><div><a "
              "href=\"https://x.example/?a=1&amp;b=&quot;2&quot;\">https://x.example/?a=1&amp;b=\"2\"</a></div>");

    EXPECT_THROW(DataTransfer::SetDataPackage(nullptr, "a", "", "", "", false), std::invalid_argument);
}

TEST_F(DataTransferTest, ThePageFillsItsOwnPackageThroughTheRegistry) {
    auto& registry = ScriptRegistry::Global();
    ScriptResult made = registry.Create("Folionix.DataPackage", {});
    ASSERT_TRUE(made.IsOk());
    // The call fills the object the page already holds, so the reads below go through made.value.
    // The empty third argument leaves the package without an HTML format.
    ScriptResult filled = registry.CallStatic(
        "Folionix.DataTransfer", "setDataPackage",
        std::vector{made.value, ScriptValue::Text("x\ny"), ScriptValue(), ScriptValue::Text("T"),
                    ScriptValue::Text("D"), ScriptValue::Bool(false)});
    ASSERT_TRUE(filled.IsOk()) << filled.error->message;
    EXPECT_EQ(registry.Call(made.value.AsObject(), "getText", {}).value, ScriptValue::Text("x\r\ny"));
    EXPECT_EQ(registry.Get(made.value.AsObject(), "description").value, ScriptValue::Text("D"));
    EXPECT_EQ(registry.Call(made.value.AsObject(), "contains", std::vector{ScriptValue::Text("HTML Format")}).value,
              ScriptValue::Bool(false));
    EXPECT_EQ(registry.CallStatic("Folionix.DataTransfer", "storePageAddress", {}).value,
              ScriptValue::Text(std::string(DataTransfer::DefaultStorePage)));
}

}  // namespace
}  // namespace Folionix
