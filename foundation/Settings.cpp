/*
 * Reads and writes typed settings in the store's local and roaming containers, and keeps one
 * installation id the same in both. Each access checks its key first and fetches the store anew,
 * so no state is held here. The typed getters and setters share two templates, and the text
 * getters share GetText. GetInstallId is built on the public string functions and may write while
 * it reads.
 */
#include "foundation/Settings.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "platform/AppEnvironment.h"
#include "platform/SettingsStore.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

using Container = SettingsStore::Container;

SettingsStore& Store() { return AppEnvironment::Current().Settings(); }

// Runs before the store is touched, so a call with an empty or "null" key changes nothing.
void CheckKey(std::string_view key) {
    if (key.empty() || key == Settings::None) throw std::invalid_argument("A settings key is required");
}

std::string GetText(Container container, std::string_view key, std::string_view defaultValue) {
    CheckKey(key);
    if (auto value = Store().Get(container, key))
        if (auto* text = std::get_if<std::string>(&*value)) return std::move(*text);
    return defaultValue == Settings::None ? std::string() : std::string(defaultValue);
}

// The stored type has to match T exactly: a value written by SetBool is not found by GetLong,
// which then answers its default.
template <typename T>
T GetTyped(std::string_view key, T defaultValue) {
    CheckKey(key);
    if (auto value = Store().Get(Container::Local, key))
        if (auto* typed = std::get_if<T>(&*value)) return *typed;
    return defaultValue;
}

template <typename T>
void SetTyped(std::string_view key, T value, T defaultValue) {
    CheckKey(key);
    // Reader and writer have to agree on the default. After SetLong(key, 5, 5) the key is gone,
    // and GetLong(key, 7) answers 7.
    if (value == defaultValue)
        Store().Remove(Container::Local, key);
    else
        Store().Set(Container::Local, key, SettingsStore::Value(value));
}

// A version-4 GUID from the system's cryptographic random source, in the
// 8-4-4-4-12 lower-case form.
std::string NewGuid() {
    std::array<unsigned char, 16> bytes{};
    // RAND_bytes answers 1 on success; with any other result the bytes are not usable as an id, so
    // none is made.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("No random bytes for a new installation id");
    // The high half of byte 6 carries the GUID version: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become binary 10, the variant mark: 0xFF becomes 0xBF, so this
    // digit is 8, 9, a or b.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, which is after 8, 12, 16 and 20 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

}  // namespace

std::string Settings::GetString(std::string_view key, std::string_view defaultValue) {
    return GetText(Container::Local, key, defaultValue);
}

void Settings::SetString(std::string_view key, std::string_view value, std::string_view defaultValue) {
    CheckKey(key);
    if (value == None || value == defaultValue)
        Store().Remove(Container::Local, key);
    else
        Store().Set(Container::Local, key, SettingsStore::Value(std::string(value)));
}

bool Settings::GetBool(std::string_view key, bool defaultValue) { return GetTyped<bool>(key, defaultValue); }

void Settings::SetBool(std::string_view key, bool value, bool defaultValue) { SetTyped<bool>(key, value, defaultValue); }

int64_t Settings::GetLong(std::string_view key, int64_t defaultValue) { return GetTyped<int64_t>(key, defaultValue); }

void Settings::SetLong(std::string_view key, int64_t value, int64_t defaultValue) {
    SetTyped<int64_t>(key, value, defaultValue);
}

std::string Settings::GetRoamingString(std::string_view key, std::string_view defaultValue) {
    return GetText(Container::Roaming, key, defaultValue);
}

void Settings::SetRoamingString(std::string_view key, std::string_view value) {
    CheckKey(key);
    if (value == None)
        Store().Remove(Container::Roaming, key);
    else
        Store().Set(Container::Roaming, key, SettingsStore::Value(std::string(value)));
}

std::string Settings::MakeInstallId() {
    return AppEnvironment::Current().Clock().Now().Format("yyyy.MM.dd:HH:mm") + "/" + NewGuid();
}

std::string Settings::GetInstallId() {
    std::string local = GetString(InstallIdKey, "");
    std::string roaming = GetRoamingString(InstallIdKey, "");
    if (local == roaming && !local.empty()) return local;
    if (local.empty() && roaming.empty()) {
        std::string id = MakeInstallId();
        // If the local write after this one fails, the next call finds the roaming id alone and
        // copies it over instead of making another.
        SetRoamingString(InstallIdKey, id);
        SetString(InstallIdKey, id, "");
        return id;
    }
    if (roaming.empty()) {
        SetRoamingString(InstallIdKey, local);
        return local;
    }
    // The ids begin with a zero-padded time stamp, year first, so the ordinally smaller one
    // carries the earlier stamp: "2020.01.05:..." wins over "2021.01.05:...".
    if (local.empty() || Text::CompareOrdinal(roaming, local) < 0) {
        SetString(InstallIdKey, roaming, "");
        return roaming;
    }
    // Here both ids exist and the local one is smaller, since equal ids were answered at the top.
    SetRoamingString(InstallIdKey, local);
    return local;
}

}  // namespace Folionix
