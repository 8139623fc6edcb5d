/*
 * Loads key-to-text tables from language files and answers lookups from them. Parse turns one
 * file's text into entries and problems, ReadFile adds the path to each problem, and LoadTables
 * joins the chosen language and the default one into a single snapshot. Lookups take that snapshot
 * under a short lock and read it without one, while SetLanguage builds a new snapshot and swaps it
 * in. A process-wide pair of loaders, guarded by its own mutex, decides which loader callers
 * share.
 */
#include "platform/ResourceLoader.h"

#include <fstream>
#include <sstream>

#include "platform/AppEnvironment.h"

namespace Folionix {

namespace {

// The result is a view into the argument, so it lives only as long as that text. For "  ab " begin
// is 2 and end is 3, which gives the two characters "ab".
std::string_view TrimBlanks(std::string_view text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// The language names a folder: only a tag made of letters, digits and '-'
// may reach the file system, so a setting cannot point the loader elsewhere.
bool IsLanguageTag(std::string_view language) {
    if (language.empty() || language.size() > 35) return false;
    for (char c : language) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A rejected tag gives no texts and one problem without a path, since no file was tried. A file
// that cannot be opened gives neither texts nor problems, so its keys fall through to the default
// language.
ResourceLoader::ParsedText ReadFile(const std::filesystem::path& stringsFolder, std::string_view language) {
    if (!IsLanguageTag(language)) return {{}, {"'" + std::string(language) + "' is not a language tag"}};
    std::filesystem::path path = stringsFolder / std::string(language) / std::string(ResourceLoader::FileName);
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return {};  // a language the app is not translated into
    std::ostringstream content;
    content << stream.rdbuf();
    auto parsed = ResourceLoader::Parse(content.str());
    for (auto& problem : parsed.problems) problem = path.string() + ": " + problem;
    return parsed;
}

struct DefaultLoader {
    std::mutex mutex;
    std::shared_ptr<ResourceLoader> installed;
    std::shared_ptr<ResourceLoader> ofPackage;
};

// A function-local static is built on first call, and C++ makes that construction thread-safe.
DefaultLoader& Defaults() {
    static DefaultLoader defaults;
    return defaults;
}

}  // namespace

ResourceLoader::ResourceLoader(std::filesystem::path stringsFolder, std::string language)
    : stringsFolder_(std::move(stringsFolder)) {
    tables_ = LoadTables(language);
}

std::shared_ptr<ResourceLoader> ResourceLoader::GetForViewIndependentUse() {
    auto& defaults = Defaults();
    std::lock_guard lock(defaults.mutex);
    if (defaults.installed) return defaults.installed;
    std::filesystem::path strings = AppEnvironment::Current().PackageFolder() / "Strings";
    if (!defaults.ofPackage || defaults.ofPackage->StringsFolder() != strings) {
        // The replaced loader's language carries over, so a new package folder does not reset the
        // user's choice.
        std::string language = defaults.ofPackage ? defaults.ofPackage->Language() : std::string(DefaultLanguage);
        defaults.ofPackage = std::make_shared<ResourceLoader>(strings, language);
    }
    return defaults.ofPackage;
}

std::shared_ptr<ResourceLoader> ResourceLoader::Install(std::shared_ptr<ResourceLoader> loader) {
    auto& defaults = Defaults();
    std::lock_guard lock(defaults.mutex);
    // After the swap the parameter holds the previous loader, so it passes to the caller instead
    // of being destroyed under the lock.
    std::swap(defaults.installed, loader);
    return loader;
}

std::shared_ptr<const ResourceLoader::Tables> ResourceLoader::LoadTables(std::string_view language) const {
    auto tables = std::make_shared<Tables>();
    tables->language = std::string(language);
    tables->fallback = ReadFile(stringsFolder_, DefaultLanguage);
    // For the default language chosen stays empty: the file is read once and its problems are not
    // listed twice.
    if (language != DefaultLanguage) tables->chosen = ReadFile(stringsFolder_, language);
    return tables;
}

// Copying the pointer keeps the snapshot alive for the caller even if SetLanguage replaces it
// meanwhile. Tables are const once published, so reading them needs no lock.
std::shared_ptr<const ResourceLoader::Tables> ResourceLoader::CurrentTables() const {
    std::lock_guard lock(mutex_);
    return tables_;
}

std::string ResourceLoader::GetString(std::string_view key) const {
    auto tables = CurrentTables();
    // A key present with an empty text counts as found and answers "", without trying the
    // fallback.
    if (auto found = tables->chosen.texts.find(key); found != tables->chosen.texts.end()) return found->second;
    if (auto found = tables->fallback.texts.find(key); found != tables->fallback.texts.end()) return found->second;
    return {};
}

std::string ResourceLoader::Language() const { return CurrentTables()->language; }

void ResourceLoader::SetLanguage(std::string_view language) {
    // Read outside the lock: lookups go on with the old texts meanwhile.
    auto tables = LoadTables(language);
    std::lock_guard lock(mutex_);
    tables_ = std::move(tables);
}

std::vector<std::string> ResourceLoader::Problems() const {
    auto tables = CurrentTables();
    std::vector<std::string> problems = tables->fallback.problems;
    problems.insert(problems.end(), tables->chosen.problems.begin(), tables->chosen.problems.end());
    return problems;
}

ResourceLoader::ParsedText ResourceLoader::Parse(std::string_view text) {
    ParsedText parsed;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a final line feed end is npos, and npos + 1 would wrap to 0, remove nothing and
        // loop forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Text is kept as written, so the carriage return of a CRLF file would otherwise end up in
        // every value.
        if (line.ends_with('\r')) line.remove_suffix(1);

        auto problem = [&](std::string what) {
            parsed.problems.push_back("line " + std::to_string(lineNumber) + ": " + what);
        };
        std::string_view trimmed = TrimBlanks(line);
        if (trimmed.empty() || trimmed.front() == '#') continue;
        // Searched in the untrimmed line, so blanks in the text survive: "a = b=c" gives key "a"
        // and text " b=c".
        size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            problem("no '=' after the key");
            continue;
        }
        std::string_view key = TrimBlanks(line.substr(0, equals));
        if (key.empty()) {
            problem("empty key");
            continue;
        }
        std::string value;
        std::string_view raw = line.substr(equals + 1);
        bool valid = true;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\') {
                value += raw[i];
                continue;
            }
            // A backslash at the end of the line yields '\0', which matches no escape and is
            // reported like an unknown one.
            char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
            if (next == 'n') value += '\n';
            else if (next == 't') value += '\t';
            else if (next == '\\') value += '\\';
            else {
                problem("unknown escape in the text of '" + std::string(key) + "'");
                valid = false;
                break;
            }
            // Skips the escape's second character; the loop's own increment skips the backslash.
            ++i;
        }
        if (!valid) continue;
        auto [where, added] = parsed.texts.emplace(std::string(key), std::move(value));
        if (!added) problem("'" + std::string(key) + "' given twice; the first text is kept");
    }
    return parsed;
}

}  // namespace Folionix
