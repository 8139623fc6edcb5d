// folionix import [--data DIR] FILE...   one line per file: key (or error kind), tab, path;
//                                        a FILE of http:// or https:// is downloaded first
// folionix list [--data DIR]             one line per book of the library, in the order the
//                                        library view files them: key, tab, title
// folionix serve [--data DIR]            the script host: JSON lines on stdin and stdout (Serve.cpp)
// folionix opds [--data DIR] URL         a catalog feed as the engine reads it (OpdsCommand.cpp)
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
#include <thread>
#include <vector>

#include "host/DataFolder.h"
#include "host/LibrarySession.h"
#include "host/OpdsCommand.h"
#include "host/OrderedRuns.h"
#include "host/Serve.h"
#include "library/import/AddBook.h"
#include "library/import/ImportPipeline.h"
#include "library/package/BookManifest.h"
#include "library/package/MediaTypes.h"
#include "library/package/PackageFolders.h"
#include "platform/AppEnvironment.h"
#include "platform/Task.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

constexpr std::string_view Usage =
    "usage: folionix COMMAND [--data DIR] ...\n"
    "  folionix import [--data DIR] FILE...  import book files (or http:// and https:// addresses);\n"
    "                                        one line per file: book key (or error kind), tab, file\n"
    "  folionix list [--data DIR]            one line per book of the library: key, tab, title\n"
    "  folionix serve [--data DIR]           the script host: JSON requests and replies, one a line,\n"
    "                                        on standard input and output\n"
    "  folionix opds [--data DIR] URL        the catalog feed at URL, one line per item\n"
    "  folionix --help                       this text\n"
    "DIR is the app's local data folder (default: $FOLIONIX_DATA_DIR/local, else\n"
    "$XDG_DATA_HOME/folionix/local); the books live in DIR/library.";

// An address the add-book operation could not add a book from; what() is
// the resource key it answered.
class AddressRefused : public std::runtime_error {
public:
    explicit AddressRefused(const std::string& resourceKey) : std::runtime_error(resourceKey) {}
};

// The resource key of the message the user is shown for a failed import.
std::string ErrorKindOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AddressRefused& refused) {
        return refused.what();
    } catch (...) {
        return std::string(ClassifyAddBookError(std::current_exception()).resourceKey);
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
    return AbsoluteDataFolder(*arguments.dataFolder);
}

// Why a path given as a book is none; empty when it names a regular file.
std::string NotABookFile(const fs::path& path) {
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    switch (status.type()) {
        case fs::file_type::regular: return {};
        case fs::file_type::not_found: return "No such file";
        case fs::file_type::directory: return "Is a folder, not a book file";
        case fs::file_type::fifo: return "Is a named pipe (FIFO), not a book file";
        case fs::file_type::socket: return "Is a socket, not a book file";
        case fs::file_type::character:
        case fs::file_type::block: return "Is a device, not a book file";
        default: break;
    }
    return error ? "Cannot look at the file: " + error.message() : std::string("Not a regular file");
}

struct ImportOutcome {
    std::string key;
    std::optional<StorageFolder> package;
    std::exception_ptr failure;
};

// Books are imported side by side, up to one per core; the lines come out in
// the order of the files.
int RunImport(const Arguments& arguments) {
    StorageFolder libraryFolder = LibraryFolderOf(StorageFolder(LocalFolderOf(arguments)));
    std::vector<ImportOutcome> outcomes(arguments.files.size());
    std::vector<StorageFolder> packages;
    bool allImported = true;
    auto importOne = [&](size_t index) {
        const std::string& file = arguments.files[index];
        ImportOutcome& outcome = outcomes[index];
        try {
            if (IsDownloadAddress(file)) {
                StorageFolder downloads(AppEnvironment::Current().DataFolder() / "downloads");
                std::string key = SyncWait(DownloadBookAsync(file, std::nullopt, std::nullopt, nullptr, libraryFolder,
                                                             downloads));
                if (key.starts_with("library_")) throw AddressRefused(key);
                outcome.key = key;
                outcome.package = StorageFolder(libraryFolder.Path() / key);
                return;
            }
            std::error_code error;
            fs::path path = fs::absolute(fs::path(file), error);
            if (error) path = fs::path(file);
            if (std::string why = NotABookFile(path); !why.empty()) throw std::runtime_error(why);
            LocalSource source{std::nullopt, StorageFile(path), MimeTypeFromFileName(path.filename().string())};
            DateTime timeLoaded = AppEnvironment::Current().Clock().Now();
            StorageFolder package = SyncWait(ImportBookAsync(std::nullopt, timeLoaded, source, std::nullopt, libraryFolder,
                                                             false, false, false));
            outcome.key = package.Name();
            outcome.package = package;
        } catch (...) {
            outcome.failure = std::current_exception();
        }
    };
    auto report = [&](size_t index) {
        const std::string& file = arguments.files[index];
        ImportOutcome& outcome = outcomes[index];
        if (outcome.failure) {
            allImported = false;
            std::cerr << OneLine(file) << ": " << OneLine(MessageOf(outcome.failure)) << '\n';
            std::cout << ErrorKindOf(outcome.failure) << '\t' << OneLine(file) << '\n';
        } else {
            std::cout << outcome.key << '\t' << OneLine(file) << '\n';
        }
        std::cout.flush();
        if (outcome.package) packages.push_back(*outcome.package);
        outcome = ImportOutcome{};
    };
    RunInOrder(arguments.files.size(), std::thread::hardware_concurrency(), importOne, report);
    // The library files are read only now, after the imports, and written
    // back at once: a host serving the same folder meanwhile keeps what it
    // wrote. The cards are registered in file order.
    LibrarySession library(libraryFolder);
    for (const StorageFolder& package : packages) library.Register(package);
    if (!library.Save()) allImported = false;
    return allImported ? ExitOk : ExitFailed;
}

int Main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::cout << Usage << '\n';
        std::cout.flush();
        return std::cout ? ExitOk : ExitFailed;
    }
    if (argc >= 2 && std::string_view(argv[1]) == "opds") return RunOpdsCommand(argc, argv);
    if (argc >= 2 && std::string_view(argv[1]) == "serve") return RunServe(argc, argv);
    std::optional<Arguments> arguments = ParseArguments(argc, argv);
    if (!arguments) {
        std::cerr << Usage << '\n';
        return ExitUsage;
    }
    AppEnvironment::Options options;
    // DIR is the local folder itself; the settings stay within it too.
    if (arguments->dataFolder) options.dataFolder = options.localFolder = LocalFolderOf(*arguments);
    AppEnvironment::Install(std::make_shared<AppEnvironment>(std::move(options)));
    int exitCode;
    try {
        exitCode = arguments->command == "import" ? RunImport(*arguments) : RunListCommand(LocalFolderOf(*arguments));
    } catch (const std::exception& e) {
        std::cerr << "folionix: " << OneLine(e.what()) << '\n';
        exitCode = ExitFailed;
    }
    // Output that did not reach its reader (a full disk, a closed pipe) is a failure.
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "folionix: cannot write the output\n";
        return ExitFailed;
    }
    return exitCode;
}

}  // namespace
}  // namespace Folionix

int main(int argc, char** argv) { return Folionix::Main(argc, argv); }
