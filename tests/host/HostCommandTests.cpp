#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "foundation/Import.h"
#include "platform/AppEnvironment.h"
#include "tests/formats/container/ZipWriter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestData.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

struct HostRun {
    int exitCode = -1;
    std::string output;
};

// Runs the host with the arguments (already quoted for the shell); standard
// error is left out of the output, which scripts read line by line.
HostRun RunHost(const std::string& arguments) {
    HostRun run;
    std::string command = std::string("'") + FOLIONIX_HOST_BINARY + "' " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, read);
    int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

fs::path StarterBook() {
    return AppEnvironment::Current().PackageFolder() / "BeginnersBook" / "en-US" / "BeginnersBook.epub";
}

std::string ReadText(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

TEST(HostCommandTest, ImportPrintsOneLinePerFileAndExitsByTheOutcome) {
    Testing::TempFolder temp;
    const fs::path book = StarterBook();
    ASSERT_TRUE(fs::exists(book)) << book;
    const std::string key = Import::ComputeMd5Hex(Testing::ReadFileBytes(book));
    const fs::path images = temp / "images.zip";
    {
        std::vector<uint8_t> zip = Testing::ZipWriter().Add("cover.png", std::string_view("not a picture")).Bytes();
        std::ofstream(images, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()),
                                                      static_cast<std::streamsize>(zip.size()));
    }
    const fs::path missing = temp / "missing.epub";
    const std::string data = "--data " + Quoted(temp / "data");

    HostRun mixed = RunHost("import " + data + " " + Quoted(book) + " " + Quoted(images) + " " + Quoted(missing));
    EXPECT_EQ(mixed.exitCode, 1);
    EXPECT_EQ(mixed.output, key + "\t" + book.string() + "\n" + "library_unknownFormat\t" + images.string() + "\n" +
                                "library_unspecifiedError\t" + missing.string() + "\n");
    EXPECT_TRUE(fs::exists(temp / "data" / "library" / key / "BookManifest.json"));
    // The import registered the card and saved the library with it.
    const fs::path libraryFile = temp / "data" / "library" / "LibraryMetadata.json";
    ASSERT_TRUE(fs::exists(libraryFile));
    EXPECT_NE(ReadText(libraryFile).find("\"" + key + "\":{"), std::string::npos);
    EXPECT_TRUE(fs::exists(temp / "data" / "library" / key / "BookMetadata.json"));

    // The same book again is recognised: same key, and every file imported.
    HostRun again = RunHost("import " + data + " " + Quoted(book));
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.output, key + "\t" + book.string() + "\n");

    HostRun list = RunHost("list " + data);
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.output, key + "\tGetting started with Folionix\n");

    // The listing comes from the library file: a card title changed there
    // (newer than the package) is what the next run lists.
    std::string text = ReadText(libraryFile);
    size_t title = text.find("Getting started with Folionix");
    ASSERT_NE(title, std::string::npos);
    text.replace(title, std::string_view("Getting started with Folionix").size(), "Renamed in the library");
    std::ofstream(libraryFile, std::ios::binary | std::ios::trunc) << text;
    HostRun renamed = RunHost("list " + data);
    EXPECT_EQ(renamed.output, key + "\tRenamed in the library\n");
}

TEST(HostCommandTest, AUsageErrorExitsWithTwoAndImportsNothing) {
    Testing::TempFolder temp;
    const std::string data = "--data " + Quoted(temp / "data");
    for (const std::string& arguments : {std::string(""), std::string("import"), "import " + data,
                                         "import --bogus " + Quoted(StarterBook()), "list " + data + " extra",
                                         std::string("export x")}) {
        HostRun run = RunHost(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments;
        EXPECT_EQ(run.output, "") << arguments;
    }
    EXPECT_FALSE(fs::exists(temp / "data" / "library"));
}

}  // namespace
}  // namespace Folionix
