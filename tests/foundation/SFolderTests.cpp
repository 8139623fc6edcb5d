/*
 * Checks that an SFolder passes its operations to the store it was made with, and that one lacking
 * a folder fails with std::logic_error once the result is asked for.
 */
#include "foundation/SFolder.h"

#include <gtest/gtest.h>

#include "foundation/SFile.h"

namespace Folionix {
namespace {

// Both operations return finished tasks, so Result() in the tests has nothing to wait for.
class RecordingStore final : public IFolderStore {
public:
    Task<void> DeleteFolderAsync(const SFolder& folder) override {
        deleted.push_back(folder.Handle());
        return Task<void>::CompletedTask();
    }
    Task<std::vector<RemoteItem>> GetFolderItemsAsync(const SFolder& folder) override {
        RemoteItem item;
        // The id is built from the handle, so the listing reveals which folder the store was asked
        // about.
        item.id = folder.Handle() + "/child";
        item.name = "Marks.json";
        item.size = 12;
        return Task<std::vector<RemoteItem>>::FromResult({item});
    }
    std::vector<std::string> deleted;
};

TEST(SFolderTest, OperationsGoThroughTheFoldersStore) {
    auto store = std::make_shared<RecordingStore>();
    SFolder folder(store, "me/drive/root");
    folder.DeleteFolderAsync().Result();
    EXPECT_EQ(store->deleted, std::vector<std::string>{"me/drive/root"});
    auto children = folder.ListChildrenAsync().Result();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].id, "me/drive/root/child");
    EXPECT_EQ(folder, SFolder(store, "me/drive/root"));
    // Equality covers the store as well as the handle: the same handle in another store is another
    // folder.
    EXPECT_NE(folder, SFolder(std::make_shared<RecordingStore>(), "me/drive/root"));
}

TEST(SFolderTest, AValueWithoutFolderFailsItsOperations) {
    SFolder none;
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_THROW(none.DeleteFolderAsync().Result(), std::logic_error);
    EXPECT_THROW(none.ListChildrenAsync().Result(), std::logic_error);
    // Having a store is not enough; an empty handle also means no folder.
    EXPECT_THROW(SFolder(std::make_shared<RecordingStore>(), "").ListChildrenAsync().Result(), std::logic_error);
    EXPECT_TRUE(SFile().IsEmpty());
    EXPECT_EQ(SFile("a").Handle(), "a");
}

}  // namespace
}  // namespace Folionix
