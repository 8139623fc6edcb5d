#include "host/Serve.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/EnvironmentSettings.h"
#include "host/ScriptSession.h"
#include "platform/AppEnvironment.h"
#include "platform/Scheduler.h"

namespace Folionix {

namespace {

namespace fs = std::filesystem;

constexpr int ExitOk = 0;
constexpr int ExitUsage = 2;

// Runs the work on the interface thread and waits for it.
void OnInterfaceThread(InterfaceThreadScheduler& thread, std::function<void(std::function<void()> done)> work) {
    std::promise<void> finished;
    thread.Post([&] { work([&] { finished.set_value(); }); });
    finished.get_future().wait();
}

}  // namespace

int RunServe(int argc, char** argv) {
    std::optional<fs::path> dataFolder;
    for (int i = 2; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--data" && i + 1 < argc && !dataFolder) {
            dataFolder = fs::path(argv[++i]);
        } else {
            std::cerr << "usage: folionix serve [--data DIR]\n";
            return ExitUsage;
        }
    }
    AppEnvironment::Options options;
    if (dataFolder) {
        std::error_code error;
        fs::path absolute = fs::absolute(*dataFolder, error);
        // DIR is the local folder itself, as for the other commands.
        options.dataFolder = options.localFolder = error ? *dataFolder : absolute.lexically_normal();
    }
    AppEnvironment::Install(std::make_shared<AppEnvironment>(std::move(options)));
    try {
        ApplyEnvironmentSettings(AppEnvironment::Current().Settings());
    } catch (const std::invalid_argument& e) {
        std::cerr << "folionix serve: " << e.what() << "\n";
        return ExitUsage;
    }

    // Replies, completions and events are written only on the interface
    // thread, each line flushed at once: the client waits for them.
    auto thread = std::make_unique<InterfaceThreadScheduler>();
    auto session = std::make_unique<ScriptSession>(*thread, [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        thread->Post([&session, request = std::move(line)] { session->Handle(request); });
        line.clear();
    }
    // The input has ended: answer what is still running, then stop.
    OnInterfaceThread(*thread, [&](std::function<void()> done) { session->WhenIdle(std::move(done)); });
    OnInterfaceThread(*thread, [&](std::function<void()> done) {
        session->Close();
        done();
    });
    thread.reset();
    session.reset();
    // Work the client no longer waits for (a cancelled download, say) may
    // still run on the engine's pool, which its own tasks keep alive; ending
    // the process here, without the static destructors, keeps that work from
    // meeting libraries already shut down. Every file the engine writes is
    // replaced atomically, so nothing is left half-written.
    std::fflush(stdout);
    std::_Exit(ExitOk);
}

}  // namespace Folionix
