/*
 * Exercises PdfBook from finding the PDF in a book's folder to rendering a page as an image and
 * reading where its text lies. The PDFs are assembled in memory from page sizes and written to a
 * temporary folder, and the tasks run only when the test environment runs them. Loading has to
 * come first: before it the page count is 0, rendering gives no value and asking for text throws.
 * The last cases try extreme page numbers and areas, and then the static rule for boundaries
 * between characters.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/FileSystem.h"
#include "tests/formats/pdf/TestPdf.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "views/reading/PdfBook.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

struct PageSpec {
    int width, height;
    bool text;  // "Hi" at (100, 100)
};

// Rendered pages stay without text: the library's font lookup for the
// page's fonts keeps caches that the leak checker reports.
std::string PdfOfPages(const std::vector<PageSpec>& sizes) {
    // An object's number is its index plus one: catalog 1, page tree 2, font 3, text content 4,
    // and pages from 5 on. The page tree stays empty until its children are known. The stream
    // length of 35 is the 34 bytes of operators plus the line feed before "endstream", so it must
    // change along with the text.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                        "<< /Length 35 >>\nstream\nBT /F1 10 Tf 100 100 Td (Hi) Tj ET\nendstream"};
    std::string kids;
    for (const auto& [width, height, text] : sizes) {
        // The number is taken before the page is added: with four objects present the first page
        // becomes "5 0 R". Moving this below the push_back would make every reference one too
        // high.
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
                          std::to_string(height) + "] /Resources << /Font << /F1 3 0 R >> >>" +
                          (text ? " /Contents 4 0 R" : "") + " >>");
    }
    // Two pages give the children "5 0 R 6 0 R " and a count of 2.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(sizes.size()) + " >>";
    return Testing::AssemblePdf(objects);
}

class PdfBookTest : public ::testing::Test {
protected:
    void Place(const std::string& name, const std::string& bytes) {
        fs::create_directories(folder_ / "book");
        FileSystem::WriteFileAtomic(folder_ / "book" / name, bytes);
    }
    // The folder name "book" has to match the one Place writes to.
    bool Load() { return env_.Run(book_.LoadPdfBook(StorageFolder(folder_.Path()), "book")); }

    Testing::TestEnvironment env_;
    Testing::TempFolder folder_;
    PdfBook book_;
};

TEST_F(PdfBookTest, BeforeLoadingThereIsNothingToShow) {
    EXPECT_EQ(book_.PageCount(), 0);
    // Rendering before loading is answered with no value, while asking for text, below, is an
    // error.
    EXPECT_FALSE(env_.Run(book_.RenderPageAsync(0, 800, 1000)).has_value());
    try {
        env_.Run(book_.GetTextLayoutAsync(0, 800, 1000));
        FAIL() << "text before loading";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "PDF Book was not loaded. You must call LoadPdfBook before getting text layout");
    }
}

TEST_F(PdfBookTest, FindsTheFileWhateverTheCaseOfItsName) {
    Place("cover.jpg", "x");
    // The search must accept ".PDF" in capitals and pass over the image beside it.
    Place("Book.PDF", PdfOfPages({{600, 800, true}, {800, 600, true}}));
    EXPECT_TRUE(Load());
    EXPECT_EQ(book_.PageCount(), 2);
}

TEST_F(PdfBookTest, AFolderWithoutPdfFails) {
    Place("cover.jpg", "x");
    try {
        Load();
        FAIL() << "no PDF";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "PDF file not found");
    }
    // The failed load leaves the book as it was, without pages.
    EXPECT_EQ(book_.PageCount(), 0);
}

// Opening, rendering and reading the text of a page run on the engine's
// pool: a hostile page holds up no caller (the page's interface thread).
TEST_F(PdfBookTest, TheWorkRunsOnThePoolNotOnTheCaller) {
    Place("book.pdf", PdfOfPages({{600, 800, false}, {600, 800, true}}));
    Task<bool> loading = book_.LoadPdfBook(StorageFolder(folder_.Path()), "book");
    EXPECT_FALSE(loading.IsDone());
    // The count changes only once the task has run, not when it is created.
    EXPECT_EQ(book_.PageCount(), 0);
    EXPECT_TRUE(env_.Run(loading));
    EXPECT_EQ(book_.PageCount(), 2);
    // Both tasks are started before either is run, so one loaded book has a rendering and a
    // reading pending together.
    Task<std::optional<PageDescriptor>> rendering = book_.RenderPageAsync(0, 600, 800);
    Task<std::vector<TextRun>> reading = book_.GetTextLayoutAsync(1, 600, 800);
    EXPECT_FALSE(rendering.IsDone());
    EXPECT_FALSE(reading.IsDone());
    EXPECT_TRUE(env_.Run(rendering).has_value());
    EXPECT_EQ(env_.Run(reading).size(), 1u);
}

TEST_F(PdfBookTest, PagesAreFittedToTheAreaAndTextCoincides) {
    Place("book.pdf", PdfOfPages({{600, 800, false}, {800, 600, false}, {600, 800, true}}));
    ASSERT_TRUE(Load());
    // Landscape in 800 × 1000: limited by the width.
    auto landscape = env_.Run(book_.RenderPageAsync(1, 800, 1000));
    ASSERT_TRUE(landscape.has_value());
    // The scale is the smaller of 800 / 800 and 1000 / 600, which is 1, so the page keeps its 800
    // by 600.
    EXPECT_FLOAT_EQ(landscape->Width, 800);
    EXPECT_FLOAT_EQ(landscape->Height, 600);
    EXPECT_EQ(landscape->PageIndex, 1);
    EXPECT_EQ(landscape->Image.rfind("url(data:jpg;base64,/9j/", 0), 0u);  // a JPEG
    EXPECT_EQ(landscape->Image.back(), ')');
    // Portrait in 800 × 1000: limited by the height. 800 points are 1066.67 pixels.
    auto portrait = env_.Run(book_.RenderPageAsync(0, 800, 1000));
    ASSERT_TRUE(portrait.has_value());
    // Here 1000 / 800 = 1.25 is smaller than 800 / 600, which makes the page 750 by 1000.
    EXPECT_FLOAT_EQ(portrait->Height, 1000);
    EXPECT_FLOAT_EQ(portrait->Width, 750);
    // The page box spans the full width of the area, not the 750 of the page itself.
    EXPECT_FLOAT_EQ(portrait->PageBox.Width, 800);

    // The third page is the first with text.
    auto runs = env_.Run(book_.GetTextLayoutAsync(2, static_cast<int>(portrait->Width), static_cast<int>(portrait->Height)));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Text, "Hi");
    // The text is asked for at the rendered size of 750 by 1000, so its scale is also 1.25 and x
    // is 125.
    EXPECT_NEAR(runs[0].X, 100 * 1.25, 1e-3);              // 1000 pixels for 800 points
    // PDF measures y upwards from the bottom and the layout downwards from the top: (800 - 100) *
    // 1.25 = 875, and 2.5 more gives 877.5.
    EXPECT_NEAR(runs[0].Y, (800 - 100) * 1.25 + 2.5, 1e-3);  // the box's bottom below the baseline
    EXPECT_THROW(env_.Run(book_.GetTextLayoutAsync(5, 100, 100)), std::exception);
}

// Page indexes and areas come from the page as any 32-bit numbers: each is
// checked before the book computes with it.
struct PageRequest {
    const char* name;
    int page, width, height;
    bool exists;
};

void PrintTo(const PageRequest& row, std::ostream* out) { *out << row.name; }

// The parameter comes in through WithParamInterface because PdfBookTest already derives from Test;
// TestWithParam would bring in a second Test base.
class PdfBookRequestTest : public PdfBookTest, public ::testing::WithParamInterface<PageRequest> {};

TEST_P(PdfBookRequestTest, AnsweredOrRefusedWithoutOverflow) {
    Place("book.pdf", PdfOfPages({{600, 800, false}, {800, 600, false}}));
    ASSERT_TRUE(Load());
    const PageRequest& request = GetParam();
    // Text and image requests must refuse a bad index in the same way, with std::out_of_range.
    if (!request.exists) {
        EXPECT_THROW(env_.Run(book_.GetTextLayoutAsync(request.page, request.width, request.height)), std::out_of_range);
        EXPECT_THROW(env_.Run(book_.RenderPageAsync(request.page, request.width, request.height)), std::out_of_range);
        return;
    }
    auto page = env_.Run(book_.RenderPageAsync(request.page, request.width, request.height));
    ASSERT_TRUE(page.has_value());
    // Extreme areas must not shrink a page to nothing. An 800 by 600 page in an area 1 wide comes
    // to 1 by 0.75 in proportion, which rounding down would turn into 0.
    EXPECT_GT(page->Width, 0);
    EXPECT_GT(page->Height, 0);
}

// The book has two pages, so 0 and 1 are valid and 2 is the first index past the end. The areas
// use INT_MAX in both directions and in each one alone, where integer products would overflow.
INSTANTIATE_TEST_SUITE_P(
    Requests, PdfBookRequestTest,
    ::testing::Values(PageRequest{"LargestIndex", INT_MAX, 100, 100, false},
                      PageRequest{"SmallestIndex", INT_MIN, 100, 100, false},
                      PageRequest{"MinusOne", -1, 100, 100, false},
                      PageRequest{"PageCount", 2, 100, 100, false},
                      PageRequest{"LargestArea", 0, INT_MAX, INT_MAX, true},
                      PageRequest{"TallArea", 1, 1, INT_MAX, true},
                      PageRequest{"WideArea", 0, INT_MAX, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The question is whether a unit ends between two neighbouring characters, first and second.
struct BoundaryCase {
    const char* unit;
    char16_t first, second;
    bool boundary;
};

class UnitBoundaryTest : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(UnitBoundaryTest, Answers) {
    const auto& c = GetParam();
    EXPECT_EQ(PdfBook::IsUnitBoundary(c.unit, c.first, c.second), c.boundary);
}

// A word ends where a letter meets a space or a comma, but not between two white space characters.
// A sentence ends after the semicolon and not before the full stop, which still belongs to it. A
// full stop followed by a space does not end a line.
INSTANTIATE_TEST_SUITE_P(Units, UnitBoundaryTest,
                         ::testing::Values(BoundaryCase{"word", u'a', u'b', false}, BoundaryCase{"word", u'a', u' ', true},
                                           BoundaryCase{"word", u'a', u',', true}, BoundaryCase{"word", u'\t', u'\n', false},
                                           BoundaryCase{"sentence", u';', u'x', true},
                                           BoundaryCase{"sentence", u'a', u'.', false},
                                           BoundaryCase{"line", u'.', u' ', false}));

}  // namespace
}  // namespace Folionix
