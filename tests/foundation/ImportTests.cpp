/*
 * Checks the import helpers that write, open and copy files below a storage folder by relative
 * path, turn free text into a file name and compute MD5 digests. The file operations give a task
 * whose Result hands over the value or rethrows the failure. The fixture supplies a new temporary
 * folder and a listing of all that lies below it; tests compare that listing as well as file
 * contents, so a leftover partial file or a folder that should not exist shows up. One suite
 * passes the same bad paths to each operation that takes a path and expects the same refusal.
 */
#include "foundation/Import.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestData.h"

namespace Folionix {
namespace {

using Testing::ReadFileBytes;

class ImportTest : public ::testing::Test {
protected:
    std::filesystem::path Root() const { return temp_.Path(); }
    StorageFolder Folder() const { return StorageFolder(temp_.Path()); }

    // The names of everything below the folder, as relative "/" paths, sorted.
    static std::vector<std::string> Tree(const std::filesystem::path& folder) {
        // Folders are listed as well as files. The sort is needed because a directory iterator
        // gives its entries in no specified order.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            names.push_back(entry.path().lexically_relative(folder).generic_string());
        std::sort(names.begin(), names.end());
        return names;
    }

    Testing::TempFolder temp_;
};

TEST_F(ImportTest, WritingBelowAnEmptyFolderCreatesTheFoldersAndRewritingReplacesTheFile) {
    // The literal is wrapped in a string_view to choose the text overload; the others take a byte
    // span or an input stream.
    Import::CreateFileByPathAsync(Folder(), "a/b/c.txt", std::string_view("Привет")).Result();
    EXPECT_EQ(Tree(Root()), (std::vector<std::string>{"a", "a/b", "a/b/c.txt"}));
    // UTF-8 exactly, without a byte-order mark.
    EXPECT_EQ(ReadFileBytes(Root() / "a/b/c.txt"), "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");

    std::vector<uint8_t> bytes{0x89, 'P', 'N', 'G'};
    Import::CreateFileByPathAsync(Folder(), "a/b/c.txt", std::span<const uint8_t>(bytes)).Result();
    EXPECT_EQ(ReadFileBytes(Root() / "a/b/c.txt"), "\x89PNG");
    EXPECT_EQ(Tree(Root()), (std::vector<std::string>{"a", "a/b", "a/b/c.txt"}));

    // The bytes are stored under the given name whatever its extension says.
    Import::SaveImageAsync(Folder(), "Marks.json", std::span<const uint8_t>(bytes)).Result();
    EXPECT_EQ(ReadFileBytes(Root() / "Marks.json"), "\x89PNG");
}

TEST_F(ImportTest, AFolderNameThatIsAFileFailsTheWrite) {
    Import::CreateFileByPathAsync(Folder(), "images", std::string_view("a file")).Result();
    // The call itself does not throw. The failure stays in the task until Result is called on the
    // next line.
    auto task = Import::CreateFileByPathAsync(Folder(), "images/cover.jpg", std::string_view("x"));
    EXPECT_THROW(task.Result(), std::filesystem::filesystem_error);
    EXPECT_EQ(ReadFileBytes(Root() / "images"), "a file");
}

TEST_F(ImportTest, TheFileOfCreateFileAtPathIsReplacedOnlyWhenTheWriterIsCommitted) {
    Import::CreateFileByPathAsync(Folder(), "s/Section1.xhtml", std::string_view("old")).Result();
    {
        // This writer goes out of scope without Commit, which must discard what it wrote. While it
        // is still open, readers already have to see the old file.
        auto writer = Import::CreateFileAtPath(Folder(), "s/Section1.xhtml").Result();
        writer->Write("<html>");
        writer->Write("</html>");
        EXPECT_EQ(ReadFileBytes(Root() / "s/Section1.xhtml"), "old");
    }
    EXPECT_EQ(ReadFileBytes(Root() / "s/Section1.xhtml"), "old");
    auto writer = Import::CreateFileAtPath(Folder(), "s/Section1.xhtml").Result();
    writer->Write("<html></html>");
    writer->Commit();
    EXPECT_EQ(ReadFileBytes(Root() / "s/Section1.xhtml"), "<html></html>");
    // The listing shows that neither the discarded nor the committed writer left a temporary file
    // behind.
    EXPECT_EQ(Tree(Root()), (std::vector<std::string>{"s", "s/Section1.xhtml"}));
}

TEST_F(ImportTest, AStreamIsCopiedInBlocksAndLeftOpen) {
    // Two full blocks and a partial one, so the copy has to loop and then handle a short last
    // read.
    std::string content(Import::CopyBlockSize * 2 + 12345, '\0');
    // 31 is odd, so the products run through all 256 byte values, NUL and line ends included. A
    // copy that treats the data as text would change some of them.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 256);
    std::istringstream source(content);
    auto file = Import::CreateFileByPathAsync(Folder(), "B1.tmp/book.epub", source).Result();
    EXPECT_EQ(file.Path(), Root() / "B1.tmp" / "book.epub");
    EXPECT_EQ(ReadFileBytes(file.Path()), content);

    // An empty stream still creates its file, with no bytes in it.
    std::istringstream empty("");
    auto none = Import::CreateFileByPathAsync(Folder(), "empty.txt", empty).Result();
    EXPECT_EQ(ReadFileBytes(none.Path()), "");
}

// A download that fails in any block, or in the flush or the rename, leaves
// the earlier file whole and no partial file.
TEST_F(ImportTest, AFailedStreamCopyLeavesTheOldFile) {
    // Two blocks and one byte take three reads, so a failing write can be placed in the first, a
    // middle or the last block.
    const std::string content(Import::CopyBlockSize * 2 + 1, 'n');
    Import::CreateFileByPathAsync(Folder(), "book.fb2", std::string_view("old")).Result();
    for (auto failing : {FileOperation::Write, FileOperation::Flush, FileOperation::Rename}) {
        for (int n = 1; n <= 3; ++n) {
            int seen = 0;
            // The hook counts only operations of the kind under test, because && leaves seen alone
            // for the others, and it fails the n-th of them with a full disk. SetFaultHook returns
            // the hook it replaces, which is put back after the copy.
            auto previous = FileSystem::SetFaultHook([&](FileOperation operation, const std::filesystem::path&) {
                return operation == failing && ++seen == n ? std::make_error_code(std::errc::no_space_on_device)
                                                           : std::error_code();
            });
            std::istringstream source(content);
            auto task = Import::CreateFileByPathAsync(Folder(), "book.fb2", source);
            // The hook has to go before the old file is written again at the end of the round, or
            // that write could fail too.
            FileSystem::SetFaultHook(previous);
            std::string now = ReadFileBytes(Root() / "book.fb2");
            if (task.IsFaulted()) {
                // A failure in the second flush is the one case where either content is accepted.
                // The check below that a single file remains still applies to it.
                if (!(failing == FileOperation::Flush && n == 2)) {
                    EXPECT_EQ(now, "old");
                }
            } else {
                // Reached when the copy has fewer than n operations of the kind, so that the
                // injected failure never happens; the new content must then be complete.
                EXPECT_EQ(now, content);
            }
            EXPECT_EQ(Tree(Root()), std::vector<std::string>{"book.fb2"});
            // Puts the old content back, since a round that succeeded has replaced it.
            Import::CreateFileByPathAsync(Folder(), "book.fb2", std::string_view("old")).Result();
        }
    }
}

// None is the answer whether the file, a folder on the way or, as in "a/c.txt/d.txt", the whole
// idea of a folder there is missing. A path that exists but is a folder is an error instead. The
// listing at the end shows that opening creates nothing.
TEST_F(ImportTest, OpeningAnswersNoneForAMissingPathAndFailsOnAFolder) {
    Import::CreateFileByPathAsync(Folder(), "a/c.txt", std::string_view("x")).Result();
    EXPECT_EQ(Import::OpenFileByPathAsync(Folder(), "a/c.txt").Result(), StorageFile(Root() / "a" / "c.txt"));
    EXPECT_EQ(Import::OpenFileByPathAsync(Folder(), "x/c.txt").Result(), std::nullopt);
    EXPECT_EQ(Import::OpenFileByPathAsync(Folder(), "a/c.txt/d.txt").Result(), std::nullopt);
    EXPECT_EQ(Import::OpenFileByPathAsync(Folder(), "a/missing.txt").Result(), std::nullopt);
    EXPECT_THROW(Import::OpenFileByPathAsync(Folder(), "a").Result(), std::filesystem::filesystem_error);
    EXPECT_EQ(Tree(Root()), (std::vector<std::string>{"a", "a/c.txt"}));
}

TEST_F(ImportTest, CopyFileLandsAtTheSamePathAndAnswersItsSize) {
    Testing::TempFolder target;
    Import::CreateFileByPathAsync(Folder(), "B1/Marks.json", std::string_view("[1,2,3]")).Result();
    // The one relative path serves for both folders, and B1 is created in the target. The answer
    // is the number of bytes, 7 for "[1,2,3]".
    EXPECT_EQ(Import::CopyFile("B1/Marks.json", Folder(), StorageFolder(target.Path())).Result(), 7u);
    EXPECT_EQ(ReadFileBytes(target / "B1" / "Marks.json"), "[1,2,3]");
    // Replaces an existing copy.
    Import::CreateFileByPathAsync(Folder(), "B1/Marks.json", std::string_view("[]")).Result();
    EXPECT_EQ(Import::CopyFile("B1/Marks.json", Folder(), StorageFolder(target.Path())).Result(), 2u);
    EXPECT_EQ(ReadFileBytes(target / "B1" / "Marks.json"), "[]");
}

// A missing source is no error here. The second call would need the folder B1 in the target, and
// even that must not be created.
TEST_F(ImportTest, CopyingAMissingFileAnswersZeroAndCreatesNothing) {
    Testing::TempFolder target;
    EXPECT_EQ(Import::CopyFile("Marks.json", Folder(), StorageFolder(target.Path())).Result(), 0u);
    EXPECT_EQ(Import::CopyFile("B1/Marks.json", Folder(), StorageFolder(target.Path())).Result(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(target.Path()));
}

// Only the folder part of the path is used: "B2/other.name" puts the copy at B2/source.epub. In
// contrast to CopyFile, a missing source throws.
TEST_F(ImportTest, CopyByPathKeepsTheFilesOwnName) {
    Import::CreateFileByPathAsync(Folder(), "source.epub", std::string_view("book")).Result();
    StorageFile file(Root() / "source.epub");
    EXPECT_EQ(Import::CopyFileByPathAsync(file, Folder(), "B2/other.name").Result(), 4u);
    EXPECT_EQ(ReadFileBytes(Root() / "B2" / "source.epub"), "book");
    EXPECT_FALSE(std::filesystem::exists(Root() / "B2" / "other.name"));
    // Onto itself: the file stays whole.
    EXPECT_EQ(Import::CopyFileByPathAsync(file, Folder(), "source.epub").Result(), 4u);
    EXPECT_EQ(ReadFileBytes(Root() / "source.epub"), "book");
    EXPECT_THROW(Import::CopyFileByPathAsync(StorageFile(Root() / "missing"), Folder(), "x").Result(),
                 std::filesystem::filesystem_error);
}

// Combines the temporary folder of ImportTest with a path as the parameter.
class ImportUnsafePathTest : public ImportTest, public ::testing::WithParamInterface<const char*> {};

// Names from books and the cloud never reach outside the folder.
TEST_P(ImportUnsafePathTest, EveryOperationRefusesThePath) {
    std::string path = GetParam();
    // The operations work one level below the temporary folder, so a file written through "../"
    // would land in Root, where the listing at the end finds it.
    auto inside = Root() / "inside";
    std::filesystem::create_directory(inside);
    StorageFolder folder(inside);
    std::istringstream source("x");
    // One accepted write shows that the folder is usable, so the refusals below come from the
    // path. It also provides the source for CopyFileByPathAsync.
    Import::CreateFileByPathAsync(folder, "ok.txt", std::string_view("x")).Result();
    StorageFile file(inside / "ok.txt");

    // Error takes the exception out of the task without throwing, so the results of all eight
    // calls can be gathered before they are checked.
    std::vector<std::exception_ptr> errors{
        Import::CreateFileAtPath(folder, path).Error(),
        Import::CreateFileByPathAsync(folder, path, std::string_view("x")).Error(),
        Import::CreateFileByPathAsync(folder, path, std::span<const uint8_t>()).Error(),
        Import::CreateFileByPathAsync(folder, path, source).Error(),
        Import::SaveImageAsync(folder, path, std::span<const uint8_t>()).Error(),
        Import::OpenFileByPathAsync(folder, path).Error(),
        Import::CopyFileByPathAsync(file, folder, path).Error(),
        Import::CopyFile(path, folder, folder).Error(),
    };
    for (const auto& error : errors) {
        // This must stop the test, because rethrowing a null exception_ptr is undefined.
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("Unsafe path: ")) << e.what();
        }
    }
    EXPECT_EQ(Tree(Root()), (std::vector<std::string>{"inside", "inside/ok.txt"}));
}

// The parts of the path are judged, not the place it leads to: "images/.." and "a/./b" stay inside
// the folder and are refused all the same. Empty parts, as in "a//b" and "a/", backslashes and a
// drive prefix are refused too.
INSTANTIATE_TEST_SUITE_P(Paths, ImportUnsafePathTest,
                         ::testing::Values("../escape.txt", "a/../../escape.txt", "/tmp/escape.txt", "", "a//b",
                                           "a/", "./a", "a\\..\\b", "C:/x", "images/..", "a/./b"));

struct SanitizeCase {
    const char* input;
    const char* expected;
};

class SanitizeFileNameTest : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeFileNameTest, GivesAUsableName) {
    EXPECT_EQ(Import::SanitizeFileName(GetParam().input), GetParam().expected) << "for " << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Names, SanitizeFileNameTest,
    ::testing::Values(
        SanitizeCase{" War%20Peace ", "WarPeace"},
        SanitizeCase{" http://www.example.com/books/a.epub?id=1 ", "example.com_books_a.epub_id_1"},
        SanitizeCase{"https://www.example.com/a.fb2", "example.com_a.fb2"},
        SanitizeCase{"HTTP://Example.com/x", "Example.com_x"}, SanitizeCase{"https://host/x", "host_x"},
        SanitizeCase{"http_http_x", "http_x"},
        SanitizeCase{"__a___b__", "a_b"}, SanitizeCase{"a/\\?|><:*\"+,;=[]#~b", "a_b"},
        SanitizeCase{"tab\there\x01" "and\x7f", "tab_here_and\x7f"},
        SanitizeCase{"c\xc2\x80" "1\xc2\x9f" "2\xc2\xa0" "3", "c_1_2\xc2\xa0" "3"},
        SanitizeCase{"Толстой - Война и мир.epub", "Толстой - Война и мир.epub"},
        SanitizeCase{"bad\xff" "byte", "bad\xef\xbf\xbd" "byte"},
        // Where nothing usable is left, a placeholder name instead of none.
        SanitizeCase{"/?*", "_"}, SanitizeCase{"", "_"}, SanitizeCase{"   ", "_"}, SanitizeCase{"%20", "_"},
        SanitizeCase{"..", "_"}, SanitizeCase{".", "_"}, SanitizeCase{"http://", "http"}, SanitizeCase{"http://www.", "_"},
        SanitizeCase{"../../etc/passwd", ".._.._etc_passwd"}));

// The first digest is that of no bytes at all. Hashing a file must give the same digest as hashing
// its bytes in memory.
TEST(ImportMd5Test, DigestsAreLowerCaseHex) {
    EXPECT_EQ(Import::ComputeMd5Hex(std::span<const uint8_t>()), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Import::ComputeMd5Hex(std::string_view("abc")), "900150983cd24fb0d6963f7d28e17f72");
    Testing::TempFolder folder;
    Import::CreateFileByPathAsync(StorageFolder(folder.Path()), "book.txt", std::string_view("abc")).Result();
    EXPECT_EQ(Import::ComputeFileMd5HexAsync(StorageFile(folder / "book.txt")).Result(), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace Folionix
