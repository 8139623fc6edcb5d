#include "host/Serve.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "host/DataFolder.h"
#include "host/EnvironmentSettings.h"
#include "host/FdLines.h"
#include "host/ScriptSession.h"
#include "platform/AppEnvironment.h"
#include "platform/AppLifecycle.h"
#include "platform/FileSystem.h"
#include "platform/Scheduler.h"
#include "platform/Task.h"

namespace Folionix {

namespace {

namespace fs = std::filesystem;

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Runs the work on the interface thread and waits for it.
void OnInterfaceThread(InterfaceThreadScheduler& thread, std::function<void(std::function<void()> done)> work) {
    std::promise<void> finished;
    thread.Post([&] { work([&] { finished.set_value(); }); });
    finished.get_future().wait();
}

// The signals that end the host as the end of its input does.
sigset_t QuitSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

// Whether the run is to end, asked for by the end of the input or by a
// signal, whichever comes first. Requests are taken only before it.
class QuitRequest {
public:
    // Runs post unless the quit was asked for; false once it was.
    template <typename Post>
    bool UnlessQuitting(Post post) {
        std::lock_guard lock(mutex_);
        if (requested_) return false;
        post();
        return true;
    }
    // Answers whether the quit had been asked for already.
    bool Request() {
        bool already;
        {
            std::lock_guard lock(mutex_);
            already = std::exchange(requested_, true);
        }
        changed_.notify_all();
        return already;
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return requested_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
};

// The end of a run, for the end of the input and a quit signal alike: what
// the app does when it is suspended, carried through to the end, so that
// nothing the reader did is lost. No request is taken any more.
void Quit(InterfaceThreadScheduler& thread, ScriptSession& session, FdLineWriter& output) {
    // A stalled server (a feed, a download, a sign-in) must not hold the
    // user's work up: whatever waits on the network ends now.
    AppLifecycle::BeginQuit();
    // The delayed saves run now and the other library requests are
    // cancelled, so that the operations waiting on them end too.
    SyncWait(AppLifecycle::SuspendAsync());
    // The operations still running (an import, say) are answered...
    OnInterfaceThread(thread, [&](std::function<void()> done) { session.WhenIdle(std::move(done)); });
    // ...and what they queued is saved as well, to the last repeat of a save.
    SyncWait(AppLifecycle::SuspendAsync());
    // The events of the last saves were posted before this.
    OnInterfaceThread(thread, [&](std::function<void()> done) {
        session.Close();
        output.Flush();
        done();
    });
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
    // Blocked before the first thread starts, so that every thread inherits
    // the mask and only the signal thread below takes them.
    const sigset_t quitSignals = QuitSignals();
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    // A client that goes away closes the output too: the lines written after
    // that are lost, but the quit must still save the reader's work.
    std::signal(SIGPIPE, SIG_IGN);

    AppEnvironment::Options options;
    // DIR is the local folder itself, as for the other commands.
    if (dataFolder) options.dataFolder = options.localFolder = AbsoluteDataFolder(*dataFolder);
    AppEnvironment::Install(std::make_shared<AppEnvironment>(std::move(options)));
    try {
        ApplyEnvironmentSettings(AppEnvironment::Current().Settings());
    } catch (const std::invalid_argument& e) {
        std::cerr << "folionix serve: " << e.what() << "\n";
        return ExitUsage;
    }

    // Two hosts on one folder would each write their own view of the same
    // files, and the later save would lose the other's marks and cards.
    // The engine's pool runs already: the process ends as at the end of a
    // run, without the static destructors.
    const fs::path localFolder = AppEnvironment::Current().LocalFolder();
    std::optional<ProcessFolderLock> oneHost;
    try {
        fs::create_directories(localFolder);
        oneHost = ProcessFolderLock::TryAcquire(localFolder);
    } catch (const std::exception& e) {
        std::cerr << "folionix serve: " << e.what() << std::endl;
        std::_Exit(ExitFailed);
    }
    if (!oneHost) {
        std::cerr << "folionix serve: the data folder " << localFolder.string()
                  << " is in use by another folionix serve; one host serves a data folder at a time" << std::endl;
        std::_Exit(ExitFailed);
    }

    // Replies, completions and events are written only on the interface
    // thread. The client waits for each of them, but a write of its own for
    // every line would cost more than the line: they are buffered, and the
    // first line of a batch queues the flush behind the work ready now, so
    // that the lines written by that work go out together and none waits for
    // a request still to come.
    auto thread = std::make_unique<InterfaceThreadScheduler>();
    FdLineWriter output(STDOUT_FILENO);
    bool flushQueued = false;
    auto flushLater = [&output, &flushQueued, &thread] {
        if (std::exchange(flushQueued, true)) return;
        thread->Post([&output, &flushQueued] {
            flushQueued = false;
            output.Flush();
        });
    };
    auto session = std::make_unique<ScriptSession>(*thread, [&output, flushLater](std::string_view line) {
        output.Write(line);
        flushLater();
    });

    // Neither thread is joined: the process ends with _Exit below, with the
    // reader perhaps still waiting for input that will not be taken.
    QuitRequest quit;
    std::thread([&quit, &thread, &session] {
        FdLineReader input(STDIN_FILENO);
        std::string line;
        while (input.Next(line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            bool taken = quit.UnlessQuitting([&] {
                thread->Post([&session, request = std::move(line)] { session->Handle(request); });
            });
            if (!taken) return;
            line.clear();
        }
        quit.Request();
    }).detach();
    std::thread([&quit, quitSignals] {
        int signal = 0;
        while (sigwait(&quitSignals, &signal) == 0) {
            // A signal while the quit is under way: the user will not wait for the saves.
            if (quit.Request()) std::_Exit(128 + signal);
        }
    }).detach();

    quit.Wait();
    Quit(*thread, *session, output);
    // Work the client no longer waits for (a cancelled download, say) may
    // still run on the engine's pool, which its own tasks keep alive; ending
    // the process here, without the static destructors, keeps that work from
    // meeting libraries already shut down. The library's requests have all
    // ended, and every file the engine writes is replaced atomically.
    std::_Exit(ExitOk);
}

}  // namespace Folionix
