#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Folionix {

class ACardTreeNode;
class ScriptValue;

// The library view and its selection live above the library; the view
// installs here how the page's view object gives its selected nodes, and the
// card tree's members that take a view reach them through this hook.
using ViewSelectionReader =
    std::function<std::optional<std::vector<std::shared_ptr<ACardTreeNode>>>(const ScriptValue& view)>;

// Installs the reader; answers true.
bool SetViewSelectionReader(ViewSelectionReader reader);

// The selected nodes of the view; none when no reader is installed or the
// value is no view.
std::optional<std::vector<std::shared_ptr<ACardTreeNode>>> ReadViewSelection(const ScriptValue& view);

}  // namespace Folionix
