#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/script/ScriptRegistry.h"
#include "views/page/Html.h"

namespace Folionix::Testing {

// Hears every page command while it lives and keeps them in order, each as
// the command's name and its argument's fields as the page reads them.
class PageCommandRecorder {
public:
    struct Command {
        std::string name;
        ScriptValue argument;

        // A field of the argument object, read through the script registry.
        ScriptValue Field(std::string_view property) const {
            ScriptResult result = ScriptRegistry::Global().Get(argument.AsObject(), property);
            if (!result.IsOk()) throw std::runtime_error(result.error->message);
            return result.value;
        }
        std::string Text(std::string_view property) const { return Field(property).AsText(); }
    };

    PageCommandRecorder() {
        for (std::string_view name : Html::CommandNames())
            tokens_.emplace_back(name, Html::AddEventHandler(name, [this, name](const ScriptValue& sender,
                                                                               const ScriptValue& argument) {
                                     EXPECT_TRUE(sender.IsNone());
                                     commands.push_back({std::string(name), argument});
                                 }));
    }
    ~PageCommandRecorder() {
        for (auto& [name, token] : tokens_) Html::RemoveEventHandler(name, token);
    }
    PageCommandRecorder(const PageCommandRecorder&) = delete;
    PageCommandRecorder& operator=(const PageCommandRecorder&) = delete;

    // Each command as one line: the name, then the text fields given, joined
    // by ' ' (e.g. "setStyleProperty AppBar top auto").
    std::vector<std::string> StyleAndEvents() const {
        std::vector<std::string> lines;
        for (const Command& command : commands) {
            std::string line = command.name;
            if (command.name == "setStyleProperty")
                line += " " + command.Text("elementId") + " " + command.Text("property") + " " + command.Text("value");
            else if (command.name == "setAttribute")
                line += " " + command.Text("elementId") + " " + command.Text("attribute") + " " + command.Text("value");
            else if (command.name == "removeAttribute")
                line += " " + command.Text("elementId") + " " + command.Text("attribute");
            else if (command.name == "addClass" || command.name == "removeClass")
                line += " " + command.Text("elementId") + " " + command.Text("className");
            lines.push_back(line);
        }
        return lines;
    }
    void Clear() { commands.clear(); }

    std::vector<Command> commands;

private:
    std::vector<std::pair<std::string_view, int64_t>> tokens_;
};

}  // namespace Folionix::Testing
