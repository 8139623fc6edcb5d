/*
 * Cuts a mark reference into section, start and end, parses either end into a BookLocation, and
 * orders locations and whole references. Both public parsers run Split and then ParsePosition; the
 * two reference comparisons build on CompareMarkLocations, which asks for section orders only when
 * the sections differ. Comparing parses, so malformed text can throw out of a comparison too. The
 * voice note functions work on the characters alone and parse no position.
 */
#include "library/marks/BookLocation.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "platform/FormatException.h"

namespace Folionix {

namespace {

constexpr std::string_view Scheme = "lmr://";
constexpr std::string_view SectionPrefix = "Section";

// Accepts the text only when from_chars consumes all of it, so "12a", " 12", "+12" and an empty
// text throw, as does a number beyond 32 bits.
int32_t ParseDecimal(std::string_view text, std::string_view what) {
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw FormatException("The " + std::string(what) + " of a book location is not a decimal integer: \"" +
                              std::string(text) + "\"");
    return value;
}

// The pieces are views into the reference given to Split, so they are valid only as long as that
// text is.
struct SplitReference {
    std::string_view section;
    std::string_view start;
    std::string_view end;
};

SplitReference Split(std::string_view reference) {
    std::string_view rest = reference;
    if (rest.starts_with(Scheme)) rest.remove_prefix(Scheme.size());
    size_t at = rest.find('@');
    if (at == std::string_view::npos)
        throw std::invalid_argument("A book location has no \"@\": \"" + std::string(reference) + "\"");
    SplitReference split{rest.substr(0, at), {}, {}};
    std::string_view places = rest.substr(at + 1);
    size_t dash = places.find('-');
    split.start = places.substr(0, dash);
    if (dash == std::string_view::npos) {
        split.end = split.start;
    } else {
        // The second piece: up to the next "-", if any.
        std::string_view after = places.substr(dash + 1);
        split.end = after.substr(0, after.find('-'));
    }
    return split;
}

BookLocation ParsePosition(std::string_view section, std::string_view position) {
    BookLocation location;
    location.section = std::string(section);
    location.position = std::string(position);
    location.dotted = position.size() > 1 && position.find('.', 1) != std::string_view::npos;
    char separator = location.dotted ? '.' : ':';
    size_t split = position.find(separator);
    std::string_view pathText = position.substr(0, split);
    if (split != std::string_view::npos) location.offset = ParseDecimal(position.substr(split + 1), "offset");
    if (pathText == "root") return location;
    // The text before the first "/" (normally empty) is not read and stands as 0.
    location.path.push_back(0);
    // For "/4/2:15" pathText is "/4/2": the slashes at 0 and 2 yield the pieces "4" and "2", so
    // the path becomes (0, 4, 2), with offset 15. An empty piece, as after the last slash of
    // "/4/", throws.
    size_t slash = pathText.find('/');
    while (slash != std::string_view::npos) {
        size_t next = pathText.find('/', slash + 1);
        std::string_view piece = pathText.substr(slash + 1, next == std::string_view::npos ? next : next - slash - 1);
        location.path.push_back(ParseDecimal(piece, "element path"));
        slash = next;
    }
    return location;
}

int Sign(int64_t value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

}  // namespace

BookLocation ParseMarkStartLocation(std::string_view reference) {
    SplitReference split = Split(reference);
    return ParsePosition(split.section, split.start);
}

BookLocation ParseMarkEndLocation(std::string_view reference) {
    SplitReference split = Split(reference);
    return ParsePosition(split.section, split.end);
}

int32_t GetSectionOrder(std::string_view section, const SectionList& sections) {
    if (section.starts_with(SectionPrefix)) {
        size_t dot = section.find('.', SectionPrefix.size());
        if (dot == std::string_view::npos)
            throw std::invalid_argument("A section identifier has no \".\" after \"Section\": \"" +
                                        std::string(section) + "\"");
        return ParseDecimal(section.substr(SectionPrefix.size(), dot - SectionPrefix.size()), "section number");
    }
    if (!sections)
        throw std::invalid_argument("The book's section list is needed to order the section \"" +
                                    std::string(section) + "\"");
    auto found = std::find(sections->begin(), sections->end(), section);
    return found == sections->end() ? -1 : static_cast<int32_t>(found - sections->begin());
}

int32_t CompareMarkLocations(const BookLocation& a, const BookLocation& b, const SectionList& sections) {
    if (a.section != b.section) {
        // Widened to 64 bits because the difference of two 32-bit orders can overflow: 2147483647
        // against -1 gives 2147483648, which the clamp below turns into 2147483647.
        int64_t difference = int64_t{GetSectionOrder(a.section, sections)} - GetSectionOrder(b.section, sections);
        if (difference == 0) return a.section < b.section ? -1 : 1;
        return static_cast<int32_t>(std::clamp<int64_t>(difference, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
    }
    size_t common = std::min(a.path.size(), b.path.size());
    for (size_t i = 0; i < common; ++i)
        if (a.path[i] != b.path[i]) return a.path[i] < b.path[i] ? -1 : 1;
    // From here one path may be the beginning of the other. A dotted place lies before the
    // elements below it, so "/4.0" comes before "/4/2:3"; an undotted one lies after them, so
    // "/4:10" comes after "/4/2:3".
    if (a.path.size() < b.path.size()) return a.dotted ? -1 : 1;
    if (b.path.size() < a.path.size()) return b.dotted ? 1 : -1;
    // On equal paths the dotted place goes first whatever the offsets: "/4.9" comes before "/4:1".
    if (a.dotted != b.dotted) return a.dotted ? -1 : 1;
    return Sign(int64_t{a.offset} - b.offset);
}

// A range ending at "/4:9" and one starting there compare as -1, not as an overlap. Because 0
// means overlap and not equality, this is no order to sort by: x may overlap y and y overlap z
// while x lies before z. CompareMarkOrder serves for sorting.
int32_t CompareMarkReferences(std::string_view x, std::string_view y, const SectionList& sections) {
    if (x == y) return 0;
    if (CompareMarkLocations(ParseMarkEndLocation(x), ParseMarkStartLocation(y), sections) <= 0) return -1;
    if (CompareMarkLocations(ParseMarkStartLocation(x), ParseMarkEndLocation(y), sections) >= 0) return 1;
    return 0;
}

int32_t CompareMarkOrder(std::string_view x, std::string_view y, const SectionList& sections) {
    if (x == y) return 0;
    const int32_t starts = CompareMarkLocations(ParseMarkStartLocation(x), ParseMarkStartLocation(y), sections);
    if (starts != 0) return starts;
    return CompareMarkLocations(ParseMarkEndLocation(x), ParseMarkEndLocation(y), sections);
}

bool CanNameVoiceNote(std::string_view reference) {
    for (size_t i = 0; i < reference.size(); ++i) {
        // Where char is signed, the bytes of a multi-byte character are negative; without the cast
        // the test below would refuse them as control characters.
        const auto byte = static_cast<unsigned char>(reference[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        // U+0080 to U+009F, the second block of control characters, in UTF-8.
        if (byte == 0xC2 && i + 1 < reference.size() && static_cast<unsigned char>(reference[i + 1]) < 0xA0)
            return false;
    }
    return true;
}

std::string GetVoiceNoteFileName(std::string_view reference) {
    if (!CanNameVoiceNote(reference))
        throw std::invalid_argument("A mark reference with a control character names no voice note");
    std::string name(reference.starts_with(Scheme) ? reference.substr(Scheme.size()) : reference);
    for (char& c : name) {
        if (c == '@') c = '$';
        else if (c == '/') c = '_';
        else if (c == ':') c = '\'';
    }
    return name.append(VoiceNoteExtension);
}

std::string ReferenceFromVoiceNoteFileName(std::string_view fileName) {
    if (fileName.size() < 4)
        throw std::invalid_argument("Not the name of a voice note: \"" + std::string(fileName) + "\"");
    std::string reference(Scheme);
    for (char c : fileName.substr(0, fileName.size() - 4)) {
        if (c == '\'') c = ':';
        else if (c == '_') c = '/';
        else if (c == '$') c = '@';
        reference += c;
    }
    return reference;
}

}  // namespace Folionix
