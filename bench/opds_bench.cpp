// Feed reading speed: a generated acquisition feed of 5,000 entries (about
// 5 MB) parsed into the catalog model (XML parse, prefix check, links,
// prices, images, authors), as a catalog page gets it.
//
//   opds_bench [--write FILE] [--runs N]
//
// Prints the best of N runs (default 5) as MB/s. With --write the feed's
// bytes also go to FILE, so that bench/opds_bench.sh can time another
// reader on the same bytes.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "opds/FeedLoading.h"
#include "opds/OpdsFeed.h"

namespace {

constexpr int kEntries = 5000;

// The text depends only on the entry number, so every call gives the same bytes and results can be
// compared between runs of the program.
std::string MakeFeed() {
    std::string feed =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:dc=\"http://purl.org/dc/terms/\"\n"
        "      xmlns:opds=\"http://opds-spec.org/2010/catalog\">\n"
        "  <id>urn:bench:catalog</id>\n  <title>Bench Catalog</title>\n"
        "  <updated>2014-11-01T12:00:00Z</updated>\n"
        "  <link rel=\"self\" href=\"/opds/all.xml\" type=\"application/atom+xml;profile=opds-catalog;kind=acquisition\"/>\n"
        "  <link rel=\"next\" href=\"/opds/all.xml?page=2\" type=\"application/atom+xml;profile=opds-catalog;kind=acquisition\"/>\n";
    for (int i = 0; i < kEntries; ++i) {
        std::string n = std::to_string(i);
        // The escaped ampersand gives the parser a character reference to decode in every title.
        feed += "  <entry>\n    <title>Book " + n + ": A Tale of Catalogs &amp; Readers</title>\n";
        feed += "    <id>urn:bench:book:" + n + "</id>\n";
        feed += "    <author><name>Author " + n + "</name><uri>http://authors.example/" + n + "</uri></author>\n";
        feed += "    <dc:language>en</dc:language><dc:issued>1900</dc:issued>\n";
        feed += "    <category scheme=\"http://www.bisg.org/standards/bisac_subject/\" term=\"FIC000000\" label=\"Fiction\"/>\n";
        feed += "    <summary>A generated book for timing the feed reader, number " + n + ".</summary>\n";
        // This link and the next one are the two that main expects to find in DownloadLinks. A
        // change to the links here must be matched by the check there.
        feed += "    <link rel=\"http://opds-spec.org/acquisition/open-access\" href=\"/books/" + n +
                ".epub\" type=\"application/epub+zip\"/>\n";
        feed += "    <link rel=\"http://opds-spec.org/acquisition\" href=\"/books/" + n +
                "/fb2\" type=\"application/fb2+zip\"/>\n";
        // The price is a child element of the link, so this link has content to read as well as
        // attributes. It is not among the two download links that main counts.
        feed += "    <link rel=\"http://opds-spec.org/acquisition/buy\" href=\"/buy/" + n +
                "\" type=\"application/pdf\"><opds:price currencycode=\"USD\">4.99</opds:price></link>\n";
        feed += "    <link rel=\"http://opds-spec.org/image\" href=\"/covers/" + n + ".jpg\" type=\"image/jpeg\"/>\n";
        feed += "    <link rel=\"http://opds-spec.org/image/thumbnail\" href=\"/covers/" + n +
                "-small.jpg\" type=\"image/jpeg\"/>\n";
        feed += "    <link rel=\"alternate\" href=\"/books/" + n + ".html\" type=\"text/html\" title=\"Web page\"/>\n";
        feed += "  </entry>\n";
    }
    feed += "</feed>\n";
    return feed;
}

}  // namespace

// Returns 2 for bad arguments, 1 when the parsed feed fails the check, and 0 otherwise. The goal
// of the loop is one figure, the fastest run, since other load on the machine can only make a run
// slower.
int main(int argc, char** argv) {
    using namespace Folionix;
    std::string writeTo;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        // An option given last, without its value, fails the i + 1 test and ends in the usage
        // message.
        if (argument == "--write" && i + 1 < argc) writeTo = argv[++i];
        else if (argument == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::cerr << "usage: opds_bench [--write FILE] [--runs N]\n";
            return 2;
        }
    }
    const std::string feed = MakeFeed();
    // Binary mode keeps the line ends as they are, and the temporary stream is closed at the end
    // of the statement, before the timing starts.
    if (!writeTo.empty()) std::ofstream(writeTo, std::ios::binary) << feed;

    const std::string address = "http://catalog.example/opds/all.xml";
    // Larger than any real run time, so the first run replaces it. At least one run is certain
    // because the argument is raised to 1, even when std::atoi gives 0 for text that is not a
    // number.
    double best = 1e30;
    size_t entries = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        // Both steps are timed together: parsing the text and building the catalog model from the
        // result. The feed string itself is made once, outside the clock.
        OpdsFeed parsed(address, ParseFeedText(feed, address));
        auto end = std::chrono::steady_clock::now();
        entries = parsed.Entries.size();
        // The check comes after the clock has stopped, so it costs the figure nothing. It runs for
        // each parse, so a fast but wrong reading ends the program instead of being reported.
        if (parsed.Id != "urn:bench:catalog" || parsed.Entries.at(0)->DownloadLinks.size() != 2) {
            std::cerr << "opds_bench: the feed was not read as expected\n";
            return 1;
        }
        best = std::min(best, std::chrono::duration<double>(end - start).count());
    }
    // A megabyte is 1,048,576 bytes here, and the speed below uses the same unit: 5 MB in 0.050 s
    // is 100 MB/s.
    double megabytes = static_cast<double>(feed.size()) / (1024.0 * 1024.0);
    std::printf("feed: %.2f MB, %zu entries\n", megabytes, entries);
    std::printf("folionix: %.3f s, %.1f MB/s (best of %d)\n", best, megabytes / best, runs);
    return 0;
}
