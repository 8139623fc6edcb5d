#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/pdf/PdfPageText.h"
#include "platform/Cancellation.h"
#include "platform/Task.h"

namespace Folionix {

class IScheduler;
class PdfBook;

// A book location as search reads it: "lmr://" section "@" position, with
// the position's path and offset. Only the start (before "-") counts.
struct SearchLocation {
    std::string text;
    std::string section;
    std::string position;  // as written after "@", up to "-"
    std::vector<int> path;
    int offset = 0;
    int sectionIndex = -1;
    // Resolved in the section's text: the index of the character it names.
    std::optional<size_t> textIndex;

    bool Empty() const { return text.empty(); }
    // std::invalid_argument for a position whose pieces are not decimal.
    static SearchLocation Parse(const std::string& location);
};

// One search through a book for a text, from the reader's location to the
// end, then from the beginning back to where it started. Hits come one at a
// time as book locations; the page asks for a snippet of the current one.
// Its steps run on the scheduler given, one at a time: the page awaits each
// before it calls the search again.
class Search : public std::enable_shared_from_this<Search> {
public:
    // The book's package is the folder "library/<bookKey>" of localFolder.
    // The PDF book may be null; one is loaded when the location is a PDF one.
    Search(std::shared_ptr<PdfBook> pdfBook, std::string textToFind, std::string bookKey, std::string startLocation,
           bool matchCase, bool unused, std::filesystem::path localFolder, IScheduler& scheduler);
    ~Search();

    // Text around the current hit, XML-escaped; in a section the hit is in
    // <bold>…</bold>, in a PDF book it is not marked. "" without a current hit.
    std::string GetSnippet(int length) const;
    // The next hit's location, or "" when the search is over. Each section
    // or page without a hit goes on in a step of its own on the scheduler.
    Task<std::string> SearchAsync(CancellationToken cancellation = {});
    bool IsFinished() const { return finished_; }

private:
    struct Walker {
        size_t index = 0;
        std::vector<int> counters{0};
        int offset = 0;
    };
    struct PdfWalker {
        size_t run = 0;
        size_t character = 0;
    };

    void EnsureSections();
    std::optional<char16_t> NextCharacter(Walker& walker, bool tracked) const;
    std::string PositionText(const Walker& walker, int offsetAdjust) const;
    std::optional<char16_t> NextPdfCharacter(PdfWalker& walker) const;
    bool Equal(char16_t a, char16_t b) const;
    bool ReachedTheEnd();
    std::string NextHtmlHit();
    std::string NextPdfHit();
    bool LiesBeforeLimit(SearchLocation& limit);
    void ResolveInSection(SearchLocation& limit);
    int SectionIndexOf(const std::string& section) const;

    std::shared_ptr<PdfBook> pdf_;
    std::u16string find_;
    std::string bookKey_;
    bool matchCase_;
    bool isPdf_;
    std::filesystem::path localFolder_;
    IScheduler& scheduler_;
    SearchLocation startLimit_, endLimit_;
    bool finished_ = false;

    bool sectionsLoaded_ = false;
    std::filesystem::path packageFolder_;
    std::vector<std::string> sections_;

    size_t sectionIndex_ = 0;
    std::optional<std::u16string> sectionText_;
    Walker walker_;

    int page_ = 0;
    std::optional<std::vector<std::u16string>> runs_;
    PdfWalker pdfWalker_;

    // The current hit: its first index and the index after it (HTML: in the
    // section text; PDF: in the first and the last run's text).
    long long hitFirst_ = -1, hitEnd_ = -1;
    long long hitFirstRun_ = -1, hitLastRun_ = -1;
    // The section or page of the current hit, and the start position of the
    // hit being compared with the limits.
    int hitSection_ = -1;
    SearchLocation hitLocation_;
};

}  // namespace Folionix
