/*
 * Decodes percent escapes in URI text and checks whether a text has the syntax of an absolute URI.
 * Decoding gathers neighbouring escapes into bytes and replaces only those that form valid UTF-8,
 * leaving the others as written. The check cuts the text into scheme, authority, path, query and
 * fragment, then tests each against the characters allowed there, without decoding or changing
 * anything. Both share the test for a complete escape, and no state is kept between calls.
 */
#include "formats/UriText.h"

#include <cstdint>
#include <vector>

#include "platform/Text.h"

namespace Folionix {

namespace {

bool IsEscapeAt(std::string_view text, size_t i) {
    // The length test comes first so that both digits exist before they are read; "%4" at the end
    // of a text is no escape.
    return i + 2 < text.size() && text[i] == '%' && Text::HexDigitValue(text[i + 1]) >= 0 &&
           Text::HexDigitValue(text[i + 2]) >= 0;
}

// The length of the valid UTF-8 sequence starting at bytes[i], 0 when none
// starts there (overlong forms, surrogates and values past U+10FFFF included).
size_t Utf8SequenceLength(const std::vector<uint8_t>& bytes, size_t i) {
    const uint8_t lead = bytes[i];
    size_t length;
    char32_t value;
    if (lead < 0x80) return 1;
    // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
    // them can lead. With C2 as the lowest lead, two-byte values need no later overlong check.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > bytes.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((bytes[i + k] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        value = (value << 6) | (bytes[i + k] & 0x3F);
    }
    // The lead byte alone does not rule out longer overlong forms: E0 80 80 passes the loop with
    // value 0 and is refused here.
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000)) return 0;
    if (value >= 0xD800 && value <= 0xDFFF) return 0;
    // F4 is a valid lead, but F4 90 80 80 gives 0x110000, just past the last code point.
    if (value > 0x10FFFF) return 0;
    return length;
}

bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUnreserved(char c) { return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool IsSubDelim(char c) {
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}

// Checks that every character of part is allowed: unreserved, sub-delims, the
// given extra ASCII characters, a complete escape, or a valid non-ASCII
// character (an internationalized address).
bool IsMadeOf(std::string_view part, std::string_view extra) {
    size_t i = 0;
    while (i < part.size()) {
        const char c = part[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const size_t start = i;
            const char32_t codePoint = Text::DecodeUtf8(part, i);
            // DecodeUtf8 moves i forward. A U+FFFD really present in the text takes three bytes,
            // so the replacement character after a step of one byte is taken as a bad byte.
            if (codePoint == U'\uFFFD' && i - start == 1) return false;
            continue;
        }
        if (c == '%') {
            if (!IsEscapeAt(part, i)) return false;
            i += 3;
            continue;
        }
        if (!IsUnreserved(c) && !IsSubDelim(c) && extra.find(c) == std::string_view::npos) return false;
        ++i;
    }
    return true;
}

bool IsWellFormedIpLiteral(std::string_view host) {
    // "[" IPv6address / IPvFuture "]": the characters are checked, the groups
    // are left to whoever connects.
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    const std::string_view inside = host.substr(1, host.size() - 2);
    if (inside.front() == 'v' || inside.front() == 'V') {
        const size_t dot = inside.find('.');
        // At least one hex digit must stand between the "v" and the dot, and something must follow
        // the dot: "[v1.a]" passes, "[v.a]" and "[v1.]" do not.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 == inside.size()) return false;
        for (size_t i = 1; i < dot; ++i)
            if (Text::HexDigitValue(inside[i]) < 0) return false;
        for (char c : inside.substr(dot + 1))
            if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':') return false;
        return true;
    }
    bool hasColon = false;
    for (char c : inside) {
        if (c == ':') hasColon = true;
        else if (Text::HexDigitValue(c) < 0 && c != '.') return false;
    }
    return hasColon;
}

bool IsWellFormedAuthority(std::string_view authority) {
    std::string_view hostAndPort = authority;
    // The last "@" ends the user part. An earlier one stays inside that part, where "@" is not
    // among the allowed characters, so the authority is refused.
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        if (!IsMadeOf(authority.substr(0, at), ":")) return false;
        hostAndPort = authority.substr(at + 1);
    }
    std::string_view host = hostAndPort;
    std::string_view port;
    // A bracketed host is cut at its "]" first, because its own colons would otherwise be taken
    // for the start of the port.
    if (!hostAndPort.empty() && hostAndPort.front() == '[') {
        const size_t close = hostAndPort.find(']');
        if (close == std::string_view::npos) return false;
        host = hostAndPort.substr(0, close + 1);
        const std::string_view rest = hostAndPort.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
        }
        if (!IsWellFormedIpLiteral(host)) return false;
    } else {
        // The first colon starts the port, so a second one lands in the port and fails the digit
        // test.
        const size_t colon = hostAndPort.find(':');
        if (colon != std::string_view::npos) {
            host = hostAndPort.substr(0, colon);
            port = hostAndPort.substr(colon + 1);
        }
        if (!IsMadeOf(host, "")) return false;
    }
    for (char c : port)
        if (!IsDigit(c)) return false;
    return true;
}

}  // namespace

std::string UnescapeDataString(std::string_view text) {
    std::string result;
    // The result never outgrows the text, since three characters of an escape become one byte or
    // stay three.
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // A "%" without two hex digits is copied like any other character. Output is not scanned
        // again, so "%2541" becomes "%41" and stays so.
        if (!IsEscapeAt(text, i)) {
            result += text[i++];
            continue;
        }
        // A run of escapes is decoded together: one character may span several.
        const size_t runStart = i;
        std::vector<uint8_t> bytes;
        while (IsEscapeAt(text, i)) {
            bytes.push_back(static_cast<uint8_t>(Text::HexDigitValue(text[i + 1]) * 16 + Text::HexDigitValue(text[i + 2])));
            i += 3;
        }
        size_t k = 0;
        while (k < bytes.size()) {
            const size_t length = Utf8SequenceLength(bytes, k);
            if (length == 0) {
                // Byte k came from the three characters at runStart + 3 * k, so a bad byte gets
                // its own escape back in its original spelling. Decoding resumes at the next byte:
                // "%C3%28" gives "%C3(".
                result.append(text.substr(runStart + 3 * k, 3));
                ++k;
                continue;
            }
            result.append(reinterpret_cast<const char*>(bytes.data() + k), length);
            k += length;
        }
    }
    return result;
}

bool IsWellFormedAbsoluteUri(std::string_view text) {
    const size_t colon = text.find(':');
    // The scheme needs at least one character and must start with a letter. One letter is enough,
    // so "c:/x" counts as an absolute URI.
    if (colon == std::string_view::npos || colon == 0 || !IsAlpha(text[0])) return false;
    for (size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    std::string_view rest = text.substr(colon + 1);

    std::string_view fragment;
    bool hasFragment = false;
    // The fragment is cut off before the query is looked for, because a fragment may itself hold a
    // "?": in "a:b#c?d" the fragment is "c?d" and there is no query.
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        hasFragment = true;
        rest = rest.substr(0, hash);
    }
    std::string_view query;
    bool hasQuery = false;
    if (const size_t question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        hasQuery = true;
        rest = rest.substr(0, question);
    }
    if (hasFragment && !IsMadeOf(fragment, ":@/?")) return false;
    if (hasQuery && !IsMadeOf(query, ":@/?")) return false;

    std::string_view path = rest;
    // Query and fragment are already gone, so a "/" inside them cannot be mistaken for the end of
    // the authority. Without "//", as in "mailto:a@b", the whole rest is path.
    if (rest.substr(0, 2) == "//") {
        const std::string_view afterSlashes = rest.substr(2);
        const size_t slash = afterSlashes.find('/');
        // When there is no slash, substr with npos takes everything as the authority, and the path
        // is left empty.
        const std::string_view authority = afterSlashes.substr(0, slash);
        if (!IsWellFormedAuthority(authority)) return false;
        path = slash == std::string_view::npos ? std::string_view() : afterSlashes.substr(slash);
    }
    return IsMadeOf(path, ":@/");
}

}  // namespace Folionix
