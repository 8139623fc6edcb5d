#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/FormatErrors.h"
#include "formats/container/BookContainers.h"
#include "formats/pdf/PdfConverter.h"
#include "formats/pdf/PdfDocument.h"
#include "library/package/BookManifest.h"
#include "platform/FileSystem.h"
#include "tests/formats/container/ZipWriter.h"
#include "tests/formats/pdf/TestPdf.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

struct PdfFixture {
    std::string info;  // the Info dictionary's entries, as PDF text; none without
    int width = 300;
    int height = 600;
    int rotate = 0;
    std::string content = "0 0 1 rg 10 10 50 50 re f";
};

// A one-page PDF with a blue square, written with the byte offsets its
// cross-reference table needs.
std::string MakePdf(const PdfFixture& fixture) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(fixture.width) + " " +
            std::to_string(fixture.height) + "] /Rotate " + std::to_string(fixture.rotate) + " /Contents 4 0 R >>",
        "<< /Length " + std::to_string(fixture.content.size()) + " >>\nstream\n" + fixture.content + "\nendstream",
    };
    if (!fixture.info.empty()) objects.push_back("<< " + fixture.info + " >>");
    return Testing::AssemblePdf(objects, fixture.info.empty() ? std::string() : std::string(" /Info 5 0 R"));
}

uint32_t PngHeight(const std::string& png) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(png.at(i))); };
    return byte(20) << 24 | byte(21) << 16 | byte(22) << 8 | byte(23);
}
uint32_t PngWidth(const std::string& png) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(png.at(i))); };
    return byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19);
}

class PdfConverterTest : public ::testing::Test {
protected:
    fs::path Folder() const { return env_.LocalFolder() / "work"; }

    fs::path Place(const std::string& name, std::string_view bytes) {
        fs::create_directories(Folder());
        FileSystem::WriteFileAtomic(Folder() / name, bytes);
        return Folder() / name;
    }

    std::shared_ptr<BookManifest> Import(const std::string& name, std::string_view bytes,
                                         std::optional<std::string> externalCover = std::nullopt) {
        const fs::path file = Place(name, bytes);
        PdfBookContainer container;
        LocalSource source{std::nullopt, StorageFile(file), std::string("application/pdf")};
        env_.Run(PdfConverter::ConvertBook(container, source, std::move(externalCover), StorageFolder(Folder()), true,
                                           DateTime(2014, 11, 1, 9, 0, 0)));
        return env_.Run(BookManifest::LoadFromDeviceAsync(StorageFolder(Folder())));
    }

    Testing::TestEnvironment env_;
};

TEST_F(PdfConverterTest, ThePackageGetsTheRenderedCoverTheInformationAndOneSection) {
    auto manifest = Import("report.pdf", MakePdf({"/Title <FEFF00C9006C00E9002000220071002200> "
                                                  "/Author (C:\\\\Users\\\\x\\\\Jane Doe)"}));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->Title(), "\u00C9l\u00E9 \"q\"");
    ASSERT_TRUE(manifest->Authors());
    ASSERT_EQ(manifest->Authors()->size(), 1u);
    EXPECT_EQ((*manifest->Authors())[0].Name, "Jane Doe");
    EXPECT_EQ((*manifest->Authors())[0].Role, "Author");
    EXPECT_EQ(manifest->PackageFormat(), "application/pdf");
    EXPECT_EQ(manifest->CoverPageImage(), "ms-appdata:///local/library/B000000000000000000/CoverImage.png");
    ASSERT_TRUE(manifest->Sections());
    EXPECT_EQ(*manifest->Sections(), (std::vector<std::string>{"PDF"}));
    const std::string png = FileSystem::ReadFile(Folder() / "CoverImage.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(PngHeight(png), 800u);
    EXPECT_EQ(PngWidth(png), 400u);
    EXPECT_FALSE(fs::exists(Folder() / "BookLayout.json"));
}

struct InfoCase {
    const char* fileName;
    const char* info;
    const char* title;
};

void PrintTo(const InfoCase& infoCase, std::ostream* out) { *out << infoCase.fileName; }

class PdfInfoTest : public PdfConverterTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(PdfInfoTest, TheTitleIsTheCleanedInformationOrTheFileName) {
    auto manifest = Import(GetParam().fileName, MakePdf({GetParam().info}));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->Title(), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, PdfInfoTest,
    ::testing::Values(InfoCase{"Annual_Report.PDF", "", "Annual_Report"},
                      InfoCase{"a.pdf", "/Producer (x)", "a"},
                      InfoCase{"b.pdf", "/Title (Caf\\351 in PDFDocEncoding)", "Caf\u00E9 in PDFDocEncoding"},
                      InfoCase{"c.pdf", "/Title (\xEF\xBB\xBFUTF-8 \xE2\x9C\x93)", "UTF-8 \u2713"},
                      InfoCase{"d.pdf", "/Title (folder\\\\Named.Pdf)", "Named"},
                      InfoCase{"e.pdf", "/Title <FEFFD800>", "\uFFFD"},
                      InfoCase{"f.pdf", "/Title 12", "f"}));

TEST_F(PdfConverterTest, AnEmptyTitleReplacesTheFileName) {
    auto manifest = Import("named.pdf", MakePdf({"/Title ()"}));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->Title(), "");
}

TEST_F(PdfConverterTest, ARotatedPageIsRenderedAsShown) {
    Import("r.pdf", MakePdf({"", 300, 600, 90}));
    const std::string png = FileSystem::ReadFile(Folder() / "CoverImage.png");
    EXPECT_EQ(PngHeight(png), 800u);
    EXPECT_EQ(PngWidth(png), 1600u);
}

// The renderer follows saved states without limit (a million of them take
// gigabytes): a page past the page-text reader's limits is not rendered, so
// its import fails as a format error and the reading view gets no picture.
TEST_F(PdfConverterTest, APageNestingSavedStatesPastTheLimitIsNotRendered) {
    auto nested = [](int depth) {
        std::string content;
        for (int i = 0; i < depth; ++i) content += "q ";
        content += "0 0 1 rg 10 10 50 50 re f";
        for (int i = 0; i < depth; ++i) content += " Q";
        PdfFixture fixture;
        fixture.content = content;
        return fixture;
    };
    ASSERT_TRUE(Import("deep.pdf", MakePdf(nested(4096))));
    EXPECT_TRUE(fs::exists(Folder() / "CoverImage.png"));

    fs::remove_all(Folder());
    EXPECT_THROW(Import("deeper.pdf", MakePdf(nested(4097))), BookFormatException);
    EXPECT_FALSE(fs::exists(Folder() / "CoverImage.png"));
    auto document = PdfDocument::Open(Folder() / "deeper.pdf");
    EXPECT_THROW(document->RenderPageJpeg(0, 100, 200), BookFormatException);
    EXPECT_THROW(document->RenderPagePng(0, 200), BookFormatException);
}

TEST_F(PdfConverterTest, AZippedPdfIsUnpackedBesideItsZipWhichGoes) {
    const std::vector<uint8_t> zip =
        Testing::ZipWriter().Add("readme.txt", "x").Add("inner/Book.PDF", MakePdf({"/Title (Zipped)"})).Bytes();
    const fs::path file = Place("book.zip", std::string_view(reinterpret_cast<const char*>(zip.data()), zip.size()));
    auto bytes = std::make_shared<ByteSpan::ByteArray>(zip.begin(), zip.end());
    FileBookContainer container(ByteSpan(bytes), "application/pdf+zip");
    LocalSource source{std::nullopt, StorageFile(file), std::string("application/pdf")};
    env_.Run(PdfConverter::ConvertBook(container, source, std::nullopt, StorageFolder(Folder()), true,
                                       DateTime(2014, 11, 1, 9, 0, 0)));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(FileSystem::ReadFile(Folder() / "book.pdf"), MakePdf({"/Title (Zipped)"}));
    auto manifest = env_.Run(BookManifest::LoadFromDeviceAsync(StorageFolder(Folder())));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->SourceFileName(), "book.pdf");
    EXPECT_EQ(manifest->Title(), "Zipped");
}

TEST_F(PdfConverterTest, ADamagedPdfIsAFormatErrorWithoutAWordOnStderrUnlessAnExternalCoverServes) {
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(Import("broken.pdf", "%PDF-1.4\nthis is no pdf\n"), BookFormatException);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(PdfDocument::RecentMessages().empty());

    auto manifest = Import("broken2.pdf", "%PDF-1.4\nthis is no pdf\n", "http://example.com/cover.jpg");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->Title(), "broken2");
    EXPECT_FALSE(fs::exists(Folder() / "CoverImage.png"));
}

TEST_F(PdfConverterTest, APdfThatNeedsAPasswordIsAnEncryptedBookUnlessAnExternalCoverServes) {
    const fs::path file = Testing::CorpusFolder() / "pdf" / "libreoffice-writer-password.pdf";
    if (!fs::exists(file)) GTEST_SKIP() << "no corpus at " << file.parent_path();
    const std::string bytes = FileSystem::ReadFile(file);
    EXPECT_THROW(Import("locked.pdf", bytes), BookEncryptedException);
    auto manifest = Import("locked2.pdf", bytes, "http://example.com/cover.jpg");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->Title(), "locked2");
    // The right password opens it: the adapter serves the reading side too.
    auto document = PdfDocument::Open(file, "openpassword");
    EXPECT_GE(document->PageCount(), 1);
}

// Every prefix of a valid file, and the file with one byte changed here and
// there, opens and renders or fails with the format error: never a crash.
TEST_F(PdfConverterTest, DamagedFilesOpenOrFailWithTheFormatError) {
    const std::string pdf = MakePdf({"/Title (Whole)"});
    fs::create_directories(Folder());
    auto tryFile = [&](std::string_view bytes) {
        const fs::path file = Place("damaged.pdf", bytes);
        try {
            auto document = PdfDocument::Open(file);
            const std::vector<uint8_t> png = document->RenderPagePng(0, 40);
            EXPECT_FALSE(png.empty());
            document->InfoText("Title");
        } catch (const BookFormatException&) {
        }
    };
    for (size_t length = 0; length < pdf.size(); length += 5) tryFile(std::string_view(pdf).substr(0, length));
    for (size_t at = 0; at < pdf.size(); at += 7) {
        std::string changed = pdf;
        changed[at] = static_cast<char>(changed[at] ^ 0x5A);
        tryFile(changed);
    }
}

TEST(PdfCleanTextTest, KeepsTheLastPartPreparedWithoutThePdfExtension) {
    EXPECT_EQ(PdfConverter::CleanText("C:\\Users\\x\\Jane Doe"), "Jane Doe");
    EXPECT_EQ(PdfConverter::CleanText("Say \"hi\".pdf"), "Say \\\"hi\\\"");
    EXPECT_EQ(PdfConverter::CleanText("a.PdF"), "a");
    EXPECT_EQ(PdfConverter::CleanText("trailing\\"), "");
}

}  // namespace
}  // namespace Folionix
