#pragma once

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

}  // namespace Folionix
