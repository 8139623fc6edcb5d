#include "library/Genres.h"

#include <string>
#include <unordered_map>

#include "library/GenreData.h"
#include "platform/Text.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

// The letters a to z and а to я and the digits, lower-cased; everything else
// (blanks, punctuation, the letter ё) is dropped, so "  НАУЧНАЯ  фантастика!"
// and "Научная фантастика" share a key. Digits stay so that "Литература 18
// века" and "Литература 19 века" remain different genres.
std::string AliasKey(std::string_view text) {
    std::string lower = Text::ToLowerInvariant(text);
    std::string key;
    key.reserve(lower.size());
    size_t i = 0;
    while (i < lower.size()) {
        char32_t c = Text::DecodeUtf8(lower, i);
        if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || (c >= U'а' && c <= U'я'))
            Text::AppendUtf8(key, c);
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
