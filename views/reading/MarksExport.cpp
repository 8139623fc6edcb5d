/*
 * Turns a book's marks into plain text, export HTML and the items of the marks panel. The
 * whole-book functions first gather the marks that are not deleted, stop early when there are
 * none, and then append one fragment per mark; the single-mark exports format the mark they are
 * given without that filter. Text and HTML exports share one rule for choosing between the
 * highlight and the bookmark look, while the panel goes by the bookmark flag alone. Nothing is
 * kept between calls.
 */
#include "views/reading/MarksExport.h"

#include <vector>

#include "foundation/Escaping.h"
#include "foundation/Resources.h"
#include "foundation/Settings.h"
#include "library/cards/ABookCard.h"
#include "library/marks/MarkCard.h"
#include "library/script/CardWrap.h"

namespace Folionix::MarksExport {

namespace {

// Only a bookmark's quote in the exports is cut to this length; highlights and the panel show the
// quote whole.
constexpr size_t kBookmarkQuoteLines = 3;
// Closes the text header and, in the whole-book text, follows each mark.
const std::string kRule(40, '=');

// The panel's symbols, drawn from the page's symbol font.
constexpr std::string_view kBookmarkSymbol = "\u26CA";
constexpr std::string_view kNoteSymbol = "\uE1C2";
constexpr std::string_view kHighlightSymbol = "\uE193";
constexpr std::string_view kHeaderButtons = "<b>\uE10C</b><b>\uE0AE</b>";

// Splits at the line feed only, so a carriage return stays in its line. There is one line more
// than there are line feeds: an empty text gives one empty line. The views point into the given
// text, which must outlive them.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

// The look of a mark in the exports: a deleted mark counts as styled, so
// that its tombstone quote is written as a highlight's.
bool IsStyled(const MarkCard& mark) { return mark.IsDeleted() || !mark.IsBookmark(); }

// An empty quote counts as none, so callers need a single test.
std::optional<std::string> QuoteOf(const MarkCard& mark) {
    std::optional<std::string> quote = mark.Quote();
    if (quote && quote->empty()) return std::nullopt;
    return quote;
}

std::string Title(const ABookCard& book) { return book.Title().value_or(std::string()); }

// A book that yields no marks list gives the same empty result as one whose marks are all deleted,
// so callers check only for empty.
std::vector<std::shared_ptr<MarkCard>> LiveMarks(const ABookCard& book) {
    std::vector<std::shared_ptr<MarkCard>> live;
    if (auto marks = book.Marks())
        for (const auto& mark : *marks)
            if (!mark->IsDeleted()) live.push_back(mark);
    return live;
}

// Title and author go in unescaped, as this is plain text; the HTML exports build their own
// escaped headers.
std::string TextHeader(const ABookCard& book) {
    return GetResourceString("library_book") + ": " + Title(book) + "\n" + GetResourceString("library_author") +
           ": " + book.GetAuthorText() + "\n" + kRule + "\n";
}

// Each piece ends in a line feed, so the caller can append the rule or the next mark directly.
std::string MarkText(const MarkCard& mark) {
    std::string text;
    const std::string date = MarkDate(mark.Time());
    const std::optional<std::string> quote = QuoteOf(mark);
    if (IsStyled(mark)) {
        text += "*** " + GetResourceString("library_highlight") + " " + date + "\n";
        if (quote) text += *quote + "\n";
        if (mark.HasNote()) text += ">>> " + GetResourceString("library_note") + ":\n" + mark.Note().value_or("") + "\n";
        return text;
    }
    text += "### " + GetResourceString("library_bookmark") + " " + date + "\n";
    if (quote) {
        const std::vector<std::string_view> lines = Lines(*quote);
        for (size_t i = 0; i < lines.size() && i < kBookmarkQuoteLines; ++i) text.append(lines[i]).append("\n");
        // The dots depend on the line count, not on lines being left out: a quote of two lines
        // gets none, one of exactly three is written whole and still gets them.
        if (lines.size() >= kBookmarkQuoteLines) text += "...\n";
    }
    return text;
}

// The blockquote is written even without a quote, so each exported mark has the same outline.
// Highlights pass no limit and keep all their lines.
std::string MarkHtml(const MarkCard& mark) {
    const bool styled = IsStyled(mark);
    std::string html = "<div><b>" + GetResourceString(styled ? "library_highlight" : "library_bookmark") + "</b> " +
                       MarkDate(mark.Time()) + "</div>";
    html += "<blockquote>";
    if (const std::optional<std::string> quote = QuoteOf(mark))
        html += ParagraphHtml(*quote, styled ? std::nullopt : std::optional<size_t>(kBookmarkQuoteLines));
    html += "</blockquote>";
    if (mark.HasNote())
        html += "<div style=\"border-top: 1px dashed black;\"><b>" + GetResourceString("library_note") + ":</b> <i>" +
                ParagraphHtml(mark.Note().value_or("")) + "</i></div>";
    return html;
}

// The tombstone rule of IsStyled is not needed here, as the marks come from LiveMarks. A note
// changes a highlight's symbol, while a bookmark keeps its own symbol with or without one.
std::string PanelItem(const MarkCard& mark) {
    const bool bookmark = mark.IsBookmark();
    std::string html = "<div class=\"mark\" data-lmr-mark=\"" + std::to_string(CardWrap::TimeKey(mark.Time())) + "\">";
    html += "<div class=\"mark-header\"><div class=\"mark-symbol";
    if (bookmark) html += " symbol-tag";
    html += "\">";
    html += bookmark ? kBookmarkSymbol : mark.HasNote() ? kNoteSymbol : kHighlightSymbol;
    html += "</div>";
    html += MarkDate(mark.Time());
    html += kHeaderButtons;
    html += "</div><div class=\"";
    // The style becomes part of a quoted class attribute, where an unescaped quotation mark would
    // end the attribute.
    html += bookmark ? std::string("bookmark") : "lmr-mark-style-" + XmlEscape(mark.Style().value_or(""));
    html += "\">";
    if (const std::optional<std::string> quote = QuoteOf(mark))
        html += "<div class=\"mark-quote\">" + ParagraphHtml(*quote) + "</div>";
    if (mark.HasNote()) html += "<div class=\"mark-note\">" + ParagraphHtml(mark.Note().value_or("")) + "</div>";
    html += "</div></div>";
    return html;
}

}  // namespace

std::string MarkDate(DateTime time) {
    return std::to_string(time.Year()) + "/" + std::to_string(time.Month()) + "/" + std::to_string(time.Day());
}

// With a limit of 3, five lines give three divs and the dots. An empty text still gives one empty
// div, because Lines returns at least one line.
std::string ParagraphHtml(std::string_view text, std::optional<size_t> limit) {
    std::string html;
    const std::vector<std::string_view> lines = Lines(text);
    for (size_t i = 0; i < lines.size() && !(limit && i == *limit); ++i)
        html += "<div class=\"p\">" + XmlEscape(lines[i]) + "</div>";
    // A text that reaches the limit is marked as cut even when nothing follows.
    if (limit && lines.size() >= *limit) html += "<div class=\"p\">...</div>";
    return html;
}

std::string ExportMarkText(const ABookCard& book, const MarkCard& mark, bool withHeader) {
    return (withHeader ? TextHeader(book) : std::string()) + MarkText(mark);
}

std::string ExportMarkHtml(const ABookCard& book, const MarkCard& mark, bool withHeader) {
    std::string html;
    if (withHeader)
        html = "<h2>" + GetResourceString("library_book") + ": " + XmlEscape(Title(book)) + "</h2><h2>" +
               GetResourceString("library_author") + ": " + XmlEscape(book.GetAuthorText()) + "</h2><br />";
    return html + MarkHtml(mark);
}

// Without marks the header is left out too, so an empty string tells the caller that there is
// nothing to export.
std::string ExportBookMarksText(const ABookCard& book) {
    const auto marks = LiveMarks(book);
    if (marks.empty()) return std::string();
    std::string text = TextHeader(book);
    for (const auto& mark : marks) text += MarkText(*mark) + kRule + "\n";
    return text;
}

std::string ExportBookMarksHtml(const ABookCard& book) {
    const auto marks = LiveMarks(book);
    if (marks.empty()) return std::string();
    std::string html = "<h2>" + GetResourceString("library_book") + ": \"" + XmlEscape(Title(book)) + "\"</h2>";
    html += "<h2>" + GetResourceString("library_author") + ": \"" + XmlEscape(book.GetAuthorText()) + "\"</h2>";
    html += "<br /><ol>";
    for (const auto& mark : marks) html += "<li>" + MarkHtml(*mark) + "</li>";
    html += "</ol>";
    return html;
}

std::string MarksHtml(const ABookCard& book) {
    const auto marks = LiveMarks(book);
    if (marks.empty()) return GetResourceString("readingview_marksEmpty") + GetResourceString("readingview_marksHelp");
    // Both settings land inside the quoted style attribute, hence the escaping.
    std::string html = "<div style=\"font-family: '" +
                       XmlEscape(Settings::GetString("readingview_fontFace", "Constantia")) + "'; font-size:" +
                       XmlEscape(Settings::GetString("readingview_fontSize", "medium")) + ";  color:black;\">";
    for (const auto& mark : marks) html += PanelItem(*mark);
    html += "</div>";
    return html;
}

}  // namespace Folionix::MarksExport
