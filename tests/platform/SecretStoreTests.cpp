/*
 * Checks a secret store that keeps its values in memory, and one that needs a service on the
 * session bus and answers with plain failure values when that bus cannot be reached.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/SecretStore.h"

namespace Folionix {
namespace {

TEST(SecretStoreTest, TheMemoryStoreKeepsReplacesAndForgets) {
    MemorySecretStore store;
    EXPECT_TRUE(store.Store("a", "one"));
    EXPECT_TRUE(store.Store("a", "two"));
    EXPECT_EQ(store.Lookup("a"), "two");
    EXPECT_EQ(store.Lookup("b"), std::nullopt);
    store.Remove("a");
    // Removing a key that was never stored is allowed and changes nothing.
    store.Remove("b");
    EXPECT_EQ(store.Count(), 0u);
}

// Without a session bus there is no Secret Service: nothing is kept, and
// nothing fails.
TEST(SecretStoreTest, WithoutASecretServiceNothingIsKept) {
    const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied, because setenv below may invalidate the pointer from getenv. An empty optional
    // records that the variable was unset.
    std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/folionix-test-bus", 1);
    SecretServiceStore store;
    EXPECT_FALSE(store.Store("folionix-test", "secret"));
    EXPECT_EQ(store.Lookup("folionix-test"), std::nullopt);
    store.Remove("folionix-test");
    if (saved)
        setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace Folionix
