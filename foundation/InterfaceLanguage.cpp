#include "foundation/InterfaceLanguage.h"

#include <cstdlib>
#include <utility>

#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr std::string_view Supported[] = {"en-US", "ru-RU", "de-DE", "it-IT", "pl-PL", "bg-BG",
                                          "fr-FR", "es",    "uk-UA", "hy-AM", "zh-CN", "zh-TW"};

constexpr std::pair<std::string_view, std::string_view> BareLanguages[] = {
    {"en", "en-US"}, {"ru", "ru-RU"}, {"de", "de-DE"}, {"it", "it-IT"}, {"pl", "pl-PL"},
    {"bg", "bg-BG"}, {"fr", "fr-FR"}, {"uk", "uk-UA"}, {"hy", "hy-AM"}, {"zh", "zh-TW"},
};

std::string_view Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

}  // namespace

std::span<const std::string_view> SupportedInterfaceLanguages() { return Supported; }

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

std::string ResolveSystemLanguage() {
    static const std::string resolved = [] {
        std::string preferred = PreferredLanguageFromEnvironment();
        return preferred.empty() ? std::string("en-US") : MatchInterfaceLanguage(preferred);
    }();
    return resolved;
}

}  // namespace Folionix
