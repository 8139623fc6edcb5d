#pragma once

#include <span>
#include <string_view>

#include "library/cards/AProperty.h"
#include "library/cards/PropertyKinds.h"

namespace Folionix {

// The 26 card properties, one object each, entered under their keys (exact,
// case-sensitive). Built once, on first use, thread-safely; read-only after.
class PropertyRegistry {
public:
    PropertyRegistry() = delete;

    // The property registered under the key. Throws std::out_of_range for a
    // key that is not registered.
    static const AProperty& Get(std::string_view key);
    // Nullptr for a key that is not registered.
    static const AProperty* Find(std::string_view key);
    // Every property, in registration order.
    static std::span<const AProperty* const> All();

    // The property objects, for the engine's own code.
    static const AStringProperty& Key();               // "key": the card's Id; read-only
    static const APathProperty& Genres();              // "G": category paths, Multiple
    static const APathProperty& Categories();          // "C": Multiple
    static const AStringProperty& Keywords();          // "K": Multiple
    static const AEnumProperty& IsAvailableOffLine();  // "a": 0 or 1; read-only
    static const AEnumProperty& WasUploadedToCloud();  // "c": 0 or 1; read-only
    static const AEnumProperty& UnauthorizedBook();    // "UnauthorizedBook": 0 or 1; read-only
    static const ANameProperty& Authors();             // "A": sort forms, Multiple
    static const AStringProperty& Series();            // "S"
    static const AIntegerProperty& SeriesNumber();     // "N": none stores 0
    static const AStringProperty& Title();             // "T"
    static const AStringProperty& Subtitle();          // "t"
    static const AStringProperty& Description();       // "D"
    static const ADateProperty& DatePublished();       // "P": none stores the zero date
    static const AStringProperty& SourceUrl();         // "U"
    static const ATimeProperty& TimeLoaded();          // "d": the card's Time; read-only
    static const ATimeProperty& TimeModified();        // "dm": DateModified; read-only
    static const ATimeProperty& LastTimeOpened();      // "O": read-only
    static const AStringProperty& Hash();              // "H": HashText
    static const AIntegerProperty& Progress();         // "p": a value must be given
    static const AStringProperty& CoverPageImage();    // "I": read-only
    static const AStringProperty& Language();          // "L"
    static const AStringProperty& PackageFormat();     // "f": no card field
    static const AStringProperty& SourceLanguage();    // "l": no card field
    static const AIntegerProperty& Size();             // "s": no card field, always 0
    static const AStringProperty& FolderPath();        // "FP": FolderPathText

private:
    struct Table;
    static const Table& Instance();
};

}  // namespace Folionix
