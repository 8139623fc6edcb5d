#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Folionix {

// The interface languages the app is localized into, "en-US" first (the default).
std::span<const std::string_view> SupportedInterfaceLanguages();

// The supported language for a language tag, matched exactly (ordinal): a
// supported tag stands for itself; the bare "en", "ru", "de", "it", "pl", "bg",
// "fr", "uk" and "hy" give their country's tag and "zh" gives "zh-TW";
// anything else gives "en-US".
std::string MatchInterfaceLanguage(std::string_view tag);

// The user's first preferred language as a language tag ("de-DE" for the
// locale "de_DE.UTF-8"): the first entry of LANGUAGE, else LC_ALL,
// LC_MESSAGES or LANG, skipping the "C" and "POSIX" locales; "" when none
// names a language.
std::string PreferredLanguageFromEnvironment();

// The supported language matching the user's first preferred language
// ("en-US" when there is none). Worked out once per run and kept: later
// changes of the environment are not seen. Thread-safe.
std::string ResolveSystemLanguage();

// Where the user's preferred languages come from: the environment
// (PreferredLanguageFromEnvironment) unless a source is installed. The
// source answers the first preferred language tag, "" for none. Installing
// one forgets the resolved language, so the next ResolveSystemLanguage reads
// the new source (tests); none goes back to the environment.
using PreferredLanguageSource = std::function<std::string()>;
void InstallPreferredLanguageSource(PreferredLanguageSource source);

class ResourceLoader;

// The script class Localization: applies the chosen interface language to
// the app and hands the page the app's resource loader.
class Localization {
public:
    static constexpr std::string_view LanguageKey = "application_language";

    Localization() = delete;

    // The setting "application_language" (default "system": the resolved
    // system language) becomes the primary language override.
    static void ApplyLanguage();
    // The loader of "Folionix/Resources", the same object on every request.
    static std::shared_ptr<ResourceLoader> GetResourceLoader();

    // The language the app's resources are read in: the override when one
    // was set (the loader's texts follow it), "" before.
    static std::string PrimaryLanguageOverride();
    static void SetPrimaryLanguageOverride(std::string_view language);
};

}  // namespace Folionix
