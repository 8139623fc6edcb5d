/*
 * Finds a text in a book, one hit per call, in the HTML sections listed in the manifest or in the
 * text runs of a PDF's pages. The search begins at a given location, wraps once at the end of the
 * book and stops when it meets that location again. SearchAsync drives it: it loads the current
 * section or page, asks the scanner for that kind of book for a hit, drops hits before the start
 * and moves on when a part is used up. A hit is returned as a location, while its raw indices stay
 * in the object for GetSnippet. Position, loaded text and limits carry over between calls, so
 * calls must not overlap.
 */
#include "views/reading/Search.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "formats/html/HtmlTables.h"
#include "foundation/Escaping.h"
#include "platform/FileSystem.h"
#include "platform/Scheduler.h"
#include "platform/Text.h"
#include "views/reading/PdfBook.h"

namespace Folionix {

namespace {

constexpr std::string_view Scheme = "lmr://";
constexpr std::string_view PdfPrefix = "lmr://PDF@/";
// Only the texts of the runs are used, not where they lie in this area.
constexpr int PdfLayoutSize = 1000;

// The whole text has to be one number that fits an int: "", "12x" and an overflowing value all
// throw.
int ParseDecimal(std::string_view text) {
    int value = 0;
    if (text.empty()) throw std::invalid_argument("A book location's position is not a number");
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("A book location's position is not a number");
    return value;
}

// Maps one unit to one unit, so texts can be compared unit by unit. A surrogate half is returned
// unchanged, as it is no character on its own, and so is a letter whose upper case needs more than
// one unit.
char16_t UpperOf(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    std::u16string upper = Text::ToUtf16(Text::ToUpperInvariant(Text::ToUtf8(std::u16string(1, c))));
    return upper.size() == 1 ? upper[0] : c;
}

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        char y = b[i];
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != static_cast<unsigned char>(y)) return false;
    }
    return true;
}

// Takes one UTF-16 unit at a time, so a character stored as a surrogate pair comes out as two
// spaces.
void AppendEscaped(std::string& out, char16_t c) {
    switch (c) {
        case u'<': out += "&lt;"; break;
        case u'>': out += "&gt;"; break;
        case u'&': out += "&amp;"; break;
        case u'"': out += "&quot;"; break;
        case u'\'': out += "&apos;"; break;
        default:
            if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) out += ' ';  // not XML characters on their own
            else Text::AppendUtf8(out, c);
    }
}

// The section list cut out of the manifest's text: the strings between the
// "[" after the key "sections" and the next "]".
std::vector<std::string> SectionsOfManifest(const std::string& manifest) {
    // This is a text search, not a JSON parser: section names must hold no comma, no closing
    // bracket and no escapes. Without the key or the brackets the list is empty, and
    // EnsureSections then fails on the start location.
    std::vector<std::string> sections;
    const size_t key = manifest.find("\"sections\"");
    if (key == std::string::npos) return sections;
    const size_t open = manifest.find('[', key);
    if (open == std::string::npos) return sections;
    const size_t close = manifest.find(']', open);
    if (close == std::string::npos) return sections;
    const std::string_view list(manifest.data() + open + 1, close - open - 1);
    size_t start = 0;
    // A missing last comma is read as the list's end, which pushes start one past the size and
    // ends the loop. An empty list is visited once, and its empty piece is dropped by the size
    // test below.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view piece = Text::Trim(list.substr(start, comma - start));
        // Cuts off the first and last character, which are the quotation marks.
        if (piece.size() >= 2) sections.emplace_back(piece.substr(1, piece.size() - 2));
        start = comma + 1;
    }
    return sections;
}

}  // namespace

SearchLocation SearchLocation::Parse(const std::string& location) {
    SearchLocation parsed;
    if (location.empty()) return parsed;
    parsed.text = location;
    // Searching backwards from index 0 tests the beginning only. The scheme may be missing.
    const size_t schemeEnd = location.rfind(Scheme, 0) == 0 ? Scheme.size() : 0;
    const size_t at = location.find('@', schemeEnd);
    if (at == std::string::npos) throw std::invalid_argument("A book location has no position");
    parsed.section = location.substr(schemeEnd, at - schemeEnd);
    // The range's "-" is looked for after the section name, which may hold one.
    size_t dash = location.find('-', at);
    if (dash == std::string::npos) dash = location.size();
    // Kept with its leading slash, as ResolveInSection compares it with what PositionText writes.
    parsed.position = location.substr(at + 1, dash - at - 1);
    // Skips the "@" and the one character after it. When nothing follows the "@", the view is
    // empty and the missing offset is reported below.
    const std::string_view position =
        at + 2 <= dash ? std::string_view(location).substr(at + 2, dash - at - 2) : std::string_view();
    // What is left of "root.0" without its first character: the beginning of the section.
    if (position == "oot.0") {
        parsed.path = {0};
        parsed.offset = 0;
        return parsed;
    }
    // PositionText writes a dot or a colon before the offset, so both are accepted.
    size_t separator = position.find('.');
    if (separator == std::string_view::npos) separator = position.find(':');
    if (separator == std::string_view::npos) throw std::invalid_argument("A book location's position has no offset");
    parsed.offset = ParseDecimal(position.substr(separator + 1));
    std::string_view path = position.substr(0, separator);
    size_t start = 0;
    // Empty steps, as in "0//1", reach ParseDecimal and throw.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        parsed.path.push_back(ParseDecimal(path.substr(start, slash - start)));
        start = slash + 1;
    }
    return parsed;
}

// Whether the book is a PDF is decided by the start location, not by whether a PdfBook was passed.
// A malformed start fails here, before any file is read. The unnamed flag has no effect.
Search::Search(std::shared_ptr<PdfBook> pdfBook, std::string textToFind, std::string bookKey,
               std::string startLocation, bool matchCase, bool, std::filesystem::path localFolder,
               IScheduler& scheduler)
    : pdf_(std::move(pdfBook)),
      find_(Text::ToUtf16(textToFind)),
      bookKey_(std::move(bookKey)),
      matchCase_(matchCase),
      isPdf_(startLocation.rfind(PdfPrefix, 0) == 0),
      localFolder_(std::move(localFolder)),
      scheduler_(scheduler) {
    if (startLocation.empty()) throw std::invalid_argument("A search needs a start location");
    InitializeHtmlTables();
    startLimit_ = SearchLocation::Parse(startLocation);
    if (isPdf_) {
        if (startLimit_.path.empty()) throw std::invalid_argument("A PDF location needs a page");
        page_ = std::max(0, startLimit_.path[0]);
    }
    // The text to find is converted once; Equal converts only the book's character and relies on
    // this.
    if (!matchCase_)
        for (char16_t& c : find_) c = UpperOf(c);
}

Search::~Search() = default;

int Search::SectionIndexOf(const std::string& section) const {
    auto found = std::find(sections_.begin(), sections_.end(), section);
    return found == sections_.end() ? -1 : static_cast<int>(found - sections_.begin());
}

// Reads the section list on the first search step rather than in the constructor, so the file is
// read on the scheduler. It has to look up the start's section before a wrap empties startLimit_.
void Search::EnsureSections() {
    if (sectionsLoaded_) return;
    packageFolder_ = localFolder_ / "library" / bookKey_;
    if (isPdf_) {
        // A PDF book is one section, its pages.
        sections_ = {"PDF"};
    } else {
        sections_ = SectionsOfManifest(FileSystem::ReadFile(packageFolder_ / "BookManifest.json"));
    }
    sectionsLoaded_ = true;
    const int index = SectionIndexOf(startLimit_.section);
    if (index < 0) throw std::invalid_argument("The search's start location is not in the book");
    sectionIndex_ = static_cast<size_t>(index);
}

// The second argument must come from find_, which is already in upper case when case is ignored;
// swapping the arguments would break the match.
bool Search::Equal(char16_t a, char16_t b) const { return matchCase_ ? a == b : UpperOf(a) == b; }

// Returns the next character a reader would see: tags and style content are passed over, entities
// decoded and a run of white space given as one space. None means the end of the section. When
// tracked, the walker also keeps a counter of child elements for each open level and an offset
// since the last tag. For a p element holding "ab" and then an i element, "b" has offset 2, and
// the i raises the p's counter to 1 and opens a new level with 0.
std::optional<char16_t> Search::NextCharacter(Walker& w, bool tracked) const {
    const std::u16string& text = *sectionText_;
    while (w.index < text.size()) {
        const char16_t c = text[w.index];
        if (c == u'<') {
            const size_t start = w.index;
            const size_t close = text.find(u'>', start + 1);
            // A tag that is never closed ends the section, as no text can be told from it.
            if (close == std::u16string::npos) {
                w.index = text.size();
                return std::nullopt;
            }
            w.index = close + 1;
            const char16_t kind = start + 1 < text.size() ? text[start + 1] : u'>';
            // Declarations and the like are no elements, so neither path nor offset changes.
            if (kind == u'!' || kind == u'?') continue;
            if (kind == u'/') {
                if (tracked) {
                    // The outermost counter stays even with surplus end tags, because back() is
                    // read without a check.
                    if (w.counters.size() > 1) w.counters.pop_back();
                    w.offset = 0;
                }
                continue;
            }
            const bool selfClosing = text[close - 1] == u'/';
            // A self-closing element is counted in its parent but opens no level, as no end tag
            // will close one.
            if (tracked) ++w.counters.back();
            if (!selfClosing) {
                size_t nameEnd = start + 1;
                while (nameEnd < close && text[nameEnd] != u' ' && text[nameEnd] != u'/' && text[nameEnd] != u'\t' &&
                       text[nameEnd] != u'\n' && text[nameEnd] != u'\r')
                    ++nameEnd;
                const std::u16string_view name(text.data() + start + 1, nameEnd - start - 1);
                if (EqualsIgnoringAsciiCase(name, "style")) {
                    // Jumps behind the end tag, which must be written in the same letter case. No
                    // level is opened, since its end tag is skipped along with the content.
                    // Without an end tag the rest of the section is passed over.
                    const std::u16string closing = u"</" + std::u16string(name);
                    const size_t end = text.find(closing, w.index);
                    const size_t after = end == std::u16string::npos ? std::u16string::npos : text.find(u'>', end);
                    w.index = after == std::u16string::npos ? text.size() : after + 1;
                } else if (tracked) {
                    w.counters.push_back(0);
                }
            }
            if (tracked) w.offset = 0;
            continue;
        }
        if (c == u'&') {
            // An entity counts as one character in the offset, however long it is written.
            if (tracked) ++w.offset;
            const size_t semicolon = text.find(u';', w.index + 1);
            // An ampersand with no semicolon within the next 29 characters is not taken as an
            // entity: it gives a space, and the text after it is read as usual.
            if (semicolon == std::u16string::npos || semicolon - w.index >= 30) {
                ++w.index;
                return u' ';
            }
            const std::string name = Text::ToUtf8(std::u16string_view(text).substr(w.index + 1, semicolon - w.index - 1));
            w.index = semicolon + 1;
            std::string number;
            if (!name.empty() && name[0] == '#') {
                number = name.substr(1);
            } else if (const std::string* code = FindNamedEntity(name)) {
                number = *code;
            }
            int value = 0;
            auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
            // What is not a decimal number up to 65535 gives a space, as the result has to fit one
            // UTF-16 unit. A code of 65 gives "A".
            if (number.empty() || error != std::errc() || end != number.data() + number.size() || value < 0 ||
                value > 0xFFFF)
                return u' ';
            return static_cast<char16_t>(value);
        }
        if (Text::IsWhiteSpace(c)) {
            if (tracked) ++w.offset;
            ++w.index;
            while (w.index < text.size() && Text::IsWhiteSpace(text[w.index])) {
                // The offset counts each white space character though only one space is returned,
                // but a carriage return with its line feed counts once. In "a", carriage return,
                // line feed, space, "b", the "b" has offset 4 and not 5.
                const bool lineFeedOfPair = text[w.index] == u'\n' && text[w.index - 1] == u'\r';
                if (tracked && !lineFeedOfPair) ++w.offset;
                ++w.index;
            }
            return u' ';
        }
        if (tracked) ++w.offset;
        ++w.index;
        return c;
    }
    return std::nullopt;
}

// Writes the walker's place as child indices counted from 0. The walker stands behind the
// character it last returned, so an adjustment of -1 names that character and 0 the place after
// it. Counters 1, 0 with offset 1 and -1 give "/0/1/0.0": the innermost 0 is left out, and the dot
// shows that no child element came before the text on this level. With counters 1, 1 it is
// "/0/1/0/0:0".
std::string Search::PositionText(const Walker& w, int offsetAdjust) const {
    std::string position = "/0/1";
    for (size_t i = 0; i < w.counters.size(); ++i) {
        if (i + 1 == w.counters.size() && w.counters[i] == 0) break;
        position += "/" + std::to_string(w.counters[i] - 1);
    }
    position += w.counters.back() == 0 ? "." : ":";
    position += std::to_string(w.offset + offsetAdjust);
    return position;
}

// At the end of the book: wraps (answers true: go on from the beginning)
// when the search has not wrapped yet, else it is finished.
bool Search::ReachedTheEnd() {
    // The constructor refuses an empty start, so an empty one here means that the search has
    // wrapped already.
    if (startLimit_.Empty()) {
        finished_ = true;
        return false;
    }
    // Moved whole, so what was already resolved for the start serves for the end as well.
    endLimit_ = std::move(startLimit_);
    startLimit_ = SearchLocation{};
    return true;
}

// Looks for the next match in the loaded section. Tags do not interrupt it, as NextCharacter skips
// them, but a match cannot run over into another section. An empty result means that the section
// is used up and the index has moved on; SearchAsync then loads the new text.
std::string Search::NextHtmlHit() {
    for (;;) {
        std::optional<char16_t> c = NextCharacter(walker_, true);
        if (!c) {
            ++sectionIndex_;
            sectionText_.reset();
            walker_ = Walker{};
            if (sectionIndex_ >= sections_.size() && ReachedTheEnd()) sectionIndex_ = 0;
            return "";
        }
        if (!Equal(*c, find_[0])) continue;
        // Taken now, because reading the rest of the match moves the walker.
        const std::string start = PositionText(walker_, -1);
        // The index of the last source character read for the hit's first character; for an entity
        // of five characters starting at 10 it is 14.
        const size_t first = walker_.index - 1;
        // After a partial match the scan goes on from the character after
        // the hit's first one: "aab" is found in "aaab".
        const Walker resume = walker_;
        bool matched = true;
        for (size_t k = 1; k < find_.size() && matched; ++k) {
            std::optional<char16_t> next = NextCharacter(walker_, true);
            matched = next && Equal(*next, find_[k]);
        }
        if (!matched) {
            walker_ = resume;
            continue;
        }
        // The walker stays behind the hit, so hits do not overlap: "aa" is found twice in "aaaa".
        hitFirst_ = static_cast<long long>(first);
        hitEnd_ = static_cast<long long>(walker_.index);
        hitSection_ = static_cast<int>(sectionIndex_);
        return std::string(Scheme) + sections_[sectionIndex_] + "@" + start + "-" + PositionText(walker_, 0);
    }
}

// Goes through the runs as one text and skips units below 0x20, so a match may span runs.
std::optional<char16_t> Search::NextPdfCharacter(PdfWalker& w) const {
    const std::vector<std::u16string>& runs = *runs_;
    while (w.run < runs.size()) {
        const std::u16string& text = runs[w.run];
        while (w.character < text.size()) {
            const char16_t c = text[w.character++];
            if (c >= 0x20) return c;
        }
        // Stops without leaving the last run, so the walker's run stays a valid index.
        if (w.run + 1 >= runs.size()) return std::nullopt;
        ++w.run;
        w.character = 0;
    }
    return std::nullopt;
}

// The page counterpart of NextHtmlHit; a match cannot run over into another page.
std::string Search::NextPdfHit() {
    for (;;) {
        std::optional<char16_t> c = NextPdfCharacter(pdfWalker_);
        if (!c) {
            // Dropping the runs makes SearchAsync load those of the new page.
            runs_.reset();
            pdfWalker_ = PdfWalker{};
            // The start page comes from the page's location and may lie past
            // the book's last page: compare before stepping on.
            const int pageCount = pdf_ ? pdf_->PageCount() : 0;
            if (page_ < pageCount - 1)
                ++page_;
            else if (ReachedTheEnd())
                page_ = 0;
            return "";
        }
        if (!Equal(*c, find_[0])) continue;
        const PdfWalker resume = pdfWalker_;
        // The walker has already stepped past the character, hence the minus one.
        const size_t firstRun = pdfWalker_.run, firstCharacter = pdfWalker_.character - 1;
        bool matched = true;
        for (size_t k = 1; k < find_.size() && matched; ++k) {
            std::optional<char16_t> next = NextPdfCharacter(pdfWalker_);
            matched = next && Equal(*next, find_[k]);
        }
        if (!matched) {
            pdfWalker_ = resume;
            continue;
        }
        hitFirstRun_ = static_cast<long long>(firstRun);
        hitFirst_ = static_cast<long long>(firstCharacter);
        hitLastRun_ = static_cast<long long>(pdfWalker_.run);
        hitEnd_ = static_cast<long long>(pdfWalker_.character);
        hitSection_ = 0;
        const std::string page = "/" + std::to_string(page_) + "/";
        return "lmr://PDF@" + page + std::to_string(firstRun) + "." + std::to_string(firstCharacter) + "-" + page +
               std::to_string(pdfWalker_.run) + "." + std::to_string(pdfWalker_.character);
    }
}

// Finds the character a location of the current section names, by walking
// the section as the search does: a position is then compared as the index
// of its character, whatever kind of offset it was written with.
void Search::ResolveInSection(SearchLocation& limit) {
    // The walk is done once per limit, as the found index is kept. LiesBeforeLimit calls this only
    // when the hit is in the limit's section, so the loaded text is the right one.
    if (limit.textIndex || isPdf_ || !sectionText_) return;
    Walker w;
    const size_t length = sectionText_->size();
    while (w.index < length) {
        if (!NextCharacter(w, true)) break;
        // The offset is compared first, which saves building a position string for most
        // characters. Without a match the index stays unset and the caller falls back to comparing
        // paths.
        if (w.offset - 1 == limit.offset && PositionText(w, -1) == limit.position) {
            // Counted as a hit's first index is.
            limit.textIndex = w.index - 1;
            return;
        }
    }
}

// Compares by section, then by text index, and failing that by path and offset. A hit exactly at
// the limit is not before it, so it is reported on the way from the start and ends the search
// after the wrap, instead of appearing twice.
bool Search::LiesBeforeLimit(SearchLocation& limit) {
    if (limit.Empty()) return false;
    if (limit.sectionIndex < 0) limit.sectionIndex = SectionIndexOf(limit.section);
    const SearchLocation& location = hitLocation_;
    const int locationSection = hitSection_;
    if (locationSection != limit.sectionIndex) return locationSection < limit.sectionIndex;
    if (!isPdf_) {
        ResolveInSection(limit);
        if (limit.textIndex) return static_cast<size_t>(hitFirst_) < *limit.textIndex;
    }
    // The first differing step decides: a PDF hit in run 5 lies before a limit in run 7 of the
    // same page, whatever the offsets. If the limit's path goes deeper than the hit's, the hit
    // counts as before it.
    const size_t shorter = std::min(location.path.size(), limit.path.size());
    for (size_t i = 0; i < shorter; ++i)
        if (location.path[i] != limit.path[i]) return location.path[i] < limit.path[i];
    if (limit.path.size() <= location.path.size()) return location.offset < limit.offset;
    return true;
}

// Gives the next hit's location, or an empty string once the search is finished, and again on
// later calls.
Task<std::string> Search::SearchAsync(CancellationToken cancellation) {
    // Reading and walking a section takes long for a large book.
    co_await SwitchTo(scheduler_);
    for (;;) {
        // Looked at once per section or page, so a walk already begun runs to its end first.
        cancellation.ThrowIfCancellationRequested();
        if (finished_) co_return std::string();
        // The scanners read find_[0] without a check.
        if (find_.empty()) throw std::invalid_argument("A search needs a text to find");
        EnsureSections();
        if (isPdf_) {
            if (!pdf_) {
                // Without a book from the caller, the search opens one of its own by the book key.
                pdf_ = std::make_shared<PdfBook>();
                co_await pdf_->LoadPdfBook(StorageFolder(localFolder_ / "library"), bookKey_);
            }
            if (!runs_) {
                std::vector<std::u16string> texts;
                // A start page past the end gets an empty list, so that NextPdfHit finds nothing
                // there and wraps.
                if (page_ < pdf_->PageCount()) {
                    std::vector<TextRun> runs = co_await pdf_->GetTextLayoutAsync(page_, PdfLayoutSize, PdfLayoutSize);
                    for (const TextRun& run : runs) texts.push_back(Text::ToUtf16(run.Text));
                }
                // Stored even when empty, which marks the page as loaded.
                runs_ = std::move(texts);
                pdfWalker_ = PdfWalker{};
            }
        } else if (!sectionText_ && sectionIndex_ < sections_.size()) {
            sectionText_ = Text::ToUtf16(FileSystem::ReadFile(packageFolder_ / sections_[sectionIndex_]));
            walker_ = Walker{};
        }
        const auto next = [&] {
            if (!isPdf_ && !sectionText_) return std::string();
            std::string hit = isPdf_ ? NextPdfHit() : NextHtmlHit();
            // Read back from its own text, so that hit and limits are compared in the same form.
            if (!hit.empty()) hitLocation_ = SearchLocation::Parse(hit);
            return hit;
        };
        std::string hit = next();
        // Applies on the first pass only, as the wrap empties startLimit_.
        if (!startLimit_.Empty() && !hit.empty())
            while (!hit.empty() && LiesBeforeLimit(startLimit_)) hit = next();
        if (hit.empty()) {
            // The text these indices refer to is gone; -1 makes GetSnippet answer with an empty
            // string.
            hitFirst_ = hitEnd_ = hitFirstRun_ = hitLastRun_ = -1;
            // The next section or page in a step of its own.
            co_await SwitchTo(scheduler_);
            continue;
        }
        // After the wrap, a hit at or behind the old start was covered by the first pass, so the
        // book is done.
        if (!endLimit_.Empty() && !LiesBeforeLimit(endLimit_)) {
            finished_ = true;
            hitFirst_ = hitEnd_ = hitFirstRun_ = hitLastRun_ = -1;
            co_return std::string();
        }
        co_return hit;
    }
}

// Shows the latest hit with its surroundings, taken from the text still loaded. The length counts
// source characters on each side, tags included, and a negative one is taken as 0.
std::string Search::GetSnippet(int length) const {
    if (hitFirst_ < 0 || hitEnd_ < 0) return "";
    length = std::max(length, 0);
    std::string snippet;
    if (isPdf_) {
        if (!runs_ || hitFirstRun_ < 0) return "";
        const std::vector<std::u16string>& runs = *runs_;
        size_t i = static_cast<size_t>(hitFirstRun_), j = static_cast<size_t>(hitLastRun_);
        // Counts the characters in front of the hit and takes in whole earlier runs until there
        // are enough. With length 20, a hit at character 5 and a run of 30 before it, the count
        // goes from 5 to 35 and one run is added.
        long long a = hitFirst_;
        while (a < length && i > 0) a += static_cast<long long>(runs[--i].size());
        // The same for the characters behind the hit.
        long long e = static_cast<long long>(runs[j].size()) - hitEnd_;
        while (e < length && j + 1 < runs.size()) e += static_cast<long long>(runs[++j].size());
        // The runs are joined whole and the hit is left unmarked: the page
        // finds it on the PDF page by its location, not in the snippet.
        for (size_t r = i; r <= j && r < runs.size(); ++r)
            for (const char16_t c : runs[r]) AppendEscaped(snippet, c);
        return snippet;
    }
    if (!sectionText_) return "";
    const std::u16string& text = *sectionText_;
    const size_t first = static_cast<size_t>(hitFirst_), end = static_cast<size_t>(hitEnd_);
    const size_t s = first > static_cast<size_t>(length) ? first - length : 0;
    size_t start = first;
    // The context in front begins after the first ">" in the window, so the walk does not start
    // inside a tag. If there is none before the hit, the snippet begins at the hit itself.
    const size_t close = text.find(u'>', s);
    if (close != std::u16string::npos && close < first) {
        start = close + 1;
        // If that ">" ends a style tag, the style's text would be shown, so the start moves behind
        // the end tag, though never past the hit.
        if (close >= 6 && EqualsIgnoringAsciiCase(std::u16string_view(text).substr(close - 6, 7), "<style>")) {
            const std::u16string closing = u"</" + text.substr(close - 5, 5) + u">";
            const size_t styleEnd = text.find(closing, close);
            start = styleEnd == std::u16string::npos ? first : std::min(styleEnd + closing.size(), first);
        }
    }
    const size_t stop = std::min(end + static_cast<size_t>(length), text.size());
    Walker w;
    w.index = start;
    bool opened = false, closed = false;
    while (w.index < text.size()) {
        // Untracked, since a walk from the middle of the section has no meaningful element path.
        std::optional<char16_t> c = NextCharacter(w, false);
        if (!c) break;
        // The index is already behind the character read, so passing the hit's first index means
        // that this character begins the hit.
        if (!opened && w.index > first) {
            snippet += "<bold>";
            opened = true;
        }
        AppendEscaped(snippet, *c);
        // The end index lies behind the hit, so the mark closes after its last character. This
        // comes before the stop test, which with length 0 ends the walk on the same character.
        if (opened && !closed && w.index >= end) {
            snippet += "</bold>";
            closed = true;
        }
        if (w.index >= stop) break;
    }
    if (opened && !closed) snippet += "</bold>";
    return snippet;
}

}  // namespace Folionix

// ---- The script's side.

#include "platform/AppEnvironment.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

// Holds the search while its step runs on the pool: the page may release it
// before the answer comes.
Task<std::string> SearchForScript(std::shared_ptr<Search> search, CancellationToken cancellation) {
    co_return co_await search->SearchAsync(std::move(cancellation));
}

// Script supplies the book, the text and the start; folder and scheduler come from the application
// environment. The factory's make_shared is what allows shared_from_this in searchAsync.
[[maybe_unused]] const bool registered = RegisterScriptClass<Search>("Search", [](ScriptClassBuilder<Search>& c) {
    c.Factory([](std::shared_ptr<PdfBook> pdf, std::string text, std::string bookKey, std::string start,
                 bool matchCase, bool unused) {
        AppEnvironment& app = AppEnvironment::Current();
        return std::make_shared<Search>(std::move(pdf), std::move(text), std::move(bookKey), std::move(start),
                                        matchCase, unused, app.LocalFolder(), app.Scheduler());
    });
    c.Method("getSnippet", [](Search& search, int32_t length) { return search.GetSnippet(length); });
    c.Method("searchAsync", [](Search& search, CancellationToken cancellation) {
        return SearchForScript(search.shared_from_this(), std::move(cancellation));
    });
    c.Method("isFinished", [](Search& search) { return search.IsFinished(); });
});

}  // namespace

}  // namespace Folionix
