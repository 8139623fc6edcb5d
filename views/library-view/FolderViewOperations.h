/*
 * Defines the operations that describe a library-view build and the list that collects them. Each
 * class is a small data holder with a numeric code; a build calls the recording methods of
 * FolderViewOperations in the order in which the page must carry out the steps, and Flush delivers
 * them together. Operations and tree nodes are both held through shared pointers, so they stay
 * alive until the last holder lets go. The shared_from_this base sits on each concrete class and
 * not on the common one, because ToScript needs a pointer of the exact type.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/script/ScriptValue.h"

namespace Folionix {

// The incomplete type is enough here, since a shared_ptr can be stored, copied and moved without
// the full class.
class ACardTreeNode;

// One step of a library-view build, as the page applies it: the page walks
// the operations of one "updateFolderView" in order and creates, places,
// fills or removes the elements they name, asking the view for the markup of
// the nodes. The script side reads the properties with a lower-case first
// letter; OperationCode tells the classes apart.
class FolderViewOperation {
public:
    virtual ~FolderViewOperation() = default;
    // Gives the static Code of the concrete class through a virtual call, for callers that hold
    // only a base pointer, as Codes() does.
    virtual int32_t OperationCode() const = 0;
    // The operation as the script sees it (its own registered class).
    virtual ScriptValue ToScript() const = 0;

protected:
    FolderViewOperation() = default;
};

using CardTreeNodePtr = std::shared_ptr<ACardTreeNode>;

// Names its target by id text and not by node, so it holds no tree node alive and needs none to
// exist any more.
class RemoveElementOperation final : public FolderViewOperation, public std::enable_shared_from_this<RemoveElementOperation> {
public:
    // Codes must differ between the classes, since the reader tells the steps apart by them. The
    // numbers 2 to 10 are taken by this class and those after it, 101 to 105 by the tree-view
    // classes at the end. Changing one means changing the script side as well.
    static constexpr int32_t Code = 2;
    explicit RemoveElementOperation(std::string elementId) : ElementId(std::move(elementId)) {}
    int32_t OperationCode() const override { return Code; }
    ScriptValue ToScript() const override;
    // Const, like the fields of most operations here: once recorded, the step cannot change while
    // it waits for Flush.
    const std::string ElementId;
};

class SetupFolderViewOperation final : public FolderViewOperation,
                                       public std::enable_shared_from_this<SetupFolderViewOperation> {
public:
    static constexpr int32_t Code = 3;
    explicit SetupFolderViewOperation(bool horizontal) : Horizontal(horizontal) {}
    int32_t OperationCode() const override { return Code; }
    ScriptValue ToScript() const override;
    const bool Horizontal;
};

// Carries no data, as the code alone says what to do. Neither this class nor the list checks that
// an open step is followed by its close step, so keeping the pairs balanced is up to the build.
class OpenMainFolderOperation final : public FolderViewOperation,
                                      public std::enable_shared_from_this<OpenMainFolderOperation> {
public:
    static constexpr int32_t Code = 4;
    int32_t OperationCode() const override { return Code; }
    ScriptValue ToScript() const override;
};

class CloseMainFolderOperation final : public FolderViewOperation,
                                       public std::enable_shared_from_this<CloseMainFolderOperation> {
public:
    static constexpr int32_t Code = 5;
    int32_t OperationCode() const override { return Code; }
    ScriptValue ToScript() const override;
};

class SetMainCanvasSizeOperation final : public FolderViewOperation,
                                         public std::enable_shared_from_this<SetMainCanvasSizeOperation> {
public:
    static constexpr int32_t Code = 6;
    SetMainCanvasSizeOperation(bool horizontal, int32_t size) : Horizontal(horizontal), Size(size) {}
    int32_t OperationCode() const override { return Code; }
    ScriptValue ToScript() const override;
    // One number serves both directions, so Size has no meaning without this flag.
    const bool Horizontal;
    const int32_t Size;  // the canvas width when horizontal
};

// Opening carries just the node. The CSS class and the styles travel with CloseSubFolderOperation,
// so they can depend on what the build worked out between the two steps.
class OpenSubFolderOperation final : public FolderViewOperation,
                                     public std::enable_shared_from_this<OpenSubFolderOperation> {
public:
    static constexpr int32_t Code = 7;
    explicit OpenSubFolderOperation(CardTreeNodePtr node) : Node(std::move(node)) {}
    int32_t OperationCode() const override { return Code; }
    ScriptValue ToScript() const override;
    const CardTreeNodePtr Node;
};

class CloseSubFolderOperation final : public FolderViewOperation,
                                      public std::enable_shared_from_this<CloseSubFolderOperation> {
public:
    static constexpr int32_t Code = 8;
    CloseSubFolderOperation(CardTreeNodePtr node, std::string cssClass, std::string positionStyle, std::string widthStyle,
                            std::string sizeStyle)
        : Node(std::move(node)),
          CssClass(std::move(cssClass)),
          PositionStyle(std::move(positionStyle)),
          WidthStyle(std::move(widthStyle)),
          SizeStyle(std::move(sizeStyle)) {}
    int32_t OperationCode() const override { return Code; }
    ScriptValue ToScript() const override;
    const CardTreeNodePtr Node;
    // This and the three style strings are ready-made text that passes through the operation
    // unchanged; nothing here parses or escapes it.
    const std::string CssClass;
    const std::string PositionStyle;
    const std::string WidthStyle;
    const std::string SizeStyle;
};

class EnsureTreeItemElementOperation final : public FolderViewOperation,
                                             public std::enable_shared_from_this<EnsureTreeItemElementOperation> {
public:
    static constexpr int32_t Code = 9;
    EnsureTreeItemElementOperation(CardTreeNodePtr node, bool hidden) : Node(std::move(node)), Hidden(hidden) {}
    int32_t OperationCode() const override { return Code; }
    ScriptValue ToScript() const override;
    const CardTreeNodePtr Node;
    const bool Hidden;
};

// Unlike the other operations it is filled in after construction, so its fields are not const. A
// field that the build leaves alone reaches the page as 0 or as empty text. Set everything before
// handing the object to SetBookshelfProperties.
class SetBookshelfPropertiesOperation final : public FolderViewOperation,
                                              public std::enable_shared_from_this<SetBookshelfPropertiesOperation> {
public:
    static constexpr int32_t Code = 10;
    int32_t OperationCode() const override { return Code; }
    ScriptValue ToScript() const override;
    CardTreeNodePtr Node;  // none for the main canvas
    std::string CanvasBackground;
    int32_t CanvasWidth = 0;
    int32_t CanvasHeight = 0;
    int32_t TotalWidth = 0;
    std::string HeaderBackground;
    int32_t HeaderLeft = 0;
    int32_t HeaderTop = 0;
    int32_t HeaderWidth = 0;
    int32_t HeaderHeight = 0;
};

class StartTreeViewOperation final : public FolderViewOperation,
                                     public std::enable_shared_from_this<StartTreeViewOperation> {
public:
    // The tree steps start at 101, which leaves room after 10 for further steps of the other kind.
    static constexpr int32_t Code = 101;
    int32_t OperationCode() const override { return Code; }
    ScriptValue ToScript() const override;
};

// Has the same shape as OpenSubFolderOperation but is a class of its own, because the code and the
// script class belong to the type and not to the object.
class OpenTreeFolderOperation final : public FolderViewOperation,
                                      public std::enable_shared_from_this<OpenTreeFolderOperation> {
public:
    static constexpr int32_t Code = 102;
    explicit OpenTreeFolderOperation(CardTreeNodePtr node) : Node(std::move(node)) {}
    int32_t OperationCode() const override { return Code; }
    ScriptValue ToScript() const override;
    const CardTreeNodePtr Node;
};

// Takes only the node, where CloseSubFolderOperation also brings a CSS class and styles.
class CloseTreeFolderOperation final : public FolderViewOperation,
                                       public std::enable_shared_from_this<CloseTreeFolderOperation> {
public:
    static constexpr int32_t Code = 103;
    explicit CloseTreeFolderOperation(CardTreeNodePtr node) : Node(std::move(node)) {}
    int32_t OperationCode() const override { return Code; }
    ScriptValue ToScript() const override;
    const CardTreeNodePtr Node;
};

// Has no hidden flag, unlike EnsureTreeItemElementOperation; the two are separate steps with the
// codes 104 and 9.
class EnsureTreeItemOperation final : public FolderViewOperation,
                                      public std::enable_shared_from_this<EnsureTreeItemOperation> {
public:
    static constexpr int32_t Code = 104;
    explicit EnsureTreeItemOperation(CardTreeNodePtr node) : Node(std::move(node)) {}
    int32_t OperationCode() const override { return Code; }
    ScriptValue ToScript() const override;
    const CardTreeNodePtr Node;
};

class EndTreeViewOperation final : public FolderViewOperation,
                                   public std::enable_shared_from_this<EndTreeViewOperation> {
public:
    static constexpr int32_t Code = 105;
    int32_t OperationCode() const override { return Code; }
    ScriptValue ToScript() const override;
};

// The operations of one build. Every build (grid, bookshelf or tree) makes
// its own list, so a grid build still running when the layout switches can
// neither add to nor take from the tree's. Not locked: one build owns it.
class FolderViewOperations {
public:
    void RemoveElement(int32_t elementNumber);
    void SetupFolderView(bool horizontal);
    void OpenMainFolder();
    void CloseMainFolder();
    void SetMainCanvasSize(bool horizontal, int32_t size);
    void OpenSubFolder(CardTreeNodePtr node);
    void CloseSubFolder(CardTreeNodePtr node, std::string cssClass, std::string positionStyle, std::string widthStyle,
                        std::string sizeStyle);
    void EnsureTreeItemElement(CardTreeNodePtr node, bool hidden);
    void SetBookshelfProperties(std::shared_ptr<SetBookshelfPropertiesOperation> properties);
    void StartTreeView();
    void OpenTreeFolder(CardTreeNodePtr node);
    void CloseTreeFolder(CardTreeNodePtr node);
    void EnsureTreeItem(CardTreeNodePtr node);
    void EndTreeView();

    // A reference to the live list, not a copy: Flush and Drop empty it, and a further recording
    // call can invalidate iterators into it.
    const std::vector<std::shared_ptr<const FolderViewOperation>>& Operations() const { return operations_; }
    // The codes in order (tests and the bench read them).
    std::vector<int32_t> Codes() const;
    // Also true right after Flush or Drop, so it tells whether anything is waiting, not whether
    // the build ever recorded a step.
    bool Empty() const { return operations_.empty(); }
    size_t Size() const { return operations_.size(); }

    // Hands the operations to the page in one "updateFolderView" and starts
    // an empty list; an empty list raises nothing. Answers whether it raised.
    bool Flush();
    // Forgets the operations without raising anything.
    void Drop();

private:
    // Takes a pointer to const, so the list itself offers no way to alter an operation once it is
    // in.
    void Add(std::shared_ptr<const FolderViewOperation> operation);

    // Kept in recording order, and holds only what was added since the last Flush or Drop.
    std::vector<std::shared_ptr<const FolderViewOperation>> operations_;
};

}  // namespace Folionix
