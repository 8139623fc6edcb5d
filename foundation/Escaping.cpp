#include "foundation/Escaping.h"

#include <utility>

namespace Folionix {

namespace {

// Replaces each character that has an entry; the rest are copied as they are.
template <typename Replace>
std::string EscapeEach(std::string_view text, Replace replace) {
    std::string result;
    result.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (const char* replacement = replace(c))
            result += replacement;
        else
            result += c;
    }
    return result;
}

// The entities of HTML attribute values; the other escapes take a subset.
const char* AttributeEntity(char c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&#39;";
        default: return nullptr;
    }
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of the tag that starts at text[at] (a '<'), up to and with its
// '>'; 0 when no tag starts there. The escapes above never leave a '<' or a
// '>' in an attribute value, so a tag ends at its first '>', and a '<' on
// the way means that none started: each scan stops at the next '<'.
size_t TagLength(std::string_view text, size_t at) {
    if (at + 1 >= text.size()) return 0;
    const char next = text[at + 1];
    const bool opens = IsAsciiLetter(next) || next == '!' ||
                       (next == '/' && at + 2 < text.size() && IsAsciiLetter(text[at + 2]));
    if (!opens) return 0;
    const size_t end = text.find_first_of("<>", at + 1);
    if (end == std::string_view::npos || text[end] == '<') return 0;
    return end + 1 - at;
}

// Whether a tag starts a new line of text: a break, a block element, or an
// element of class "p".
bool TagBreaksText(std::string_view tag) {
    static constexpr std::string_view kBlocks[] = {"br", "p", "div", "li", "tr", "td", "th", "h1", "h2",
                                                    "h3", "h4", "h5", "h6", "blockquote", "center"};
    if (tag.size() < 3 || tag[1] == '/' || tag[1] == '!') return false;
    size_t end = 1;
    while (end < tag.size() && (IsAsciiLetter(tag[end]) || (tag[end] >= '0' && tag[end] <= '9'))) ++end;
    std::string name;
    for (char c : tag.substr(1, end - 1)) name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (std::string_view block : kBlocks)
        if (name == block) return true;
    return tag.find("class=\"p\"") != std::string_view::npos || tag.find("class='p'") != std::string_view::npos;
}

constexpr std::pair<std::string_view, char> kTextReferences[] = {
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#39;", '\''}};

}  // namespace

bool HoldsHtmlTag(std::string_view text) {
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1))
        if (TagLength(text, at) > 0) return true;
    return false;
}

std::string TextOfHtml(std::string_view html) {
    std::string text;
    text.reserve(html.size());
    bool blank = false;
    auto append = [&](char c) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            blank = true;
            return;
        }
        if (blank && !text.empty()) text += ' ';
        blank = false;
        text += c;
    };
    for (size_t i = 0; i < html.size();) {
        const char c = html[i];
        if (c == '<') {
            if (const size_t length = TagLength(html, i)) {
                if (TagBreaksText(html.substr(i, length))) blank = true;
                i += length;
                continue;
            }
        } else if (c == '&') {
            bool replaced = false;
            for (const auto& [reference, character] : kTextReferences) {
                if (!html.substr(i).starts_with(reference)) continue;
                append(character);
                i += reference.size();
                replaced = true;
                break;
            }
            if (replaced) continue;
        }
        append(c);
        ++i;
    }
    return text;
}

std::string XmlEscape(std::string_view text) {
    return EscapeEach(text, [](char c) { return c == '\'' ? nullptr : AttributeEntity(c); });
}

std::string EscapeMetadataText(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\t':
            case '\n': result += ' '; break;
            case '\\': result += "\\\\"; break;
            case '"': result += "\\\""; break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20) result += c;
                break;
        }
    }
    return result;
}

std::string HtmlEscapeText(std::string_view text) {
    return EscapeEach(text, [](char c) { return c == '\'' || c == '"' ? nullptr : AttributeEntity(c); });
}

std::string HtmlEscapeAttribute(std::string_view text) { return EscapeEach(text, AttributeEntity); }

std::string EscapeScriptStringInAttribute(std::string_view text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string script;
    script.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '\\': script += "\\\\"; continue;
            case '\'': script += "\\'"; continue;
            case '"': script += "\\\""; continue;
            case '\n': script += "\\n"; continue;
            case '\r': script += "\\r"; continue;
            case '\t': script += "\\t"; continue;
            case '/':
                script += (i > 0 && text[i - 1] == '<') ? "\\/" : "/";
                continue;
            default: break;
        }
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            script += "\\u00";
            script += Hex[byte >> 4];
            script += Hex[byte & 0xF];
        } else if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // U+2028 and U+2029 end a line inside older script engines' string literals.
            script += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            script += c;
        }
    }
    return HtmlEscapeAttribute(script);
}

}  // namespace Folionix
