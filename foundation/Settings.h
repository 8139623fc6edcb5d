#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Folionix {

// Typed access to the app's settings store (AppEnvironment::Current().Settings()):
// strings, booleans and 64-bit integers in the local container, strings in the
// roaming one. Every caller passes its own default, and writing a value equal
// to it removes the key, so a key exists only while its value differs from
// the default. A key or text given as "null" means none, as the script side
// passes it. Reads never fail over a value of another type: they answer the
// default. Errors of the store (a failed save) reach the caller. Thread-safe
// through the store.
class Settings {
public:
    static constexpr std::string_view None = "null";
    static constexpr std::string_view InstallIdKey = "user";

    // The stored text; the default when the key holds none or another type;
    // "" when that default is "null".
    static std::string GetString(std::string_view key, std::string_view defaultValue);
    // Removes the key when the value is "null" or equals the default (ordinal).
    static void SetString(std::string_view key, std::string_view value, std::string_view defaultValue);
    static bool GetBool(std::string_view key, bool defaultValue);
    static void SetBool(std::string_view key, bool value, bool defaultValue);
    static int64_t GetLong(std::string_view key, int64_t defaultValue);
    static void SetLong(std::string_view key, int64_t value, int64_t defaultValue);

    static std::string GetRoamingString(std::string_view key, std::string_view defaultValue);
    // Stores the value as it is, with no default; "null" removes the key.
    static void SetRoamingString(std::string_view key, std::string_view value);

    // The installation id under "user", kept equal in both containers: made
    // on first use as the local time stamp "yyyy.MM.dd:HH:mm", "/" and a new
    // random GUID (53 characters); when the containers hold two different
    // ids, the one first in ordinal order wins on both, so every device
    // settles on the same id whatever its culture.
    static std::string GetInstallId();
    // A new installation id for the time (not stored).
    static std::string MakeInstallId();
};

}  // namespace Folionix
