#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "opds/CatalogRegistryPage.h"
#include "opds/CatalogView.h"
#include "opds/OpdsFeed.h"
#include "platform/DataPackage.h"
#include "platform/Launcher.h"
#include "platform/Scheduler.h"
#include "tests/opds/OpdsTestFixture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestData.h"
#include "tests/views/page/PageCommandRecorder.h"
#include "views/page/AppBar.h"

namespace Folionix::Testing {

// Records the addresses handed to the browser; answers as told.
class RecordingLauncher final : public ILauncher {
public:
    Task<bool> LaunchUriAsync(std::string uri) override {
        launched.push_back(std::move(uri));
        return Task<bool>::FromResult(succeed);
    }
    std::vector<std::string> launched;
    bool succeed = true;
};

// A catalog page test: fixture feeds on a loopback server, the page
// commands recorded, a fresh app bar, clipboard and launcher, and the
// catalog pages' statics forgotten before and after.
class CatalogPageTest : public OpdsStateTest {
protected:
    CatalogPageTest()
        : previousClipboard_(Clipboard::Install(clipboard)), previousLauncher_(Launcher::Install(launcher)) {
        OpdsView::ResetState();
        OpdsRegistryView::ResetState();
        AppBar::ResetStatics();
        bar = AppBar::Create();
    }
    ~CatalogPageTest() override {
        OpdsView::ResetState();
        OpdsRegistryView::ResetState();
        AppBar::ResetStatics();
        Clipboard::Install(previousClipboard_);
        Launcher::Install(previousLauncher_);
    }

    static std::string Fixture(const std::string& name) {
        return ReadFileBytes(TestDataFolder() / "opds" / name);
    }
    void ServeFeed(const std::string& path, const std::string& name) {
        server.Respond(path, 200, Fixture(name), "application/atom+xml;profile=opds-catalog");
    }
    std::shared_ptr<OpdsFeed> Load(const std::string& path) {
        return env.Run(OpdsFeed::LoadAsync(StorageFolder(env.LocalFolder()), server.Url(path)));
    }

    // Each recorded page command as one line: its name and its argument's
    // fields, joined by '|'.
    std::vector<std::string> Lines() const {
        static const std::map<std::string, std::vector<std::string>> fields = {
            {"insertAdjacentHtml", {"elementId", "position", "html"}},
            {"addClass", {"elementId", "className"}},
            {"removeClass", {"elementId", "className"}},
            {"setStyleProperty", {"elementId", "property", "value"}},
            {"setAttribute", {"elementId", "attribute", "value"}},
            {"removeAttribute", {"elementId", "attribute"}},
            {"setValue", {"elementId", "value"}},
            {"focus", {"elementId"}},
            {"scrollIntoView", {"elementId", "alignment"}},
            {"navigate", {"page", "state", "option"}},
            {"showOkMessage", {"message", "argument"}},
            {"showDialog",
             {"message", "argument", "showCancel", "button1Label", "button1Class", "button1Method", "button1Argument",
              "button2Label", "button2Class", "button2Method", "button2Argument"}},
        };
        std::vector<std::string> lines;
        for (const auto& command : recorder.commands) {
            std::string line = command.name;
            auto found = fields.find(command.name);
            if (found != fields.end()) {
                for (const std::string& field : found->second) {
                    ScriptValue value = command.Field(field);
                    line += "|";
                    if (value.GetKind() == ScriptValue::Kind::Bool)
                        line += value.AsBool() ? "true" : "false";
                    else
                        line += value.AsText();
                }
            }
            lines.push_back(line);
        }
        return lines;
    }
    // The lines of the commands of these names only.
    std::vector<std::string> LinesOf(std::initializer_list<std::string_view> names) const {
        std::vector<std::string> kept;
        for (const std::string& line : Lines())
            for (std::string_view name : names)
                if (line == name || line.starts_with(std::string(name) + "|")) kept.push_back(line);
        return kept;
    }

    // Starts the call on an interface thread of its own, runs the engine's
    // work here until the page command is raised, and answers whether it was
    // raised on that interface thread (the page's thread that started it).
    bool RaisedOnCallingThread(std::string_view command, std::function<void()> call) {
        enum Where { Nowhere, OnCaller, Elsewhere };
        std::atomic<Where> where{Nowhere};
        std::optional<InterfaceThreadScheduler> ui(std::in_place);
        const int64_t token = Html::AddEventHandler(command, [&](const ScriptValue&, const ScriptValue&) {
            Where none = Nowhere;
            where.compare_exchange_strong(none, ui->IsInterfaceThread() ? OnCaller : Elsewhere);
        });
        ui->Post(std::move(call));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (where.load() == Nowhere && std::chrono::steady_clock::now() < deadline) {
            env.Scheduler().RunReady();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The work item that raised it ends before the handler goes.
        ui.reset();
        Html::RemoveEventHandler(command, token);
        EXPECT_NE(where.load(), Nowhere) << command << " was never raised";
        return where.load() == OnCaller;
    }

    LoopbackServer server;
    PageCommandRecorder recorder;
    std::shared_ptr<AppBar> bar;
    std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();

private:
    std::shared_ptr<IClipboard> previousClipboard_;
    std::shared_ptr<ILauncher> previousLauncher_;
};

}  // namespace Folionix::Testing
