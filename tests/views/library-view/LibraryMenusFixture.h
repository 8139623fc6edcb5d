#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/cards/AProperty.h"
#include "library/cards/PropertyRegistry.h"
#include "library/script/CardTreeScript.h"
#include "library/tree/CardTree.h"
#include "platform/script/ScriptRegistry.h"
#include "tests/library/tree/CardTreeFixture.h"
#include "tests/support/TestResources.h"
#include "tests/views/page/PageCommandRecorder.h"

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
    // The root grouped by whole authors: the folders [Ann] (a1, a2), [Bob]
    // (b1) and [no author] (none).
    void AddAuthorsLibrary() {
        AddCard("a1", "First", Values({"Ann"}));
        AddCard("a2", "Second", Values({"Ann"}));
        AddCard("b1", "Third", Values({"Bob"}));
        AddCard("none", "Fourth");
        ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
        ann_ = Group(tree_->Root(), 0);
        bob_ = Group(tree_->Root(), 1);
        undef_ = Group(tree_->Root(), 2);
    }
    std::vector<const Testing::PageCommandRecorder::Command*> Named(std::string_view name) {
        std::vector<const Testing::PageCommandRecorder::Command*> found;
        for (const auto& command : commands_.commands)
            if (command.name == name) found.push_back(&command);
        return found;
    }
    // The menu items as "method|label" lines.
    std::vector<std::string> MenuItems() {
        std::vector<std::string> items;
        for (const auto* item : Named("addMenuItem"))
            items.push_back(item->Text("method") + "|" + item->Text("label") +
                            (item->Field("disabled").AsBool() ? "|disabled" : ""));
        return items;
    }
    // The page chooses a menu item: it calls the member on the owner with
    // the item's arguments.
    void Choose(const std::string& method, const std::string& label = std::string()) {
        for (const auto* item : Named("addMenuItem")) {
            if (item->Text("method") != method || (!label.empty() && item->Text("label") != label)) continue;
            std::vector<ScriptValue> arguments;
            for (const char* name : {"argument1", "argument2", "argument3", "argument4"})
                arguments.push_back(item->Field(name));
            while (!arguments.empty() && arguments.back().IsNone()) arguments.pop_back();
            // A null node is an argument the page passes too.
            const size_t arity = method == "onMove" ? 3 : method == "onCopy" ? 2 : arguments.size();
            arguments.resize(std::max(arity, arguments.size()));
            ScriptResult result = ScriptRegistry::Global().Call(item->Field("owner").AsObject(), method, arguments);
            ASSERT_TRUE(result.IsOk()) << method << ": " << result.error->message;
            return;
        }
        FAIL() << "no menu item " << method;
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
    std::shared_ptr<CardGroup> ann_, bob_, undef_;  // filled by AddAuthorsLibrary
};

}  // namespace Folionix::Testing
