/*
 * Drives a PDF book, a search over it and a text run through the script registry, by class and
 * member name as a script would, instead of through the C++ classes. The test builds a two-page
 * PDF on disk, loads it, lays out one page and renders the other, then hands the same book object
 * to a search. Asynchronous members return an operation that finishes on the environment's
 * scheduler, so their values are fetched through Await.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/script/ScriptRegistry.h"
#include "tests/formats/pdf/TestPdf.h"
#include "tests/support/TestEnvironment.h"
#include "views/reading/PdfBook.h"
#include "views/reading/Search.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

ScriptRegistry& Registry() { return ScriptRegistry::Global(); }
ScriptValue Text(std::string text) { return ScriptValue::Text(std::move(text)); }

class ReadingScriptTest : public ::testing::Test {
protected:
    // Records a test failure when the call was refused or its operation ended in an error, and
    // otherwise hands back the operation's value. The loop drives the scheduler itself until the
    // operation reports that it is done, so an operation that never completes would keep the test
    // looping.
    ScriptValue Await(const ScriptResult& call) {
        EXPECT_TRUE(call.IsOk()) << (call.error ? call.error->message : "");
        auto operation = call.value.AsAsync();
        while (!operation->IsDone()) env_.Scheduler().RunReady();
        const ScriptResult result = *operation->Result();
        EXPECT_TRUE(result.IsOk()) << (result.error ? result.error->message : "");
        return result.value;
    }
    Testing::TestEnvironment env_;
};

TEST_F(ReadingScriptTest, APdfBookIsReadAndSearchedFromTheScript) {
    // Keeps the registrations of the views' archive in this binary.
    [[maybe_unused]] PdfBook linked;
    const fs::path package = env_.LocalFolder() / "library" / "book1";
    fs::create_directories(package);
    // References count the objects of this list from 1: the page tree is object 2, its pages are 3
    // and 6, and page 3 takes its font from 4 and its text from 5. An object inserted in between
    // means renumbering the references behind it.
    FileSystem::WriteFileAtomic(
        package / "Book.pdf",
        Testing::AssemblePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 4 0 R "
                              ">> >> /Contents 5 0 R >>",
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                              "<< /Length 41 >>\nstream\nBT /F1 10 Tf 100 700 Td (find me) Tj ET\nendstream",
                              // Without text, to be rendered: see PdfBookTests.
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>"}));
    ScriptResult book = Registry().Create("Folionix.PdfBook", {});
    ASSERT_TRUE(book.IsOk());
    const ScriptObject object = book.value.AsObject();
    EXPECT_EQ(Registry().Call(object, "pageCount", {}).value, ScriptValue::Int32(0));
    // The result is read without running the scheduler, so a folder of ".." has to be refused
    // before the call returns.
    EXPECT_FALSE(Registry().Call(object, "loadPdfBook", std::vector{Text(".."), Text("book1")}).value.AsAsync()->Result()->IsOk());
    EXPECT_EQ(Await(Registry().Call(object, "loadPdfBook", std::vector{Text("library"), Text("book1")})),
              ScriptValue::Bool(true));
    EXPECT_EQ(Registry().Call(object, "pageCount", {}).value, ScriptValue::Int32(2));
    ScriptValue runs = Await(Registry().Call(object, "getTextLayoutAsync",
                                             std::vector{ScriptValue::Int32(0), ScriptValue::Int32(600), ScriptValue::Int32(800)}));
    ASSERT_EQ(runs.AsArray().size(), 1u);
    EXPECT_EQ(Registry().Get(runs.AsArray()[0].AsObject(), "text").value, Text("find me"));
    // The page measures 600 by 800. Fitted into 300 by 800, the width is the tighter side: the
    // scale is 0.5 and the image is 300 wide.
    ScriptValue page = Await(Registry().Call(object, "renderPageAsync",
                                             std::vector{ScriptValue::Int32(1), ScriptValue::Int32(300), ScriptValue::Int32(800)}));
    EXPECT_EQ(Registry().Get(page.AsObject(), "width").value, ScriptValue::Double(300));
    EXPECT_EQ(Registry().CallStatic("Folionix.PdfBook", "isUnitBoundary", std::vector{Text("word"), Text("a"), Text(",")}).value,
              ScriptValue::Bool(true));

    ScriptResult search = Registry().Create("Folionix.Search", std::vector{book.value, Text("me"), Text("book1"),
                                                                         Text("lmr://PDF@/0/0.0"), ScriptValue::Bool(false),
                                                                         ScriptValue::Bool(false)});
    ASSERT_TRUE(search.IsOk()) << (search.error ? search.error->message : "");
    const ScriptObject searching = search.value.AsObject();
    // In "find me" the m is character 5 and the end is exclusive, so the hit in page 0, run 0 goes
    // from 0.5 to 0.7.
    EXPECT_EQ(Await(Registry().Call(searching, "searchAsync", {})), Text("lmr://PDF@/0/0.5-/0/0.7"));
    EXPECT_EQ(Registry().Call(searching, "getSnippet", std::vector{ScriptValue::Int32(2)}).value,
              Text("find me"));
    // The second call goes on behind the first hit. The other page has no text and the wrap finds
    // nothing new, so the empty string reports the end.
    EXPECT_EQ(Await(Registry().Call(searching, "searchAsync", {})), Text(""));
    EXPECT_EQ(Registry().Call(searching, "isFinished", {}).value, ScriptValue::Bool(true));

    // The four numbers differ, so a height of 4 shows that the last argument ended up there.
    ScriptResult run = Registry().Create("Folionix.TextRun", std::vector{Text("x"), ScriptValue::Double(1), ScriptValue::Double(2),
                                                                       ScriptValue::Double(3), ScriptValue::Double(4)});
    ASSERT_TRUE(run.IsOk());
    EXPECT_EQ(Registry().Get(run.value.AsObject(), "height").value, ScriptValue::Double(4));
}

}  // namespace
}  // namespace Folionix
