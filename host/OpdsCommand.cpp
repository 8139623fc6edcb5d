// folionix opds [--data DIR] URL
//
// One line per item, fields separated by tabs, for scripts to read:
//   feed <TAB> title
//   entry <TAB> title                       for every entry, in order, then its
//   author <TAB> name                       author, when it names one,
//   link <TAB> rel <TAB> type <TAB> href    acquisition and download links,
//   navigation <TAB> rel <TAB> type <TAB> href   links to other feeds,
//   content <TAB> text                      and, for the not-available entry, its text.

#include "host/OpdsCommand.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "host/DataFolder.h"
#include "opds/FeedLoading.h"
#include "opds/OpdsFeed.h"
#include "platform/AppEnvironment.h"
#include "platform/Task.h"

namespace Folionix {

namespace {

namespace fs = std::filesystem;

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Feed texts may hold line breaks and tabs; each field stays on its line.
std::string Field(std::string_view text) {
    std::string field;
    field.reserve(text.size());
    for (char c : text) field += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    return field;
}

void PrintLinks(std::string_view kind, const std::vector<OpdsLink>& links) {
    for (const OpdsLink& link : links)
        std::cout << kind << '\t' << Field(link.Rel) << '\t' << Field(link.Type) << '\t' << Field(link.Href) << '\n';
}

void PrintFeed(const OpdsFeed& feed) {
    std::cout << "feed\t" << Field(feed.Title) << '\n';
    for (const auto& entry : feed.Entries) {
        std::cout << "entry\t" << Field(entry->Title) << '\n';
        if (entry->Author && !entry->Author->Name.empty()) std::cout << "author\t" << Field(entry->Author->Name) << '\n';
        PrintLinks("link", entry->DownloadLinks);
        PrintLinks("link", entry->AcquisitionLinks);
        PrintLinks("navigation", entry->NavigationLinks);
        if (entry->Id == NotAvailableId && entry->Content) std::cout << "content\t" << Field(entry->Content->Text) << '\n';
    }
    std::cout.flush();
}

}  // namespace

int RunOpdsCommand(int argc, char** argv) {
    std::optional<fs::path> dataFolder;
    std::optional<std::string> address;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument == "--data" && i + 1 < argc && !dataFolder) {
            dataFolder = fs::path(argv[++i]);
        } else if ((optionsEnded || !argument.starts_with("--")) && !address) {
            address = std::string(argument);
        } else {
            address.reset();
            break;
        }
    }
    if (!address) {
        std::cerr << "usage: folionix opds [--data DIR] URL\n";
        return ExitUsage;
    }

    AppEnvironment::Options options;
    // As for the other commands, DIR is the local folder itself, settings within it.
    if (dataFolder) options.dataFolder = options.localFolder = AbsoluteDataFolder(*dataFolder);
    AppEnvironment::Install(std::make_shared<AppEnvironment>(std::move(options)));
    // The environment goes before the process ends, so that its worker
    // threads are joined and what the TLS library keeps per thread is freed.
    struct EnvironmentScope {
        ~EnvironmentScope() { AppEnvironment::Install(nullptr); }
    } environmentScope;
    StorageFolder localFolder(AppEnvironment::Current().LocalFolder());

    std::shared_ptr<OpdsFeed> feed;
    try {
        feed = SyncWait(OpdsFeed::LoadAsync(localFolder, *address));
    } catch (const std::exception& error) {
        std::cerr << "folionix: " << Field(*address) << ": " << Field(error.what()) << '\n';
        feed = std::make_shared<OpdsFeed>(*address, NotAvailableDocument(*address));
    }
    if (!feed->NotAvailableReason.empty())
        std::cerr << "folionix: " << Field(*address) << ": " << Field(feed->NotAvailableReason) << '\n';
    PrintFeed(*feed);
    return feed->Id == NotAvailableId ? ExitFailed : ExitOk;
}

}  // namespace Folionix
