#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Folionix {

// The catalog registry page ("/views/opdsRegistryView/opdsRegistryView.html"):
// the user's catalog sources as a list to select, reorder, delete, edit or
// add to. Every change of the current registry is saved in the background
// and the list drawn again. A static class; the selected index outlives the
// page. Called on the interface thread.
class OpdsRegistryView {
public:
    static constexpr std::string_view ElementPrefix = "catalog";

    OpdsRegistryView() = delete;

    static void ShowRegistry();
    // A click on a source ("catalog" and its index); "null" and other ids
    // are ignored, a number that does not read fails with FormatException.
    static void SelectCatalog(std::string_view elementId);
    static void MoveOpdsSourceUp();
    static void MoveOpdsSourceDown();
    static void BringOpdsSourceToBegin();
    static void BringOpdsSourceToEnd();
    // Asks before deleting the selected source.
    static void DeleteOpdsSource();
    // The confirmation: deletes the source at the index the dialog carried.
    static void DeleteOpdsSourceOk(std::string_view indexText);
    static void EditOpdsSource();
    static void InsertNewOpdsSource();

    // -1 when nothing is selected.
    static int32_t SelectedIndex();
    static void ResetState();
};

}  // namespace Folionix
