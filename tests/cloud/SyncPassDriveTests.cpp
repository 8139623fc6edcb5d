/*
 * Runs sync passes against a fake drive for a book that exists only on the device. The helper lays
 * out the package folder and its card by hand, the test queues a full pass and runs it to the end,
 * and the fake is then asked for the requests it received and the items it holds. A second pass
 * over the same state shows that the upload is remembered.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/Import.h"
#include "library/cards/ABookCard.h"
#include "platform/FileSystem.h"
#include "tests/cloud/OneDriveFixture.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

class SyncPassDriveTest : public Testing::OneDriveFixture {
protected:
    // A book imported on this device, named by its source's digest, never uploaded.
    std::string AddDeviceBook() {
        // The key is also the name of the package folder, on the device and in the archive. It is
        // the digest of the same text that is written as book.epub below.
        const std::string key = Import::ComputeMd5Hex(std::string_view("the book's bytes"));
        auto card = AddCard(key);
        card->SetStatusFlag(ACard::IsAvailableOffLine, true);
        const fs::path package = Tree().LibraryFolder().Path() / key;
        fs::create_directories(package);
        FileSystem::WriteFileAtomic(package / "book.epub", "the book's bytes");
        FileSystem::WriteFileAtomic(package / "BookManifest.json",
                                    R"({"title":"Title","sourceFileName":"book.epub","sections":["Section1.xhtml"]})");
        FileSystem::WriteFileAtomic(package / "BookMetadata.json", card->ToJson());
        return key;
    }
};

TEST_F(SyncPassDriveTest, ABookOnlyOnTheDeviceGoesUpThroughAWorkFolderThatIsRenamedToItsKey) {
    const std::string archive = OpenCloudLibrary();
    const std::string key = AddDeviceBook();

    EXPECT_TRUE(env_.Run(Library().EnqueueSynchronizeLibrary(true)));

    auto created = fake_.Requests("POST", "me/drive/items/" + archive + "/children");
    ASSERT_EQ(created.size(), 1u);
    // The one folder created is named by the key with .tmp behind it. The bare key appears through
    // the later PATCH, so until that rename nothing stands under the key.
    EXPECT_NE(created[0].body.find("\"" + key + ".tmp\""), std::string::npos);
    std::optional<Testing::GraphFake::Item> folder = fake_.FindChild(archive, key);
    ASSERT_TRUE(folder);
    EXPECT_FALSE(fake_.FindChild(archive, key + ".tmp"));
    EXPECT_EQ(fake_.FindChild(folder->id, "book.epub")->content, "the book's bytes");
    EXPECT_TRUE(fake_.FindChild(folder->id, "BookManifest.json"));
    auto renames = fake_.Requests("PATCH", "me/drive/items/");
    ASSERT_FALSE(renames.empty());
    EXPECT_NE(renames.back().body.find("\"name\""), std::string::npos);
    EXPECT_GT(Library().LibrarySize(), 0);

    // The next pass finds the book in the cloud and sends nothing again.
    fake_.ClearRequests();
    // The request log was emptied just before, so an upload repeated by this pass would show as a
    // new POST.
    EXPECT_TRUE(env_.Run(Library().EnqueueSynchronizeLibrary(true)));
    EXPECT_TRUE(fake_.Requests("POST", "me/drive/items/" + archive + "/children").empty());
    EXPECT_TRUE(Tree().State().FindCard(key)->HasStatusFlag(ACard::IsFoundOnCloud | ACard::WasUploadedToCloud));
}

}  // namespace
}  // namespace Folionix
