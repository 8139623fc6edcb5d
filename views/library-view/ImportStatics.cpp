/*
 * Offers the page three static helpers as the script class Import: a hash of two joined texts, the
 * accepted book extensions and a task that has already finished.
 */
#include "views/library-view/ImportStatics.h"

#include "foundation/Import.h"
#include "library/package/BookPackage.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

// The slash is added even when a part is missing: "x" and "y" hash "x/y", while two missing values
// hash "/".
std::string ImportStatics::Md5OfPath(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return Import::ComputeMd5Hex(a.value_or("") + "/" + b.value_or(""));
}

std::vector<std::string> ImportStatics::SupportedExtensions() {
    std::vector<std::string> extensions;
    // Each view is copied into a string of its own, so the result does not depend on the source
    // table.
    for (std::string_view extension : SupportedBookExtensions()) extensions.emplace_back(extension);
    return extensions;
}

Task<bool> ImportStatics::CompletedTrueAsync(const ScriptValue&) { return Task<bool>::FromResult(true); }

namespace {

[[maybe_unused]] const bool registered = RegisterScriptClass<void>("Import", [](ScriptClassBuilder<void>& c) {
    c.StaticMethod("md5OfPath", &ImportStatics::Md5OfPath);
    c.StaticMethod("supportedExtensions", &ImportStatics::SupportedExtensions);
    c.StaticMethod("completedTrueAsync", &ImportStatics::CompletedTrueAsync);
});

}  // namespace

}  // namespace Folionix
