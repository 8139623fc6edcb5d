/*
 * Checks how the interface language is chosen and applied, from the system's preferred language or
 * from a stored setting, and how the script registry exposes the same operations. The fixture
 * replaces the preferred language source with a lambda that counts its calls, which lets the tests
 * tell a kept answer from a new reading. Test resources supply one greeting each in en-US, de-DE
 * and zh-TW.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/InterfaceLanguage.h"
#include "foundation/Settings.h"
#include "platform/ResourceLoader.h"
#include "platform/script/ScriptRegistry.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestResources.h"

namespace Folionix {
namespace {

class LocalizationTest : public ::testing::Test {
protected:
    LocalizationTest() {
        InstallPreferredLanguageSource([this] {
            ++reads;
            return preferred;
        });
    }
    // The installed lambda captures this, so it is removed before the members it uses are
    // destroyed.
    ~LocalizationTest() override { InstallPreferredLanguageSource(nullptr); }

    Testing::TestEnvironment env;
    Testing::TestResources resources{{{"en-US", {{"greeting", "Hello"}}}, {"de-DE", {{"greeting", "Hallo"}}},
                                      {"zh-TW", {{"greeting", "Ni hao"}}}}};
    std::string preferred = "es-ES";
    int reads = 0;
};

TEST_F(LocalizationTest, TheSystemLanguageIsMappedOnceAndApplied) {
    // The resources have no Spanish, so "es-ES" ends up as en-US.
    EXPECT_EQ(ResolveSystemLanguage(), "en-US");
    preferred = "zh";
    EXPECT_EQ(ResolveSystemLanguage(), "en-US");  // kept for the run
    EXPECT_EQ(reads, 1);

    // Once another source is installed, its answer counts: "zh" is matched to zh-TW although en-US
    // was kept before.
    InstallPreferredLanguageSource([] { return std::string("zh"); });
    Localization::ApplyLanguage();
    EXPECT_EQ(Localization::PrimaryLanguageOverride(), "zh-TW");
    EXPECT_EQ(Localization::GetResourceLoader()->GetString("greeting"), "Ni hao");
}

TEST_F(LocalizationTest, AChosenLanguageIsAppliedWithoutReadingThePreferences) {
    Settings::SetString(Localization::LanguageKey, "de-DE", "system");
    Localization::ApplyLanguage();
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(Localization::PrimaryLanguageOverride(), "de-DE");

    auto& registry = ScriptRegistry::Global();
    ASSERT_TRUE(registry.CallStatic("Folionix.Localization", "applyLanguage", {}).IsOk());
    ScriptResult first = registry.GetStatic("Folionix.Localization", "resourceLoader");
    ScriptResult second = registry.GetStatic("Folionix.Localization", "resourceLoader");
    ASSERT_TRUE(first.IsOk());
    // Both reads must give the same loader value, not a new object each time.
    EXPECT_EQ(first.value, second.value);
    EXPECT_EQ(registry.Call(first.value.AsObject(), "getString", std::vector{ScriptValue::Text("greeting")}).value,
              ScriptValue::Text("Hallo"));
    EXPECT_EQ(reads, 0);
    // The override is static and not a fixture member, so de-DE is not left behind.
    Localization::SetPrimaryLanguageOverride("en-US");
}

}  // namespace
}  // namespace Folionix
