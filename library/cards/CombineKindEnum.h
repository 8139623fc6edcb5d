#pragma once

#include <cstdint>
#include <optional>

namespace Folionix {

// How coarse the group key of a tree level is. The numbers are stored in
// "LibraryFolderTree.json" and seen by the script side.
enum class CombineKindEnum : int32_t {
    None = 0,    // the key is the value itself; the level cannot group
    Level1 = 1,  // first character of a text, first segment of a path, the year
    Level2 = 2,
    Level3 = 3,
    Unique = 999999,  // the whole value
};

constexpr bool IsCombineLevel(CombineKindEnum kind) {
    return kind == CombineKindEnum::Level1 || kind == CombineKindEnum::Level2 || kind == CombineKindEnum::Level3;
}

// The kind a number from the script side names; none for a number that
// names no kind. (The folder tree file keeps any number as written.)
constexpr std::optional<CombineKindEnum> CombineKindFromNumber(int32_t number) {
    switch (static_cast<CombineKindEnum>(number)) {
        case CombineKindEnum::None:
        case CombineKindEnum::Level1:
        case CombineKindEnum::Level2:
        case CombineKindEnum::Level3:
        case CombineKindEnum::Unique:
            return static_cast<CombineKindEnum>(number);
    }
    return std::nullopt;
}

// 1, 2 or 3 for the levels, 0 for None and Unique.
constexpr int CombineLevelDepth(CombineKindEnum kind) { return IsCombineLevel(kind) ? static_cast<int>(kind) : 0; }

}  // namespace Folionix
