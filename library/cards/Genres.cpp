#include "library/cards/Genres.h"

#include <string>
#include <unordered_map>

#include "library/cards/GenreData.h"
#include "platform/Text.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

// The letters a to z and а to я and the digits, lower-cased; everything else
// (blanks, punctuation, the letter ё) is dropped, so "  НАУЧНАЯ  фантастика!"
// and "Научная фантастика" share a key. Digits stay so that "Литература 18
// века" and "Литература 19 века" remain different genres.
bool IsKeyCharacter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || (c >= U'а' && c <= U'я'); }

// The letters and digits that tell genre texts apart (a-z, 0-9, а-я), lowered.
std::string AliasKey(std::string_view text) {
    std::string key;
    key.reserve(text.size());
    // Latin and Cyrillic text, what the tables and books hold, lowers by a
    // fixed offset (the rest of the Cyrillic block lowers outside а-я): the
    // tables are built from hundreds of texts at the first look-up, and the
    // case mapping of each costs more than the look-up itself.
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = Text::DecodeUtf8(text, i);
        if (c > 0x4FF || (c >= 0x80 && c < 0x400)) break;
        if ((c >= U'A' && c <= U'Z') || (c >= U'А' && c <= U'Я')) c += 0x20;
        if (IsKeyCharacter(c)) Text::AppendUtf8(key, c);
    }
    if (i >= text.size()) return key;
    key.clear();
    std::string lower = Text::ToLowerInvariant(text);
    i = 0;
    while (i < lower.size()) {
        char32_t c = Text::DecodeUtf8(lower, i);
        if (IsKeyCharacter(c)) Text::AppendUtf8(key, c);
    }
    return key;
}

struct GenreTables {
    std::unordered_map<std::string_view, std::string_view> paths;  // code -> path
    std::unordered_map<std::string, std::string_view> codes;       // alias key -> code

    GenreTables() {
        for (const auto& row : GenreData::CodeRows()) paths.insert_or_assign(row.code, row.path);
        for (const auto& row : GenreData::AliasRows()) codes.insert_or_assign(AliasKey(row.text), row.code);
    }
};

const GenreTables& Tables() {
    static const GenreTables tables;
    return tables;
}

}  // namespace

std::string Genres::ToCategoryPath(std::string_view text) {
    const GenreTables& tables = Tables();
    if (auto path = tables.paths.find(text); path != tables.paths.end()) return std::string(path->second);
    if (auto code = tables.codes.find(AliasKey(text)); code != tables.codes.end()) {
        if (auto path = tables.paths.find(code->second); path != tables.paths.end())
            return std::string(path->second);
    }
    return std::string(text);
}

// ---- Script registration

namespace {

[[maybe_unused]] const bool registered = RegisterScriptClass<void>("Genres", [](ScriptClassBuilder<void>& c) {
    c.StaticMethod("toCategoryPath", &Genres::ToCategoryPath);
});

}  // namespace

}  // namespace Folionix
