// The running library on 10,000 cards: load "LibraryMetadata.json" and group
// by the default query, regroup by author and by genre, save the library file.
// Run on demand:
//   build/release/bench/library_bench [CARDS]
// Prints each time, the goal beside it, and the peak memory of the process.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/SValue.h"
#include "library/ABookCard.h"
#include "library/CardTree.h"
#include "library/LibraryMetadataFile.h"
#include "library/LibraryState.h"
#include "library/PropertyRegistry.h"
#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"
#include "platform/Task.h"
#include "platform/Text.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A deterministic mix of Latin and Cyrillic titles, authors, series and
// genres, with dates, series numbers and progress.
std::string MakeLibraryText(size_t count) {
    std::mt19937_64 random(20141101);
    auto pick = [&](const auto& list) -> std::string { return list[random() % std::size(list)]; };
    const char* words[] = {"war",   "peace",  "night", "river",  "garden", "machine", "city", "Война",
                           "мир",   "ночь",   "река",  "сад",    "город",  "éclair",  "zebra", "Ёлка",
                           "apple", "orchid", "storm", "ветер",  "tale",   "sea",     "море", "star"};
    const char* firstNames[] = {"John", "Anna", "Lev", "Мария", "Фёдор", "Émile", "Ivan", "Olga", "Jane", "Пётр"};
    const char* lastNames[] = {"Smith", "Tolstoy", "Zola", "Достоевский", "Чехов", "Austen", "Brontë",
                               "Пушкин", "Verne", "Doe", "Gogol", "Набоков", "Orwell", "Eco"};
    const char* genres[] = {"Проза/Классическая", "Фантастика/Научная", "Детективы/Классические",
                            "Fiction/Classic",    "Science/Physics",    "Поэзия",
                            "History/Europe",     "Детская литература/Сказки"};
    const char* series[] = {"Voyages", "Собрание сочинений", "Rougon-Macquart", "Classics", "Библиотека"};

    LibraryState state;
    for (size_t i = 0; i < count; ++i) {
        char key[33];
        std::snprintf(key, sizeof key, "%016llx%016llx", static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(i));
        auto card = ABookCard::CreateBookCard(nullptr, key);
        std::string title = pick(words);
        for (int w = 0, n = 1 + static_cast<int>(random() % 4); w < n; ++w) title += " " + pick(words);
        card->SetTitle(title);
        std::vector<SValue> authors{SValue{pick(lastNames) + ", " + pick(firstNames)}};
        if (random() % 5 == 0) authors.push_back(SValue{pick(lastNames) + ", " + pick(firstNames)});
        card->SetAuthors(authors);
        std::vector<SValue> cardGenres{SValue{pick(genres)}};
        if (random() % 3 == 0) cardGenres.push_back(SValue{pick(genres)});
        card->SetGenres(cardGenres);
        if (random() % 2 == 0) {
            card->SetSeries(pick(series));
            card->SetSeriesNumber(static_cast<int32_t>(1 + random() % 30));
        }
        card->SetDatePublished(DateTime(1800 + static_cast<int>(random() % 220), 1 + static_cast<int>(random() % 12), 1));
        card->SetTime(DateTime(2010, 1, 1) + std::chrono::seconds(static_cast<int64_t>(random() % 150'000'000)));
        card->SetDateModified(card->Time() + std::chrono::hours(1));
        card->SetProgress(static_cast<int32_t>(random() % 100));
        card->SetStatusFlag(ACard::IsAvailableOffLine, true);
        state.RegisterCard(card);
        if (i < 20) state.Mru().MoveToFront(card);
    }
    return WriteLibraryMetadataText(state);
}

size_t CountEntries(CardTree& tree) {
    size_t entries = 0;
    auto reader = tree.CreateCardTreeReader(tree.Root(), true, true);
    while (reader->Next()) ++entries;
    return entries;
}

int Run(size_t count) {
    const fs::path data = fs::temp_directory_path() / ("folionix-library-bench-" + std::to_string(::getpid()));
    AppEnvironment::Options options;
    options.dataFolder = data;
    AppEnvironment::Install(std::make_shared<AppEnvironment>(std::move(options)));
    Text::SetCurrentCulture("ru-RU");
    const fs::path library = AppEnvironment::Current().LocalFolder() / "library";
    fs::create_directories(library);
    FileSystem::WriteFileAtomic(library / "LibraryMetadata.json", MakeLibraryText(count));
    const auto fileSize = fs::file_size(library / "LibraryMetadata.json");

    int status = 0;
    auto report = [&](const char* what, double ms, double goal) {
        std::printf("%-34s %9.1f ms   (goal %4.0f ms)%s\n", what, ms, goal, ms <= goal ? "" : "  MISSED");
        if (ms > goal) status = 1;
    };
    std::printf("library_bench: %zu cards, LibraryMetadata.json of %.1f MB\n", count, fileSize / 1e6);
    {
        auto start = Clock::now();
        std::shared_ptr<CardTree> tree = CardTree::Create(StorageFolder(library));
        SyncWait(tree->LoadLibraryFilesAsync());
        report("load + group (default query)", MillisecondsSince(start), 50);
        std::printf("  %zu cards filed\n", CountEntries(*tree));

        start = Clock::now();
        tree->ChangeQueryRule(0, PropertyRegistry::Authors());
        report("regroup by author", MillisecondsSince(start), 20);
        std::printf("  %zu author groups\n", tree->Root()->Children().size());

        start = Clock::now();
        tree->ChangeQueryRule(0, PropertyRegistry::Genres());
        report("regroup by genre", MillisecondsSince(start), 20);
        std::printf("  %zu genre groups\n", tree->Root()->Children().size());

        (void)tree->Library().EnqueueSaveLibraryMetadata();
        start = Clock::now();
        const bool saved = SyncWait(tree->FinishRequestsAsync());
        report("save LibraryMetadata.json", MillisecondsSince(start), 30);
        if (!saved) {
            std::printf("  the save failed\n");
            status = 1;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory (max RSS)              %9.1f MB\n", usage.ru_maxrss / 1024.0);
    std::error_code error;
    fs::remove_all(data, error);
    return status;
}

}  // namespace
}  // namespace Folionix

int main(int argc, char** argv) {
    size_t count = argc > 1 ? static_cast<size_t>(std::strtoul(argv[1], nullptr, 10)) : 10'000;
    return Folionix::Run(count == 0 ? 10'000 : count);
}
