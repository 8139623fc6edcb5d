#pragma once

#include <gtest/gtest.h>

#include "foundation/Analytics.h"
#include "opds/OpdsRegistry.h"
#include "opds/Url.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix::Testing {

// A test of the catalog code, whose registry and base address are
// process-wide: each test starts without them and leaves none behind.
class OpdsStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        Analytics::Reset();
        ResetOpdsRegistryState();
        Url::SetBaseAddress(std::nullopt);
    }
    void TearDown() override {
        ResetOpdsRegistryState();
        Url::SetBaseAddress(std::nullopt);
    }

    TestEnvironment env;
};

}  // namespace Folionix::Testing
