/*
 * Checks how FolderViewOperations queues numbered operations and hands them to the page as one
 * updateFolderView command. The recorder is declared before a list is filled and flushed, so it
 * catches the command, and the codes found in its argument are compared with the order of the
 * queuing calls. CodeOf reads a code back through the script registry, because an operation
 * travels as a script object.
 */
#include <gtest/gtest.h>

#include "tests/views/page/PageCommandRecorder.h"
#include "views/library-view/FolderViewOperations.h"

namespace Folionix {
namespace {

using Testing::PageCommandRecorder;

int32_t CodeOf(const ScriptValue& operation) {
    ScriptResult result = ScriptRegistry::Global().Get(operation.AsObject(), "operationCode");
    EXPECT_TRUE(result.IsOk());
    return result.value.AsInt32();
}

TEST(FolderViewOperationsTest, FlushHandsOverTheListOnceAndAnEmptyListRaisesNothing) {
    PageCommandRecorder recorder;
    FolderViewOperations operations;
    operations.SetupFolderView(true);
    operations.OpenMainFolder();
    operations.RemoveElement(17);
    operations.CloseMainFolder();
    operations.SetMainCanvasSize(true, 195);
    // Codes follow the order of the calls, not their numeric order: setup is 3, opening the main
    // folder 4, removal 2, closing it 5 and the canvas size 6.
    EXPECT_EQ(operations.Codes(), (std::vector<int32_t>{3, 4, 2, 5, 6}));

    EXPECT_TRUE(operations.Flush());
    // The first flush emptied the list, so this one returns false and raises no second command.
    EXPECT_FALSE(operations.Flush());
    ASSERT_EQ(recorder.commands.size(), 1u);
    EXPECT_EQ(recorder.commands[0].name, "updateFolderView");
    const ScriptValue::Array& list = recorder.commands[0].argument.AsArray();
    ASSERT_EQ(list.size(), 5u);
    std::vector<int32_t> codes;
    for (const ScriptValue& operation : list) codes.push_back(CodeOf(operation));
    EXPECT_EQ(codes, (std::vector<int32_t>{3, 4, 2, 5, 6}));
    // The element number 17 travels as text, while the size stays an integer.
    EXPECT_EQ(ScriptRegistry::Global().Get(list[2].AsObject(), "elementId").value.AsText(), "17");
    EXPECT_EQ(ScriptRegistry::Global().Get(list[4].AsObject(), "size").value.AsInt32(), 195);
    EXPECT_TRUE(ScriptRegistry::Global().Get(list[0].AsObject(), "horizontal").value.AsBool());
}

TEST(FolderViewOperationsTest, EachListIsItsOwnAndADroppedListRaisesNothing) {
    PageCommandRecorder recorder;
    FolderViewOperations grid;
    FolderViewOperations tree;
    grid.SetupFolderView(true);
    tree.StartTreeView();
    tree.EndTreeView();
    grid.OpenMainFolder();
    // Discards the two operations queued on the grid; the tree's two are untouched.
    grid.Drop();
    EXPECT_FALSE(grid.Flush());
    EXPECT_TRUE(tree.Flush());
    ASSERT_EQ(recorder.commands.size(), 1u);
    std::vector<int32_t> codes;
    for (const ScriptValue& operation : recorder.commands[0].argument.AsArray()) codes.push_back(CodeOf(operation));
    EXPECT_EQ(codes, (std::vector<int32_t>{101, 105}));
}

}  // namespace
}  // namespace Folionix
