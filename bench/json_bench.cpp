// Throughput of the JSON reader and writer on a "LibraryMetadata.json" of
// 10,000 cards, against RapidJSON's SAX reader on the same text. Run on demand:
//   build/bench/json_bench [--benchmark_filter=...]
// Prints MB/s of each and the ratio of our readers to RapidJSON's.

#include "foundation/JsonParser.h"
#include "foundation/JsonWriter.h"

#include <benchmark/benchmark.h>
// The build keeps assertions on; RapidJSON is measured as it ships, without them.
#define RAPIDJSON_ASSERT(x) ((void)0)
#include <rapidjson/reader.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace Folionix {
namespace {

// One generated card. A zero number or an empty text stands for an absent member, which the
// writing functions below leave out together with its key, so the cards in the text differ in
// which members they carry.
struct Card {
    std::string id;
    // Milliseconds counted from JsonParser::Epoch(); 0 means that the card has no such date.
    int64_t time = 0, dateModified = 0, datePublished = 0, lastOpened = 0;
    std::string title, coverImage, hash, folderPath, description, series, sourceUrl, subtitle, language;
    std::vector<SValue> authors, categories, genres, keywords;
    // A zero coverStamp also hides coverNotUploaded, because WriteCard looks at that flag only
    // when there is a stamp.
    int64_t progress = 0, seriesNumber = 0, coverStamp = 0;
    bool offline = true, uploaded = false, coverNotUploaded = false;
};

// A deterministic, realistic mix: mostly ASCII, with Cyrillic, accented and CJK
// texts, quotes, slashes, HTML in descriptions and line breaks that need escapes.
std::vector<Card> MakeCards(size_t count) {
    // The fixed seed gives the same cards on each run of a build. Every draw below advances this
    // one engine, so adding, removing or reordering a draw changes all values after it, and rates
    // measured before and after such a change belong to different texts.
    std::mt19937_64 random(20121119);
    // Returns a reference into the list, so nothing is copied here. The list must not be empty,
    // since its size is the divisor.
    auto pick = [&](const auto& list) -> const auto& { return list[random() % std::size(list)]; };
    // The draw lies in 0 to 99, so chance(60) is true for 0 to 59, which is 60 in 100.
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    const char* words[] = {"war", "peace", "the", "of", "and", "night", "river", "garden", "machine", "city",
                           "Война", "мир", "сад", "ночь", "река", "café", "naïve", "Müller", "città", "戦争", "平和",
                           "\"quoted\"", "O'Brien", "light", "stars", "time", "journey", "a/b"};
    const char* lastNames[] = {"Tolstoy", "Толстой", "Dostoevsky", "Austen", "Brontë", "García Márquez", "夏目",
                               "Smith", "O'Connor", "Lem", "Стругацкий"};
    const char* firstNames[] = {"Leo", "Лев", "Fyodor", "Jane", "Charlotte", "Gabriel", "漱石", "John", "Flannery",
                                "Stanisław", "Аркадий"};
    const char* genres[] = {"sf", "sf_space", "prose_classic", "det_classic", "love_contemporary", "child_tale",
                            "poetry", "adv_history", "sci_history", "nonf_biography"};
    const char* languages[] = {"en", "ru", "de", "fr", "ja"};
    // Both ends are included: sentence(20, 80) adds a remainder of 61, that is 0 to 60, to 20 and
    // gets 20 to 80 words. maxWords must not be below minWords.
    auto sentence = [&](int minWords, int maxWords) {
        int n = minWords + static_cast<int>(random() % static_cast<unsigned>(maxWords - minWords + 1));
        std::string text;
        for (int i = 0; i < n; ++i) {
            if (i) text += ' ';
            text += pick(words);
        }
        return text;
    };
    // From 1.3 up to just under 1.7 trillion milliseconds. It can't be 0, so a drawn date is never
    // taken for an absent one.
    auto date = [&] { return 1'300'000'000'000 + static_cast<int64_t>(random() % 400'000'000'000); };

    std::vector<Card> cards(count);
    for (size_t i = 0; i < count; ++i) {
        Card& c = cards[i];
        // Two 64-bit numbers of 16 hex digits each, padded with zeros, plus the closing zero: 16 +
        // 16 + 1 = 33.
        char id[33];
        std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(random()));
        c.id = id;
        c.time = date();
        c.dateModified = c.time + 1000;
        // When the chance fails the field keeps its 0 and the card has no such member; the other
        // optional fields below work the same way.
        if (chance(60)) c.datePublished = date();
        if (chance(70)) c.lastOpened = date();
        c.title = sentence(1, 6);
        if (chance(30)) c.subtitle = sentence(2, 5);
        if (chance(90)) c.coverImage = "OEBPS/images/cover" + std::to_string(i % 7) + ".jpg";
        c.hash = c.id.substr(0, 16);
        if (chance(40)) c.folderPath = std::string("/Fiction/") + pick(genres);
        // The count is drawn once, in the loop's initializer. Drawn in the condition, it would
        // change on each pass. A remainder of 3 plus 1 gives one to three authors.
        for (int a = 0, n = 1 + static_cast<int>(random() % 3); a < n; ++a)
            c.authors.push_back(SValue{std::string(pick(lastNames)) + ", " + pick(firstNames)});
        if (chance(20)) c.categories.push_back(SValue{"favourites"});
        // No added 1 here, so a card has zero to three genres, and the same genre may come twice.
        for (int g = 0, n = static_cast<int>(random() % 4); g < n; ++g) c.genres.push_back(SValue{pick(genres)});
        if (chance(30))
            for (int k = 0, n = 1 + static_cast<int>(random() % 4); k < n; ++k)
                c.keywords.push_back(SValue{pick(words)});
        if (chance(70)) {
            c.description = "<p>" + sentence(20, 80) + "</p>";
            // The line break and the tab are real control characters, which JSON doesn't allow
            // unescaped inside a string, so this text takes the writer and the readers through
            // their escape handling.
            if (chance(50)) c.description += "\n<p>" + sentence(10, 40) + "</p>\t";
        }
        if (chance(40)) {
            c.series = sentence(1, 3);
            c.seriesNumber = 1 + static_cast<int64_t>(random() % 12);
        }
        if (chance(50)) c.sourceUrl = "https://catalog.example.org/books/" + std::to_string(random() % 100000) + "?format=epub";
        c.language = pick(languages);
        c.progress = static_cast<int64_t>(random() % 1000);
        c.offline = !chance(10);
        c.uploaded = chance(50);
        if (chance(60)) {
            // The added 1 keeps the stamp from being 0, which would mean no stamp and would drop
            // the flag set on the next line.
            c.coverStamp = static_cast<int64_t>(random() % 100000) + 1;
            c.coverNotUploaded = chance(30);
        }
    }
    return cards;
}

// The test comes before the key is written, so that an empty text leaves no key without a value.
void WriteText(JsonWriter& w, std::string_view key, const std::string& text) {
    if (text.empty()) return;
    w.WriteKey(key);
    w.WriteString(text);
}

// Zero is the absent value here too: a card whose progress was drawn as 0 gets no "p" member at
// all.
void WriteNumber(JsonWriter& w, std::string_view key, int64_t value) {
    if (value == 0) return;
    w.WriteKey(key);
    w.WriteInteger(value);
}

// Writes a card under short keys that ReadCard must know. A key added here but not there still
// parses, but its value is then skipped instead of read, and the read benchmarks measure less work
// than they should.
void WriteCard(JsonWriter& w, const Card& c) {
    const DateTime epoch = JsonParser::Epoch();
    auto writeDate = [&](std::string_view key, int64_t ms) {
        if (ms != 0) w.WriteDateMember(key, epoch + std::chrono::milliseconds(ms));
    };
    w.WriteObjectStart();
    writeDate("d", c.time);
    writeDate("dm", c.dateModified);
    WriteText(w, "T", c.title);
    writeDate("P", c.datePublished);
    WriteText(w, "I", c.coverImage);
    w.WriteValuesProperty("A", c.authors);
    writeDate("O", c.lastOpened);
    WriteText(w, "H", c.hash);
    WriteNumber(w, "p", c.progress);
    WriteText(w, "FP", c.folderPath);
    w.WriteValuesProperty("C", c.categories);
    WriteText(w, "D", c.description);
    w.WriteValuesProperty("G", c.genres);
    w.WriteValuesProperty("K", c.keywords);
    WriteText(w, "S", c.series);
    WriteNumber(w, "N", c.seriesNumber);
    WriteText(w, "U", c.sourceUrl);
    WriteText(w, "t", c.subtitle);
    WriteText(w, "L", c.language);
    // Only the departure from the default is written: an offline card has no "a", any other has
    // "a" with 0. This flag and "c" are written as bare numbers, and ReadCard reads them with
    // ReadInteger.
    if (!c.offline) {
        w.WriteKey("a");
        w.WriteRaw("0");
    }
    if (c.uploaded) {
        w.WriteKey("c");
        w.WriteRaw("1");
    }
    if (c.coverStamp != 0) {
        WriteNumber(w, "i", c.coverStamp);
        // Unlike the flags above, this one is a JSON true, and ReadCard reads it with ReadBoolean.
        // The two sides have to agree on the form of each flag.
        if (c.coverNotUploaded) {
            w.WriteKey("iu");
            w.WriteRaw("true");
        }
    }
    w.WriteObjectEnd();
}

// Builds the whole document: an object of cards keyed by their ids, then a list of the first 30
// ids, or fewer when there are fewer cards, then the id of the first card.
void WriteLibrary(JsonWriter& w, const std::vector<Card>& cards) {
    w.WriteObjectStart();
    w.WriteKey("dataItems");
    w.WriteObjectStart();
    for (const Card& c : cards) {
        w.WriteKey(c.id);
        WriteCard(w, c);
    }
    w.WriteObjectEnd();
    w.WriteKey("mruList");
    w.WriteArrayStart();
    for (size_t i = 0; i < cards.size() && i < 30; ++i) {
        w.WriteItemSeparator();
        w.WriteString(cards[i].id);
    }
    w.WriteArrayEnd();
    w.WriteKey("activeDataItemKey");
    // front() needs at least one card, so this function must not be given an empty list.
    w.WriteString(cards.front().id);
    w.WriteObjectEnd();
}

// The cards are made on the first call and kept for the whole run. The benchmarks ask for them
// before their timed loops, so making them is not measured.
const std::vector<Card>& Cards() {
    static const std::vector<Card> cards = MakeCards(10'000);
    return cards;
}

const std::string& LibraryText() {
    // The lambda runs once, on the first call, and makes the cards too if nobody has asked for
    // them yet. Our readers and RapidJSON all get this same string.
    static const std::string text = [] {
        JsonWriter writer;
        WriteLibrary(writer, Cards());
        return writer.Text();
    }();
    return text;
}

// What a card reader does: every key looked at, texts and numbers read, the rest skipped.
// With views, no text is copied; otherwise every text and value array is allocated, as a card keeps them.
template <bool kViews>
size_t ReadCard(JsonParser& p) {
    // Lengths, ticks and numbers are added up so that the result depends on what was read;
    // otherwise the compiler could drop the work. The sum has no meaning of its own and may wrap
    // around, as unsigned numbers do.
    size_t sum = 0;
    auto text = [&] {
        // The choice is made at compile time, so neither variant pays for a test while it is
        // measured. A missing text adds nothing.
        if constexpr (kViews) {
            if (auto v = p.ReadStringView()) sum += v->size();
        } else {
            if (auto v = p.ReadString()) sum += v->size();
        }
    };
    auto values = [&] {
        if constexpr (kViews) {
            // The body runs before ReadNextMember is first asked, so a true answer here has to
            // mean that an item follows. The closing bracket is expected in both cases, for an
            // empty array as well.
            if (p.ReadArrayStart()) {
                do {
                    if (auto v = p.ReadStringView()) sum += v->size();
                } while (p.ReadNextMember());
            }
            p.Expect(']');
        } else {
            // This adds the number of values, whereas the branch above adds the lengths of their
            // texts, so the sums of the two variants are not comparable.
            if (auto v = p.ReadValues()) sum += v->size();
        }
    };
    if (p.ReadObjectStart()) {
        do {
            std::optional<std::string_view> key = p.ReadKeyView();
            // A missing key becomes an empty view, which matches none of the cases, so its value
            // is skipped.
            std::string_view k = key.value_or("");
            if (k.size() == 1) {
                // Upper and lower case are different keys: "D" is the description and "d" a date,
                // "P" a date and "p" the progress. In the cases, continue goes to ReadNextMember
                // in the loop's condition, while break leaves only the switch and goes on to
                // SkipValue.
                switch (k[0]) {
                case 'T': case 't': case 'U': case 'S': case 'I': case 'H': case 'D': case 'L': text(); continue;
                case 'A': case 'C': case 'G': case 'K': values(); continue;
                case 'P': case 'O': case 'd': sum += static_cast<size_t>(p.ReadDate().Ticks()); continue;
                case 'N': case 'p': case 'i': case 'a': case 'c': case 'V':
                    sum += static_cast<size_t>(p.ReadInteger());
                    continue;
                default: break;
                }
            } else if (k == "FP") {
                text();
                continue;
            } else if (k == "dm") {
                sum += static_cast<size_t>(p.ReadDate().Ticks());
                continue;
            } else if (k == "iu") {
                sum += p.ReadBoolean();
                continue;
            }
            // Reached only by keys that no branch took. Each pass must consume exactly one value,
            // or ReadNextMember would look for the next member in the wrong place.
            p.SkipValue();
        } while (p.ReadNextMember());
    }
    p.Expect('}');
    return sum;
}

// Walks the top level and gives each card to ReadCard. The ids and the list of recent cards are
// read as views in both variants, so the variants differ only in how the card contents are read.
template <bool kViews>
size_t ReadLibrary(std::string_view text) {
    JsonParser p(text);
    size_t sum = 0;
    if (p.ReadObjectStart()) {
        do {
            std::optional<std::string_view> key = p.ReadKeyView();
            if (key == "dataItems") {
                if (p.ReadObjectStart()) {
                    do {
                        if (auto id = p.ReadKeyView()) sum += id->size();
                        sum += ReadCard<kViews>(p);
                    } while (p.ReadNextMember());
                }
                p.Expect('}');
            } else if (key == "mruList") {
                if (p.ReadArrayStart()) {
                    do {
                        if (auto id = p.ReadStringView()) sum += id->size();
                    } while (p.ReadNextMember());
                }
                p.Expect(']');
            } else if (key == "activeDataItemKey" && p.Current() == U'"') {
                // The value is read as a text only if it starts with a quote. Anything else, such
                // as null, goes to the last branch and is skipped, so it is still consumed.
                if (auto id = p.ReadStringView()) sum += id->size();
            } else {
                p.SkipValue();
            }
        } while (p.ReadNextMember());
    }
    p.Expect('}');
    return sum;
}

// Must be called after the timed loop, when iterations() holds the number of passes done. The
// library turns the total into the "bytes_per_second" counter, from which SummaryReporter takes
// its rates.
void SetBytes(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_JsonParser_ReadCards(benchmark::State& state) {
    const std::string& text = LibraryText();
    for (auto _ : state) benchmark::DoNotOptimize(ReadLibrary<true>(text));
    SetBytes(state, text.size());
}

void BM_JsonParser_ReadCardsAllocating(benchmark::State& state) {
    const std::string& text = LibraryText();
    for (auto _ : state) benchmark::DoNotOptimize(ReadLibrary<false>(text));
    SetBytes(state, text.size());
}

void BM_JsonParser_SkipValue(benchmark::State& state) {
    const std::string& text = LibraryText();
    for (auto _ : state) {
        // A parser goes through its text once, so each pass needs a new one.
        JsonParser p(text);
        p.SkipValue();
        benchmark::DoNotOptimize(p.AtEnd());
    }
    SetBytes(state, text.size());
}

void BM_JsonWriter_WriteCards(benchmark::State& state) {
    const std::vector<Card>& cards = Cards();
    size_t bytes = 0;
    std::string output;
    for (auto _ : state) {
        // The string lives outside the loop and clear() normally keeps its memory, so after the
        // first pass the time goes into writing rather than into growing the buffer.
        output.clear();
        JsonWriter writer(output);
        WriteLibrary(writer, cards);
        bytes = output.size();
        benchmark::DoNotOptimize(output.data());
    }
    SetBytes(state, bytes);
}

// StringStream finds the end of the text by its closing zero, which c_str() provides. True means
// that the whole text was parsed without an error.
bool RapidJsonSax(const std::string& text) {
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> handler;  // answers true to everything and keeps nothing
    rapidjson::StringStream stream(text.c_str());
    return !reader.Parse<rapidjson::kParseDefaultFlags>(stream, handler).IsError();
}

void BM_RapidJson_Sax(benchmark::State& state) {
    const std::string& text = LibraryText();
    // Tried once before timing: a parse that stops at an error would be credited with the full
    // size of the text and show a rate far too high.
    if (!RapidJsonSax(text)) {
        state.SkipWithError("RapidJSON rejected the text");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(RapidJsonSax(text));
    SetBytes(state, text.size());
}

// The corpus's large real texts, when present: skipping them whole against RapidJSON.
std::string CorpusText(const char* name) {
    // An unset and an empty variable both lead to the folder found from this source file's path.
    // If the compiler was given a relative path, that folder depends on where the program is
    // started.
    const char* corpus = std::getenv("FOLIONIX_CORPUS");
    std::filesystem::path folder = corpus && *corpus
                                       ? std::filesystem::path(corpus)
                                       : std::filesystem::path(__FILE__).parent_path() / "../../shared/corpus";
    // A file that can't be opened isn't reported here. The content stays empty, and the callers
    // take an empty text as a missing file.
    std::ifstream in(folder / "json" / "bench" / name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void BM_Corpus_SkipValue(benchmark::State& state, const char* name) {
    const std::string text = CorpusText(name);
    if (text.empty()) {
        state.SkipWithError("corpus file not found");
        return;
    }
    for (auto _ : state) {
        JsonParser p(text);
        p.SkipValue();
        benchmark::DoNotOptimize(p.AtEnd());
    }
    SetBytes(state, text.size());
}

void BM_Corpus_RapidJsonSax(benchmark::State& state, const char* name) {
    const std::string text = CorpusText(name);
    if (text.empty()) {
        state.SkipWithError("corpus file not found");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(RapidJsonSax(text));
    SetBytes(state, text.size());
}

BENCHMARK(BM_JsonParser_ReadCards);
BENCHMARK(BM_JsonParser_ReadCardsAllocating);
BENCHMARK(BM_JsonParser_SkipValue);
BENCHMARK(BM_JsonWriter_WriteCards);
BENCHMARK(BM_RapidJson_Sax);
// The second argument becomes part of the name, here "BM_Corpus_SkipValue/twitter". The ratios in
// main look up exactly these names, so the two must be changed together.
BENCHMARK_CAPTURE(BM_Corpus_SkipValue, twitter, "twitter.json");
BENCHMARK_CAPTURE(BM_Corpus_RapidJsonSax, twitter, "twitter.json");
BENCHMARK_CAPTURE(BM_Corpus_SkipValue, citm_catalog, "citm_catalog.json");
BENCHMARK_CAPTURE(BM_Corpus_RapidJsonSax, citm_catalog, "citm_catalog.json");

// Keeps the console output and collects each run's rate for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the median stands for the benchmark.
        for (const Run& run : runs) {
            // Skipped benchmarks, such as those without their corpus file, and runs without a byte
            // rate stay out of the summary.
            auto rate = run.counters.find("bytes_per_second");
            if (run.error_occurred || rate == run.counters.end()) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // The repetitions and their median share one run name and the median is reported last,
            // so it replaces them: 100, 120 and 110 MB/s end as 110. Without repetitions the
            // single run stays.
            rates[run.run_name.str()] = rate->second.value / 1e6;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace
}  // namespace Folionix

int main(int argc, char** argv) {
    using Folionix::LibraryText;
    // Takes the library's own options out of argv, so that the next call complains only about what
    // is left.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Also builds the cards and the text, before the first benchmark starts.
    std::printf("LibraryMetadata.json: %zu cards, %.2f MB\n", Folionix::Cards().size(), LibraryText().size() / 1e6);
    Folionix::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nThroughput (MB/s, 10^6 bytes):\n");
    for (const auto& [name, rate] : reporter.rates) std::printf("  %-40s %9.1f\n", name.c_str(), rate);
    // Prints a line only if both rates were collected, so a filter or a missing corpus file leaves
    // lines out instead of failing. Rates of 600 and 400 MB/s print as 1.50, and above 1 ours is
    // the faster.
    auto ratio = [&](const char* ours, const char* theirs) {
        auto a = reporter.rates.find(ours);
        auto b = reporter.rates.find(theirs);
        if (a != reporter.rates.end() && b != reporter.rates.end())
            std::printf("  %-40s %9.2f x %s\n", ours, a->second / b->second, theirs);
    };
    std::printf("\nRatio ours / RapidJSON SAX:\n");
    ratio("BM_JsonParser_ReadCards", "BM_RapidJson_Sax");
    ratio("BM_JsonParser_ReadCardsAllocating", "BM_RapidJson_Sax");
    ratio("BM_JsonParser_SkipValue", "BM_RapidJson_Sax");
    ratio("BM_Corpus_SkipValue/twitter", "BM_Corpus_RapidJsonSax/twitter");
    ratio("BM_Corpus_SkipValue/citm_catalog", "BM_Corpus_RapidJsonSax/citm_catalog");
    return 0;
}
