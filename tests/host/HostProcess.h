#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace Folionix::Testing {

struct HostRun {
    int exitCode = -1;
    std::string output;
};

// Runs the host binary with the arguments (already quoted for the shell), as
// scripts run it: standard error is left out of the output, which they read
// line by line, unless asked for (then both are one text).
inline HostRun RunHost(const std::string& arguments, bool withErrors = false) {
    HostRun run;
    std::string command =
        std::string("'") + FOLIONIX_HOST_BINARY + "' " + arguments + (withErrors ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, read);
    int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace Folionix::Testing
