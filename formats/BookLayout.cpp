/*
 * Converts the layout measures of a converted book between JSON text and a BookLayout. Reading
 * descends from the outer object into "sectionMeasures", passes over members it does not know, and
 * reports malformed text by exceptions that end in ReadBookLayoutAsync as an empty result. Writing
 * builds the text by string concatenation and hands it to the import code to create the file. The
 * writer puts out only the style flag and the counts; the section names and table of contents are
 * only read.
 */
#include "formats/BookLayout.h"

#include <filesystem>

#include "foundation/Analytics.h"
#include "foundation/Import.h"
#include "foundation/JsonParserException.h"
#include "platform/FileSystem.h"

namespace Folionix {

namespace {

constexpr int32_t kErrorLayoutUnreadable = 41;
constexpr const char* kEndOfFile = "JSON: Unexpected end of file.";
constexpr const char* kBooleanExpected = "JSON: Boolean value expected";

// A "," that introduces another member or element; the text may not end there.
bool ReadNextItem(JsonParser& parser) {
    // False means the list is finished; the closing bracket is still unread, and the caller checks
    // it with Expect.
    if (!parser.ReadNextMember()) return false;
    if (parser.AtEnd()) throw JsonParserException(kEndOfFile);
    return true;
}

bool ReadStrictBoolean(JsonParser& parser) {
    char32_t c = parser.Current();
    // The first character is tested before ReadBoolean sees the value, so a quoted "true", a 1 or
    // a capitalised True is refused here.
    if (c < U'a' || c > U'z') throw JsonParserException(kBooleanExpected);
    return parser.ReadBoolean();
}

std::optional<std::vector<int32_t>> ReadCounts(JsonParser& parser) {
    std::vector<int32_t> counts;
    if (parser.ReadArrayStart()) {
        do {
            counts.push_back(static_cast<int32_t>(parser.ReadInteger()));
        } while (ReadNextItem(parser));
    }
    parser.Expect(']');
    // "[]" and a missing member both leave the field as none, so a caller cannot tell them apart.
    if (counts.empty()) return std::nullopt;
    return counts;
}

void ReadSectionMeasures(JsonParser& parser, BookLayout& layout) {
    if (parser.ReadObjectStart()) {
        do {
            std::optional<std::string> key = parser.ReadKey();
            // A null key becomes an empty name, which matches no member, so its value is skipped.
            // When a name occurs twice, the later value replaces the earlier one.
            std::string_view name = key ? std::string_view(*key) : std::string_view();
            if (name == "hasOriginalStyle")
                layout.HasOriginalStyle = ReadStrictBoolean(parser);
            else if (name == "characterCounts")
                layout.CharacterCounts = ReadCounts(parser);
            else if (name == "sections")
                layout.Sections = parser.ReadStringArray();
            else if (name == "tableOfContents")
                layout.TableOfContents = parser.ReadString();
            else
                parser.SkipValue();
        } while (ReadNextItem(parser));
    }
    parser.Expect('}');
}

}  // namespace

void BookLayout::Read(JsonParser& parser) {
    if (parser.ReadObjectStart()) {
        do {
            std::optional<std::string> key = parser.ReadKey();
            // Only this member is used. "layoutFormatVersion" is skipped like any unknown member,
            // so its value does not affect reading.
            if (key && *key == "sectionMeasures")
                ReadSectionMeasures(parser, *this);
            else
                parser.SkipValue();
        } while (ReadNextItem(parser));
    }
    parser.Expect('}');
}

Task<std::optional<BookLayout>> ReadBookLayoutAsync(StorageFolder packageFolder) {
    // A missing file, a storage error and a malformed text all mean the same
    // to the caller: the package is incomplete.
    try {
        std::string text = FileSystem::ReadFile(packageFolder.Path() / std::string(BookLayout::FileName));
        JsonParser parser(text);
        // The layout is local to the try block, so one that is half filled when an exception comes
        // is dropped and never returned.
        BookLayout layout;
        layout.Read(parser);
        co_return layout;
    } catch (const std::exception&) {
        Analytics::LogError(kErrorLayoutUnreadable);
    }
    co_return std::nullopt;
}

std::string BookLayoutText(const std::vector<int64_t>& characterCounts, bool hasOriginalStyle) {
    // The readers of this file rely on its exact lines; it is written by hand
    // rather than through the JSON writer.
    std::string text = "{ \"layoutFormatVersion\": \"1.0\",\r\n";
    text += "    \"sectionMeasures\": {\r\n";
    // Leaving the line out is enough for false, because HasOriginalStyle starts as false when the
    // text is read back.
    if (hasOriginalStyle) text += "        \"hasOriginalStyle\": true,\r\n";
    text += "        \"characterCounts\": [";
    // Each number gets a space before it and all but the last a comma after it: 12 and 7 give "[
    // 12, 7]", an empty list gives "[]".
    for (size_t i = 0; i < characterCounts.size(); ++i) {
        text += ' ';
        text += std::to_string(characterCounts[i]);
        if (i + 1 < characterCounts.size()) text += ',';
    }
    text += "]\r\n";
    text += "    }\r\n";
    text += "}\r\n";
    return text;
}

Task<void> StoreBookLayoutFile(StorageFolder folder, const std::vector<int64_t>& characterCounts,
                               bool hasOriginalStyle) {
    std::string text = BookLayoutText(characterCounts, hasOriginalStyle);
    co_await Import::CreateFileByPathAsync(folder, BookLayout::FileName, text);
}

}  // namespace Folionix
