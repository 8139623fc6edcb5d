#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/AProperty.h"
#include "library/CardTree.h"
#include "library/CardTreeScript.h"
#include "library/PropertyRegistry.h"
#include "tests/library/CardTreeFixture.h"
#include "tests/support/TestResources.h"
#include "tests/views/PageCommandRecorder.h"

namespace Folionix::Testing {

// Every label the library view's menus and path bar look up, each the text
// "[key]", so a test sees which key a label came from.
inline std::map<std::string, TestResources::Texts> BracketedLibraryTexts() {
    TestResources::Texts texts;
    auto add = [&](const std::string& key) { texts[key] = "[" + key + "]"; };
    for (const AProperty* property : PropertyRegistry::All()) {
        if (!property->NameResourceKey()) continue;
        for (const char* suffix : {"", "_by", "_add", "_change", "_delete", "_all", "_undef"})
            add(*property->NameResourceKey() + suffix);
    }
    for (const char* key : {"lib_btn_gotolibraryview", "lib_btn_unselectall", "btn_cancel", "bi_btn_deleteSelected",
                            "bi_btn_removebooks", "lib_sort_by", "fp_group_disabled", "fp_ascending", "fp_descending",
                            "lib_btn_cloudOnlyShownCheck", "lib_moveMenuHeading", "fp_group_path_1", "fp_group_path_2",
                            "fp_group_path_3", "fp_group_path_999999", "fp_group_alpha_1", "fp_group_alpha_2",
                            "fp_group_alpha_3", "fp_group_alpha_999999"})
        add(key);
    return {{"en-US", texts}, {"de-DE", {{"pr_authors_by", "[de:pr_authors_by]"}}}};
}

// A card tree with books in memory, bracketed labels and the page commands
// raised while the test runs.
class LibraryMenusFixture : public CardTreeFixture {
protected:
    // The entry of the card among the group's children.
    static std::shared_ptr<CardEntry> EntryOf(const std::shared_ptr<CardGroup>& group, const std::string& id) {
        for (const auto& child : group->Children())
            if (!child->IsGroup() && static_cast<CardEntry&>(*child).Card()->Id() == id)
                return std::static_pointer_cast<CardEntry>(child);
        ADD_FAILURE() << "no entry " << id;
        return nullptr;
    }
    std::shared_ptr<CardGroup> Group(const std::shared_ptr<CardGroup>& parent, size_t index) {
        return ChildGroup(parent, index);
    }
    std::vector<std::string> CommandNames() const {
        std::vector<std::string> names;
        for (const auto& command : commands_.commands) names.push_back(command.name);
        return names;
    }

    // Links the script classes of the tree's nodes, which the page commands carry.
    [[maybe_unused]] decltype(&CreateScriptCardTree) linkNodeClasses_ = &CreateScriptCardTree;
    TestResources resources_{BracketedLibraryTexts()};
    PageCommandRecorder commands_;
};

}  // namespace Folionix::Testing
