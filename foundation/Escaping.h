#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace Folionix {

// Escaping of text the engine takes from books, feeds and the user. Pure
// functions over UTF-8; bytes they do not replace pass through unchanged.

// '&' -> "&amp;", '"' -> "&quot;", '<' -> "&lt;", '>' -> "&gt;"; apostrophes
// stay. Every character is escaped exactly once. Files written by the engine
// rely on this exact form: do not use it for HTML attributes in apostrophes.
std::string XmlEscape(std::string_view text);

// Prepares a text read from a book (title, author, description, ...) for the
// manifest builder, which writes it into JSON as it stands: a tab or line feed
// becomes a blank, a backslash becomes two, a double quote becomes '\' '"',
// and every other character U+0000..U+001F (carriage returns included) is
// dropped. None stays none.
std::string EscapeMetadataText(std::string_view text);
template <typename Text>
    requires std::same_as<Text, std::string> || std::same_as<Text, std::string_view>
std::optional<std::string> EscapeMetadataText(const std::optional<Text>& text) {
    if (!text) return std::nullopt;
    return EscapeMetadataText(std::string_view(*text));
}

// For text between an element's tags in HTML the engine builds:
// '&' -> "&amp;", '<' -> "&lt;", '>' -> "&gt;".
std::string HtmlEscapeText(std::string_view text);

// Whether the text holds an HTML tag: "<" then a letter, "/" and a letter,
// or "!", up to the next ">" with no "<" between (a "<" that opens no tag,
// as in "a < b" or "<1>", is text). Linear in the text's length.
bool HoldsHtmlTag(std::string_view text);

// The text an HTML fragment the engine wrote shows: tags taken away; a blank
// for a line break, for the start of a block element and for the start of
// an element of class "p" (the paragraphs of a title); the references the
// escapes above write ("&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#39;")
// turned back into their characters, other references left as they are;
// runs of white space made one blank; trimmed. Linear in the length.
std::string TextOfHtml(std::string_view html);

// For an attribute value in HTML the engine builds, whichever quote encloses
// it: '&', '<', '>', '"' and '\'' become "&amp;", "&lt;", "&gt;", "&quot;"
// and "&#39;".
std::string HtmlEscapeAttribute(std::string_view text);

// For the text of a JavaScript string literal inside an HTML attribute, as in
// onclick="open('...')" or onclick='open("...")'. First escaped for the
// script: '\\' -> "\\\\", '\'' -> "\\'", '"' -> "\\\"", line feed -> "\\n",
// carriage return -> "\\r", tab -> "\\t", other characters below U+0020 and
// U+2028, U+2029 -> "\\uXXXX", and the '/' of "</" -> "\\/" (so the text
// cannot end a script block). Then the result is escaped as an attribute
// value (HtmlEscapeAttribute), since the page decodes the attribute before
// the script sees the literal.
std::string EscapeScriptStringInAttribute(std::string_view text);

}  // namespace Folionix
