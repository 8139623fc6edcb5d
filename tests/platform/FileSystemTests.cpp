/*
 * Checks atomic file replacement, folder listing and tree removal against real temporary folders.
 * AtomicFileWriter collects writes in a temporary file beside the target, and only Commit puts it
 * in the target's place. The tests break that sequence in three ways: by injected errors through a
 * process-wide fault hook, by dropping the writer and by killing a child process in the middle of
 * saving. After each, the target must hold one complete content.
 */
#include "platform/FileSystem.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/support/TestData.h"

namespace Folionix {
namespace {

using Testing::ReadFileBytes;
using Testing::TempFolder;

// Fails the nth call of one operation of the replacing write; counts every call.
class FailNth {
public:
    FailNth(FileOperation operation, int n) : operation_(operation), n_(n) {
        // The hook captures this, so the object must stay where it was built for as long as the
        // hook is installed.
        previous_ = FileSystem::SetFaultHook([this](FileOperation operation, const std::filesystem::path&) {
            // The count rises only when the operation matches, because || stops at the first true
            // operand. With n_ = 3 the first two matching calls return an empty error code, which
            // means no fault, and the third fails.
            if (operation != operation_ || ++seen_ != n_) return std::error_code();
            injected_ = true;
            return std::make_error_code(std::errc::no_space_on_device);
        });
    }
    // Puts the earlier hook back, since the hook would otherwise point into a destroyed object.
    ~FailNth() { FileSystem::SetFaultHook(previous_); }
    bool Injected() const { return injected_; }

private:
    FileOperation operation_;
    int n_;
    int seen_ = 0;
    bool injected_ = false;
    FileFaultHook previous_;
};

// Directory order is unspecified, so callers compare the result only where a single entry is
// expected.
std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// Writes the new content in several pieces, so that every write can be failed.
void SaveInPieces(const std::filesystem::path& target, const std::string& content, size_t pieces) {
    AtomicFileWriter writer(target);
    size_t size = content.size() / pieces;
    for (size_t i = 0; i < pieces; ++i) {
        // The last piece also takes the remainder: 10 bytes in 4 pieces go out as 2, 2, 2 and 4.
        size_t length = i + 1 == pieces ? content.size() - i * size : size;
        writer.Write(content.data() + i * size, length);
    }
    writer.Commit();
}

TEST(AtomicFileWriterTest, EveryFailedStepLeavesTheOldOrTheNewFileAndNoTemporary) {
    const std::string oldContent = "old content that must survive";
    const std::string newContent(10000, 'n');
    for (auto operation : {FileOperation::Write, FileOperation::Flush, FileOperation::Rename}) {
        // n rises until a save finishes without reaching its nth call. In this way each call of
        // the operation is failed once, without the test knowing how many there are.
        for (int n = 1;; ++n) {
            SCOPED_TRACE("operation " + std::to_string(static_cast<int>(operation)) + ", call " + std::to_string(n));
            TempFolder folder;
            auto target = folder / "Marks.json";
            FileSystem::WriteFileAtomic(target, oldContent);

            // Installed after the old content is written, so the calls of that first save are not
            // counted.
            FailNth fault(operation, n);
            std::optional<std::filesystem::filesystem_error> error;
            try {
                SaveInPieces(target, newContent, 4);
            } catch (const std::filesystem::filesystem_error& e) {
                error = e;
            }
            EXPECT_EQ(error.has_value(), fault.Injected());
            std::string content = ReadFileBytes(target);
            EXPECT_TRUE(content == oldContent || content == newContent) << content.size();
            if (error) {
                // Only a failed sync of the folder comes after the rename.
                if (!(operation == FileOperation::Flush && n == 2)) {
                    // A failed write, first flush or rename must leave the old content. The second
                    // flush is left out because the new file is already in place by then.
                    EXPECT_EQ(content, oldContent);
                }
                EXPECT_EQ(error->code(), std::errc::no_space_on_device);
            }
            // The temporary must be gone after success and after failure alike.
            EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"Marks.json"});
            if (!fault.Injected()) break;
        }
    }
}

TEST(AtomicFileWriterTest, CreatesAMissingFileAndReplacesAnExistingOne) {
    TempFolder folder;
    auto target = folder / "a.txt";
    FileSystem::WriteFileAtomic(target, std::string_view("first"));
    EXPECT_EQ(ReadFileBytes(target), "first");
    std::vector<uint8_t> bytes{0, 1, 2, 255};
    FileSystem::WriteFileAtomic(target, std::span<const uint8_t>(bytes));
    // The explicit length of 4 is needed because the literal starts with a zero byte, at which a
    // plain C string would end.
    EXPECT_EQ(ReadFileBytes(target), std::string("\0\1\2\xff", 4));
    FileSystem::WriteFileAtomic(target, std::string_view());
    EXPECT_EQ(ReadFileBytes(target), "");
}

TEST(AtomicFileWriterTest, ADroppedWriterLeavesTheOldFile) {
    TempFolder folder;
    auto target = folder / "a.txt";
    FileSystem::WriteFileAtomic(target, std::string_view("old"));
    {
        AtomicFileWriter writer(target);
        writer.Write("new, but never committed");
        EXPECT_EQ(ReadFileBytes(target), "old");
    }
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"a.txt"});
}

TEST(AtomicFileWriterTest, RealErrorsReachTheCallerAndLeaveNothingBehind) {
    TempFolder folder;
    // No such folder: the temporary file cannot be made.
    EXPECT_THROW(FileSystem::WriteFileAtomic(folder / "missing" / "a.txt", std::string_view("x")),
                 std::filesystem::filesystem_error);
    // A folder in the target's place: the rename fails.
    std::filesystem::create_directory(folder / "taken");
    EXPECT_THROW(FileSystem::WriteFileAtomic(folder / "taken", std::string_view("x")), std::filesystem::filesystem_error);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "taken"));
    // The rename fails only after the temporary was written, so this shows that it is removed on
    // that path too.
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"taken"});
}

TEST(AtomicFileWriterTest, AVeryLongNameStillGetsATemporaryFile) {
    TempFolder folder;
    // Common Linux file systems allow 255 bytes in a name, so a temporary name made by adding a
    // long suffix to this one would be refused.
    auto target = folder / std::string(250, 'x');
    FileSystem::WriteFileAtomic(target, std::string_view("long"));
    EXPECT_EQ(ReadFileBytes(target), "long");
}

TEST(AtomicFileWriterTest, TemporaryNamesAreRecognised) {
    TempFolder folder;
    AtomicFileWriter writer(folder / "Book.json");
    // The writer creates its temporary on construction, in the target's own folder, where a rename
    // does not cross file systems.
    auto names = Names(folder.Path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(FileSystem::IsTemporaryFileName(names[0])) << names[0];
    EXPECT_FALSE(FileSystem::IsTemporaryFileName("Book.json"));
    EXPECT_FALSE(FileSystem::IsTemporaryFileName("B637000000000000000.tmp"));
}

// A process killed at any moment of a save leaves one of the two contents.
TEST(AtomicFileWriterTest, AKilledSaveLeavesTheOldOrTheNewFile) {
    const std::string first(1 << 20, 'a');
    const std::string second(1 << 20, 'b');
    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round) {
        TempFolder folder;
        auto target = folder / "LibraryMetadata.json";
        FileSystem::WriteFileAtomic(target, first);
        int signals[2];
        ASSERT_EQ(::pipe(signals), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(signals[0]);
            // The child saves without end, starting with second, and sends one byte after each
            // finished save. It leaves by _exit or by the kill, so it never runs the parent's
            // destructors, which would remove the shared folder.
            for (int i = 0;; ++i) {
                FileSystem::WriteFileAtomic(target, i % 2 ? first : second);
                char done = 1;
                if (::write(signals[1], &done, 1) != 1) ::_exit(1);
            }
        }
        ::close(signals[1]);
        int saves = std::uniform_int_distribution<int>(1, 4)(random);
        char done;
        // Each read waits for one finished save, so the kill is likely to fall inside a later one.
        // The parent has closed its write end, so a dead child gives 0 here instead of blocking.
        for (int i = 0; i < saves; ++i) ASSERT_EQ(::read(signals[0], &done, 1), 1);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(signals[0]);
        // Read only after waitpid, when the child can no longer change the file. Leftover
        // temporaries are not checked, since a killed process cannot remove its own.
        std::string content = ReadFileBytes(target);
        EXPECT_TRUE(content == first || content == second) << "round " << round << ": " << content.size() << " bytes";
    }
}


TEST(FolderOperationsTest, ListingFailsRatherThanLookingEmptyAndRemovalStaysInsideTheTree) {
    TempFolder temp;
    EXPECT_THROW(FileSystem::ListFolder(temp / "missing"), std::filesystem::filesystem_error);

    std::filesystem::path outside = temp / "outside";
    std::filesystem::create_directories(outside);
    FileSystem::WriteFileAtomic(outside / "keep.txt", "kept");
    std::filesystem::path tree = temp / "tree";
    std::filesystem::create_directories(tree / "a" / "b");
    FileSystem::WriteFileAtomic(tree / "a" / "b" / "file.txt", "x");
    // The link leads out of the tree: removal must delete the link itself and not follow it to
    // keep.txt.
    std::filesystem::create_directory_symlink(outside, tree / "a" / "link");

    std::vector<FileSystem::FolderEntry> entries = FileSystem::ListFolder(tree / "a");
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries)
        EXPECT_EQ(entry.type, entry.path.filename() == "link" ? std::filesystem::file_type::symlink
                                                               : std::filesystem::file_type::directory);

    // A false result means that no error occurred, which the existence check then confirms.
    EXPECT_FALSE(FileSystem::RemoveTree(tree));
    EXPECT_FALSE(std::filesystem::exists(tree));
    EXPECT_EQ(FileSystem::ReadFile(outside / "keep.txt"), "kept");
    EXPECT_FALSE(FileSystem::RemoveTree(tree)) << "nothing to remove is no error";
}

}  // namespace
}  // namespace Folionix
