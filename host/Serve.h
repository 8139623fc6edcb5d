#pragma once

namespace Folionix {

// folionix serve [--data DIR]: the script host as a long-running process,
// speaking JSON lines on standard input and output (see the README). argv[1]
// is "serve". Answers the exit status.
int RunServe(int argc, char** argv);

}  // namespace Folionix
