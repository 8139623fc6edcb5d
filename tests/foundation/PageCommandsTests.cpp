/*
 * Raises page commands through the process-wide sink and checks who receives them, including with
 * no sink installed. SetSink hands back the sink it replaces, so the test keeps that one and must
 * restore it last for whatever runs afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/PageCommands.h"

namespace Folionix {
namespace {

TEST(PageCommandsTest, RaisesGoToTheInstalledSinkOnly) {
    auto previous = PageCommands::SetSink(nullptr);
    EXPECT_NO_THROW(PageCommands::Raise(PageCommands::ActivateView));

    std::vector<std::string> first;
    std::vector<std::string> second;
    PageCommands::SetSink([&](std::string_view command) { first.emplace_back(command); });
    PageCommands::Raise(PageCommands::DeactivateView);
    // A sink that replaces itself while it runs finishes its own call.
    PageCommands::SetSink([&](std::string_view command) {
        first.emplace_back(command);
        PageCommands::SetSink([&](std::string_view later) { second.emplace_back(later); });
        first.emplace_back("after");
    });
    // The first raise puts "activateView" and "after" in first; the second finds the replacement
    // and lands in second.
    PageCommands::Raise(PageCommands::ActivateView);
    PageCommands::Raise(PageCommands::ActivateView);

    EXPECT_EQ(first, (std::vector<std::string>{"deactivateView", "activateView", "after"}));
    EXPECT_EQ(second, (std::vector<std::string>{"activateView"}));
    PageCommands::SetSink(previous);
}

}  // namespace
}  // namespace Folionix
