/*
 * Answers three kinds of lookup from fixed tables: how the value of a metadata record type is to
 * be read, which language tag belongs to a pair of locale ids, and which media type belongs to a
 * file extension. The functions are independent of each other and return nullopt for what their
 * table does not hold, so the caller decides what an unknown value means. The locale rows are
 * built once, on the first request, and are read-only afterwards.
 */
#include "formats/mobi/MobiTables.h"

#include "formats/html/HtmlTables.h"

#include <vector>

namespace Folionix {

namespace {

// The tags are views of string literals, so a tag handed out stays valid for the life of the
// program.
struct LocaleEntry {
    uint32_t subLanguage;
    std::string_view tag;
};

using LocaleRow = std::vector<LocaleEntry>;

// Rows by primary language id; the Spanish row's sub-language ids are four
// times the usual ones, and English has no entry for sub-language 0: books
// are written that way.
const std::vector<LocaleRow>& LocaleTable() {
    static const std::vector<LocaleRow> table = [] {
        // The vector is indexed by language id, and 97 is the highest id used below; a higher one
        // needs a larger size here. Ids that get no row stay empty and so match nothing.
        std::vector<LocaleRow> rows(98);
        rows[1] = {{0, "ar"}, {5, "ar-dz"}, {15, "ar-bh"}, {3, "ar-eg"}, {2, "ar-iq"}, {11, "ar-jo"},
                   {13, "ar-kw"}, {12, "ar-lb"}, {4, "ar-ly"}, {6, "ar-ma"}, {8, "ar-om"}, {16, "ar-qa"},
                   {1, "ar-sa"}, {10, "ar-sy"}, {7, "ar-tn"}, {14, "ar-ae"}, {9, "ar-ye"}};
        rows[4] = {{0, "zh"}, {3, "zh-hk"}, {2, "zh-cn"}, {4, "zh-sg"}, {1, "zh-tw"}};
        rows[7] = {{1, "de"}, {3, "de-at"}, {5, "de-li"}, {4, "de-lu"}, {2, "de-ch"}};
        rows[9] = {{3, "en-au"}, {40, "en-bz"}, {4, "en-ca"}, {6, "en-ie"}, {8, "en-jm"}, {5, "en-nz"},
                   {13, "en-ph"}, {7, "en-za"}, {11, "en-tt"}, {2, "en-gb"}, {1, "en-us"}, {12, "en-zw"}};
        // The pair 10 and 44 gives "es-ar", 44 being 4 * 11.
        rows[10] = {{0, "es"}, {4, "es"}, {44, "es-ar"}, {64, "es-bo"}, {52, "es-cl"}, {36, "es-co"},
                    {20, "es-cr"}, {28, "es-do"}, {48, "es-ec"}, {68, "es-sv"}, {16, "es-gt"}, {72, "es-hn"},
                    {8, "es-mx"}, {76, "es-ni"}, {24, "es-pa"}, {60, "es-py"}, {40, "es-pe"}, {80, "es-pr"},
                    {56, "es-uy"}, {32, "es-ve"}};
        rows[12] = {{1, "fr"}, {2, "fr-be"}, {3, "fr-ca"}, {5, "fr-lu"}, {6, "fr-mc"}, {4, "fr-ch"}};
        rows[16] = {{1, "it"}, {2, "it-ch"}};
        rows[19] = {{1, "nl"}, {2, "nl-be"}};
        rows[22] = {{2, "pt"}, {1, "pt-br"}};
        rows[26] = {{0, "hr"}, {3, "sr"}};
        rows[29] = {{0, "sv"}, {1, "sv"}, {8, "sv-fi"}};
        rows[67] = {{2, "uz"}};
        const std::pair<int, std::string_view> singles[] = {
            {2, "bg"},  {3, "ca"},  {5, "cs"},  {6, "da"},  {8, "el"},  {11, "fi"}, {13, "he"}, {14, "hu"},
            {15, "is"}, {17, "ja"}, {18, "ko"}, {20, "no"}, {21, "pl"}, {23, "rm"}, {24, "ro"}, {25, "ru"},
            {27, "sk"}, {28, "sq"}, {30, "th"}, {31, "tr"}, {32, "ur"}, {33, "id"}, {34, "uk"}, {35, "be"},
            {36, "sl"}, {37, "et"}, {38, "lv"}, {39, "lt"}, {41, "fa"}, {42, "vi"}, {43, "hy"}, {44, "az"},
            {45, "eu"}, {46, "sb"}, {47, "mk"}, {48, "sx"}, {49, "ts"}, {50, "tn"}, {52, "xh"}, {53, "zu"},
            {54, "af"}, {55, "ka"}, {56, "fo"}, {57, "hi"}, {58, "mt"}, {59, "sz"}, {62, "ms"}, {63, "kk"},
            {65, "sw"}, {68, "tt"}, {69, "bn"}, {70, "pa"}, {71, "gu"}, {72, "or"}, {73, "ta"}, {74, "te"},
            {75, "kn"}, {76, "ml"}, {77, "as"}, {78, "mr"}, {79, "sa"}, {87, "x-kok"}, {97, "ne"}};
        // These languages answer for sub-language 0 alone: 17 with 0 gives "ja", while 17 with 1
        // gives no tag. The assignment replaces the whole row, so a language belongs either in
        // this list or among the rows above, not in both.
        for (const auto& [language, tag] : singles) rows[static_cast<size_t>(language)] = {{0, tag}};
        return rows;
    }();
    return table;
}

}  // namespace

// The single numbers are tried before the ranges. Types 200 and 208 are strings although 201 to
// 207 between them are numbers, so the second range must not be widened over its neighbours.
// Negative keys of the metadata dictionary match nothing here and give nullopt.
std::optional<MobiTagType> ExthTypeTable(int32_t type) {
    switch (type) {
        case 1: case 2: case 3: case 117: case 118: case 119: case 122: case 123: case 124: case 126: case 127:
        case 128: case 129: case 132: case 200: case 208: case 501: case 502: case 503: case 504: case 524:
        case 525: case 528: case 529: case 535:
            return MobiTagType::String;
        case 115: case 116: case 121: case 125: case 131: case 401: case 402: case 404: case 406:
            return MobiTagType::Number;
        case 209: case 300: case 403: case 405: case 450: case 451: case 452: case 453:
            return MobiTagType::Hex;
        default:
            break;
    }
    if (type >= 100 && type <= 114) return MobiTagType::String;
    if (type >= 201 && type <= 207) return MobiTagType::Number;
    return std::nullopt;
}

// Both ids must match, with no falling back to the bare language: 7 with 3 gives "de-at", but 7
// with 0 gives nullopt because the German row has no entry for 0.
std::optional<std::string_view> MobiLocaleTag(uint32_t language, uint32_t subLanguage) {
    const std::vector<LocaleRow>& table = LocaleTable();
    if (language >= table.size()) return std::nullopt;
    for (const LocaleEntry& entry : table[language])
        if (entry.subLanguage == subLanguage) return entry.tag;
    return std::nullopt;
}

// The comparison is exact, so the extension must be spelled as the table spells it, letter case
// included.
std::optional<std::string_view> MediaTypeByExtension(std::string_view extension) {
    // The same table the HTML loader knows, so that a book's resources get
    // one media type whichever converter reads them.
    for (const auto& [known, type] : MediaTypesByExtension())
        if (known == extension) return type;
    return std::nullopt;
}

}  // namespace Folionix
