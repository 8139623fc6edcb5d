#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "foundation/Import.h"
#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"
#include "tests/formats/container/ZipWriter.h"
#include "tests/formats/pdf/TestPdf.h"
#include "tests/host/HostProcess.h"
#include "tests/host/ServeProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestData.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

using Testing::HostRun;
using Testing::RunHost;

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
    // DIR is the local folder itself: nothing beside the library.
    EXPECT_FALSE(fs::exists(temp / "data" / "local"));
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

// Without a command the usage goes to standard error (a usage error); asked
// for, to standard output. Either way it names every command with its
// arguments.
TEST(HostCommandTest, TheUsageListsEveryCommandWithItsArguments) {
    struct UsageCase {
        std::string arguments;
        int exitCode;
        bool onStandardOutput;
    };
    for (const UsageCase& usage : {UsageCase{"", 2, false}, UsageCase{"--help", 0, true}, UsageCase{"-h", 0, true}}) {
        HostRun run = Testing::RunHostApart(usage.arguments);
        EXPECT_EQ(run.exitCode, usage.exitCode) << usage.arguments;
        const std::string& text = usage.onStandardOutput ? run.output : run.errors;
        EXPECT_EQ((usage.onStandardOutput ? run.errors : run.output), "") << usage.arguments;
        for (const char* command : {"folionix import [--data DIR] FILE...", "folionix list [--data DIR]",
                                    "folionix serve [--data DIR]", "folionix opds [--data DIR] URL"})
            EXPECT_NE(text.find(command), std::string::npos) << usage.arguments << " lacks " << command << ":\n" << text;
    }
}

// The first speech call starts the sound libraries, which probe every device
// and on a machine without sound say so in dozens of lines; none of them may
// reach standard error, where a client looks for the engine's errors.
TEST(HostCommandTest, SpeechLeavesStandardErrorToTheEngine) {
    Testing::TempFolder temp;
    const fs::path requests = temp / "requests.jsonl";
    std::ofstream(requests) << R"({"id":1,"op":"create","class":"Folionix.Speech"})" "\n"
                               R"({"id":2,"op":"call","object":1,"member":"speak","args":["Hello."]})" "\n";
    HostRun run = Testing::RunHostApart("serve --data " + Quoted(temp / "data") + " < " + Quoted(requests));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find(R"({"completed":2,)"), std::string::npos) << run.output;
    EXPECT_EQ(run.errors, "");
}

// The libraries the loader opens for a command, as LD_DEBUG reports them.
std::string LoadedLibraries(const std::string& arguments) {
    return Testing::RunShell(std::string("LD_DEBUG=files '") + FOLIONIX_HOST_BINARY + "' " + arguments +
                             " 2>&1 >/dev/null")
        .output;
}

// Speech, sound, MP3, the secret store, the PDF library and the sign-in's
// HTTP listener are opened when a feature needs them: a command that uses
// none of them never loads them, and a speech call over serve still speaks.
TEST(HostCommandTest, SpeechSoundSecretPdfAndListenerLibrariesLoadOnlyWhenUsed) {
    Testing::TempFolder temp;
    const std::string data = "--data " + Quoted(temp / "data");
    ASSERT_EQ(Testing::RunHost("list " + data).exitCode, 0);
    const std::vector<std::string> lazy = {"libespeak-ng",    "libportaudio",   "libmp3lame",           "libmpg123",
                                           "libasound",       "libjack",        "libsecret-1",          "libglib-2.0",
                                           "libfolionix_pdf", "libpoppler",     "libfolionix_loopback", "libcpp-httplib",
                                           "libnss3",         "libfontconfig"};
    const std::string list = LoadedLibraries("list " + data);
    ASSERT_NE(list.find("libc.so"), std::string::npos) << "LD_DEBUG reported nothing:\n" << list;
    for (const std::string& library : lazy) EXPECT_EQ(list.find(library), std::string::npos) << library;

    const fs::path requests = temp / "requests.jsonl";
    std::ofstream(requests) << R"({"id":1,"op":"create","class":"Folionix.Speech"})" "\n"
                               R"({"id":2,"op":"call","object":1,"member":"speak","args":["Hello."]})" "\n";
    const std::string serve = LoadedLibraries("serve " + data + " < " + Quoted(requests));
    EXPECT_NE(serve.find("libespeak-ng"), std::string::npos);
    EXPECT_EQ(serve.find("libsecret-1"), std::string::npos);
}

// On a machine without the speech library, a speech call over serve fails
// with the loader's reason, naming the file, and the host goes on answering.
TEST(HostCommandTest, SpeechWithoutItsLibraryFailsClearlyAndTheHostGoesOn) {
    Testing::TempFolder temp;
    const fs::path requests = temp / "requests.jsonl";
    std::ofstream(requests) << R"({"id":1,"op":"create","class":"Folionix.Speech"})" "\n"
                               R"({"id":2,"op":"call","object":1,"member":"speak","args":["Hello."]})" "\n"
                               R"({"id":3,"op":"get","class":"Folionix.CardTreeEvent","member":"libraryThrottledNotification"})" "\n";
    HostRun run = Testing::RunShell("FOLIONIX_TEST_UNLOADABLE_LIBRARIES=speech '" + std::string(FOLIONIX_HOST_BINARY) +
                                    "' serve --data " + Quoted(temp / "data") + " < " + Quoted(requests) + " 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(R"({"completed":2,"error":{"kind":"error","message":"The speech synthesiser could not start: )"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("unloadable-for-testing/libespeak-ng"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(R"("id":3)"), std::string::npos) << run.output;
}

// A small EPUB whose title (and so its digest) is its own.
void WriteEpub(const fs::path& path, const std::string& title) {
    std::vector<uint8_t> zip =
        Testing::ZipWriter()
            .Add("mimetype", "application/epub+zip", Testing::ZipWriter::Store)
            .Add("META-INF/container.xml",
                 R"(<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>)"
                 R"(<rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
            .Add("content.opf",
                 R"(<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">)"
                 R"(<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>)" + title +
                     R"(</dc:title><dc:identifier id="id">x</dc:identifier></metadata>)"
                     R"(<manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest>)"
                     R"(<spine><itemref idref="c"/></spine></package>)")
            .Add("c.xhtml", R"(<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body><p>)" +
                                title + "</p></body></html>")
            .Bytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
}

constexpr const char* SmallFeed = "<feed xmlns='http://www.w3.org/2005/Atom'><title>Near</title></feed>";

// libcurl and its TLS stack are opened when a command first goes on the
// network: listing and a local import never load it, a feed over HTTP does.
TEST(HostCommandTest, TheHttpLibraryLoadsOnlyForTheNetwork) {
    Testing::TempFolder temp;
    const std::string data = "--data " + Quoted(temp / "data");
    ASSERT_EQ(Testing::RunHost("list " + data).exitCode, 0);
    const std::string list = LoadedLibraries("list " + data);
    ASSERT_NE(list.find("libc.so"), std::string::npos) << "LD_DEBUG reported nothing:\n" << list;
    EXPECT_EQ(list.find("libcurl"), std::string::npos) << list;
    const fs::path book = temp / "book.epub";
    WriteEpub(book, "A local book");
    const std::string import = LoadedLibraries("import " + data + " " + Quoted(book));
    ASSERT_NE(import.find("libc.so"), std::string::npos) << import;
    EXPECT_EQ(import.find("libcurl"), std::string::npos) << import;

    Testing::LoopbackServer server;
    server.Respond("/feed.xml", 200, SmallFeed, "application/atom+xml");
    const std::string opds = "opds " + data + " '" + server.Url("/feed.xml") + "'";
    HostRun feed = RunHost(opds);
    EXPECT_EQ(feed.exitCode, 0);
    EXPECT_EQ(feed.output, "feed\tNear\n");
    EXPECT_NE(LoadedLibraries(opds).find("libcurl"), std::string::npos);
}

// On a machine without libcurl a feed fails as without a network: the
// not-available feed, the loader's reason on standard error, exit 1.
TEST(HostCommandTest, AFeedWithoutTheHttpLibraryFailsClearly) {
    Testing::TempFolder temp;
    Testing::LoopbackServer server;
    server.Respond("/feed.xml", 200, SmallFeed, "application/atom+xml");
    const std::string address = server.Url("/feed.xml");
    HostRun run = Testing::RunHostApart("opds --data " + Quoted(temp / "data") + " '" + address + "'",
                                        "FOLIONIX_TEST_UNLOADABLE_LIBRARIES=curl");
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    EXPECT_EQ(run.output, "feed\tCatalog not available\nentry\tCatalog not available\ncontent\tURL: " + address + "\n");
    EXPECT_TRUE(run.errors.starts_with("folionix: " + address + ": HTTP request failed: ")) << run.errors;
    EXPECT_NE(run.errors.find("unloadable-for-testing/libcurl"), std::string::npos) << run.errors;
    EXPECT_EQ(server.RequestCount(), 0u);
}

// A one-page PDF file whose title (and so its digest) is its own.
void WritePdf(const fs::path& path, const std::string& title) {
    FileSystem::WriteFileAtomic(
        path, Testing::AssemblePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 4 0 R "
                                    ">> >> /Contents 5 0 R >>",
                                    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                    "<< /Length 41 >>\nstream\nBT /F1 10 Tf 100 700 Td (find me) Tj ET\nendstream",
                                    "<< /Title (" + title + ") >>"},
                                   "/Info 6 0 R"));
}

std::string Key(const fs::path& book) { return Import::ComputeMd5Hex(Testing::ReadFileBytes(book)); }

// A PDF import loads the PDF module (and the library behind it); a damaged
// PDF file is still a format error, whose type crosses the module's edge.
TEST(HostCommandTest, APdfImportLoadsThePdfModuleAndADamagedOneIsAFormatError) {
    Testing::TempFolder temp;
    const std::string data = "--data " + Quoted(temp / "data");
    WritePdf(temp / "first.pdf", "First");
    WritePdf(temp / "second.pdf", "Second");
    std::string damaged = ReadText(temp / "first.pdf");
    damaged.resize(damaged.size() / 2);
    FileSystem::WriteFileAtomic(temp / "damaged.pdf", damaged);

    HostRun run = RunHost("import " + data + " " + Quoted(temp / "first.pdf") + " " + Quoted(temp / "damaged.pdf"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, Key(temp / "first.pdf") + "\t" + (temp / "first.pdf").string() + "\n" +
                              "library_unknownFormat\t" + (temp / "damaged.pdf").string() + "\n");

    const std::string loaded = LoadedLibraries("import " + data + " " + Quoted(temp / "second.pdf"));
    EXPECT_NE(loaded.find("libfolionix_pdf"), std::string::npos) << loaded;
    EXPECT_NE(loaded.find("libpoppler"), std::string::npos) << loaded;
    EXPECT_NE(RunHost("list " + data).output.find("Second"), std::string::npos);
}

// A PDF page is rendered over serve, the reading view's way.
TEST(HostCommandTest, APdfPageIsRenderedOverServe) {
    Testing::TempFolder temp;
    WritePdf(temp / "book.pdf", "Rendered");
    HostRun imported = RunHost("import --data " + Quoted(temp / "data") + " " + Quoted(temp / "book.pdf"));
    ASSERT_EQ(imported.exitCode, 0) << imported.output;
    const std::string key = Key(temp / "book.pdf");

    ServeProcess host(temp / "data");
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(host.Reply(R"({"id":1,"op":"create","class":"Folionix.PdfBook"})", R"({"id":1,)"),
              R"({"id":1,"ok":{"$obj":1}})");
    host.Request(R"({"id":2,"op":"call","object":1,"member":"loadPdfBook","args":["library",")" + key + R"("]})",
                 R"({"completed":2,)");
    EXPECT_EQ(host.Reply(R"({"id":3,"op":"call","object":1,"member":"pageCount"})", R"({"id":3,)"),
              R"({"id":3,"ok":1})");
    std::vector<std::string> rendered =
        host.Request(R"({"id":4,"op":"call","object":1,"member":"renderPageAsync","args":[0,300,400]})",
                     R"({"completed":4,)");
    ASSERT_FALSE(rendered.empty());
    EXPECT_EQ(rendered.back(), R"({"completed":4,"ok":{"$obj":2}})");
    const std::string image = host.Reply(R"({"id":5,"op":"get","object":2,"member":"image"})", R"({"id":5,)");
    EXPECT_EQ(image.rfind(R"({"id":5,"ok":"url(data:jpg;base64,)", 0), 0u) << image.substr(0, 200);
}

// On a machine without the PDF module (or a library it needs), a PDF import
// fails with the loader's reason, naming the module; the other books of the
// command still import, and the command ends as any failed import does.
TEST(HostCommandTest, APdfImportWithoutThePdfModuleFailsClearlyAndTheOtherBooksImport) {
    Testing::TempFolder temp;
    WritePdf(temp / "book.pdf", "Unread");
    WriteEpub(temp / "book.epub", "Read");
    HostRun run = Testing::RunShell("FOLIONIX_TEST_UNLOADABLE_LIBRARIES=pdf '" + std::string(FOLIONIX_HOST_BINARY) +
                                    "' import --data " + Quoted(temp / "data") + " " + Quoted(temp / "book.pdf") + " " +
                                    Quoted(temp / "book.epub") + " 2>" + Quoted(temp / "errors.txt"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "library_unspecifiedError\t" + (temp / "book.pdf").string() + "\n" +
                              Key(temp / "book.epub") + "\t" + (temp / "book.epub").string() + "\n");
    const std::string errors = ReadText(temp / "errors.txt");
    EXPECT_NE(errors.find("The PDF module cannot be loaded: unloadable-for-testing/libfolionix_pdf.so"),
              std::string::npos)
        << errors;
    EXPECT_NE(RunHost("list --data " + Quoted(temp / "data")).output.find("Read"), std::string::npos);
}

// The PDF module beside the executable is the one opened (an installed
// program's); without one there, the module the build made.
TEST(HostCommandTest, TheHostOpensThePdfModuleBesideItFirstThenTheBuildsOwn) {
    Testing::TempFolder temp;
    fs::create_directories(temp / "bin");
    const fs::path host = temp / "bin" / "folionix";
    std::error_code linked;
    fs::create_hard_link(FOLIONIX_HOST_BINARY, host, linked);
    if (linked) fs::copy_file(FOLIONIX_HOST_BINARY, host);
    WritePdf(temp / "first.pdf", "First");
    WritePdf(temp / "second.pdf", "Second");
    const std::string data = " import --data " + Quoted(temp / "data") + " ";

    HostRun built = Testing::RunShell(Quoted(host) + data + Quoted(temp / "first.pdf"));
    EXPECT_EQ(built.exitCode, 0) << built.output;
    EXPECT_EQ(built.output, Key(temp / "first.pdf") + "\t" + (temp / "first.pdf").string() + "\n");

    FileSystem::WriteFileAtomic(temp / "bin" / "libfolionix_pdf.so", std::string_view("not a shared object"));
    HostRun beside = Testing::RunShell(Quoted(host) + data + Quoted(temp / "second.pdf") + " 2>&1");
    EXPECT_EQ(beside.exitCode, 1) << beside.output;
    EXPECT_NE(beside.output.find("The PDF module cannot be loaded: " + (temp / "bin" / "libfolionix_pdf.so").string()),
              std::string::npos)
        << beside.output;
}

// Several books are imported side by side; the lines keep the order of the files.
TEST(HostCommandTest, SeveralBooksPrintInTheOrderGiven) {
    Testing::TempFolder temp;
    std::string arguments = "import --data " + Quoted(temp / "data");
    std::string expected;
    for (int i = 0; i < 12; ++i) {
        fs::path book = temp / ("book" + std::to_string(i) + ".epub");
        if (i == 5) {
            std::ofstream(book) << "not a book";
            expected += "library_unknownFormat\t" + book.string() + "\n";
        } else {
            WriteEpub(book, "Book number " + std::to_string(i));
            expected += Import::ComputeMd5Hex(Testing::ReadFileBytes(book)) + "\t" + book.string() + "\n";
        }
        arguments += " " + Quoted(book);
    }
    HostRun run = RunHost(arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, expected);
}

// A file whose name says it is a book in a ZIP wrapper is a damaged book when
// the wrapper does not open: the format error, whose text a page can show.
// An archive the name does not promise keeps the reader's own error.
TEST(HostCommandTest, ADamagedZipWrapperOfASingleFileBookIsTheFormatError) {
    Testing::TempFolder temp;
    std::vector<uint8_t> zip =
        Testing::ZipWriter().Add("book.fb2", std::string_view("<FictionBook><body/></FictionBook>")).Bytes();
    // Without its central directory the archive cannot be opened.
    zip.resize(zip.size() - 30);
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {{"book.fb2.zip", "library_unknownFormat"},
                          {"book.txt.zip", "library_unknownFormat"},
                          {"book.PDF.ZIP", "library_unknownFormat"},
                          {"book.zip", "library_unspecifiedError"}};
    std::string arguments = "import --data " + Quoted(temp / "data");
    std::string expected;
    for (const Case& c : cases) {
        const fs::path book = temp / c.name;
        std::ofstream(book, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()),
                                                    static_cast<std::streamsize>(zip.size()));
        arguments += " " + Quoted(book);
        expected += std::string(c.expected) + "\t" + book.string() + "\n";
    }
    HostRun run = RunHost(arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, expected);
}

// What is not a book file is named for what it is; a FIFO is never opened.
TEST(HostCommandTest, AFolderOrAPipeGivenAsABookIsNamedSo) {
    Testing::TempFolder temp;
    fs::path folder = temp / "folder.epub";
    fs::create_directories(folder);
    fs::path fifo = temp / "pipe.epub";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string data = "--data " + Quoted(temp / "data");

    HostRun run = RunHost("import " + data + " " + Quoted(folder) + " " + Quoted(fifo), true);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find(folder.string() + ": Is a folder, not a book file"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(fifo.string() + ": Is a named pipe (FIFO), not a book file"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("No such file"), std::string::npos) << run.output;
}

// Output that cannot be written fails the command, even when every book was imported.
TEST(HostCommandTest, UnwritableOutputExitsNonZero) {
    Testing::TempFolder temp;
    std::string command = std::string("'") + FOLIONIX_HOST_BINARY + "' import --data " + Quoted(temp / "data") + " " +
                          Quoted(StarterBook()) + " > /dev/full 2>/dev/null";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(RunHost("list --data " + Quoted(temp / "data")).exitCode, 0);
}


// Two processes that import one book into one library at once keep the
// reader's files between them, however their steps interleave.
TEST(HostCommandTest, TwoProcessesImportingOneBookKeepTheReadersFiles) {
    Testing::TempFolder temp;
    const fs::path book = StarterBook();
    const std::string key = Import::ComputeMd5Hex(Testing::ReadFileBytes(book));
    const fs::path package = temp / "data" / "library" / key;
    const std::string one = std::string("'") + FOLIONIX_HOST_BINARY + "' import --data " + Quoted(temp / "data") + " " +
                            Quoted(book) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(one.c_str()), 0);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Without its layout the package is converted again by both.
        fs::remove(package / "BookLayout.json");
        std::ofstream(package / "Marks.json") << "marks " << round;
        std::string both = "(" + one + " & " + one + " & wait)";
        ASSERT_EQ(std::system(both.c_str()), 0);
        std::ifstream marks(package / "Marks.json");
        std::string text((std::istreambuf_iterator<char>(marks)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "marks " + std::to_string(round));
        std::vector<std::string> names;
        // The package and the library's own files, and nothing a process left behind.
        for (const auto& entry : fs::directory_iterator(temp / "data" / "library"))
            if (entry.path().extension() != ".json") names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{key});
    }
}


// A fresh data folder starts with the starter book; addresses are downloaded
// and added, and a web page answered instead of a book is refused.
TEST(HostCommandTest, AFreshLibraryHasTheStarterBookAndAddressesAreDownloaded) {
    Testing::TempFolder temp;
    const std::string data = "--data " + Quoted(temp / "data");
    const std::string starterKey = Import::ComputeMd5Hex(Testing::ReadFileBytes(StarterBook()));
    HostRun fresh = RunHost("list " + data);
    EXPECT_EQ(fresh.exitCode, 0);
    EXPECT_EQ(fresh.output, starterKey + "\tGetting started with Folionix\n");

    Testing::LoopbackServer server;
    const fs::path local = temp / "local.epub";
    WriteEpub(local, "From the catalog");
    const std::string bytes = Testing::ReadFileBytes(local);
    server.On("/books/42", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"catalog.epub\"");
        response.set_content(bytes, "application/epub+zip");
    });
    server.Respond("/login", 200, "<html>sign in</html>", "text/html");
    const std::string key = Import::ComputeMd5Hex(bytes);
    HostRun run = RunHost("import " + data + " '" + server.Url("/books/42") + "' '" + server.Url("/login") + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, key + "\t" + server.Url("/books/42") + "\n" + "library_responseIsHtml\t" +
                              server.Url("/login") + "\n");
    HostRun list = RunHost("list " + data);
    EXPECT_NE(list.output.find(key + "\tFrom the catalog\n"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(starterKey + "\t"), std::string::npos) << list.output;
}

// The replacements of a folder's files that a run makes: each atomic write
// ends in a rename onto the file's name.
class ReplacedFiles {
public:
    explicit ReplacedFiles(const fs::path& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(fd_ < 0 ? -1 : ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO)) {}
    ~ReplacedFiles() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Watching() const { return watch_ >= 0; }
    // The names replaced since the last call (the run has ended: its events are all queued).
    std::vector<std::string> Take() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0) names.emplace_back(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int fd_;
    int watch_;
};

// An import into a library that is set up already writes the library file
// once: the load's scan takes the new package in, and taking it in again
// would only write the same files a second time.
TEST(HostCommandTest, AnImportWritesTheLibraryFileOnceAndListsTheBook) {
    Testing::TempFolder temp;
    const std::string data = "--data " + Quoted(temp / "data");
    ASSERT_EQ(RunHost("list " + data).exitCode, 0);
    const fs::path local = temp / "once.epub";
    WriteEpub(local, "Written once");
    const std::string key = Import::ComputeMd5Hex(Testing::ReadFileBytes(local));
    ReplacedFiles replaced(temp / "data" / "library");
    ASSERT_TRUE(replaced.Watching());

    HostRun run = RunHost("import " + data + " " + Quoted(local));
    EXPECT_EQ(run.exitCode, 0);
    std::vector<std::string> names = replaced.Take();
    EXPECT_EQ(std::count(names.begin(), names.end(), "LibraryMetadata.json"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), key), 1) << "the package is renamed into place once";
    EXPECT_NE(ReadText(temp / "data" / "library" / "LibraryMetadata.json").find("\"" + key + "\":{"), std::string::npos);
    EXPECT_NE(ReadText(temp / "data" / "library" / key / "BookMetadata.json").find("Written once"), std::string::npos);
    HostRun list = RunHost("list " + data);
    EXPECT_NE(list.output.find(key + "\tWritten once\n"), std::string::npos) << list.output;
}

// Servers answer FictionBook files under generic types or under aliases of
// the format's type, with or without a file name: each imports as the same
// file from disk does.
TEST(HostCommandTest, FictionBooksImportByAddressWhateverTypeTheServerAnswers) {
    Testing::TempFolder temp;
    const std::string data = "--data " + Quoted(temp / "data");
    Testing::LoopbackServer server;
    struct Answer {
        const char* contentType;
        bool named;
    };
    const Answer answers[] = {{"application/octet-stream", false}, {"application/octet-stream", true},
                              {"text/xml", false},                 {"text/xml; charset=utf-8", true},
                              {"application/x-fictionbook+xml", false}, {"application/x-fictionbook+xml", true},
                              {"text/fb2+xml", false},             {"text/fb2+xml", true}};
    std::string arguments = "import " + data;
    std::string expected;
    std::vector<std::string> titles;
    for (size_t i = 0; i < std::size(answers); ++i) {
        const std::string title = "Served book " + std::to_string(i);
        const std::string book =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><description><title-info>"
            "<book-title>" + title + "</book-title></title-info></description>"
            "<body><section><p>Text of " + title + "</p></section></body></FictionBook>";
        const std::string path = "/get/" + std::to_string(i);
        const Answer answer = answers[i];
        server.On(path, [book, answer, i](const httplib::Request&, httplib::Response& response) {
            if (answer.named)
                response.set_header("Content-Disposition",
                                    "attachment; filename=\"book" + std::to_string(i) + ".fb2\"");
            response.set_content(book, answer.contentType);
        });
        arguments += " '" + server.Url(path) + "'";
        expected += Import::ComputeMd5Hex(book) + "\t" + server.Url(path) + "\n";
        titles.push_back(title);
    }
    HostRun run = RunHost(arguments);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, expected);
    HostRun list = RunHost("list " + data);
    for (const std::string& title : titles)
        EXPECT_NE(list.output.find("\t" + title + "\n"), std::string::npos) << title << "\n" << list.output;
}

// A book that unfolds into more than the memory the process may have ends
// in an import error, not an abort, and leaves no work folder. The sanitizers
// reserve more address space than such a limit allows: skipped under them.
TEST(HostCommandTest, ABookBeyondTheMemoryLimitFailsCleanly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit cannot hold under the sanitizers";
#else
    Testing::TempFolder temp;
    std::string body;
    body.reserve(240u << 20);
    body += R"(<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>)";
    while (body.size() < (240u << 20)) body += "<p>a</p>";
    body += "</body></html>";
    std::vector<uint8_t> zip =
        Testing::ZipWriter()
            .Add("mimetype", "application/epub+zip", Testing::ZipWriter::Store)
            .Add("META-INF/container.xml",
                 R"(<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>)"
                 R"(<rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
            .Add("content.opf",
                 R"(<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">)"
                 R"(<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Bomb</dc:title>)"
                 R"(<dc:identifier id="id">b</dc:identifier></metadata>)"
                 R"(<manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest>)"
                 R"(<spine><itemref idref="c"/></spine></package>)")
            .Add("c.xhtml", body)
            .Bytes();
    body = std::string();
    const fs::path book = temp / "bomb.epub";
    std::ofstream(book, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));

    // The first run's starter book is in the library before the import.
    const fs::path library = temp / "data" / "library";
    ASSERT_EQ(RunHost("list --data " + Quoted(temp / "data")).exitCode, 0);
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(library)) before.push_back(entry.path().filename().string());
    std::sort(before.begin(), before.end());

    std::string command = "(ulimit -v 1500000; '" + std::string(FOLIONIX_HOST_BINARY) + "' import --data " +
                          Quoted(temp / "data") + " " + Quoted(book) + ")";
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
    int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << "the import was killed by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(output.starts_with("library_")) << output;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(library)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, before);
#endif
}

}  // namespace
}  // namespace Folionix
