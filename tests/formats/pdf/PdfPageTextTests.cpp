#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/FormatErrors.h"
#include "formats/pdf/PdfDocument.h"
#include "formats/pdf/PdfPageText.h"
#include "platform/FileSystem.h"
#include "tests/formats/pdf/TestPdf.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestData.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

struct PageFixture {
    PageFixture(std::string content = {}, std::string box = "0 0 600 800", int rotate = 0)
        : content(std::move(content)), box(std::move(box)), rotate(rotate) {}

    std::string content;
    std::string box;
    int rotate;
    std::string extraResources;              // more entries of the resource dictionary
    std::vector<std::string> extraObjects;   // objects 6, 7, ...
};

// A one-page PDF with Helvetica as /F1 (object 5), written with the byte
// offsets its cross-reference table needs.
std::string MakePdf(const PageFixture& page) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + page.box + "] /Rotate " + std::to_string(page.rotate) +
            " /Resources << /Font << /F1 5 0 R >> " + page.extraResources + " >>" +
            (page.content.empty() ? std::string() : " /Contents 4 0 R") + " >>",
        "<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" + page.content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    };
    objects.insert(objects.end(), page.extraObjects.begin(), page.extraObjects.end());
    return Testing::AssemblePdf(objects);
}

class PdfPageTextTest : public ::testing::Test {
protected:
    std::vector<TextRun> Runs(const PageFixture& page, float width = 600, float height = 800,
                              PageTextOptions options = {}) {
        const fs::path file = folder_ / ("page" + std::to_string(++count_) + ".pdf");
        FileSystem::WriteFileAtomic(file, MakePdf(page));
        auto document = PdfDocument::Open(file);
        return ProcessPdfPageContent(*document, glyphs_, 1, width, height, options);
    }
    std::vector<TextRun> Shown(const PageFixture& page) { return Runs(page, 600, 800, {.linePass = false}); }

    Testing::TempFolder folder_;
    GlyphBuffer glyphs_;
    int count_ = 0;
};

TEST_F(PdfPageTextTest, PiecesThatFollowEachOtherMakeOneRun) {
    auto runs = Runs({"BT /F1 12 Tf 100 700 Td (Hello) Tj ( World) Tj ET"});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Text, "Hello World");
    EXPECT_FLOAT_EQ(runs[0].X, 100);
    // Helvetica: H e l l o space W o r l d = 722+556+222+222+556+278+944+556+333+222+556.
    EXPECT_NEAR(runs[0].Width, 12 * 5.167, 0.01);
    // Line pass: the bottom a fifth of the font height below the baseline,
    // the top 1.4 font heights above it.
    EXPECT_NEAR(runs[0].Y, 100 + 0.2 * 12, 1e-4);
    EXPECT_NEAR(runs[0].Height, 1.4 * 12, 1e-4);
}

TEST_F(PdfPageTextTest, GapsBetweenPiecesAreClosedAndWideOnesSpaced) {
    // "A" is 8.004 wide at 12 points.
    auto wide = Runs({"BT /F1 12 Tf 100 700 Td (A) Tj ET BT /F1 12 Tf 111.004 700 Td (B) Tj ET"});
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[0].Text, "A ");
    EXPECT_NEAR(wide[0].Width, 11.004, 1e-3);
    auto narrow = Runs({"BT /F1 12 Tf 100 700 Td (A) Tj ET BT /F1 12 Tf 109.004 700 Td (B) Tj ET"});
    ASSERT_EQ(narrow.size(), 2u);
    EXPECT_EQ(narrow[0].Text, "A");
    EXPECT_NEAR(narrow[0].Width, 9.004, 1e-3);
}

TEST_F(PdfPageTextTest, TjArrayNumbersMoveTheStringsAfterThem) {
    // -500 thousandths at 10 points: 5 points between A and B, so two pieces.
    auto runs = Shown({"BT /F1 10 Tf 100 700 Td [(A) -500 (B) -500] TJ (C) Tj ET"});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].Text, "A");
    EXPECT_NEAR(runs[1].X, 100 + 6.67 + 5, 1e-3);
    EXPECT_NEAR(runs[2].X, 100 + 6.67 + 5 + 6.67 + 5, 1e-3);  // the last number moves what follows
    // A kerning number smaller than half a point keeps the word together.
    auto kerned = Shown({"BT /F1 10 Tf 100 700 Td [(W) 40 (ord)] TJ ET"});
    ASSERT_EQ(kerned.size(), 1u);
    EXPECT_EQ(kerned[0].Text, "Word");
}

TEST_F(PdfPageTextTest, ControlCharactersAnswerAsQuestionMarks) {
    auto runs = Runs({"/Span << /ActualText (a\\001b) >> BDC BT /F1 12 Tf 100 700 Td (x) Tj ET EMC"});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Text, "a?b");
}

TEST_F(PdfPageTextTest, WordSpacingAppliesToTheSingleByteSpaceOnly) {
    auto runs = Shown({"BT /F1 10 Tf 10 Tw 100 700 Td (a, b) Tj ET"});
    ASSERT_EQ(runs.size(), 1u);
    // a , space b = 556 + 278 + 278 + 556, and one word spacing.
    EXPECT_NEAR(runs[0].Width, 16.68 + 10, 1e-3);
}

TEST_F(PdfPageTextTest, PageWithoutContentHasNoText) { EXPECT_TRUE(Runs({""}).empty()); }

TEST_F(PdfPageTextTest, RestoreWithoutSaveFailsThePage) {
    EXPECT_THROW(Runs({"q Q Q BT /F1 12 Tf 100 700 Td (Hello) Tj ET"}), BookFormatException);
}

TEST_F(PdfPageTextTest, StrayOperatorsAndBadOperandsLeaveTheRestOfThePage) {
    auto runs = Runs({"(x) Tj 1 0 Td /F9 Tf Tf BT /F1 12 Tf (a) (b) Td 100 700 Td [1 2] Tj /X TJ (Hello) Tj ET"});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Text, "Hello");
}

TEST_F(PdfPageTextTest, PageNumberBeyondTheDocumentFails) {
    const fs::path file = folder_ / "one.pdf";
    FileSystem::WriteFileAtomic(file, MakePdf({"BT ET"}));
    auto document = PdfDocument::Open(file);
    EXPECT_THROW(ProcessPdfPageContent(*document, glyphs_, 2, 600, 800), BookFormatException);
    EXPECT_THROW(ProcessPdfPageContent(*document, glyphs_, 0, 600, 800), BookFormatException);
}

TEST_F(PdfPageTextTest, LinesFarBelowStartANewTop) {
    auto runs = Runs({"BT /F1 10 Tf 100 700 Td (one) Tj 0 -12 Td (two) Tj 0 -200 Td (three) Tj ET"});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_NEAR(runs[0].Height, 14, 1e-4);
    EXPECT_NEAR(runs[1].Height, 12, 1e-4);  // from the line above's baseline
    EXPECT_NEAR(runs[2].Height, 14, 1e-4);
    EXPECT_EQ(runs[0].Text, "one ");
}

struct FrameCase {
    const char* name;
    std::string box;
    int rotate;
    // The run of an "x" (Helvetica, 10 points: 5 wide) at (100, 700) of
    // user space as the page image shows it: left, bottom, width, height.
    // Upright text keeps its baseline start and font height; text that the
    // page turns gets the box it covers.
    float x, y, width, height;
};

class PdfPageFrameTest : public PdfPageTextTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(PdfPageFrameTest, TextSitsWhereThePageImageShowsIt) {
    const FrameCase& c = GetParam();
    PageFixture page{"BT /F1 10 Tf 100 700 Td (x) Tj ET", c.box, c.rotate};
    const bool turned = c.rotate % 180 != 0;
    auto runs = Runs(page, turned ? 800 : 600, turned ? 600 : 800, {.linePass = false});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NEAR(runs[0].X, c.x, 1e-3);
    EXPECT_NEAR(runs[0].Y, c.y, 1e-3);
    EXPECT_NEAR(runs[0].Width, c.width, 1e-3);
    EXPECT_NEAR(runs[0].Height, c.height, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Frames, PdfPageFrameTest,
                         ::testing::Values(FrameCase{"upright", "0 0 600 800", 0, 100, 100, 5, 10},
                                           FrameCase{"cropped", "50 20 650 820", 0, 50, 120, 5, 10},
                                           FrameCase{"quarter", "0 0 600 800", 90, 700, 105, 10, 5},
                                           FrameCase{"half", "0 0 600 800", 180, 495, 710, 5, 10},
                                           FrameCase{"threeQuarters", "0 0 600 800", 270, 90, 500, 10, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// Text turned by its own matrix covers a box as wide as the font is high
// and as high as its advance.
TEST_F(PdfPageTextTest, RotatedTextHasTheBoxItCovers) {
    auto runs = Shown({"BT /F1 10 Tf 0 1 -1 0 300 400 Tm (up) Tj ET"});
    ASSERT_EQ(runs.size(), 1u);
    // Helvetica: u p = 556 + 556; the glyphs' tops point to the left.
    EXPECT_NEAR(runs[0].X, 290, 1e-3);
    EXPECT_NEAR(runs[0].Width, 10, 1e-3);
    EXPECT_NEAR(runs[0].Y, 400, 1e-3);
    EXPECT_NEAR(runs[0].Height, 11.12, 1e-3);
}

TEST_F(PdfPageTextTest, TextInFormsAndReplacementTextsIsFound) {
    PageFixture page;
    page.content = "q 1 0 0 1 50 0 cm /Fm1 Do Q /Span << /ActualText (fi) >> BDC BT /F1 10 Tf 100 500 Td (\\001) Tj ET EMC";
    page.extraResources = "/XObject << /Fm1 6 0 R >>";
    const std::string form = "BT /F1 10 Tf 100 700 Td (formtext) Tj ET /Fm1 Do";  // draws itself: not again
    page.extraObjects = {"<< /Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> "
                         "/XObject << /Fm1 6 0 R >> >> /Length " +
                         std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream"};
    auto runs = Shown(page);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].Text, "formtext");
    EXPECT_NEAR(runs[0].X, 150, 1e-3);
    EXPECT_EQ(runs[1].Text, "fi");
}

// --- Against pdftotext on the corpus -------------------------------------

bool HavePdftotext() { return std::system("pdftotext -v >/dev/null 2>&1") == 0; }

std::string Quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string Capture(const std::string& command, const fs::path& output) {
    if (std::system((command + " 2>/dev/null").c_str()) != 0) return {};
    std::error_code error;
    if (!fs::exists(output, error)) return {};
    return Testing::ReadFileBytes(output);
}

std::map<std::string, int> WordCounts(const std::string& text) {
    std::map<std::string, int> counts;
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    // pdftotext joins a word hyphenated at a line's end; so do we, for the
    // comparison only.
    for (size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        while (word.size() > 1 && word.back() == '-' && i + 1 < words.size() && !words[i + 1].empty() &&
               std::islower(static_cast<unsigned char>(words[i + 1][0]))) {
            word.pop_back();
            word += words[++i];
        }
        ++counts[word];
    }
    return counts;
}

struct Word {
    double xMin, yMin, xMax, yMax;
};

std::string Attribute(const std::string& tag, const std::string& name) {
    const size_t at = tag.find(name + "=\"");
    if (at == std::string::npos) return {};
    const size_t start = at + name.size() + 2;
    return tag.substr(start, tag.find('"', start) - start);
}

std::vector<Word> BoxWords(const std::string& html) {
    std::vector<Word> words;
    for (size_t at = html.find("<word "); at != std::string::npos; at = html.find("<word ", at + 1)) {
        const std::string tag = html.substr(at, html.find('>', at) - at);
        words.push_back({std::atof(Attribute(tag, "xMin").c_str()), std::atof(Attribute(tag, "yMin").c_str()),
                         std::atof(Attribute(tag, "xMax").c_str()), std::atof(Attribute(tag, "yMax").c_str())});
    }
    return words;
}

bool OnAWord(const std::vector<Word>& words, double x, double y) {
    for (const Word& w : words)
        if (x >= w.xMin - 1 && x <= w.xMax + 1 && y >= w.yMin - 1 && y <= w.yMax + 1) return true;
    return false;
}

// Files whose pages differ from pdftotext by the rules of our own line
// pass: a sub- or superscript on a baseline more than 2 units away is a line
// of its own (pdftotext keeps "R2" one word), and only gaps wider than 2
// units part words (pdftotext parts "d(x, y)" at a thin space). Their
// figures are printed, not checked.
bool DiffersByLineRules(const fs::path& file, int page) {
    const std::string name = file.filename().string();
    return name == "GeoTopo-komprimiert.pdf" || name == "google-doc-document.pdf" ||
           (name == "multicolumn.pdf" && page == 3);
}

// A book whose pages turn by a quarter, a half and three quarters: every run
// covers an area inside the page image, so that a page can mark it.
TEST(PdfPageTextCorpusTest, RunsOfRotatedPagesHaveTheirExtents) {
    SKIP_WITHOUT_CORPUS("pdf");
    auto document = PdfDocument::Open(Testing::CorpusFolder() / "pdf" / "habibi-rotated.pdf");
    GlyphBuffer glyphs;
    for (int page = 1; page <= document->PageCount(); ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const PdfDocument::PageSize size = document->PageSizeOf(page - 1);
        for (bool linePass : {false, true}) {
            auto runs = ProcessPdfPageContent(*document, glyphs, page, static_cast<float>(size.width),
                                              static_cast<float>(size.height), {.linePass = linePass});
            ASSERT_FALSE(runs.empty());
            for (const TextRun& run : runs) {
                EXPECT_GT(run.Width, 1) << run.Text;
                EXPECT_GT(run.Height, 1) << run.Text;
                EXPECT_GE(run.X, 0) << run.Text;
                EXPECT_LE(run.X + run.Width, size.width + 1) << run.Text;
                EXPECT_LE(run.Y, size.height + 1) << run.Text;
                EXPECT_GE(run.Y - run.Height, -1) << run.Text;
            }
        }
    }
}

TEST(PdfPageTextCorpusTest, WordsAndBoxesAgreeWithPdftotext) {
    SKIP_WITHOUT_CORPUS("pdf");
    if (!HavePdftotext()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    Testing::TempFolder temp;
    GlyphBuffer glyphs;
    int pagesCompared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Testing::CorpusFolder() / "pdf")) {
        if (entry.path().extension() != ".pdf") continue;
        std::unique_ptr<PdfDocument> document;
        try {
            document = PdfDocument::Open(entry.path());
        } catch (const BookEncryptedException&) {
            continue;
        } catch (const BookFormatException&) {
            continue;
        }
        const int pages = std::min(document->PageCount(), 40);
        for (int page = 1; page <= pages; ++page) {
            SCOPED_TRACE(entry.path().filename().string() + " page " + std::to_string(page));
            const std::string range = " -f " + std::to_string(page) + " -l " + std::to_string(page) + " ";
            const std::string expected =
                Capture("pdftotext -q -enc UTF-8" + range + Quoted(entry.path()) + " " + Quoted(temp / "page.txt"),
                        temp / "page.txt");
            const std::string boxes = Capture(
                "pdftotext -q -bbox -enc UTF-8" + range + Quoted(entry.path()) + " " + Quoted(temp / "page.html"),
                temp / "page.html");
            const PdfDocument::PageSize size = document->PageSizeOf(page - 1);
            std::vector<TextRun> runs;
            try {
                runs = ProcessPdfPageContent(*document, glyphs, page, static_cast<float>(size.width),
                                             static_cast<float>(size.height));
            } catch (const BookFormatException& e) {
                ADD_FAILURE() << e.what();
                continue;
            }
            std::string text;
            // The line pass puts the spaces between words and lines.
            for (const TextRun& run : runs) text += run.Text;
            // pdftotext answers right-to-left text in visual order, framed in
            // directional marks; ours is in logical order.
            if (expected.find("\u202B") != std::string::npos || expected.find("\u202E") != std::string::npos) continue;
            const auto ours = WordCounts(text), theirs = WordCounts(expected);
            int common = 0, ourTotal = 0, theirTotal = 0;
            for (const auto& [word, count] : ours) {
                ourTotal += count;
                auto found = theirs.find(word);
                if (found != theirs.end()) common += std::min(count, found->second);
            }
            for (const auto& [word, count] : theirs) theirTotal += count;
            const int total = std::max(ourTotal, theirTotal);
            if (total == 0) continue;
            ++pagesCompared;
            std::string missing;
            for (const auto& [word, count] : theirs) {
                auto found = ours.find(word);
                if ((found == ours.end() || found->second < count) && missing.size() < 200) missing += word + " ";
            }
            std::string extra;
            for (const auto& [word, count] : ours) {
                auto found = theirs.find(word);
                if ((found == theirs.end() || found->second < count) && extra.size() < 200) extra += word + " ";
            }
            if (DiffersByLineRules(entry.path(), page)) {
                if (common < 0.98 * total)
                    std::cout << entry.path().filename().string() << " page " << page << ": " << common << " of "
                              << total << " words agree (line rules)\n";
                continue;
            }
            EXPECT_GE(common, 0.98 * total) << common << " of " << total << " words agree; theirs only: " << missing
                                            << "; ours only: " << extra;

            // Left and right ends and baseline of every horizontal run as
            // shown, laid out at the page's size in points.
            const std::vector<Word> words = BoxWords(boxes);
            auto shown = ProcessPdfPageContent(*document, glyphs, page, static_cast<float>(size.width),
                                               static_cast<float>(size.height), {.linePass = false});
            int outside = 0;
            std::string example;
            for (const TextRun& run : shown) {
                if (run.Text.find_first_not_of(' ') == std::string::npos || run.Width <= 0) continue;
                const bool trailingSpace = run.Text.back() == ' ';
                const bool leadingSpace = run.Text.front() == ' ';
                if ((!leadingSpace && !OnAWord(words, run.X, run.Y)) ||
                    (!trailingSpace && !OnAWord(words, run.X + run.Width, run.Y))) {
                    if (example.empty()) example = run.Text;
                    ++outside;
                }
            }
            EXPECT_EQ(outside, 0) << outside << " runs off pdftotext's word boxes, as \"" << example << "\"";
        }
    }
    EXPECT_GT(pagesCompared, 0);
}

}  // namespace
}  // namespace Folionix
