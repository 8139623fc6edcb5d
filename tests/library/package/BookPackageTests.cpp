/*
 * Checks the names by which book packages are told apart and found: keys, state suffixes, book
 * extensions, package addresses and names for downloaded covers. The first part feeds plain text
 * functions from tables. The second runs the lookups on a temporary folder tree, with SyncWait
 * blocking until each coroutine ends. Two forms of key occur throughout, 32 lower-case hexadecimal
 * digits and a B followed by 18 digits; the lookups take names from outside, so several cases try
 * to lead them out of their folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "library/package/BookPackage.h"
#include "library/package/PackageFolders.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

// At most one of the two flags is true in a case; with both false the text is no key.
struct KeyCase {
    const char* key;
    bool md5;
    bool time;
};

class BookKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(BookKeyTest, TellsDigestKeysFromTimeKeys) {
    EXPECT_EQ(IsMd5Key(GetParam().key), GetParam().md5) << GetParam().key;
    EXPECT_EQ(IsTimeKey(GetParam().key), GetParam().time) << GetParam().key;
}

// A time key has 19 characters, so one digit less or another first letter is enough to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Keys, BookKeyTest,
    ::testing::Values(KeyCase{"0123456789abcdef0123456789abcdef", true, false},
                      KeyCase{"0123456789Abcdef0123456789abcdef", false, false},  // upper case is no digest
                      KeyCase{"0123456789abcdef0123456789abcde", false, false},   // 31 characters
                      KeyCase{"0123456789abcdef0123456789abcdeg", false, false},
                      KeyCase{"B635349224228035830", false, true}, KeyCase{"C635349224228035830", false, false},
                      KeyCase{"B63534922422803583", false, false}, KeyCase{"", false, false}));

TEST(TimeKeyTest, HoldsTheCreationTimeToTheSecond) {
    // The digits count ticks of 100 nanoseconds. The last seven, 5000000, are half a second, which
    // is cut: 12:00:30.5 gives 12:00:30.
    EXPECT_EQ(TimeFromKey("B635504400305000000"), DateTime(2014, 11, 1, 12, 0, 30));
    // Adds 0.1234567 seconds, a fraction that must not show when the time is read back from the
    // key.
    DateTime created = DateTime(2014, 11, 1, 12, 0, 30) + TimeSpan(1234567);
    std::string key = MakeTimeKey(created);
    EXPECT_EQ(key.size(), 19u);
    EXPECT_TRUE(IsTimeKey(key));
    EXPECT_EQ(TimeFromKey(key), DateTime(2014, 11, 1, 12, 0, 30));
    // Small counts are padded with zeros to 18 digits, since a shorter key would not pass
    // IsTimeKey.
    EXPECT_EQ(MakeTimeKey(DateTime::FromTicks(5)), "B000000000000000005");
}

TEST(TimeKeyTest, ANonNumericKeyFails) {
    EXPECT_THROW(TimeFromKey("Babcdefghijklmnopqr"), std::invalid_argument);
    // Has the right length, and a parser of signed numbers would accept it, so the digits
    // themselves must be checked.
    EXPECT_THROW(TimeFromKey("B-00000000000000001"), std::invalid_argument);
    EXPECT_THROW(TimeFromKey("0123456789abcdef0123456789abcdef"), std::invalid_argument);
}

struct FolderNameCase {
    const char* name;
    PackageState state;
    const char* key;
};

class FolderNameTest : public ::testing::TestWithParam<FolderNameCase> {};

// Reads one name with three functions that must agree: a suffix is reported exactly when the state
// is not Package, and the key is the name without that suffix.
TEST_P(FolderNameTest, ReadsTheStateSuffixInAnyCase) {
    const FolderNameCase& c = GetParam();
    EXPECT_EQ(StateOfFolderName(c.name), c.state) << c.name;
    EXPECT_EQ(HasPackageStateSuffix(c.name), c.state != PackageState::Package) << c.name;
    EXPECT_EQ(KeyOfFolderName(c.name), c.key) << c.name;
}

// The suffix has to end the name: "notes.tmpx" is a plain package name and keeps all its
// characters as key.
INSTANTIATE_TEST_SUITE_P(
    Names, FolderNameTest,
    ::testing::Values(FolderNameCase{"B635349224228035830.tmp", PackageState::Tmp, "B635349224228035830"},
                      FolderNameCase{"0123456789abcdef0123456789abcdef.deleted", PackageState::Deleted,
                                     "0123456789abcdef0123456789abcdef"},
                      FolderNameCase{"0123456789abcdef0123456789abcdef.ERR", PackageState::Err,
                                     "0123456789abcdef0123456789abcdef"},
                      FolderNameCase{"B635349224228035830.Tmp", PackageState::Tmp, "B635349224228035830"},
                      FolderNameCase{"B635349224228035830", PackageState::Package, "B635349224228035830"},
                      FolderNameCase{"notes.tmpx", PackageState::Package, "notes.tmpx"}));

// The extension has to come last and needs its dot, so neither "a.epub.bak" nor "epub" is a book
// file.
TEST(BookFileNameTest, KnowsTheBookExtensionsInAnyCase) {
    for (const char* name : {"a.epub", "a.FB2", "a.fb2.zip", "a.mobi", "a.prc", "a.azw", "a.AZW3", "a.azw4",
                             "a.pdf", "a.txt"})
        EXPECT_TRUE(IsBookFileName(name)) << name;
    for (const char* name : {"BookManifest.json", "Section0.xhtml", "CoverImage.png", "a.epub.bak", "epub"})
        EXPECT_FALSE(IsBookFileName(name)) << name;
    // Adding a supported extension means raising this count and extending the list of names above.
    EXPECT_EQ(SupportedBookExtensions().size(), 10u);
    EXPECT_EQ(SupportedBookExtensions().front(), ".epub");
}

TEST(PackageAddressTest, DropsEveryLibraryFolderPart) {
    EXPECT_EQ(GetPackageRelativePath("ms-appdata:///local/library/B000000000000000000/images/c.jpg"), "images/c.jpg");
    EXPECT_EQ(GetPackageRelativePath("ms-appdata:///local/library/0123456789abcdef0123456789abcdef/images/c.jpg"),
              "images/c.jpg");
    // Works inside running text too and handles each address it meets, not just one at the start.
    EXPECT_EQ(GetPackageRelativePath("<img src=\"ms-appdata:///local/library/B1/a.png\"/><img "
                                     "src=\"ms-appdata:///local/library/B2/b.png\"/>"),
              "<img src=\"a.png\"/><img src=\"b.png\"/>");
    EXPECT_EQ(GetPackageRelativePath("data:image/png;base64,AAAA"), "data:image/png;base64,AAAA");
    // With an empty folder name there is no package to drop, so the text stays as it was.
    EXPECT_EQ(GetPackageRelativePath("ms-appdata:///local/library//x.png"), "ms-appdata:///local/library//x.png");
    EXPECT_EQ(MakePackageAddress("B635349224228035830", "images/c.jpg"),
              "ms-appdata:///local/library/B635349224228035830/images/c.jpg");
}

struct CoverCase {
    std::optional<std::string> address;
    std::optional<std::string> fileName;
};

class ExternalCoverNameTest : public ::testing::TestWithParam<CoverCase> {};

TEST_P(ExternalCoverNameTest, TakesTheExtensionOfTheAddressPath) {
    EXPECT_EQ(GetExternalCoverFileName(GetParam().address), GetParam().fileName);
}

// Query and fragment are cut before the extension is taken, and its case is kept: "c.PNG?x=1"
// gives ".PNG". In "p.d/c" the dot belongs to a folder, so ".jpg" is used. No address or an empty
// one gives no name.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ExternalCoverNameTest,
    ::testing::Values(CoverCase{"http://h/p/c.PNG?x=1", "ExternalCover.PNG"},
                      CoverCase{"http://h/p/c", "ExternalCover.jpg"},
                      CoverCase{"http://h/p.d/c", "ExternalCover.jpg"},
                      CoverCase{"http://h/p/c.", "ExternalCover.jpg"},
                      CoverCase{"http://h/p/c.gif#frag", "ExternalCover.gif"},
                      CoverCase{"http://h/p/my%20cover.jpeg", "ExternalCover.jpeg"},
                      CoverCase{"pic.gif", "ExternalCover.gif"},
                      // Extensions that are no short run of letters and digits do not become file names.
                      CoverCase{"http://h/p/c.j%00g", "ExternalCover.jpg"},
                      CoverCase{"http://h/p/c.verylongextension", "ExternalCover.jpg"},
                      CoverCase{"", std::nullopt}, CoverCase{std::nullopt, std::nullopt}));

class PackageFoldersTest : public ::testing::Test {
protected:
    void MakeFolder(const std::string& name) { std::filesystem::create_directories(library_.Path() / name); }
    void MakeFile(const std::filesystem::path& path, std::string_view content = "x") {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    Testing::TempFolder temp_;
    // Uses temp_, so it has to be declared after it. The folder itself appears on disk with the
    // first MakeFolder or MakeFile below it.
    StorageFolder library_{temp_.Path() / "library"};
};

TEST_F(PackageFoldersTest, ListsTheSubFoldersWithTheirStates) {
    MakeFolder("0123456789abcdef0123456789abcdef");
    MakeFolder("B635349224228035830.tmp");
    MakeFolder("B635349224228035831.deleted");
    MakeFolder("B635349224228035832.err");
    // A plain file among the packages must not be listed, hence four folders below.
    MakeFile(library_.Path() / "LibraryMetadata.json");
    auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 6);
    // Set last: writing anything into the folder afterwards could renew its time.
    std::filesystem::last_write_time(library_.Path() / "B635349224228035830.tmp", old);

    std::vector<PackageFolder> folders = SyncWait(ListPackageFoldersAsync(library_));

    // The indexes below rely on the order of names: the digit key comes before the B keys, which
    // rise from 30 to 32 in their last digits.
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[0].Name, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(folders[0].State, PackageState::Package);
    EXPECT_EQ(folders[1].Key, "B635349224228035830");
    EXPECT_EQ(folders[1].State, PackageState::Tmp);
    EXPECT_EQ(folders[2].State, PackageState::Deleted);
    EXPECT_EQ(folders[3].State, PackageState::Err);
    EXPECT_EQ(folders[3].Folder.Path(), library_.Path() / "B635349224228035832.err");
    // Six days back against a limit of five leaves a day of room, so the running time of the test
    // does not matter.
    EXPECT_LT(folders[1].DateModified, folders[0].DateModified - std::chrono::hours(24 * 5));
}

TEST_F(PackageFoldersTest, AMissingLibraryFolderListsNothing) {
    EXPECT_TRUE(SyncWait(ListPackageFoldersAsync(StorageFolder(temp_.Path() / "none"))).empty());
    EXPECT_EQ(LibraryFolderOf(StorageFolder(temp_.Path())).Path(), temp_.Path() / "library");
}

TEST_F(PackageFoldersTest, FindsAPackageOnlyByAPlainKey) {
    MakeFolder("B635349224228035830");
    // Makes "../outside" a folder that really exists, so its refusal below comes from the form of
    // the key.
    MakeFile(temp_.Path() / "outside" / "BookMetadata.json");
    EXPECT_TRUE(SyncWait(FindPackageFolderAsync(library_, "B635349224228035830")).has_value());
    EXPECT_FALSE(SyncWait(FindPackageFolderAsync(library_, "B635349224228035839")).has_value());
    // Joined to the library path, ".." and the empty key would lead to existing folders as well.
    for (const char* key : {"../outside", "..", "", "a/b", "/tmp"})
        EXPECT_FALSE(SyncWait(FindPackageFolderAsync(library_, key)).has_value()) << key;
}

TEST_F(PackageFoldersTest, FindsTheSourceFileByNameOrByExtension) {
    StorageFolder package(library_.Path() / "B635349224228035830");
    MakeFile(package.Path() / "BookManifest.json");
    MakeFile(package.Path() / "Book.FB2");
    MakeFile(package.Path() / "ExternalCover.zip");
    MakeFile(package.Path() / "Other.epub");

    // The given name wins even though Book.FB2 would come first in the search by extension.
    auto named = SyncWait(FindBookFileAsync(package, "Other.epub"));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->Name(), "Other.epub");
    // A name that is gone: the first book file, never the downloaded cover.
    auto found = SyncWait(FindBookFileAsync(package, "My Book.epub"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Name(), "Book.FB2");
    // Without a name there is no search by extension, although the folder holds book files.
    EXPECT_FALSE(SyncWait(FindBookFileAsync(package, "")).has_value());
    EXPECT_FALSE(SyncWait(FindBookFileAsync(package, std::nullopt)).has_value());
}

TEST_F(PackageFoldersTest, ASourceNameFromOutsideNeverLeavesThePackage) {
    StorageFolder package(library_.Path() / "B635349224228035830");
    MakeFile(package.Path() / "BookManifest.json");
    // The file exists beside the package, so finding nothing means the name was refused.
    MakeFile(library_.Path() / "secret.epub");
    EXPECT_FALSE(SyncWait(FindBookFileAsync(package, "../secret.epub")).has_value());
    // Joining a path with an absolute one replaces the left side, so an absolute name would leave
    // the package without any "..".
    EXPECT_FALSE(SyncWait(FindBookFileAsync(package, (library_.Path() / "secret.epub").string())).has_value());
}

}  // namespace
}  // namespace Folionix
