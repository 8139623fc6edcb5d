/*
 * Checks how a language tag is mapped onto the supported interface languages, how a preferred tag
 * is read from the locale variables, and that the system language stays the same once it is
 * resolved. The mapping is a plain table. The other tests change variables of the whole process
 * through a guard object that puts them back, so they must not run beside threads that read or
 * change the environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "foundation/InterfaceLanguage.h"

namespace Folionix {
namespace {

struct LanguageCase {
    const char* tag;
    const char* expected;
};

class MatchInterfaceLanguageTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(MatchInterfaceLanguageTest, MapsOntoTheSupportedSet) {
    EXPECT_EQ(MatchInterfaceLanguage(GetParam().tag), GetParam().expected);
}

// A full tag must match exactly, a few bare languages have a default region, and whatever remains,
// the empty tag included, gives "en-US".
INSTANTIATE_TEST_SUITE_P(
    Tags, MatchInterfaceLanguageTest,
    ::testing::Values(LanguageCase{"de-DE", "de-DE"}, LanguageCase{"hy-AM", "hy-AM"}, LanguageCase{"es", "es"},
                      LanguageCase{"zh-CN", "zh-CN"}, LanguageCase{"de", "de-DE"}, LanguageCase{"uk", "uk-UA"},
                      // Only the bare "zh" is mapped, onto Taiwan's.
                      LanguageCase{"zh", "zh-TW"}, LanguageCase{"zh-Hans-CN", "en-US"},
                      // Only the bare "es" is Spanish; no near matches, no case folding.
                      LanguageCase{"es-ES", "en-US"}, LanguageCase{"en-GB", "en-US"}, LanguageCase{"EN-US", "en-US"},
                      LanguageCase{"", "en-US"}));

// Sets the locale variables for one test and puts the old values back.
class LocaleVariables {
public:
    // A value of none means that the variable is unset for the test. A map names each variable
    // once, so the value saved is the one from before the test.
    LocaleVariables(std::map<std::string, std::optional<std::string>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The old value is copied at once, because the pointer from getenv may become invalid
            // with the next setenv.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            Apply(name, value);
        }
    }
    ~LocaleVariables() {
        // A variable that did not exist is removed again and not left behind as an empty one.
        for (const auto& [name, value] : saved_) Apply(name, value);
    }

private:
    static void Apply(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

struct EnvironmentCase {
    // In these fields a null pointer means an unset variable and "" one that is set but empty.
    const char* language;
    const char* lcAll;
    const char* lang;
    const char* expected;
};

class PreferredLanguageTest : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(PreferredLanguageTest, ReadsTheFirstLocaleThatNamesALanguage) {
    // The null check is needed because a std::string must not be built from a null pointer.
    auto text = [](const char* value) { return value ? std::optional<std::string>(value) : std::nullopt; };
    // LC_MESSAGES has no column but is unset on purpose, so that a value from the machine running
    // the test cannot influence the result.
    LocaleVariables variables({{"LANGUAGE", text(GetParam().language)},
                               {"LC_ALL", text(GetParam().lcAll)},
                               {"LC_MESSAGES", std::nullopt},
                               {"LANG", text(GetParam().lang)}});
    EXPECT_EQ(PreferredLanguageFromEnvironment(), GetParam().expected);
}

// LANGUAGE is a list that is searched past "C", so "C:de" gives "de"; if it is empty the next
// variable is used. A set LC_ALL decides even when it names no language: "C.UTF-8" gives an empty
// result despite LANG. The parts after '.' and '@' are cut and '_' becomes '-', which makes
// "zh-CN" of "zh_CN.GB18030@stroke".
INSTANTIATE_TEST_SUITE_P(
    Variables, PreferredLanguageTest,
    ::testing::Values(EnvironmentCase{"fr_FR:de", "ru_RU.UTF-8", "it_IT", "fr-FR"},
                      EnvironmentCase{"C:de", nullptr, nullptr, "de"},
                      EnvironmentCase{"", "ru_RU.UTF-8", "it_IT", "ru-RU"},
                      EnvironmentCase{nullptr, nullptr, "zh_CN.GB18030@stroke", "zh-CN"},
                      EnvironmentCase{nullptr, "C.UTF-8", "de_DE", ""},
                      EnvironmentCase{nullptr, nullptr, "POSIX", ""},
                      EnvironmentCase{nullptr, nullptr, nullptr, ""}));

TEST(ResolveSystemLanguageTest, AnswersASupportedLanguageAndKeepsIt) {
    // The first answer depends on the machine, so only its membership in the supported set can be
    // checked.
    std::string first = ResolveSystemLanguage();
    bool supported = false;
    for (auto tag : SupportedInterfaceLanguages()) supported = supported || tag == first;
    EXPECT_TRUE(supported) << first;
    // Picks a language that differs from the first answer, so that reading the environment a
    // second time would give another result and fail the test.
    LocaleVariables variables({{"LANGUAGE", std::string(first == "de-DE" ? "fr" : "de")}});
    EXPECT_EQ(ResolveSystemLanguage(), first);
}

}  // namespace
}  // namespace Folionix
