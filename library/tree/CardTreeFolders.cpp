// The card tree's folders: the current folder, opening by path and the
// folder tree file.
#include "library/tree/CardTree.h"
#include "library/tree/FolderTreeFile.h"

namespace Folionix {

// Without a readable state the tree still ends up with a root and filed cards under the query it
// had. With one, the query must be taken before the root is built and the cards filed before the
// path is walked, since the path is matched against existing groups.
void CardTree::LoadFolderTree(const std::optional<std::string>& text) {
    BuildRoot();
    // Read whole before anything is taken: a file that fails leaves the query as it was.
    std::optional<FolderTreeState> read;
    if (text) read = ReadFolderTreeText(*text, CurrentQuery());
    if (read) {
        std::lock_guard lock(Lock());
        currentQuery_ = read->query;
        if (read->openedKeys) openedKeys_ = *read->openedKeys;
    }
    // The earlier root was made for the previous query; this one follows the query just taken from
    // the file.
    BuildRoot();
    RebuildGroups();
    if (!read || !read->path) return;
    // A folder restored from the file is no step of the user's to undo.
    const bool wasApplying = undo_->Applying();
    // The old value is put back on both ways out, so a load begun while the flag was already set
    // leaves it set.
    undo_->SetApplying(true);
    try {
        OpenFolderByPath(*read->path);
    } catch (...) {
        undo_->SetApplying(wasApplying);
        throw;
    }
    undo_->SetApplying(wasApplying);
    std::lock_guard lock(Lock());
    currentFolder_->FirstVisible = read->firstVisible;
}

std::optional<std::string> CardTree::WriteFolderTree() const {
    // Runs on the pool: everything it reads is taken under the library lock.
    std::lock_guard lock(Lock());
    // One lock spans the query, path, position and keys, so the text describes a single state of
    // the tree.
    return WriteFolderTreeText(currentQuery_, GetFolderPath(*currentFolder_), currentFolder_->FirstVisible,
                               openedKeys_);
}

FolderPath CardTree::CurrentFolderPath() const {
    std::lock_guard lock(Lock());
    return GetFolderPath(*currentFolder_);
}

// The lock is taken twice for short stretches and is free while listeners run. Listeners of the
// first event still find the old folder current; those of the other two find the new one.
void CardTree::OpenFolder(std::shared_ptr<CardGroup> group) {
    if (!group) return;
    std::shared_ptr<CardGroup> old;
    FolderPath oldPath;
    FolderPath newPath;
    {
        std::lock_guard lock(Lock());
        if (group == currentFolder_) return;
        old = currentFolder_;
        oldPath = GetFolderPath(*old);
        newPath = GetFolderPath(*group);
    }
    // The step holds paths, not groups, because a new root replaces the group objects while a path
    // can be walked again.
    undo_->Add(std::make_shared<FolderChangeUndoUnit>(std::move(oldPath), std::move(newPath)));
    CardTreeEvent before(CardTreeEvent::BeforeFolderChange);
    before.OldFolder = old;
    before.NewFolder = group;
    Raise(before);
    {
        std::lock_guard lock(Lock());
        currentFolder_ = group;
    }
    Raise(CardTreeEvent(CardTreeEvent::DataChange));
    (void)library_->EnqueueSaveCardTree();
    CardTreeEvent after(CardTreeEvent::AfterFolderChange);
    after.OldFolder = std::move(old);
    after.NewFolder = std::move(group);
    Raise(after);
}

void CardTree::OpenFolderByPath(const FolderPath& path) {
    std::shared_ptr<CardGroup> group;
    {
        std::lock_guard lock(Lock());
        group = root_;
        for (size_t i = 0; i < path.size() && group; ++i) {
            const SPropertyValue& step = path[i];
            const QueryRule& rule = *group->Rule();
            // Properties are matched by address, so the step must name the same property object as
            // the level's rule, and the level must form groups.
            if (!step.Property || &rule.Property() != step.Property || !rule.Groups()) {
                group.reset();
                break;
            }
            // A step without a value means the keyless group, which is made when missing. That
            // group needs the rule of the next level: with two rules, such a step works at index 0
            // and is refused at index 1.
            if (step.GroupingValue.IsNone()) {
                if (i + 1 >= currentQuery_.Rules.size()) {
                    group.reset();
                    break;
                }
                group = group->GetOrAddNoValueGroup(currentQuery_.Rules[i + 1]);
                continue;
            }
            // The search answers where the key would go, not whether it is there, hence the
            // comparison below. With keys 10, 20 and 30, a step of 20 gives index 1 and matches;
            // 25 gives index 2, where 30 differs, and the path is dropped.
            const size_t index = group->FindInsertIndex(step.GroupingValue);
            const auto& children = group->Children();
            if (index >= children.size() || !children[index]->IsGroup() || !children[index]->HasKey() ||
                rule.Property().Compare(children[index]->Key(), step.GroupingValue, rule.CombineKind()) != 0) {
                group.reset();
                break;
            }
            group = std::static_pointer_cast<CardGroup>(children[index]);
        }
    }
    // Called after the lock's scope has ended because opening raises events. A failed step left
    // the group null, which opens nothing.
    OpenFolder(std::move(group));
}

void CardTree::SetFirstVisible(int32_t index) {
    {
        std::lock_guard lock(Lock());
        if (currentFolder_->FirstVisible == index) return;
        currentFolder_->FirstVisible = index;
    }
    (void)library_->EnqueueSaveCardTree();
}

// Queues no save; the keys reach the file when WriteFolderTree next runs.
void CardTree::SetOpenedKeys(std::set<std::string> keys) {
    std::lock_guard lock(Lock());
    openedKeys_ = std::move(keys);
}

}  // namespace Folionix
