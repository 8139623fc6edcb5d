#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Folionix {

// The app's localized string resources: the map "Folionix/Resources", kept in
// the package folder as one key-to-text file per language,
// "Strings/<language>/Resources.txt". A key the chosen language lacks is
// answered from "en-US", the language every key exists in; a key neither
// holds answers "".
//
// File format (UTF-8, an optional byte-order mark is skipped), one entry a line:
//   # a comment (the first non-blank character is '#')
//   key=text
// The key is the text before the first '=' with blanks around it removed; the
// text is everything after it, kept as written. In the text "\n" stands for a
// line feed, "\t" for a tab and "\\" for a backslash. Blank lines are ignored.
// A line the format does not allow (no '=', an empty key, an unknown escape)
// is skipped and reported in Problems(), so one translator's slip cannot take
// every message of the app down with it, while the tests over the shipped
// files still see it.
//
// Thread-safe: lookups and a change of language may come from any thread.
class ResourceLoader {
public:
    static constexpr std::string_view MapName = "Folionix/Resources";
    static constexpr std::string_view DefaultLanguage = "en-US";
    static constexpr std::string_view FileName = "Resources.txt";

    struct ParsedText {
        std::map<std::string, std::string, std::less<>> texts;
        std::vector<std::string> problems;  // "line N: what is wrong"
    };

    // Reads the files under stringsFolder ("<package>/Strings") for the language.
    explicit ResourceLoader(std::filesystem::path stringsFolder, std::string language = std::string(DefaultLanguage));

    // The loader of the app's map in the package folder of
    // AppEnvironment::Current(), created on first use and kept; it is made
    // again, with the same language, when another environment with another
    // package folder is installed. A loader installed with Install() wins.
    static std::shared_ptr<ResourceLoader> GetForViewIndependentUse();
    // Installs a loader for the whole process (none goes back to the one of
    // the package folder) and answers the one it replaces.
    static std::shared_ptr<ResourceLoader> Install(std::shared_ptr<ResourceLoader> loader);

    // The key's text in the current language, else in "en-US", else "".
    std::string GetString(std::string_view key) const;

    std::string Language() const;
    // Reads the texts of another language; keys it lacks still come from "en-US".
    void SetLanguage(std::string_view language);

    const std::filesystem::path& StringsFolder() const { return stringsFolder_; }
    // What was wrong in the files read for the current language.
    std::vector<std::string> Problems() const;

    // The entries of one file's text.
    static ParsedText Parse(std::string_view text);

private:
    struct Tables {
        std::string language;
        ParsedText chosen;
        ParsedText fallback;
    };
    std::shared_ptr<const Tables> LoadTables(std::string_view language) const;
    std::shared_ptr<const Tables> CurrentTables() const;

    std::filesystem::path stringsFolder_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Tables> tables_;
};

}  // namespace Folionix
