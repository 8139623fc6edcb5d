#pragma once

#include "platform/SettingsStore.h"

namespace Folionix {

// Settings a user gives a run through environment variables instead of
// editing the settings file; each overrides its setting for this run only
// and is never saved:
//   FOLIONIX_CLOUD_CLIENT_ID      "cloud_clientId" (the app's registration)
//   FOLIONIX_CLOUD_IDENTITY_BASE  "cloud_identityBase"
//   FOLIONIX_CLOUD_GRAPH_BASE     "cloud_graphBaseAddress"
//   FOLIONIX_BROWSER              the command that opens the sign-in page: a
//                                 program and its arguments, split at
//                                 spaces and run without a shell, the address
//                                 added last (instead of xdg-open)
// An empty variable counts as not set. Throws std::invalid_argument for a
// browser command that names no program.
void ApplyEnvironmentSettings(SettingsStore& settings);

}  // namespace Folionix
