#pragma once

#include <string>
#include <string_view>

namespace Folionix {

struct OpdsEntry;

// HTML from a catalog, made safe to insert into the catalog page. A feed is
// written by whoever runs the catalog: nothing it holds may add script,
// handlers, frames, forms or styles to the page.

// The HTML text reduced to plain inline and block markup: elements of a
// short list of text elements (paragraphs, line breaks, lists, emphasis,
// headings, quotations, preformatted text) are kept without any attribute;
// every other element gives way to its text, except those whose content is
// never text for the reader (script, style, frames, objects, forms' controls,
// templates), which go with their content. Text is escaped; comments and
// processing instructions go. Never fails: malformed markup is read as a
// browser would read it.
std::string SanitizeCatalogHtml(std::string_view html);

// The entry's content as HTML for the page: "html" and "xhtml" content
// through SanitizeCatalogHtml, any other content escaped as text; "" for
// an entry without content.
std::string EntryContentHtml(const OpdsEntry& entry);

}  // namespace Folionix
