#include "foundation/Escaping.h"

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

}  // namespace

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
