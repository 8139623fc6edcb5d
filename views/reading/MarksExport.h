#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DateTime.h"

namespace Folionix {

class ABookCard;
class MarkCard;

// A book's marks as the reader exports them (plain text or HTML) and as the
// marks panel shows them. Built in memory from the book's marks list; every
// text that comes from the book, its marks or the settings is escaped where
// it goes into HTML. A mark with a style, or a deleted one, is written as a
// highlight; every other mark as a bookmark.
namespace MarksExport {

// Year, month and day without leading zeros: "2014/3/7".
std::string MarkDate(DateTime time);

// Each line of the text, escaped, as <div class="p">...</div>. With a limit
// only that many lines are written, followed by a "..." line when lines
// were left out.
std::string ParagraphHtml(std::string_view text, std::optional<size_t> limit = std::nullopt);

// One mark, deleted or not, optionally after the book's header.
std::string ExportMarkText(const ABookCard& book, const MarkCard& mark, bool withHeader);
std::string ExportMarkHtml(const ABookCard& book, const MarkCard& mark, bool withHeader);

// Every mark that is not deleted, in list order, after the book's header;
// "" when the marks are not loaded or none is left.
std::string ExportBookMarksText(const ABookCard& book);
std::string ExportBookMarksHtml(const ABookCard& book);

// The marks panel: one item per mark that is not deleted, tagged with its
// time key; the empty and help labels when there is none.
std::string MarksHtml(const ABookCard& book);

}  // namespace MarksExport

}  // namespace Folionix
