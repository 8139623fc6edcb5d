/*
 * Checks the mapping from a file name to a media type with one table of names and answers, run row
 * by row as a parameterized test. A row without an answer demands an empty optional, so an unknown
 * extension must give nothing rather than a default type.
 */
#include "library/package/MediaTypes.h"

#include <gtest/gtest.h>

namespace Folionix {
namespace {

struct NameCase {
    const char* fileName;
    const char* expected;  // null for none
};

class MimeTypeFromFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(MimeTypeFromFileNameTest, FollowsTheExtensionTable) {
    std::optional<std::string> type = MimeTypeFromFileName(GetParam().fileName);
    // A null pointer cannot be made into a std::string, so the rows that expect no type take a
    // branch of their own.
    if (GetParam().expected)
        EXPECT_EQ(type, std::optional<std::string>(GetParam().expected));
    else
        EXPECT_EQ(type, std::nullopt);
}

// The rows fix the precedence: a known extension before .zip decides, so notes.txt.zip gives
// application/txt+zip, while x.azw3.zip falls back to application/zip. Case is ignored, and a dot
// in a folder name, as in dir.fb2/readme, is no extension.
INSTANTIATE_TEST_SUITE_P(
    Names, MimeTypeFromFileNameTest,
    ::testing::Values(NameCase{"Book.FB2.ZIP", "application/fb2+zip"}, NameCase{"book.fb2", "application/fb2+xml"},
                      NameCase{"a.pdf.zip", "application/pdf"}, NameCase{"Paper.PDF", "application/pdf"},
                      NameCase{"archive.zip", "application/zip"}, NameCase{".zip", "application/zip"},
                      NameCase{"x.azw3.zip", "application/zip"}, NameCase{"book.azw3", nullptr},
                      NameCase{"book.prc", nullptr}, NameCase{"README", nullptr}, NameCase{"trailing.", nullptr},
                      NameCase{"notes.txt", "text/plain"}, NameCase{"notes.txt.zip", "application/txt+zip"},
                      NameCase{"page.htm.zip", "application/html+zip"}, NameCase{"page.HTML", "text/html"},
                      NameCase{"page.xhtml.zip", "application/xhtml+zip"}, NameCase{"doc.rtf.zip", "application/rtf+zip"},
                      NameCase{"novel.epub", "application/epub+zip"}, NameCase{"novel.epub.zip", "application/epub+zip"},
                      NameCase{"kindle.mobi", "application/x-mobipocket-ebook"},
                      NameCase{"toc.ncx", "application/x-dtbncx+xml"}, NameCase{"font.otf", "application/x-font-opentype"},
                      NameCase{"photo.jpg", "image/jpg"}, NameCase{"photo.jpeg", "image/jpeg"},
                      NameCase{"dir.fb2/readme", nullptr}, NameCase{"C:\\Books\\story.txt", "text/plain"}));

}  // namespace
}  // namespace Folionix
