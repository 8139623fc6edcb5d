#pragma once

#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "cloud/GraphDrive.h"
#include "cloud/GraphRequest.h"
#include "platform/HttpClient.h"
#include "tests/support/GraphFake.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix::Testing {

// A token source that answers a fixed token (none: refused) and counts how
// often it was asked.
class CountingTokenSource final : public ITokenSource {
public:
    std::optional<std::string> token = std::string(GraphFake::TestToken);
    int calls = 0;

    Task<std::optional<std::string>> AcquireTokenSilentAsync() override {
        ++calls;
        return Task<std::optional<std::string>>::FromResult(token);
    }
};

// A drive over the fake on the test's virtual time.
class CloudTest : public ::testing::Test {
protected:
    template <typename T>
    decltype(auto) Run(const Task<T>& task) {
        return env.Run(task);
    }

    // Runs the task to its end, letting virtual time pass whenever nothing
    // is left to run but a delay (a throttled request's wait).
    template <typename T>
    decltype(auto) RunThroughDelays(const Task<T>& task) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!task.IsDone()) {
            if (env.Scheduler().RunReady() > 0 || task.IsDone()) continue;
            if (std::chrono::steady_clock::now() > deadline) throw std::logic_error("The task never ends");
            if (env.Scheduler().PendingTimers() > 0)
                env.Scheduler().AdvanceBy(std::chrono::seconds(1));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return task.Result();
    }

    // The LibraryException a task fails with; fails the test when it does not.
    template <typename T>
    LibraryException FailureOf(const Task<T>& task) {
        try {
            RunThroughDelays(task);
        } catch (const LibraryException& error) {
            return error;
        }
        ADD_FAILURE() << "the operation did not fail with a LibraryException";
        return LibraryException("none");
    }

    TestEnvironment env;
    GraphFake fake;
    std::shared_ptr<CountingTokenSource> tokens = std::make_shared<CountingTokenSource>();
    std::shared_ptr<GraphSession> session = std::make_shared<GraphSession>(
        tokens, GraphSession::Options{fake.BaseAddress(), std::make_shared<HttpClient>(env.SchedulerPtr()), nullptr});
    GraphDrive drive{session};
};

}  // namespace Folionix::Testing
