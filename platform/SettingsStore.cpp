/*
 * Turns typed values into the text of a settings file and back, and keeps two containers in memory
 * in step with their files. The constructor fills both through Load and Parse; afterwards Set and
 * Remove change a copy, save it and only then put it in place of the container. Overrides lie in a
 * separate map that Get consults first for the local container and that is never saved. Load, Save
 * and ValuesOf take no lock themselves: the public methods call them with mutex_ held, and the
 * constructor runs before the object is shared.
 */
#include "platform/SettingsStore.h"

#include <charconv>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace Folionix {

// A settings file is text lines ending in "\n":
//   FolionixSettings 1
//   <type> TAB <key> TAB <value>     one per value; type "s" text, "b" boolean
//                                    ("true"/"false"), "i" signed 64-bit decimal,
//                                    "d" 64-bit floating point (shortest text
//                                    that reads back as the same value)
//   end
// Keys and texts escape "\" as "\\" and every byte below 0x20 and 0x7F as
// "\xHH", so a line never holds a tab, a line break or a NUL of its own. The
// closing "end" tells a complete file from a cut one.
namespace {

// Parse compares the whole first line, number included, so changing this makes it refuse every
// file written before, and Load then sets those aside.
constexpr std::string_view Header = "FolionixSettings 1";
constexpr std::string_view Trailer = "end";

void AppendEscaped(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character; unsigned, it is copied as it is. A tab, 0x09, becomes "\x09": the high half
        // gives 0, the low half 9.
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
}

// Reverses AppendEscaped. A backslash must start "\\" or "\x" with two hex digits; anything else,
// a lone one at the end included, makes the whole text invalid. For "\x1F" the result is 1 * 16 +
// 15 = 31, and i moves on by 3 so that the loop's own step passes the last digit.
std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            i += 1;
        } else if (i + 3 < text.size() && text[i + 1] == 'x' && Text::HexDigitValue(text[i + 2]) >= 0 &&
                   Text::HexDigitValue(text[i + 3]) >= 0) {
            out += static_cast<char>(Text::HexDigitValue(text[i + 2]) * 16 + Text::HexDigitValue(text[i + 3]));
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

// Values come out in the map's key order, so equal containers give equal texts. An integer 3 under
// "zoom" becomes the line "i", tab, "zoom", tab, "3".
std::string SettingsStore::Serialize(const Values& values) {
    std::string out(Header);
    out += '\n';
    for (const auto& [key, value] : values) {
        if (auto* text = std::get_if<std::string>(&value)) {
            out += "s\t";
            AppendEscaped(out, key);
            out += '\t';
            AppendEscaped(out, *text);
        } else if (auto* flag = std::get_if<bool>(&value)) {
            out += "b\t";
            AppendEscaped(out, key);
            out += *flag ? "\ttrue" : "\tfalse";
        } else if (auto* number = std::get_if<int64_t>(&value)) {
            out += "i\t";
            AppendEscaped(out, key);
            out += '\t';
            out += std::to_string(*number);
        } else {
            out += "d\t";
            AppendEscaped(out, key);
            out += '\t';
            // The shortest form of a double takes at most 24 characters, as in
            // -2.2250738585072014e-308, so it fits. Unlike printf, to_chars ignores the locale,
            // and from_chars in Parse reads the same form.
            char digits[32];
            auto [end, error] = std::to_chars(digits, digits + sizeof digits, std::get<double>(value));
            out.append(digits, error == std::errc() ? end : digits);
        }
        out += '\n';
    }
    out += Trailer;
    out += '\n';
    return out;
}

std::optional<SettingsStore::Values> SettingsStore::Parse(std::string_view text) {
    Values values;
    size_t position = 0;
    // Answers the next line without its line break. A last piece with no "\n" counts as no line,
    // so a file cut off within "end", or just after it, is refused.
    auto nextLine = [&]() -> std::optional<std::string_view> {
        size_t end = text.find('\n', position);
        if (end == std::string_view::npos) return std::nullopt;
        auto line = text.substr(position, end - position);
        position = end + 1;
        return line;
    };
    auto header = nextLine();
    if (!header || *header != Header) return std::nullopt;
    for (;;) {
        auto line = nextLine();
        if (!line) return std::nullopt;
        // No value line can be taken for the trailer, since its second character is a tab.
        if (*line == Trailer) break;
        if (line->size() < 2 || (*line)[1] != '\t') return std::nullopt;
        char type = (*line)[0];
        auto rest = line->substr(2);
        size_t tab = rest.find('\t');
        if (tab == std::string_view::npos) return std::nullopt;
        auto key = Unescape(rest.substr(0, tab));
        auto field = rest.substr(tab + 1);
        if (!key) return std::nullopt;
        if (type == 's') {
            auto value = Unescape(field);
            if (!value) return std::nullopt;
            // When a key occurs twice, the later line wins, whatever its type.
            values.insert_or_assign(std::move(*key), Value(std::move(*value)));
        } else if (type == 'b') {
            if (field != "true" && field != "false") return std::nullopt;
            values.insert_or_assign(std::move(*key), Value(field == "true"));
        } else if (type == 'i') {
            int64_t number = 0;
            auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number);
            // The end must be reached, so "12x" is refused; so is 9223372036854775808, one above
            // the largest int64_t.
            if (error != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
            values.insert_or_assign(std::move(*key), Value(number));
        } else if (type == 'd') {
            double number = 0;
            auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number);
            if (error != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
            values.insert_or_assign(std::move(*key), Value(number));
        } else {
            return std::nullopt;
        }
    }
    // Nothing may follow the trailer's line.
    if (position != text.size()) return std::nullopt;
    return values;
}

SettingsStore::SettingsStore(std::filesystem::path folder) : folder_(std::move(folder)) {
    local_ = Load(Container::Local);
    roaming_ = Load(Container::Roaming);
}

std::filesystem::path SettingsStore::FileOf(Container container) const {
    return folder_ / (container == Container::Local ? LocalFileName : RoamingFileName);
}

SettingsStore::Values SettingsStore::Load(Container container) const {
    auto path = FileOf(container);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return {};
    auto values = Parse(FileSystem::ReadFile(path));
    if (values) return std::move(*values);
    // Kept for whoever wants to look at it; a later damaged file replaces it.
    auto aside = path;
    // Appends to the name itself, giving "local.settings.bad"; /= would name a file inside a
    // folder.
    aside += ".bad";
    // With the error code a failed rename does not throw, and the container still starts empty.
    std::filesystem::rename(path, aside, error);
    return {};
}

void SettingsStore::Save(Container container, const Values& values) const {
    if (!IsPersistent()) return;
    std::filesystem::create_directories(folder_);
    FileSystem::WriteFileAtomic(FileOf(container), Serialize(values));
}

// An override hides only the local container's value; the same key in the roaming one is answered
// as stored. The answer is a copy, so it stays valid after the lock is released.
std::optional<SettingsStore::Value> SettingsStore::Get(Container container, std::string_view key) const {
    std::lock_guard lock(mutex_);
    if (container == Container::Local)
        if (auto overridden = overrides_.find(key); overridden != overrides_.end()) return overridden->second;
    const auto& values = ValuesOf(container);
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

void SettingsStore::Override(std::string_view key, Value value) {
    std::lock_guard lock(mutex_);
    overrides_.insert_or_assign(std::string(key), std::move(value));
}

void SettingsStore::Set(Container container, std::string_view key, Value value) {
    std::lock_guard lock(mutex_);
    auto& values = ValuesOf(container);
    auto found = values.find(key);
    // An equal value costs no write. The type counts too: the text "1" over the integer 1 is a
    // change.
    if (found != values.end() && found->second == value) return;
    // The change is made on a copy, so that when Save throws, the container still holds what it
    // held before.
    Values changed = values;
    changed.insert_or_assign(std::string(key), std::move(value));
    Save(container, changed);
    values = std::move(changed);
}

// An override of the key stays in force: Get goes on answering it after the stored value is gone.
bool SettingsStore::Remove(Container container, std::string_view key) {
    std::lock_guard lock(mutex_);
    auto& values = ValuesOf(container);
    if (values.find(key) == values.end()) return false;
    Values changed = values;
    // Searched again, because an iterator into values cannot be used to erase from the copy.
    changed.erase(changed.find(key));
    Save(container, changed);
    values = std::move(changed);
    return true;
}

// Holds the stored values only; overrides do not appear in it.
SettingsStore::Values SettingsStore::Snapshot(Container container) const {
    std::lock_guard lock(mutex_);
    return ValuesOf(container);
}

}  // namespace Folionix
