// Every resource key the engine can ask for has an English text: a key
// without one gives "", which the page shows as an empty label or a bare key.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "library/cards/PropertyKinds.h"
#include "library/cards/PropertyRegistry.h"
#include "library/import/AddBook.h"
#include "library/tree/CardActionEnum.h"
#include "platform/AppEnvironment.h"
#include "platform/ResourceLoader.h"
#include "tests/support/EngineSources.h"
#include "tests/support/TestEnvironment.h"
#include "views/library-view/BookMoves.h"

namespace Folionix {
namespace {

// Key to where the engine asks for it.
using KeyUses = std::map<std::string, std::string>;

bool LooksLikeKey(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
    if (text.find('_') == std::string_view::npos || text.back() == '_') return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// Names of these families are texts and nothing else: settings and methods
// are named otherwise ("libraryview_...", "loadBook_...").
constexpr std::string_view kTextFamilies[] = {
    "btn_", "bi_", "lib_", "library_", "pr_", "fp_", "settings_", "readingview_btn_",
    "catalogview_", "cataloginfoview_", "catalogregistryview_"};
// These families hold settings as well as texts: a name counts as a key where
// the code hands it to a text lookup or a page message.
constexpr std::string_view kSharedFamilies[] = {"readingview_", "application_", "libraryview_"};
constexpr std::string_view kTextLookups[] = {"GetResourceString(", "ShowOkMessage", "ShowDialog", "LabelText("};

bool StartsWithAny(std::string_view text, std::span<const std::string_view> prefixes) {
    for (std::string_view prefix : prefixes)
        if (text.starts_with(prefix)) return true;
    return false;
}

bool InTextLookup(const Testing::SourceLiteral& literal) {
    for (std::string_view call : kTextLookups)
        if (literal.statement.find(call) != std::string::npos) return true;
    return false;
}

// The literal keys of the engine's code, and the keys its templates name as
// "{{key}}".
KeyUses LiteralKeys() {
    KeyUses keys;
    for (const auto& file : Testing::EngineSourceFiles()) {
        for (const Testing::SourceLiteral& literal : Testing::StringLiterals(file)) {
            const std::string& text = literal.text;
            for (size_t open = text.find("{{"); open != std::string::npos; open = text.find("{{", open + 2)) {
                const size_t close = text.find("}}", open + 2);
                if (close == std::string::npos) break;
                keys.emplace(text.substr(open + 2, close - open - 2), literal.where + " (template)");
            }
            if (!LooksLikeKey(text)) continue;
            if (StartsWithAny(text, kTextFamilies) || (StartsWithAny(text, kSharedFamilies) && InTextLookup(literal)))
                keys.emplace(text, literal.where);
        }
    }
    return keys;
}

// The keys the engine puts together at run time, from its own tables.
KeyUses BuiltKeys() {
    KeyUses keys;
    for (const AProperty* property : PropertyRegistry::All()) {
        if (property->NameResourceKey()) {
            // A property's name, its folder without value, the path bar's
            // sort and level menus; the drop menus of moved books for the
            // properties a move can change.
            std::vector<std::string_view> suffixes = {"", "_undef", "_by", "_all"};
            if (!property->IsReadOnly()) suffixes.insert(suffixes.end(), {"_add", "_change", "_delete"});
            for (std::string_view suffix : suffixes)
                keys.emplace(BookMoves::PropertyResourceKey(*property, suffix), "property '" + property->Key() + "'");
            const bool paths = dynamic_cast<const APathProperty*>(property) != nullptr;
            for (CombineKindEnum kind : property->CombineKinds()) {
                if (kind == CombineKindEnum::None) continue;
                keys.emplace(std::string(paths ? "fp_group_path_" : "fp_group_alpha_") +
                                 std::to_string(static_cast<int32_t>(kind)),
                             "grouping menu of '" + property->Key() + "'");
            }
        }
        // The folders of an on/off property are labelled by key and value.
        if (dynamic_cast<const AEnumProperty*>(property)) {
            for (int32_t value : {0, 1})
                keys.emplace(property->Key() + "_" + property->Format(GValue(value), CombineKindEnum::Unique),
                             "folder label of '" + property->Key() + "'");
        }
    }
    for (int32_t number = 0; number <= 100; ++number) {
        std::string key = GetCardActionResourceKey(static_cast<CardActionEnum>(number));
        if (!key.empty()) keys.emplace(std::move(key), "undo action " + std::to_string(number));
    }
    for (std::string_view key : {AddBookResult::LoadCancelled, AddBookResult::ResponseIsHtml,
                                 AddBookResult::BookIsEncrypted, AddBookResult::UnknownFormat,
                                 AddBookResult::UnspecifiedError})
        keys.emplace(std::string(key), "add-book error kind");
    return keys;
}

class ResourceKeyCoverageTest : public ::testing::Test {
protected:
    void ExpectTexts(const KeyUses& keys) {
        for (const auto& [key, where] : keys)
            EXPECT_FALSE(english_.GetString(key).empty()) << "'" << key << "' (" << where << ") has no text in en-US";
    }

    Testing::TestEnvironment environment_;
    ResourceLoader english_{environment_.Environment().PackageFolder() / "Strings"};
};

TEST_F(ResourceKeyCoverageTest, EveryLiteralKeyOfTheCodeHasAnEnglishText) {
    const KeyUses keys = LiteralKeys();
    // The scan itself must see the keys of each kind of use, or it would
    // pass on finding nothing.
    for (std::string_view seen : {"lib_msg_cannotRead", "catalogview_btn_loading", "cataloginfoview_invalidopdshref",
                                  "readingview_marksEmpty", "application_copyError", "lib_btn_addbook"})
        EXPECT_TRUE(keys.contains(std::string(seen))) << "the scan missed '" << seen << "'";
    EXPECT_FALSE(keys.contains("readingview_fontFace")) << "a setting taken for a text";
    ExpectTexts(keys);
}

TEST_F(ResourceKeyCoverageTest, EveryKeyBuiltAtRunTimeHasAnEnglishText) { ExpectTexts(BuiltKeys()); }

}  // namespace
}  // namespace Folionix
