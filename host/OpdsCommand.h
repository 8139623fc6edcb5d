#pragma once

namespace Folionix {

// folionix opds [--data DIR] URL: prints the catalog feed at URL as the
// engine reads it; "lmr://opdssourcesregistry/" prints the user's catalog
// sources (kept in DIR, the app's local data folder). Answers the exit
// status: 0 for a feed, 1 when it could not be fetched or read, 2 for a
// usage error. argv[1] is "opds".
int RunOpdsCommand(int argc, char** argv);

}  // namespace Folionix
