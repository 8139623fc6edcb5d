/*
 * Records the steps of a library-view build and hands them to the page in one batch. Each
 * recording method makes or takes one operation object and appends it through Add, so the order of
 * calls is the order in which the page receives the steps. Flush turns the list into script values
 * with ToScript, empties it and passes the values to Html::UpdateFolderView; Drop discards the
 * list instead. The registration at the end runs at start-up and binds every operation class to a
 * script class, which gives the script its property names and the code that tells the classes
 * apart.
 */
#include "views/library-view/FolderViewOperations.h"

#include "library/tree/CardTreeNodes.h"
#include "platform/script/ScriptRegistry.h"
#include "views/page/Html.h"

namespace Folionix {

namespace {
// Wraps an operation under its concrete type T, so that the script conversion is chosen for the
// registered class and not for the abstract base. This is why every class has its own ToScript
// instead of one shared version in the base.
template <typename T>
ScriptValue ToScriptOf(const T& operation) {
    // shared_from_this joins the ownership that the list already has instead of starting a second
    // count. The operation must therefore be held by a shared_ptr; on a stack object this call
    // throws std::bad_weak_ptr.
    return ScriptConvert<std::shared_ptr<const T>>::To(operation.shared_from_this());
}
}  // namespace

ScriptValue RemoveElementOperation::ToScript() const { return ToScriptOf(*this); }
ScriptValue SetupFolderViewOperation::ToScript() const { return ToScriptOf(*this); }
ScriptValue OpenMainFolderOperation::ToScript() const { return ToScriptOf(*this); }
ScriptValue CloseMainFolderOperation::ToScript() const { return ToScriptOf(*this); }
ScriptValue SetMainCanvasSizeOperation::ToScript() const { return ToScriptOf(*this); }
ScriptValue OpenSubFolderOperation::ToScript() const { return ToScriptOf(*this); }
ScriptValue CloseSubFolderOperation::ToScript() const { return ToScriptOf(*this); }
ScriptValue EnsureTreeItemElementOperation::ToScript() const { return ToScriptOf(*this); }
ScriptValue SetBookshelfPropertiesOperation::ToScript() const { return ToScriptOf(*this); }
ScriptValue StartTreeViewOperation::ToScript() const { return ToScriptOf(*this); }
ScriptValue OpenTreeFolderOperation::ToScript() const { return ToScriptOf(*this); }
ScriptValue CloseTreeFolderOperation::ToScript() const { return ToScriptOf(*this); }
ScriptValue EnsureTreeItemOperation::ToScript() const { return ToScriptOf(*this); }
ScriptValue EndTreeViewOperation::ToScript() const { return ToScriptOf(*this); }

void FolderViewOperations::Add(std::shared_ptr<const FolderViewOperation> operation) {
    // Null is not filtered out here, and Codes and Flush dereference each entry without a test, so
    // callers must pass a real operation.
    operations_.push_back(std::move(operation));
}

void FolderViewOperations::RemoveElement(int32_t elementNumber) {
    // The number becomes the decimal text that the tile markup writes as the element id, so 17
    // names the element with id "17".
    Add(std::make_shared<RemoveElementOperation>(std::to_string(elementNumber)));
}
void FolderViewOperations::SetupFolderView(bool horizontal) {
    Add(std::make_shared<SetupFolderViewOperation>(horizontal));
}
void FolderViewOperations::OpenMainFolder() { Add(std::make_shared<OpenMainFolderOperation>()); }
void FolderViewOperations::CloseMainFolder() { Add(std::make_shared<CloseMainFolderOperation>()); }
void FolderViewOperations::SetMainCanvasSize(bool horizontal, int32_t size) {
    Add(std::make_shared<SetMainCanvasSizeOperation>(horizontal, size));
}
void FolderViewOperations::OpenSubFolder(CardTreeNodePtr node) {
    Add(std::make_shared<OpenSubFolderOperation>(std::move(node)));
}
// The strings are taken by value and moved on into the operation, so a caller that passes
// temporaries pays for no copy.
void FolderViewOperations::CloseSubFolder(CardTreeNodePtr node, std::string cssClass, std::string positionStyle,
                                          std::string widthStyle, std::string sizeStyle) {
    Add(std::make_shared<CloseSubFolderOperation>(std::move(node), std::move(cssClass), std::move(positionStyle),
                                                  std::move(widthStyle), std::move(sizeStyle)));
}
void FolderViewOperations::EnsureTreeItemElement(CardTreeNodePtr node, bool hidden) {
    Add(std::make_shared<EnsureTreeItemElementOperation>(std::move(node), hidden));
}
// The caller fills the object first, and it is stored without being copied: a change made through
// the caller's own pointer before Flush still shows in the batch.
void FolderViewOperations::SetBookshelfProperties(std::shared_ptr<SetBookshelfPropertiesOperation> properties) {
    Add(std::move(properties));
}
void FolderViewOperations::StartTreeView() { Add(std::make_shared<StartTreeViewOperation>()); }
void FolderViewOperations::OpenTreeFolder(CardTreeNodePtr node) {
    Add(std::make_shared<OpenTreeFolderOperation>(std::move(node)));
}
void FolderViewOperations::CloseTreeFolder(CardTreeNodePtr node) {
    Add(std::make_shared<CloseTreeFolderOperation>(std::move(node)));
}
void FolderViewOperations::EnsureTreeItem(CardTreeNodePtr node) {
    Add(std::make_shared<EnsureTreeItemOperation>(std::move(node)));
}
void FolderViewOperations::EndTreeView() { Add(std::make_shared<EndTreeViewOperation>()); }

// Recording StartTreeView, OpenTreeFolder, EnsureTreeItem, CloseTreeFolder and EndTreeView, for
// example, gives 101, 102, 104, 103, 105.
std::vector<int32_t> FolderViewOperations::Codes() const {
    std::vector<int32_t> codes;
    codes.reserve(operations_.size());
    for (const auto& operation : operations_) codes.push_back(operation->OperationCode());
    return codes;
}

bool FolderViewOperations::Flush() {
    if (operations_.empty()) return false;
    std::vector<ScriptValue> list;
    list.reserve(operations_.size());
    // Conversion has to come before the clear below, because shared_from_this needs an owner that
    // is still alive.
    for (const auto& operation : operations_) list.push_back(operation->ToScript());
    // Emptied before the page is called, so operations added while that call runs belong to the
    // next batch and are not wiped out afterwards.
    operations_.clear();
    Html::UpdateFolderView(std::move(list));
    return true;
}

void FolderViewOperations::Drop() { operations_.clear(); }

namespace {

// Registers T with its operationCode and then with whatever properties members adds. members is a
// plain function pointer, so only lambdas without captures fit. Null means that the class has
// nothing to show but its code, as with OpenMainFolderOperation.
template <typename T>
void RegisterOperation(std::string_view name, void (*members)(ScriptClassBuilder<T>&) = nullptr) {
    RegisterScriptClass<T>(name, [members](ScriptClassBuilder<T>& c) {
        // Reads the static Code, the same constant that OperationCode() returns, so script and C++
        // cannot disagree on the number.
        c.Property("operationCode", [](const T&) { return T::Code; });
        if (members) members(c);
    });
}

// Evaluated once during static initialisation; the bool exists only to make the lambda run. A new
// operation class needs an entry here and a new field needs a Property line, or this registration
// gives the script no way to read it.
[[maybe_unused]] const bool operationsRegistered = [] {
    RegisterOperation<RemoveElementOperation>("RemoveElementOperation", [](auto& c) {
        c.Property("elementId", [](const RemoveElementOperation& o) { return o.ElementId; });
    });
    RegisterOperation<SetupFolderViewOperation>("SetupFolderViewOperation", [](auto& c) {
        c.Property("horizontal", [](const SetupFolderViewOperation& o) { return o.Horizontal; });
    });
    RegisterOperation<OpenMainFolderOperation>("OpenMainFolderOperation");
    RegisterOperation<CloseMainFolderOperation>("CloseMainFolderOperation");
    RegisterOperation<SetMainCanvasSizeOperation>("SetMainCanvasSizeOperation", [](auto& c) {
        c.Property("horizontal", [](const SetMainCanvasSizeOperation& o) { return o.Horizontal; });
        c.Property("size", [](const SetMainCanvasSizeOperation& o) { return o.Size; });
    });
    RegisterOperation<OpenSubFolderOperation>("OpenSubFolderOperation", [](auto& c) {
        // Returns the shared node pointer, not a copy of the node made when the operation was
        // recorded.
        c.Property("node", [](const OpenSubFolderOperation& o) { return o.Node; });
    });
    RegisterOperation<CloseSubFolderOperation>("CloseSubFolderOperation", [](auto& c) {
        c.Property("node", [](const CloseSubFolderOperation& o) { return o.Node; });
        c.Property("cssClass", [](const CloseSubFolderOperation& o) { return o.CssClass; });
        c.Property("positionStyle", [](const CloseSubFolderOperation& o) { return o.PositionStyle; });
        c.Property("widthStyle", [](const CloseSubFolderOperation& o) { return o.WidthStyle; });
        c.Property("sizeStyle", [](const CloseSubFolderOperation& o) { return o.SizeStyle; });
    });
    RegisterOperation<EnsureTreeItemElementOperation>("EnsureTreeItemElementOperation", [](auto& c) {
        c.Property("node", [](const EnsureTreeItemElementOperation& o) { return o.Node; });
        c.Property("hidden", [](const EnsureTreeItemElementOperation& o) { return o.Hidden; });
    });
    RegisterOperation<SetBookshelfPropertiesOperation>("SetBookshelfPropertiesOperation", [](auto& c) {
        using O = SetBookshelfPropertiesOperation;
        // This pointer can be null, which stands for the main canvas, so the reader has to test it
        // before using the node.
        c.Property("node", [](const O& o) { return o.Node; });
        c.Property("canvasBackground", [](const O& o) { return o.CanvasBackground; });
        c.Property("canvasWidth", [](const O& o) { return o.CanvasWidth; });
        c.Property("canvasHeight", [](const O& o) { return o.CanvasHeight; });
        c.Property("totalWidth", [](const O& o) { return o.TotalWidth; });
        c.Property("headerBackground", [](const O& o) { return o.HeaderBackground; });
        c.Property("headerLeft", [](const O& o) { return o.HeaderLeft; });
        c.Property("headerTop", [](const O& o) { return o.HeaderTop; });
        c.Property("headerWidth", [](const O& o) { return o.HeaderWidth; });
        c.Property("headerHeight", [](const O& o) { return o.HeaderHeight; });
    });
    RegisterOperation<StartTreeViewOperation>("StartTreeViewOperation");
    RegisterOperation<OpenTreeFolderOperation>("OpenTreeFolderOperation", [](auto& c) {
        c.Property("node", [](const OpenTreeFolderOperation& o) { return o.Node; });
    });
    RegisterOperation<CloseTreeFolderOperation>("CloseTreeFolderOperation", [](auto& c) {
        c.Property("node", [](const CloseTreeFolderOperation& o) { return o.Node; });
    });
    RegisterOperation<EnsureTreeItemOperation>("EnsureTreeItemOperation", [](auto& c) {
        c.Property("node", [](const EnsureTreeItemOperation& o) { return o.Node; });
    });
    RegisterOperation<EndTreeViewOperation>("EndTreeViewOperation");
    return true;
}();

}  // namespace

}  // namespace Folionix
