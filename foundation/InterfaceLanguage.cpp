/*
 * Chooses the language of the interface and hands it to the ResourceLoader. ApplyLanguage reads
 * the setting; for "system" it takes the answer of ResolveSystemLanguage, which asks the installed
 * source, or else the environment, and keeps the matched result. One mutex guards the source, that
 * kept result and the current override. The registrations at the end offer the loader and
 * Localization to scripts.
 */
#include "foundation/InterfaceLanguage.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "foundation/Settings.h"
#include "platform/ResourceLoader.h"
#include "platform/Text.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

constexpr std::string_view Supported[] = {"en-US", "ru-RU", "de-DE", "it-IT", "pl-PL", "bg-BG",
                                          "fr-FR", "es",    "uk-UA", "hy-AM", "zh-CN", "zh-TW"};

// Each full tag here must also stand in Supported. "es" needs no row, as it is supported in its
// bare form.
constexpr std::pair<std::string_view, std::string_view> BareLanguages[] = {
    {"en", "en-US"}, {"ru", "ru-RU"}, {"de", "de-DE"}, {"it", "it-IT"}, {"pl", "pl-PL"},
    {"bg", "bg-BG"}, {"fr", "fr-FR"}, {"uk", "uk-UA"}, {"hy", "hy-AM"}, {"zh", "zh-TW"},
};

// An unset variable and an empty one look the same to callers. The view points into the
// environment itself, so it must be used before that changes.
std::string_view Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

}  // namespace

std::span<const std::string_view> SupportedInterfaceLanguages() { return Supported; }

// Matches whole tags, case included, and does not strip a region: "de" gives "de-DE", but "de-AT"
// is in neither table and gives "en-US".
std::string MatchInterfaceLanguage(std::string_view tag) {
    for (auto supported : Supported)
        if (tag == supported) return std::string(supported);
    for (const auto& [bare, full] : BareLanguages)
        if (tag == bare) return std::string(full);
    return "en-US";
}

std::string PreferredLanguageFromEnvironment() {
    // LANGUAGE is a list of preferences; its first usable entry counts.
    std::string_view list = Variable("LANGUAGE");
    while (!list.empty()) {
        size_t end = list.find(':');
        std::string tag = Text::LanguageTagOfLocale(list.substr(0, end));
        if (!tag.empty()) return tag;
        // Without this exit, end + 1 would wrap to 0, nothing would be removed and the last entry
        // would be read forever.
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string_view value = Variable(name);
        if (value.empty()) continue;
        // The first variable that is set decides, as for the C library.
        return Text::LanguageTagOfLocale(value);
    }
    return {};
}

namespace {

std::mutex languageMutex;
PreferredLanguageSource preferredSource;
// Empty until the system language is first asked for, and again after a new source is installed.
std::optional<std::string> resolvedLanguage;
std::string primaryOverride;

}  // namespace

void InstallPreferredLanguageSource(PreferredLanguageSource source) {
    std::lock_guard lock(languageMutex);
    preferredSource = std::move(source);
    resolvedLanguage.reset();
}

std::string ResolveSystemLanguage() {
    // Held while the source runs, so a source must not call back into functions here that take
    // languageMutex. If it throws, nothing is kept and the next call asks again.
    std::lock_guard lock(languageMutex);
    if (!resolvedLanguage) {
        std::string preferred = preferredSource ? preferredSource() : PreferredLanguageFromEnvironment();
        resolvedLanguage = preferred.empty() ? std::string("en-US") : MatchInterfaceLanguage(preferred);
    }
    return *resolvedLanguage;
}

void Localization::ApplyLanguage() {
    std::string language = Settings::GetString(LanguageKey, "system");
    // A language set explicitly goes on as it stands, without MatchInterfaceLanguage.
    if (language == "system") language = ResolveSystemLanguage();
    SetPrimaryLanguageOverride(language);
}

std::shared_ptr<ResourceLoader> Localization::GetResourceLoader() { return ResourceLoader::GetForViewIndependentUse(); }

std::string Localization::PrimaryLanguageOverride() {
    std::lock_guard lock(languageMutex);
    return primaryOverride;
}

void Localization::SetPrimaryLanguageOverride(std::string_view language) {
    {
        // The block ends the lock before the loader is called, so the loader's work never runs
        // under languageMutex.
        std::lock_guard lock(languageMutex);
        primaryOverride = std::string(language);
    }
    ResourceLoader::GetForViewIndependentUse()->SetLanguage(language);
}

namespace {

// The constant exists for its initialiser, which registers the class while the program's static
// objects are set up.
[[maybe_unused]] const bool loaderRegistered =
    RegisterScriptClass<ResourceLoader>("ResourceLoader", [](ScriptClassBuilder<ResourceLoader>& c) {
        c.Method("getString", &ResourceLoader::GetString);
    });

[[maybe_unused]] const bool registered =
    RegisterScriptClass<void>("Localization", [](ScriptClassBuilder<void>& c) {
        c.StaticMethod("applyLanguage", &Localization::ApplyLanguage);
        c.StaticProperty("resourceLoader", &Localization::GetResourceLoader);
    });

}  // namespace

}  // namespace Folionix
