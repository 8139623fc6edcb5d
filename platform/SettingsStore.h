#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace Folionix {

// The app's settings: a local and a roaming container of typed values under
// text keys, kept as the files "local.settings" and "roaming.settings" in the
// store's folder (one value a line, type-tagged; see SettingsStore.cpp), each
// rewritten atomically on every change. A file that cannot be parsed is kept
// aside as "<name>.bad" and its container starts empty, so a damaged file
// never stops the app and is not lost either. Thread-safe: one mutex guards
// both containers and their saves.
class SettingsStore {
public:
    enum class Container { Local, Roaming };
    using Value = std::variant<std::string, bool, int64_t, double>;
    using Values = std::map<std::string, Value, std::less<>>;

    static constexpr std::string_view LocalFileName = "local.settings";
    static constexpr std::string_view RoamingFileName = "roaming.settings";

    // A store that lives in memory only (tests).
    SettingsStore() = default;
    // A store persisted in the folder (created on the first save); reads its
    // files now. Throws std::filesystem::filesystem_error when a file exists
    // but cannot be read.
    explicit SettingsStore(std::filesystem::path folder);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The value of the key: an override's, else the stored one.
    std::optional<Value> Get(Container container, std::string_view key) const;
    // A value of the local container for this run only: Get answers it
    // whatever is stored, and it is never saved (a host's command-line or
    // environment settings).
    void Override(std::string_view key, Value value);
    // Stores the value and saves the container. A failed save throws
    // std::filesystem::filesystem_error and leaves the container unchanged.
    void Set(Container container, std::string_view key, Value value);
    // Removes the key and saves the container when it was there; answers
    // whether it was. Throws as Set.
    bool Remove(Container container, std::string_view key);
    // A copy of the container's values.
    Values Snapshot(Container container) const;

    bool IsPersistent() const { return !folder_.empty(); }
    const std::filesystem::path& Folder() const { return folder_; }

    // The file format, for the store and its tests.
    static std::string Serialize(const Values& values);
    // Answers none for a text that is not a complete settings file.
    static std::optional<Values> Parse(std::string_view text);

private:
    Values& ValuesOf(Container container) { return container == Container::Local ? local_ : roaming_; }
    const Values& ValuesOf(Container container) const { return container == Container::Local ? local_ : roaming_; }
    std::filesystem::path FileOf(Container container) const;
    Values Load(Container container) const;
    void Save(Container container, const Values& values) const;

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    Values local_;
    Values roaming_;
    Values overrides_;
};

}  // namespace Folionix
