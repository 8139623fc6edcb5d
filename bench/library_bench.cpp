// The running library on 10,000 cards: load "LibraryMetadata.json" and group
// by the default query, regroup by author and by genre, save the library file.
// Run on demand:
//   build/release/bench/library_bench [CARDS [RUNS]]
// Prints the median of each time over RUNS runs (11 unless told), the median
// of its floor (what the same work costs done the plainest way: a DOM parse
// and sort keys for loading, one bucket per value for regrouping, the same
// bytes written for saving), the ratio and the goal, and the peak memory.

#include <rapidjson/document.h>
#include <sys/resource.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/SValue.h"
#include "library/cards/ABookCard.h"
#include "library/cards/LibraryMetadataFile.h"
#include "library/cards/LibraryState.h"
#include "library/cards/PropertyRegistry.h"
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"
#include "platform/Task.h"
#include "platform/Text.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Clock is the steady clock, so a change of the system time during a run can't distort a result.
double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A deterministic mix of Latin and Cyrillic titles, authors, series and
// genres, with dates, series numbers and progress.
std::string MakeLibraryText(size_t count) {
    // The fixed seed gives each run of a build the same library. All draws share this engine, so a
    // new draw changes every card after it.
    std::mt19937_64 random(20141101);
    // Returns a string, not the list's char pointer, so that the calls below can join the results
    // with +.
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
        // 16 random hex digits, then the card's index in 16 more, plus the closing zero. The index
        // keeps the keys distinct even if a random half repeats.
        char key[33];
        std::snprintf(key, sizeof key, "%016llx%016llx", static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(i));
        auto card = ABookCard::CreateBookCard(nullptr, key);
        std::string title = pick(words);
        // One word is there already and this adds one to four, so titles have two to five. The
        // count is drawn once, in the initializer.
        for (int w = 0, n = 1 + static_cast<int>(random() % 4); w < n; ++w) title += " " + pick(words);
        card->SetTitle(title);
        std::vector<SValue> authors{SValue{pick(lastNames) + ", " + pick(firstNames)}};
        // One card in five on average gets a second author, which may happen to equal the first.
        // Such cards make the regrouping file one card under several values.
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
        // 150 million seconds are about 1736 days, so the times run from the start of 2010 to
        // early October 2014.
        card->SetTime(DateTime(2010, 1, 1) + std::chrono::seconds(static_cast<int64_t>(random() % 150'000'000)));
        card->SetDateModified(card->Time() + std::chrono::hours(1));
        card->SetProgress(static_cast<int32_t>(random() % 100));
        card->SetStatusFlag(ACard::IsAvailableOffLine, true);
        state.RegisterCard(card);
        if (i < 20) state.Mru().MoveToFront(card);
    }
    // The app's own writer makes the text, so the load phase gets a file in the form that the app
    // itself saves.
    return WriteLibraryMetadataText(state);
}

// Walks the tree to its end through a reader. Run calls this after the load time has been taken,
// so the walk is not part of the measurement.
size_t CountEntries(CardTree& tree) {
    size_t entries = 0;
    auto reader = tree.CreateCardTreeReader(tree.Root(), true, true);
    while (reader->Next()) ++entries;
    return entries;
}

// Takes a copy, so sorting leaves the phase's list in run order. With 11 values it returns the
// sixth; with an even number, the larger of the two middle ones. The list must not be empty, which
// Run ensures by being given at least one run.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The floor of loading: a DOM parse of the same file, the culture's sort keys
// of every title and sorting them.
double LoadFloor(const std::string& text, const icu::Collator& collator) {
    const auto start = Clock::now();
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    std::vector<std::string> keys;
    const auto items = document.FindMember("dataItems");
    if (items != document.MemberEnd() && items->value.IsObject()) {
        keys.reserve(items->value.MemberCount());
        for (const auto& item : items->value.GetObject()) {
            const auto title = item.value.FindMember("T");
            // Cards without a title, or with one that isn't a text, add no key.
            if (title == item.value.MemberEnd() || !title->value.IsString()) continue;
            const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
                icu::StringPiece(title->value.GetString(), static_cast<int32_t>(title->value.GetStringLength())));
            // The first call has no buffer and only returns the size needed, the key's closing
            // zero included; the second fills the string made to that size.
            const int32_t size = collator.getSortKey(unicode, nullptr, 0);
            std::string key(static_cast<size_t>(size), '\0');
            collator.getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), size);
            keys.push_back(std::move(key));
        }
    }
    // Sort keys are made so that a plain byte comparison gives the collator's order, and
    // std::string compares its chars as unsigned bytes, so no collator is needed here.
    std::sort(keys.begin(), keys.end());
    // The time is taken before the document and the keys are destroyed, so freeing them is not
    // counted.
    return MillisecondsSince(start);
}

// The floor of regrouping: the cards put into one bucket per value.
double BucketFloor(const std::vector<std::shared_ptr<ABookCard>>& cards,
                   std::optional<std::vector<SValue>> (ABookCard::*values)() const) {
    const auto start = Clock::now();
    // A card with two authors goes into two buckets, and one without the list goes into none. The
    // buckets hold plain pointers, which stay valid because the caller's list owns the cards.
    std::unordered_map<std::string, std::vector<const ABookCard*>> buckets;
    for (const std::shared_ptr<ABookCard>& card : cards)
        if (std::optional<std::vector<SValue>> items = ((*card).*values)())
            for (const SValue& item : *items) buckets[item.value].push_back(card.get());
    return MillisecondsSince(start);
}

// The files below the folder with the time each was last written.
std::map<fs::path, fs::file_time_type> FileTimes(const fs::path& folder) {
    std::map<fs::path, fs::file_time_type> times;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) times[entry.path()] = entry.last_write_time();
    return times;
}

// The floor of saving: the same bytes written the same way, fsyncs and all,
// to each file the save wrote (the library file, the folder tree file that
// the regroups left to save, a card file the load left to save).
double SaveFloor(const std::map<fs::path, fs::file_time_type>& before, const fs::path& folder) {
    std::vector<std::pair<fs::path, std::string>> texts;
    for (const auto& [file, time] : FileTimes(folder)) {
        // A file counts as written by the save if it is new or its time differs from the one noted
        // before.
        auto found = before.find(file);
        if (found == before.end() || found->second != time) texts.emplace_back(file, FileSystem::ReadFile(file));
    }
    // The clock starts only now, after all contents have been read, so only the writing is
    // measured. Each file gets back the bytes it already has.
    const auto start = Clock::now();
    for (const auto& [file, text] : texts) FileSystem::WriteFileAtomic(file, text);
    return MillisecondsSince(start);
}

// Each run adds one entry to both lists, and the report compares the median of one with the median
// of the other.
struct Phase {
    const char* name;
    std::vector<double> times;
    std::vector<double> floors;
};

// Returns the exit code: 1 if there is no collator, a save failed or a goal was missed, otherwise
// 0.
int Run(size_t count, int runs) {
    // The process id in the name keeps two benchmarks running at once out of each other's files.
    const fs::path data = fs::temp_directory_path() / ("folionix-library-bench-" + std::to_string(::getpid()));
    AppEnvironment::Options options;
    options.dataFolder = data;
    // Has to come before AppEnvironment::Current() is asked for its local folder below.
    AppEnvironment::Install(std::make_shared<AppEnvironment>(std::move(options)));
    // The same culture as the collator made next, so that the floor's sort keys follow the same
    // language as the library.
    Text::SetCurrentCulture("ru-RU");
    UErrorCode icuStatus = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("ru", "RU"), icuStatus));
    if (U_FAILURE(icuStatus)) {
        std::printf("library_bench: no collator for ru-RU\n");
        return 1;
    }
    const fs::path library = AppEnvironment::Current().LocalFolder() / "library";
    const fs::path metadata = library / std::string(CardTree::LibraryMetadataFileName);
    const fs::path folderTree = library / std::string(CardTree::FolderTreeFileName);
    fs::create_directories(library);
    FileSystem::WriteFileAtomic(metadata, MakeLibraryText(count));
    // Kept in memory because the save phase writes to this file; every run puts these bytes back,
    // so all runs load the same library.
    const std::string original = FileSystem::ReadFile(metadata);
    std::printf("library_bench: %zu cards, LibraryMetadata.json of %.1f MB, median of %d runs\n", count,
                original.size() / 1e6, runs);

    Phase load{"load + group (default query)", {}, {}};
    Phase byAuthor{"regroup by author", {}, {}};
    Phase byGenre{"regroup by genre", {}, {}};
    Phase save{"save LibraryMetadata.json", {}, {}};
    int status = 0;
    for (int run = 0; run < runs; ++run) {
        // Each run starts from the default query: the folder tree file of
        // the last run would file by genre.
        std::error_code error;
        // With the error code given, a file that isn't there, as before the first run, doesn't
        // throw.
        fs::remove(folderTree, error);
        FileSystem::WriteFileAtomic(metadata, original);
        load.floors.push_back(LoadFloor(original, *collator));

        // Creating the tree is part of the load time; counting its entries comes after the time
        // has been taken.
        auto start = Clock::now();
        std::shared_ptr<CardTree> tree = CardTree::Create(StorageFolder(library));
        SyncWait(tree->LoadLibraryFilesAsync());
        load.times.push_back(MillisecondsSince(start));
        const size_t filed = CountEntries(*tree);

        const std::vector<std::shared_ptr<ABookCard>> cards = tree->State().EnumerateBookCards();
        byAuthor.floors.push_back(BucketFloor(cards, &ABookCard::Authors));
        start = Clock::now();
        tree->ChangeQueryRule(0, PropertyRegistry::Authors());
        byAuthor.times.push_back(MillisecondsSince(start));
        // Counted outside the timing, and before the next rule change replaces the author groups.
        const size_t authorGroups = tree->Root()->Children().size();

        byGenre.floors.push_back(BucketFloor(cards, &ABookCard::Genres));
        start = Clock::now();
        tree->ChangeQueryRule(0, PropertyRegistry::Genres());
        byGenre.times.push_back(MillisecondsSince(start));
        const size_t genreGroups = tree->Root()->Children().size();

        // The times must be noted before the save is queued. A file written before that moment
        // would look unchanged to SaveFloor and be missing from the floor.
        const auto timesBefore = FileTimes(library);
        (void)tree->Library().EnqueueSaveLibraryMetadata();
        start = Clock::now();
        const bool saved = SyncWait(tree->FinishRequestsAsync());
        save.times.push_back(MillisecondsSince(start));
        // A failed save makes the exit code 1, but the remaining runs and the report still go on.
        if (!saved) {
            std::printf("  the save failed\n");
            status = 1;
        }
        save.floors.push_back(SaveFloor(timesBefore, library));
        if (run == 0)
            std::printf("  %zu cards filed, %zu author groups, %zu genre groups\n", filed, authorGroups, genreGroups);
    }

    // Goals: within a factor of the floor, or a time.
    auto report = [&](const Phase& phase, double factor, double milliseconds) {
        const double ms = Median(phase.times);
        const double floor = Median(phase.floors);
        // A positive factor makes the goal relative: with 1.5 and a floor of 40 ms it is 60 ms, so
        // a median of 55 ms meets it and one of 70 ms prints MISSED and sets the exit code to 1.
        // With a factor of 0 the given milliseconds are the goal.
        const double goal = factor > 0 ? factor * floor : milliseconds;
        char goalText[48];
        if (factor > 0)
            std::snprintf(goalText, sizeof goalText, "%.1fx floor = %.1f ms", factor, goal);
        else
            std::snprintf(goalText, sizeof goalText, "%.0f ms", goal);
        std::printf("%-30s %7.1f ms   floor %6.1f ms   %5.2fx floor   (goal %s)%s\n", phase.name, ms, floor,
                    ms / floor, goalText, ms <= goal ? "" : "  MISSED");
        if (ms > goal) status = 1;
    };
    report(load, 1.5, 0);
    // Regrouping has a fixed goal of 10 ms whatever the number of cards; its floor is printed but
    // doesn't decide.
    report(byAuthor, 0, 10);
    report(byGenre, 0, 10);
    report(save, 1.3, 0);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, hence the 1024. The peak is that of the whole process,
    // including the making of the library and the floors, not of the library alone.
    std::printf("peak memory (max RSS)          %7.1f MB\n", usage.ru_maxrss / 1024.0);
    std::error_code error;
    // A failure to remove the folder is ignored and doesn't change the exit code.
    fs::remove_all(data, error);
    return status;
}

}  // namespace
}  // namespace Folionix

int main(int argc, char** argv) {
    // An argument that isn't a number is read as 0, and the call below replaces 0 cards, and a run
    // count of 0 or less, with the defaults.
    size_t count = argc > 1 ? static_cast<size_t>(std::strtoul(argv[1], nullptr, 10)) : 10'000;
    int runs = argc > 2 ? std::atoi(argv[2]) : 11;
    return Folionix::Run(count == 0 ? 10'000 : count, runs <= 0 ? 11 : runs);
}
