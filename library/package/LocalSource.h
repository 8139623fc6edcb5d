#pragma once

#include <optional>
#include <string>

#include "platform/Storage.h"

namespace Folionix {

// The source of an import: the file, the address it was downloaded from
// (none for a file the user picked) and its media type by name (none when
// the name tells nothing).
struct LocalSource {
    std::optional<std::string> SourceUrl;
    StorageFile File;
    std::optional<std::string> MediaType;
};

}  // namespace Folionix
