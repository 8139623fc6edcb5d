/*
 * Builds a card tree over the test environment's local folder, fills it with books made in memory
 * and reads back the commands that a FolderView sends to the page. A test that draws a folder adds
 * its books, files them with Load and then renders through MakeView. Virtual time moves when the
 * test calls Advance, so delayed drawing happens at a known moment. The recorder gathers the page
 * commands in order, and the reading helpers search that one list.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/cards/ABookCard.h"
#include "library/cards/PropertyRegistry.h"
#include "library/tree/CardTree.h"
#include "platform/script/ScriptRegistry.h"
#include "tests/support/CultureScope.h"
#include "tests/support/TestEnvironment.h"
#include "tests/views/page/PageCommandRecorder.h"
#include "views/library-view/FolderView.h"

namespace Folionix::Testing {

// Turns plain texts into the list of SValue that list properties such as the authors take.
inline std::vector<SValue> Values(std::initializer_list<const char*> texts) {
    std::vector<SValue> values;
    for (const char* text : texts) values.push_back(SValue{text});
    return values;
}

// A card tree with books added in memory, a recorder of the page commands
// and helpers to read the operations of "updateFolderView".
class LibraryViewFixture : public ::testing::Test {
protected:
    // The initializer reads env_, so env_ has to be declared ahead of tree_. The render interval
    // is static and outlives a test, which is why it is reset here and again in the destructor.
    LibraryViewFixture() : tree_(CardTree::Create(StorageFolder(env_.LocalFolder() / "library"))) {
        FolderView::ResetRenderInterval();
    }
    // The view is closed and released before the tree it shows. RunReady comes after the tree is
    // dropped, so that work still queued runs while env_ and its scheduler exist. view_ is null in
    // tests that made no view.
    ~LibraryViewFixture() override {
        if (view_) view_->Close();
        view_.reset();
        env_.Run(FolderView::LoadBookshelvesAsync(std::nullopt));
        tree_.reset();
        env_.Scheduler().RunReady();
        FolderView::ResetRenderInterval();
    }

    // A book on the device, uploaded, dated so that the default query (time
    // loaded, descending) shows the books in the reverse order of adding.
    std::shared_ptr<ABookCard> AddBook(const std::string& id, std::optional<std::string> title,
                                       std::optional<std::vector<SValue>> authors = std::nullopt,
                                       std::optional<std::string> cover = std::nullopt) {
        auto card = ABookCard::CreateBookCard(tree_->LibraryPtr(), id);
        card->SetTitle(std::move(title));
        card->SetAuthors(std::move(authors));
        card->SetCoverPageImage(std::move(cover));
        // The count is read before RegisterCard below, so in an empty tree the first book gets
        // 00:00, the second 01:00 and so on, and a later book is newer.
        card->SetTime(DateTime(2014, 1, 1) + std::chrono::hours(static_cast<int>(tree_->State().CardCount())));
        card->SetDateModified(DateTime(2014, 1, 1));
        card->SetStatusFlag(ACard::IsAvailableOffLine, true);
        card->SetStatusFlag(ACard::WasUploadedToCloud, true);
        tree_->State().RegisterCard(card);
        return card;
    }

    // Files the cards added and opens the root.
    void Load() { tree_->LoadFolderTree(std::nullopt); }

    std::shared_ptr<FolderView> MakeView(int32_t height = 768) {
        view_ = FolderView::Create(tree_, 1366, height);
        view_->Render();
        return view_;
    }

    // Runs the scheduled work of the next span of virtual time.
    void Advance(int milliseconds) { env_.Scheduler().AdvanceBy(std::chrono::milliseconds(milliseconds)); }

    // Reads a property through the script registry, as script would. It throws on an error, so a
    // misspelled property ends the test with the registry's message instead of giving an empty
    // value.
    static ScriptValue Field(const ScriptValue& object, std::string_view property) {
        ScriptResult result = ScriptRegistry::Global().Get(object.AsObject(), property);
        if (!result.IsOk()) throw std::runtime_error(result.error->message);
        return result.value;
    }

    // The "updateFolderView" commands recorded, each as its operations.
    std::vector<std::vector<ScriptValue>> Updates() const {
        // One inner list stands for one command, so the outer size tells how many updates were
        // sent.
        std::vector<std::vector<ScriptValue>> updates;
        for (const auto& command : recorder_.commands)
            if (command.name == "updateFolderView") updates.push_back(command.argument.AsArray());
        return updates;
    }
    // Reduces operations to their codes, keeping the order, so that a whole update can be compared
    // with a short list of numbers.
    static std::vector<int32_t> Codes(const std::vector<ScriptValue>& operations) {
        std::vector<int32_t> codes;
        for (const ScriptValue& operation : operations) codes.push_back(Field(operation, "operationCode").AsInt32());
        return codes;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& command : recorder_.commands) names.push_back(command.name);
        return names;
    }
    size_t Count(std::string_view name) const {
        size_t count = 0;
        // The comparison gives a bool, which adds 1 for a match and 0 otherwise.
        for (const auto& command : recorder_.commands) count += command.name == name;
        return count;
    }
    // Searches from the newest command back and returns null if the name was not recorded. The
    // pointer leads into the recorder's own list, so use it before the list is cleared or grows.
    const PageCommandRecorder::Command* Last(std::string_view name) const {
        for (auto it = recorder_.commands.rbegin(); it != recorder_.commands.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }

    std::shared_ptr<CardEntry> EntryOf(const std::shared_ptr<ABookCard>& card) const {
        return FindEntry(*tree_->Root(), *card);
    }
    // Searches depth first and compares the address of the card, not its id. A card filed in
    // several groups gives the entry met first; a card that is not filed gives null.
    static std::shared_ptr<CardEntry> FindEntry(const CardGroup& group, const ABookCard& card) {
        for (const auto& child : group.Children()) {
            if (child->IsGroup()) {
                if (auto found = FindEntry(static_cast<const CardGroup&>(*child), card)) return found;
            } else if (static_cast<const CardEntry&>(*child).Card().get() == &card) {
                return std::static_pointer_cast<CardEntry>(child);
            }
        }
        return nullptr;
    }

    CultureScope culture_{"en-US"};
    TestEnvironment env_;
    std::shared_ptr<CardTree> tree_;
    std::shared_ptr<FolderView> view_;
    // Declared last, so it hears nothing of the construction of env_ and tree_ and is destroyed
    // before them.
    PageCommandRecorder recorder_;
};

}  // namespace Folionix::Testing
