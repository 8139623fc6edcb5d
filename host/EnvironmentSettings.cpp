/*
 * Looks up each variable once and hands those that are set to the settings store as overrides, or
 * to SystemBrowser as its new default.
 */
#include "host/EnvironmentSettings.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/GraphRequest.h"
#include "cloud/WebAccount.h"
#include "platform/SystemBrowser.h"

namespace Folionix {

namespace {

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    // Copied, because the buffer getenv points to may change with a later change of the
    // environment.
    return std::string(value);
}

}  // namespace

void ApplyEnvironmentSettings(SettingsStore& settings) {
    struct Mapping {
        const char* variable;
        std::string_view key;
    };
    for (const Mapping& mapping : {Mapping{"FOLIONIX_CLOUD_CLIENT_ID", IdentitySettings::ClientIdKey},
                                   Mapping{"FOLIONIX_CLOUD_IDENTITY_BASE", IdentitySettings::IdentityBaseKey},
                                   Mapping{"FOLIONIX_CLOUD_GRAPH_BASE", GraphSession::BaseAddressKey}})
        if (std::optional<std::string> value = Variable(mapping.variable)) settings.Override(mapping.key, *value);
    // Comes after the overrides, so a browser command refused with an exception leaves those
    // already in place.
    if (std::optional<std::string> browser = Variable("FOLIONIX_BROWSER"))
        SystemBrowser::SetDefault(std::make_shared<CommandBrowser>(*browser));
}

}  // namespace Folionix
