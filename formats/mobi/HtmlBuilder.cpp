#include "formats/mobi/HtmlBuilder.h"

#include <charconv>

#include "formats/mobi/MobiDictionary.h"
#include "formats/mobi/MobiTables.h"
#include "platform/Regex.h"

namespace Folionix {

namespace {

// The content is handed on as UTF-8 whatever the book's own encoding was.
constexpr std::string_view kCharsetMeta = "<meta http-equiv='content-type' content='text/html; charset=utf-8' />";

std::optional<int64_t> ParseDecimal(std::string_view digits, int64_t limit) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value > limit) return std::nullopt;
    return value;
}

}  // namespace

HtmlBuilder::HtmlBuilder(const MobiMetadata& metadata, MobiItems& items, MobiEncoding encoding,
                         const std::vector<MobiTocEntry>& entries)
    : metadata_(metadata), items_(items), encoding_(encoding), entries_(entries) {}

std::string HtmlBuilder::InsertMarkup(const ByteSpan& text, MobiPositionMap map) const {
    const auto bytes = text.AsSpan();
    const auto length = static_cast<int64_t>(bytes.size());
    const std::string_view chars = MobiBytes::AsChars(text);

    // Where each position lands: the start of the tag it falls into, or of
    // the UTF-8 sequence; never before the position placed last.
    std::vector<std::pair<int64_t, const std::string*>> placed;
    placed.reserve(map.size());
    int64_t scanned = 0;
    int64_t tagStart = -1;
    int64_t previous = 0;
    size_t markupBytes = 0;
    for (const auto& [position, markup] : map) {
        if (position <= 0 || position > length) continue;
        for (; scanned < position; ++scanned) {
            if (chars[static_cast<size_t>(scanned)] == '<') tagStart = scanned;
            else if (chars[static_cast<size_t>(scanned)] == '>') tagStart = -1;
        }
        int64_t at = tagStart >= 0 ? tagStart : position;
        if (encoding_ == MobiEncoding::Utf8)
            while (at > previous && at < length && (bytes[static_cast<size_t>(at)] & 0xC0) == 0x80) --at;
        at = std::max(at, previous);
        placed.emplace_back(at, &markup);
        markupBytes += markup.size();
        previous = at;
    }

    std::string html;
    html.reserve(static_cast<size_t>(length) + markupBytes + markupBytes / 4 + 64);
    int64_t from = 0;
    for (const auto& [at, markup] : placed) {
        if (at > from) html += MobiBytes::DecodeBytes(encoding_, chars.substr(static_cast<size_t>(from), static_cast<size_t>(at - from)));
        html += *markup;
        from = at;
    }
    html += MobiBytes::DecodeBytes(encoding_, chars.substr(static_cast<size_t>(from)));
    return html;
}

std::optional<std::string> HtmlBuilder::EmbeddedItem(std::string_view digits) {
    int64_t value = 0;
    for (char c : digits) {
        const size_t digit = Base32Digits.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        if (digit == std::string_view::npos) return std::nullopt;
        value = value * 32 + static_cast<int64_t>(digit);
    }
    if (value < 1 || value > INT32_MAX) return std::nullopt;
    MobiItem* item = items_.Find(static_cast<int32_t>(value - 1));
    if (!item) return std::nullopt;
    item->Used = true;
    return item->Name;
}

std::string HtmlBuilder::Finish(std::string html) {
    // Tags are matched up to the next '<' as well as the next '>': a text
    // with many '<' and no '>' would otherwise be scanned to its end from each.
    static const Regex fileposLink(R"(<a([^<>]*)filepos=['"]?0*(\d+)['"]?([^<>]*)>)", Regex::IgnoreCase);
    static const Regex emptyAnchor(R"((<a\s*/>)|(<a\s*>\s*</a>))", Regex::IgnoreCase);
    static const Regex imageTag(R"((<img[^<>]*>))", Regex::IgnoreCase);
    static const Regex recindex(R"(recindex=['"]?([0-9]+)['"]?)", Regex::IgnoreCase);
    static const Regex embed(R"(kindle:embed:([0-9A-Va-v]{4})(?:\?mime=[^'"\s)]*)?)", Regex::IgnoreCase);
    static const Regex head(R"(<head(\s[^<>]*)?>)", Regex::IgnoreCase);

    html = fileposLink.Replace(html, "<a$1href=\"#filepos$2\"$3>");
    html = emptyAnchor.Replace(html, "");
    html = imageTag.Replace(html, [&](const Regex::Match& tag) {
        return recindex.Replace(tag.GroupText(0), [&](const Regex::Match& match) -> std::string {
            // A number too large or naming no item leaves the image without
            // a source instead of failing the book or breaking the tag.
            std::optional<int64_t> number = ParseDecimal(match.GroupText(1), INT32_MAX);
            if (!number || *number < 1) return {};
            MobiItem* item = items_.Find(static_cast<int32_t>(*number - 1));
            if (!item) return {};
            item->Used = true;
            return "src='" + item->Name + "'";
        });
    });
    html = embed.Replace(html, [&](const Regex::Match& match) -> std::string {
        return EmbeddedItem(match.GroupText(1)).value_or("");
    });
    // The declaration goes into the head, wherever the head starts: a KF8
    // text begins with an XML declaration, not with "<html><head>".
    if (std::optional<Regex::Match> found = head.Search(html)) html.insert(found->End(), kCharsetMeta);
    return html;
}

std::string BuildMobiContent(const MobiHeader& header, const MobiMetadata& metadata, MobiItems& items,
                             const std::vector<MobiTocEntry>& entries, const ByteSpan& text) {
    HtmlBuilder builder(metadata, items, header.Encoding(), entries);
    MobiPositionMap map = MobiDictionary(header).Build();

    // The pattern is ASCII, and every encoding a book can name keeps ASCII
    // as it is: the stored bytes are searched without decoding them first.
    const std::string_view decoded = MobiBytes::AsChars(text);
    static const Regex fileposTarget(R"(<[^<>]+filepos=['"]?(\d+)['"]?[^<>]*>)", Regex::IgnoreCase);
    std::vector<int64_t> targets;
    fileposTarget.ForEach(decoded, [&](const Regex::Match& match) {
        if (std::optional<int64_t> position = ParseDecimal(match.GroupText(1), INT32_MAX)) targets.push_back(*position);
    });
    for (const MobiTocEntry& entry : entries)
        if (entry.Pos >= 1) targets.push_back(entry.Pos);
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    for (int64_t position : targets) map[position] += "<a id=\"filepos" + std::to_string(position) + "\" />";

    return builder.Finish(builder.InsertMarkup(text, std::move(map)));
}

}  // namespace Folionix
