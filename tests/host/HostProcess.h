#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace Folionix::Testing {

struct HostRun {
    int exitCode = -1;
    std::string output;
    std::string errors;  // only from RunHostApart
};

// Runs a shell command line, reading its standard output.
inline HostRun RunShell(const std::string& command) {
    HostRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, read);
    int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs the host binary with the arguments (already quoted for the shell), as
// scripts run it: standard error is left out of the output, which they read
// line by line, unless asked for (then both are one text).
inline HostRun RunHost(const std::string& arguments, bool withErrors = false) {
    return RunShell(std::string("'") + FOLIONIX_HOST_BINARY + "' " + arguments +
                    (withErrors ? " 2>&1" : " 2>/dev/null"));
}

// Runs the host binary with the arguments (quoted for the shell) and keeps
// standard output and standard error apart, for what each must hold;
// `environment` ("NAME=value ...") is set for the run.
inline HostRun RunHostApart(const std::string& arguments, const std::string& environment = "") {
    char errorsPath[] = "/tmp/folionix-stderr-XXXXXX";
    int errorsFile = ::mkstemp(errorsPath);
    if (errorsFile < 0) return HostRun{};
    ::close(errorsFile);
    HostRun run = RunShell(environment + " '" + FOLIONIX_HOST_BINARY + "' " + arguments + " 2>'" + errorsPath + "'");
    if (FILE* errors = std::fopen(errorsPath, "r")) {
        char buffer[4096];
        size_t read;
        while ((read = std::fread(buffer, 1, sizeof buffer, errors)) > 0) run.errors.append(buffer, read);
        std::fclose(errors);
    }
    std::remove(errorsPath);
    return run;
}

}  // namespace Folionix::Testing
