#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Task.h"
#include "platform/script/ScriptValue.h"

namespace Folionix {

// The statics of the script class Import that the page asks for.
class ImportStatics {
public:
    ImportStatics() = delete;

    // MD5 of the UTF-8 text a + "/" + b, 32 lower-case hexadecimal digits;
    // none counts as "".
    static std::string Md5OfPath(const std::optional<std::string>& a, const std::optional<std::string>& b);
    // The book file extensions the import accepts, in the import's own order.
    static std::vector<std::string> SupportedExtensions();
    // Completes at once with true; the argument is not used.
    static Task<bool> CompletedTrueAsync(const ScriptValue& unused);
};

}  // namespace Folionix
