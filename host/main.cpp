// folionix import [--data DIR] FILE...   one line per file: key (or error kind), tab, path
// folionix list [--data DIR]             one line per book of the library, in the order the
//                                        library view files them: key, tab, title
//
// DIR is the app's local data folder (default: the environment's); the
// packages live in DIR/library. Scripts read the output: keep its form.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "formats/FormatErrors.h"
#include "host/LibrarySession.h"
#include "library/ImportPipeline.h"
#include "library/package/BookDownloads.h"
#include "library/package/BookManifest.h"
#include "library/package/MediaTypes.h"
#include "library/package/PackageFolders.h"
#include "platform/AppEnvironment.h"
#include "platform/Cancellation.h"
#include "platform/Task.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

constexpr std::string_view Usage = "usage: folionix import [--data DIR] FILE... | folionix list [--data DIR]";

// The resource key of the message the user is shown for a failed import.
std::string ErrorKindOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OperationCanceledException&) {
        return "library_loadCancelled";
    } catch (const HttpDownloadException&) {
        return "library_responseIsHtml";
    } catch (const BookEncryptedException&) {
        return "library_bookIsEncrypted";
    } catch (const BookFormatException&) {
        return "library_unknownFormat";
    } catch (...) {
        return "library_unspecifiedError";
    }
}

std::string MessageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

struct Arguments {
    std::string command;
    std::optional<fs::path> dataFolder;
    std::vector<std::string> files;
};

std::optional<Arguments> ParseArguments(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    Arguments arguments;
    arguments.command = argv[1];
    if (arguments.command != "import" && arguments.command != "list") return std::nullopt;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument == "--data") {
            if (i + 1 >= argc || arguments.dataFolder) return std::nullopt;
            arguments.dataFolder = fs::path(argv[++i]);
        } else if (!optionsEnded && argument.starts_with("--")) {
            return std::nullopt;
        } else {
            arguments.files.emplace_back(argument);
        }
    }
    if (arguments.command == "import" && arguments.files.empty()) return std::nullopt;
    if (arguments.command == "list" && !arguments.files.empty()) return std::nullopt;
    return arguments;
}

fs::path LocalFolderOf(const Arguments& arguments) {
    if (!arguments.dataFolder) return AppEnvironment::Current().LocalFolder();
    std::error_code error;
    fs::path absolute = fs::absolute(*arguments.dataFolder, error);
    return error ? *arguments.dataFolder : absolute.lexically_normal();
}

int RunImport(const Arguments& arguments) {
    StorageFolder libraryFolder = LibraryFolderOf(StorageFolder(LocalFolderOf(arguments)));
    LibrarySession library(libraryFolder);
    bool allImported = true;
    for (const std::string& file : arguments.files) {
        std::exception_ptr failure;
        std::string key;
        try {
            std::error_code error;
            fs::path path = fs::absolute(fs::path(file), error);
            if (error) path = fs::path(file);
            if (!fs::is_regular_file(path)) throw std::runtime_error("No such file");
            LocalSource source{std::nullopt, StorageFile(path), MimeTypeFromFileName(path.filename().string())};
            DateTime timeLoaded = AppEnvironment::Current().Clock().Now();
            StorageFolder package = SyncWait(ImportBookAsync(std::nullopt, timeLoaded, source, std::nullopt, libraryFolder,
                                                             false, false, false));
            key = package.Name();
            library.Register(package);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            allImported = false;
            std::cerr << OneLine(file) << ": " << OneLine(MessageOf(failure)) << '\n';
            std::cout << ErrorKindOf(failure) << '\t' << OneLine(file) << '\n';
        } else {
            std::cout << key << '\t' << OneLine(file) << '\n';
        }
        std::cout.flush();
    }
    if (!library.Save()) allImported = false;
    return allImported ? ExitOk : ExitFailed;
}

int Main(int argc, char** argv) {
    std::optional<Arguments> arguments = ParseArguments(argc, argv);
    if (!arguments) {
        std::cerr << Usage << '\n';
        return ExitUsage;
    }
    AppEnvironment::Options options;
    if (arguments->dataFolder) options.dataFolder = LocalFolderOf(*arguments);
    AppEnvironment::Install(std::make_shared<AppEnvironment>(std::move(options)));
    try {
        return arguments->command == "import" ? RunImport(*arguments) : RunListCommand(LocalFolderOf(*arguments));
    } catch (const std::exception& e) {
        std::cerr << "folionix: " << OneLine(e.what()) << '\n';
        return ExitFailed;
    }
}

}  // namespace
}  // namespace Folionix

int main(int argc, char** argv) { return Folionix::Main(argc, argv); }
