/*
 * Reads and writes the user's preferences as named values in the settings store, and turns some of
 * them into CSS. Typically a setter and a getter share one key and one default, so a preference
 * that was never set and one set to its default read alike. Stored style, font face and font size
 * texts are escaped when CSS is built from them, not when they are written. The methods shown keep
 * no state between calls. During static initialization the accessors are registered with the
 * script host as static methods of "Settings", with the sync interval converted between
 * milliseconds and ticks on the way.
 */
#include "views/page/UserSettings.h"

#include <array>
#include <exception>
#include <stdexcept>
#include <utility>

#include "foundation/Analytics.h"
#include "foundation/Settings.h"
#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"
#include "platform/Md5.h"
#include "platform/SettingsStore.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

using Container = SettingsStore::Container;

constexpr std::string_view None = Settings::None;
// Used in two forms: bare for the unnamed style, and with the style name appended, as in
// "readingview_highlightStyleDef3", for a named one.
constexpr std::string_view StyleDefKey = "readingview_highlightStyleDef";
// The bare key holds the chosen face. With a position appended, as in "readingview_fontFace0", it
// holds the face offered at that position, so the two never collide.
constexpr std::string_view FontFaceKey = "readingview_fontFace";
constexpr std::string_view FontSizeKey = "readingview_fontSize";
constexpr std::string_view PageTurningKey = "readingview_pageTurningMode";
constexpr std::string_view SelectionUnitKey = "readingview_selectionunit";
// Only looked up, converted and removed by GetSelectionUnit; new values go under SelectionUnitKey.
constexpr std::string_view OldSelectionKey = "readingview_selectionEnabled";
constexpr std::string_view TileHeightKey = "libraryview_tileHeight";
constexpr std::string_view LanguageKey = "application_language";
constexpr int32_t HardwareIdError = 160;

// The built-in face for each position, 0 to 7. The first is also the default of the chosen face
// and the answer for a position past the end. Replacements made by the user are stored by
// position, so reordering this list changes which built-in face such a replacement hides.
constexpr std::array<std::string_view, 8> FontFaces = {"Constantia", "Garamond", "Georgia", "Trebuchet",
                                                       "Tahoma",     "Calibri",  "Consolas", "Verdana"};

// Positions seen by callers start at 1, while the store holds the text. Reordering the list
// therefore renumbers the positions, but a stored height still finds its own entry.
constexpr std::array<std::string_view, 6> TileHeights = {"height500", "height350", "height250",
                                                         "height200", "height140", "height120"};
// A position counted from 1, hence the "- 1" wherever it indexes TileHeights: 3 means
// TileHeights[2], "height250".
constexpr int32_t DefaultTileHeight = 3;

// The values SetLanguage accepts, compared exactly and with case: "es" passes, "es-ES" does not.
constexpr std::string_view Languages[] = {"system", "en-US", "ru-RU", "uk-UA", "bg-BG", "pl-PL", "de-DE",
                                          "fr-FR",  "it-IT", "es",    "hy-AM", "zh-CN", "zh-TW"};

// One way of marking text: css holds the declarations for the marked text, color the value handed
// out alone by HighlightColor.
struct MarkStyle {
    std::string_view name;
    std::string_view css;
    std::string_view color;
};

// For "0" to "9", color is the background of css at half opacity: #ffd800 gives 255, 216, 0. The
// two line styles have no colour and carry their text-decoration value there, so a caller of
// HighlightColor cannot count on an rgba() text. When a background is edited, both columns must
// change together. Style "0" has to stay first because StyleOf falls back on the first entry.
constexpr MarkStyle MarkStyles[] = {
    {"0", "background-color: #ffd800; color: black;", "rgba(255, 216, 0, 0.5)"},
    {"1", "background-color: #72FF07; color: black;", "rgba(114, 255, 7, 0.5)"},
    {"2", "background-color: #0000ff; color: black;", "rgba(0, 0, 255, 0.5)"},
    {"3", "background-color: #ff00dc; color: black;", "rgba(255, 0, 220, 0.5)"},
    {"4", "background-color: #FF8977; color: black;", "rgba(255, 137, 119, 0.5)"},
    {"5", "background-color: #f3be98; color: black;", "rgba(243, 190, 152, 0.5)"},
    {"6", "background-color: #FFF71C; color: black;", "rgba(255, 247, 28, 0.5)"},
    {"7", "background-color: #FA7CFF; color: black;", "rgba(250, 124, 255, 0.5)"},
    {"8", "background-color: #A8A9FF; color: black;", "rgba(168, 169, 255, 0.5)"},
    {"9", "background-color: #c7c3c3; color: black;", "rgba(199, 195, 195, 0.5)"},
    {"underline", "text-decoration: underline;", "underline;"},
    {"line-through", "text-decoration: line-through;", "line-through;"},
};

// Never fails: an unknown or empty name gets the entry of style "0". The reference points into the
// constant table, so it stays valid for the whole run.
const MarkStyle& StyleOf(std::string_view name) {
    for (const MarkStyle& style : MarkStyles)
        if (style.name == name) return style;
    return MarkStyles[0];
}

// Appends the decimal position without a separator: "readingview_pageTurningMode" and 2 give
// "readingview_pageTurningMode2".
std::string Indexed(std::string_view key, int32_t index) { return std::string(key) + std::to_string(index); }

// Shared by the setter and the getter so that both name the same default for a position. Anything
// but 0 and 1, negative numbers included, gets "flipping".
std::string_view PageTurningDefault(int32_t index) { return index == 0 || index == 1 ? "corner" : "flipping"; }

// Rejects only negative positions. The upper end is left to the callers, which treat it
// differently: SetFontFaceAt ignores such a position, GetFontFaceAt answers the first face.
void CheckFontIndex(int32_t index) {
    if (index < 0) throw std::out_of_range("A font position cannot be negative");
}

// Guards the two double helpers, which go to the store directly instead of through Settings.
void CheckKey(std::string_view key) {
    if (key.empty() || key == None) throw std::invalid_argument("A settings key is required");
}

// A definition the user wrote is CSS and stays CSS; only a '<' could end the
// style element it is placed in, and CSS has no use for it outside strings,
// where the escape means the same character.
std::string NeutralizeUserCss(std::string css) {
    std::string out;
    // A lower bound only: each '<' grows from one character to four.
    out.reserve(css.size());
    for (char c : css) {
        // The space belongs to the escape and ends it. "<a" becomes "\3c a"; without the space,
        // "\3ca" would be read as one escape for a different character.
        if (c == '<')
            out += "\\3c ";
        else
            out += c;
    }
    return out;
}

// Gives the user's definition of a style, or the built-in one when none is stored. For "3" it
// reads "readingview_highlightStyleDef3" with the table's css of "3" as the default; None reads
// the bare key with the css of "0". Both paths go through NeutralizeUserCss, since the store holds
// the text as the user wrote it.
std::string StyleCss(std::string_view style) {
    if (style == None) return NeutralizeUserCss(Settings::GetString(StyleDefKey, StyleOf("0").css));
    return NeutralizeUserCss(
        Settings::GetString(std::string(StyleDefKey) + std::string(style), StyleOf(style).css));
}

}  // namespace

// Makes a text fit for a CSS string or value by keeping a short list of plain characters and
// writing every other one as a hexadecimal escape. A quote, which would end the string around it,
// becomes "\27 ", and a semicolon becomes "\3b ".
std::string CssEscape(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // char may be signed. Without the cast, bytes from 0x80 up could be negative, fail the
        // comparison below and give a wrong index into digits.
        auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are the parts of multi-byte UTF-8 characters and must pass unchanged;
        // escaping them one by one would turn one character into several.
        bool plain = byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == ' ' || c == '-' || c == '.' || c == '%' || c == ',';
        if (plain) {
            out += c;
            continue;
        }
        out += '\\';
        // The leading digit is dropped when it is zero: a line feed, byte 10, gives "\a ", while
        // an underscore, 0x5f, gives "\5f ".
        if (byte >= 16) out += digits[byte >> 4];
        out += digits[byte & 15];
        // Ends the escape, so that a following hexadecimal digit is not taken as part of it; CSS
        // swallows this space.
        out += ' ';
    }
    return out;
}

// ---- Typed helpers

void UserSettings::SetDouble(std::string_view key, double value, double defaultValue) {
    // Throws std::invalid_argument before the store is touched.
    CheckKey(key);
    SettingsStore& store = AppEnvironment::Current().Settings();
    // A value equal to the default is not stored but removes the key, so it reads back as whatever
    // default the reader names. The comparison is exact: with default 1.0, a rate of 1.0 removes
    // the key and 1.01 is stored.
    if (value == defaultValue)
        store.Remove(Container::Local, key);
    else
        store.Set(Container::Local, key, SettingsStore::Value(value));
}

double UserSettings::GetDouble(std::string_view key, double defaultValue) {
    CheckKey(key);
    // Falls through to the default both when the key is absent and when the stored value is of
    // another type; there is no conversion from an integer or a text.
    if (auto value = AppEnvironment::Current().Settings().Get(Container::Local, key))
        if (auto* number = std::get_if<double>(&*value)) return *number;
    return defaultValue;
}

// ---- Writers

void UserSettings::SetPageTurningMode(int32_t index, std::string_view mode) {
    // The default depends on the position and must be the one GetPageTurningMode names.
    Settings::SetString(Indexed(PageTurningKey, index), mode, PageTurningDefault(index));
}

// Stores the definition as given; '<' is escaped only when StyleCss reads it. Longer names such as
// "underline" are dropped silently and so keep their built-in css. An empty name passes the test
// and writes the bare key, and an unknown one-character name uses the css of "0" as its default.
void UserSettings::SetHighlightStyleDef(std::string_view style, std::string_view css) {
    if (style.size() >= 2) return;  // only the one-character styles can be redefined
    Settings::SetString(std::string(StyleDefKey) + std::string(style), css, StyleOf(style).css);
}

// Replaces the face offered at one position without touching the chosen face. A negative position
// throws, one from 8 up is ignored.
void UserSettings::SetFontFaceAt(int32_t index, std::string_view face) {
    CheckFontIndex(index);
    if (index >= static_cast<int32_t>(FontFaces.size())) return;
    Settings::SetString(Indexed(FontFaceKey, index), face, FontFaces[static_cast<size_t>(index)]);
}

// In the plain setters from here on, the last argument is the default. The matching getter repeats
// it as its own literal, so a default has to be changed in both places; the sync interval is the
// exception, with 0 here and one day in the getter.
void UserSettings::SetUserProviderId(std::string_view id) { Settings::SetString("user_provider_id", id, None); }
void UserSettings::SetUserAccountId(std::string_view id) { Settings::SetString("user_account_id", id, None); }
void UserSettings::SetVoice(std::string_view voice) { Settings::SetString("readingview_voice", voice, None); }
void UserSettings::SetUseOriginalStyle(bool value) { Settings::SetBool("readingview_useOriginalStyle", value, true); }
void UserSettings::SetUseCheckedColorAsDefault(bool value) {
    Settings::SetBool("readingview_usechekedcolorasdefault", value, true);
}
void UserSettings::SetTurnOnClickEnabled(bool value) {
    Settings::SetBool("readingview_turnOnClickEnabled", value, true);
}
// Goes through SetDouble, so the normal rate 1.0 leaves no key behind.
void UserSettings::SetSpeechRate(double rate) { SetDouble("readingview_speech_rate", rate, 1.0); }
void UserSettings::SetSpacing(std::string_view spacing) { Settings::SetString("readingview_spacing", spacing, "medium"); }
void UserSettings::SetSelectionUnit(std::string_view unit) { Settings::SetString(SelectionUnitKey, unit, "sentence"); }
void UserSettings::SetPageCounter(int64_t value) { Settings::SetLong("readingview_pageCounter", value, 0); }
void UserSettings::SetNoTouchMargin(int64_t value) { Settings::SetLong("readingview_noTouchMargin", value, 0); }
void UserSettings::SetNoteStyle(std::string_view style) { Settings::SetString("readingview_noteStyle", style, "9"); }
void UserSettings::SetMaxReading(int64_t value) { Settings::SetLong("readingview_maxReading", value, 0); }
void UserSettings::SetMargins(std::string_view margins) { Settings::SetString("readingview_margins", margins, "medium"); }
void UserSettings::SetLandscapePageCount(int64_t count) {
    Settings::SetLong("readingview_landscapePageCount", count, 2);
}
void UserSettings::SetJustify(bool value) { Settings::SetBool("readingview_justify", value, true); }
void UserSettings::SetHyphenation(bool value) { Settings::SetBool("readingview_hyphenation", value, true); }
void UserSettings::SetHighlightStyle(std::string_view style) {
    Settings::SetString("readingview_highlightStyle", style, "0");
}
void UserSettings::SetFontSize(std::string_view size) { Settings::SetString(FontSizeKey, size, "medium"); }
// Writes the chosen face without checking that it is among those offered; EnsureFontFaceListed
// brings the two back together.
void UserSettings::SetFontFace(std::string_view face) { Settings::SetString(FontFaceKey, face, FontFaces[0]); }
void UserSettings::SetDisplayTimeout(int64_t timeout) {
    Settings::SetLong("readingview_displayTimeout", timeout, 15);
}
void UserSettings::SetColorTheme(std::string_view theme) {
    Settings::SetString("readingview_colorTheme", theme, "white");
}
void UserSettings::SetAutolaunchIncomplete(bool value) {
    Settings::SetBool("readingview_autolaunchIncomplete", value, false);
}
void UserSettings::SetShowDetails(bool value) { Settings::SetBool("libraryview_showDetails", value, false); }
void UserSettings::SetShowDeletionWarning(bool value) {
    Settings::SetBool("libraryview_showdeletionwarning", value, true);
}
void UserSettings::SetShowCloud(bool value) { Settings::SetBool("libraryview_showCloud", value, true); }

// Takes a position from 1 to 6 and stores its text: 1 gives "height500", 6 gives "height120". Any
// other position, 0 and 7 included, is not an error but selects the default "height250".
void UserSettings::SetTileHeight(int32_t position) {
    std::string_view text = TileHeights[DefaultTileHeight - 1];
    if (position >= 1 && position <= static_cast<int32_t>(TileHeights.size()))
        text = TileHeights[static_cast<size_t>(position - 1)];
    Settings::SetString(TileHeightKey, text, TileHeights[DefaultTileHeight - 1]);
}

void UserSettings::SetLayoutType(std::string_view type) {
    Settings::SetString("libraryview_layoutType", type, "GridView");
}
void UserSettings::SetColumnCount(int64_t count) { Settings::SetLong("libraryview_columncount", count, 9999); }
// Goes to the roaming settings, unlike its neighbours, and names no default.
void UserSettings::SetUserDebug(std::string_view value) { Settings::SetRoamingString("userDebug", value); }
// A zero span removes the key, which reads back as one day: what the sync
// scheduling reads too, so it never runs on every tick.
void UserSettings::SetSyncInterval(int64_t ticks) { Settings::SetLong("application_syncInterval", ticks, 0); }

// Passes on only a language from the list; anything else is replaced by None before it reaches the
// settings. "system" is in the list and is also the default.
void UserSettings::SetLanguage(std::string_view language) {
    std::string_view value = None;
    for (std::string_view accepted : Languages)
        if (language == accepted) value = language;
    Settings::SetString(LanguageKey, value, "system");
}

void UserSettings::SetSynchronizationEnabled(bool value) {
    Settings::SetBool("application_isSynchronizationEnabled", value, true);
}
void UserSettings::SetMeteredSynchronizationEnabled(bool value) {
    Settings::SetBool("application_isMeteredSynchronizationEnabled", value, false);
}
void UserSettings::SetInitialized(bool value) { Settings::SetBool("application_initialized", value, false); }
void UserSettings::SetDisableRotation(std::string_view value) {
    Settings::SetString("application_disablerotation", value, "never");
}

// ---- Readers

std::string UserSettings::GetUserProviderId() { return Settings::GetString("user_provider_id", None); }
std::string UserSettings::GetUserAccountId() { return Settings::GetString("user_account_id", None); }
std::string UserSettings::GetVoice() { return Settings::GetString("readingview_voice", None); }
bool UserSettings::GetUseOriginalStyle() { return Settings::GetBool("readingview_useOriginalStyle", true); }
bool UserSettings::GetUseCheckedColorAsDefault() {
    return Settings::GetBool("readingview_usechekedcolorasdefault", true);
}
bool UserSettings::GetTurnOnClickEnabled() { return Settings::GetBool("readingview_turnOnClickEnabled", true); }
double UserSettings::GetSpeechRate() { return GetDouble("readingview_speech_rate", 1.0); }
std::string UserSettings::GetSpacing() { return Settings::GetString("readingview_spacing", "medium"); }

// A getter that may write: on the first call after the old switch is found, it converts the switch
// into a unit and deletes it. Later calls only read.
std::string UserSettings::GetSelectionUnit() {
    // An older version kept a switch in place of the unit.
    SettingsStore& store = AppEnvironment::Current().Settings();
    // Tests for presence, not for the value, because a switch stored as false has to be converted
    // too.
    if (store.Get(Container::Local, OldSelectionKey)) {
        // On becomes "sentence" and off becomes "none". The result replaces a unit that is already
        // stored.
        SetSelectionUnit(Settings::GetBool(OldSelectionKey, true) ? "sentence" : "none");
        // Comes after the write, so that a failure thrown while writing leaves the old switch in
        // place for the next call. If it stayed after success, each read would overwrite the unit
        // the user chose since.
        store.Remove(Container::Local, OldSelectionKey);
    }
    return Settings::GetString(SelectionUnitKey, "sentence");
}

std::string UserSettings::GetPageTurningMode(int32_t index) {
    // The default comes from the same function as in the setter, so an unset position 1 reads
    // "corner" and position 2 "flipping".
    return Settings::GetString(Indexed(PageTurningKey, index), PageTurningDefault(index));
}

int64_t UserSettings::GetPageCounter() { return Settings::GetLong("readingview_pageCounter", 0); }
int64_t UserSettings::GetNoTouchMargin() { return Settings::GetLong("readingview_noTouchMargin", 0); }
std::string UserSettings::GetNoteStyle() { return Settings::GetString("readingview_noteStyle", "9"); }
// Notes draw on the same definitions as highlights: redefining style "9" changes highlights of
// style "9" and, by default, the notes as well.
std::string UserSettings::GetNoteStyleDef() { return StyleCss(GetNoteStyle()); }
int64_t UserSettings::GetMaxReading() { return Settings::GetLong("readingview_maxReading", 0); }
std::string UserSettings::GetMargins() { return Settings::GetString("readingview_margins", "medium"); }
int64_t UserSettings::GetLandscapePageCount() { return Settings::GetLong("readingview_landscapePageCount", 2); }

// With justification on, "!important" lets the rule win over ordinary rules of the text's own
// styles. With it off the rule is a plain one, so a more specific alignment in the text still
// applies.
std::string UserSettings::JustifyCss() {
    return GetJustify() ? "div { text-align: justify !important; } p { text-align: justify !important; }"
                        : "div { text-align: left; } p { text-align: left; }";
}

bool UserSettings::GetJustify() { return Settings::GetBool("readingview_justify", true); }

// Both cases carry "!important", so unlike JustifyCss the choice also overrides ordinary rules
// when it is off.
std::string UserSettings::HyphenationCss() {
    return GetHyphenation() ? "* { -ms-hyphens: auto !important; }" : "* { -ms-hyphens: none !important; }";
}

bool UserSettings::GetHyphenation() { return Settings::GetBool("readingview_hyphenation", true); }
std::string UserSettings::GetHighlightStyleDef(std::string_view style) { return StyleCss(style); }
std::string UserSettings::GetHighlightStyle() { return Settings::GetString("readingview_highlightStyle", "0"); }
// Two lookups: first the chosen style's name, then that style's definition, so a redefinition
// shows up at once.
std::string UserSettings::GetCurrentHighlightStyleDef() { return StyleCss(GetHighlightStyle()); }
std::string UserSettings::GetHighlightColor(std::string_view style) { return HighlightColor(style); }
std::string UserSettings::GetFontFaceCss() { return FontFaceCss(); }
std::string UserSettings::GetFontSize() { return Settings::GetString(FontSizeKey, "medium"); }

// Answers the user's replacement for the position, else the built-in face. A negative position
// throws; one from 8 up gives "Constantia" without looking at the store.
std::string UserSettings::GetFontFaceAt(int32_t index) {
    CheckFontIndex(index);
    if (index >= static_cast<int32_t>(FontFaces.size())) return std::string(FontFaces[0]);
    return Settings::GetString(Indexed(FontFaceKey, index), FontFaces[static_cast<size_t>(index)]);
}

std::string UserSettings::GetFontFace() { return Settings::GetString(FontFaceKey, FontFaces[0]); }
int64_t UserSettings::GetDisplayTimeout() { return Settings::GetLong("readingview_displayTimeout", 15); }

// The built-in faces only. Replacements made with SetFontFaceAt do not show here; they are read
// position by position with GetFontFaceAt.
std::vector<std::string> UserSettings::GetFontFaces() { return {FontFaces.begin(), FontFaces.end()}; }

std::string UserSettings::GetColorTheme() { return Settings::GetString("readingview_colorTheme", "white"); }
bool UserSettings::GetAutolaunchIncomplete() { return Settings::GetBool("readingview_autolaunchIncomplete", false); }
bool UserSettings::GetShowDetails() { return Settings::GetBool("libraryview_showDetails", false); }
bool UserSettings::GetShowDeletionWarning() { return Settings::GetBool("libraryview_showdeletionwarning", true); }
bool UserSettings::GetShowCloud() { return Settings::GetBool("libraryview_showCloud", true); }

// Turns the stored text back into its position counted from 1: "height200" is at index 3 and gives
// 4. A text that is not in the list gives 3, so the answer stays between 1 and 6.
int32_t UserSettings::GetTileHeight() {
    std::string text = Settings::GetString(TileHeightKey, TileHeights[DefaultTileHeight - 1]);
    for (size_t i = 0; i < TileHeights.size(); ++i)
        if (text == TileHeights[i]) return static_cast<int32_t>(i + 1);
    return DefaultTileHeight;
}

std::string UserSettings::GetLayoutType() { return Settings::GetString("libraryview_layoutType", "GridView"); }
int64_t UserSettings::GetColumnCount() { return Settings::GetLong("libraryview_columncount", 9999); }
std::string UserSettings::GetInstallationId() { return Settings::GetInstallId(); }
int64_t UserSettings::GetSyncInterval() { return Settings::GetLong("application_syncInterval", TicksPerDay); }
std::string UserSettings::GetLanguage() { return Settings::GetString(LanguageKey, "system"); }
bool UserSettings::GetSynchronizationEnabled() {
    return Settings::GetBool("application_isSynchronizationEnabled", true);
}
bool UserSettings::GetMeteredSynchronizationEnabled() {
    return Settings::GetBool("application_isMeteredSynchronizationEnabled", false);
}
bool UserSettings::GetInitialized() { return Settings::GetBool("application_initialized", false); }
std::string UserSettings::GetDisableRotation() { return Settings::GetString("application_disablerotation", "never"); }

// Derives a text from the machine id file: the MD5 digest of a fixed prefix and the trimmed id,
// its bytes in decimal with commas between. Changing the prefix, the trimming or the format
// changes the result for every machine. An empty answer means failure, so callers must not take it
// for an id.
std::string UserSettings::HardwareIdOfMachineIdFile(const std::string& path) {
    try {
        std::string machineId = FileSystem::ReadFile(path);
        // Strips line ends and spaces from the end only, so the same id gives the same digest with
        // or without a final newline.
        while (!machineId.empty() && (machineId.back() == '\n' || machineId.back() == '\r' || machineId.back() == ' '))
            machineId.pop_back();
        // Handled by the catch below like a file that cannot be read; otherwise all machines with
        // an empty file would share the digest of the prefix alone.
        if (machineId.empty()) throw std::runtime_error("The machine id is empty");
        Md5 digest;
        digest.Update(std::string_view("Folionix hardware id\n"));
        digest.Update(machineId);
        Md5::Digest bytes = digest.Final();
        std::string text;
        // The numbers are not padded: bytes 10, 255 and 0 become "10,255,0". The commas keep the
        // byte boundaries readable.
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i > 0) text += ',';
            text += std::to_string(bytes[i]);
        }
        return text;
    } catch (const std::exception&) {
        // The failure is logged and does not leave the method as an exception, so a caller notices
        // it only by the empty text.
        Analytics::LogError(HardwareIdError);
        return {};
    }
}

// Reads and hashes the file anew on each call.
std::string UserSettings::GetHardwareId() { return HardwareIdOfMachineIdFile("/etc/machine-id"); }

// Makes sure the chosen face is one of the eight offered, replacements included. If it is missing,
// append decides which side gives way: true puts it at the last position, 7, in place of the face
// offered there; false drops it and chooses the face at position 0. With "Arial" chosen and append
// true, position 7 becomes "Arial", and the next call finds it and changes nothing.
void UserSettings::EnsureFontFaceListed(bool append) {
    std::string current = GetFontFace();
    for (int32_t i = 0; i < static_cast<int32_t>(FontFaces.size()); ++i)
        if (GetFontFaceAt(i) == current) return;
    if (append)
        SetFontFaceAt(static_cast<int32_t>(FontFaces.size()) - 1, current);
    else
        SetFontFace(GetFontFaceAt(0));
}

// ---- Pieces

std::string UserSettings::DefaultStyleCss(std::string_view style) { return std::string(StyleOf(style).css); }

// Taken from the built-in table alone: a style redefined with SetHighlightStyleDef keeps its
// original colour here.
std::string UserSettings::HighlightColor(std::string_view style) { return std::string(StyleOf(style).color); }

// Builds declarations from the chosen face and size. With nothing stored the result is
// "font-family: 'Constantia'; font-size:medium; ". Both texts can be set freely from the script,
// so both are escaped; a quote in the face would otherwise end the string early. The closing "; "
// lets further declarations follow directly.
std::string UserSettings::FontFaceCss() {
    return "font-family: '" + CssEscape(GetFontFace()) + "'; font-size:" + CssEscape(GetFontSize()) + "; ";
}

// ---- Script registration. Time spans cross the boundary in milliseconds,
// as the page's numbers for spans are.

namespace {

// A tick is 100 nanoseconds, so a millisecond has 10,000 of them.
constexpr int64_t TicksPerMillisecond = 10'000;

// Derives the script's name from the C++ name, so renaming a method also changes the name the page
// has to call. It relies on the builder being called c.
#define FOLIONIX_SETTINGS_MEMBER(name) c.StaticMethod(ScriptMemberName(#name), &UserSettings::name)

// The variable exists for its initializer, which registers the class during static initialization,
// with no call needed from elsewhere. The class is registered with void as its type since it has
// static methods only. A new accessor reaches the page only once it is listed here.
[[maybe_unused]] const bool registered = RegisterScriptClass<void>("Settings", [](ScriptClassBuilder<void>& c) {
    FOLIONIX_SETTINGS_MEMBER(SetPageTurningMode);
    FOLIONIX_SETTINGS_MEMBER(SetHighlightStyleDef);
    FOLIONIX_SETTINGS_MEMBER(SetFontFaceAt);
    FOLIONIX_SETTINGS_MEMBER(SetUserProviderId);
    FOLIONIX_SETTINGS_MEMBER(SetUserAccountId);
    FOLIONIX_SETTINGS_MEMBER(SetVoice);
    FOLIONIX_SETTINGS_MEMBER(SetUseOriginalStyle);
    FOLIONIX_SETTINGS_MEMBER(SetUseCheckedColorAsDefault);
    FOLIONIX_SETTINGS_MEMBER(SetTurnOnClickEnabled);
    FOLIONIX_SETTINGS_MEMBER(SetSpeechRate);
    FOLIONIX_SETTINGS_MEMBER(SetSpacing);
    FOLIONIX_SETTINGS_MEMBER(SetSelectionUnit);
    FOLIONIX_SETTINGS_MEMBER(SetPageCounter);
    FOLIONIX_SETTINGS_MEMBER(SetNoTouchMargin);
    FOLIONIX_SETTINGS_MEMBER(SetNoteStyle);
    FOLIONIX_SETTINGS_MEMBER(SetMaxReading);
    FOLIONIX_SETTINGS_MEMBER(SetMargins);
    FOLIONIX_SETTINGS_MEMBER(SetLandscapePageCount);
    FOLIONIX_SETTINGS_MEMBER(SetJustify);
    FOLIONIX_SETTINGS_MEMBER(SetHyphenation);
    FOLIONIX_SETTINGS_MEMBER(SetHighlightStyle);
    FOLIONIX_SETTINGS_MEMBER(SetFontSize);
    FOLIONIX_SETTINGS_MEMBER(SetFontFace);
    FOLIONIX_SETTINGS_MEMBER(SetDisplayTimeout);
    FOLIONIX_SETTINGS_MEMBER(SetColorTheme);
    FOLIONIX_SETTINGS_MEMBER(SetAutolaunchIncomplete);
    FOLIONIX_SETTINGS_MEMBER(SetShowDetails);
    FOLIONIX_SETTINGS_MEMBER(SetShowDeletionWarning);
    FOLIONIX_SETTINGS_MEMBER(SetShowCloud);
    FOLIONIX_SETTINGS_MEMBER(SetTileHeight);
    FOLIONIX_SETTINGS_MEMBER(SetLayoutType);
    FOLIONIX_SETTINGS_MEMBER(SetColumnCount);
    FOLIONIX_SETTINGS_MEMBER(SetUserDebug);
    // Wrapped in a lambda for the change of unit: 60,000 ms become 600,000,000 ticks. Zero stays
    // zero and so still removes the key.
    c.StaticMethod("setSyncInterval",
                   [](int64_t milliseconds) { UserSettings::SetSyncInterval(milliseconds * TicksPerMillisecond); });
    FOLIONIX_SETTINGS_MEMBER(SetLanguage);
    FOLIONIX_SETTINGS_MEMBER(SetSynchronizationEnabled);
    FOLIONIX_SETTINGS_MEMBER(SetMeteredSynchronizationEnabled);
    FOLIONIX_SETTINGS_MEMBER(SetInitialized);
    FOLIONIX_SETTINGS_MEMBER(SetDisableRotation);

    FOLIONIX_SETTINGS_MEMBER(GetUserProviderId);
    FOLIONIX_SETTINGS_MEMBER(GetUserAccountId);
    FOLIONIX_SETTINGS_MEMBER(GetVoice);
    FOLIONIX_SETTINGS_MEMBER(GetUseOriginalStyle);
    FOLIONIX_SETTINGS_MEMBER(GetUseCheckedColorAsDefault);
    FOLIONIX_SETTINGS_MEMBER(GetTurnOnClickEnabled);
    FOLIONIX_SETTINGS_MEMBER(GetSpeechRate);
    FOLIONIX_SETTINGS_MEMBER(GetSpacing);
    FOLIONIX_SETTINGS_MEMBER(GetSelectionUnit);
    FOLIONIX_SETTINGS_MEMBER(GetPageTurningMode);
    FOLIONIX_SETTINGS_MEMBER(GetPageCounter);
    FOLIONIX_SETTINGS_MEMBER(GetNoTouchMargin);
    FOLIONIX_SETTINGS_MEMBER(GetNoteStyle);
    FOLIONIX_SETTINGS_MEMBER(GetNoteStyleDef);
    FOLIONIX_SETTINGS_MEMBER(GetMaxReading);
    FOLIONIX_SETTINGS_MEMBER(GetMargins);
    FOLIONIX_SETTINGS_MEMBER(GetLandscapePageCount);
    FOLIONIX_SETTINGS_MEMBER(JustifyCss);
    FOLIONIX_SETTINGS_MEMBER(GetJustify);
    FOLIONIX_SETTINGS_MEMBER(HyphenationCss);
    FOLIONIX_SETTINGS_MEMBER(GetHyphenation);
    FOLIONIX_SETTINGS_MEMBER(GetHighlightStyleDef);
    FOLIONIX_SETTINGS_MEMBER(GetHighlightStyle);
    FOLIONIX_SETTINGS_MEMBER(GetCurrentHighlightStyleDef);
    FOLIONIX_SETTINGS_MEMBER(GetHighlightColor);
    FOLIONIX_SETTINGS_MEMBER(GetFontFaceCss);
    FOLIONIX_SETTINGS_MEMBER(GetFontSize);
    FOLIONIX_SETTINGS_MEMBER(GetFontFaceAt);
    FOLIONIX_SETTINGS_MEMBER(GetFontFace);
    FOLIONIX_SETTINGS_MEMBER(GetDisplayTimeout);
    FOLIONIX_SETTINGS_MEMBER(GetFontFaces);
    FOLIONIX_SETTINGS_MEMBER(GetColorTheme);
    FOLIONIX_SETTINGS_MEMBER(GetAutolaunchIncomplete);
    FOLIONIX_SETTINGS_MEMBER(GetShowDetails);
    FOLIONIX_SETTINGS_MEMBER(GetShowDeletionWarning);
    FOLIONIX_SETTINGS_MEMBER(GetShowCloud);
    FOLIONIX_SETTINGS_MEMBER(GetTileHeight);
    FOLIONIX_SETTINGS_MEMBER(GetLayoutType);
    FOLIONIX_SETTINGS_MEMBER(GetColumnCount);
    FOLIONIX_SETTINGS_MEMBER(GetInstallationId);
    // The integer division drops any part of a millisecond; intervals set through setSyncInterval
    // are whole milliseconds and come back unchanged.
    c.StaticMethod("getSyncInterval", [] { return UserSettings::GetSyncInterval() / TicksPerMillisecond; });
    FOLIONIX_SETTINGS_MEMBER(GetLanguage);
    FOLIONIX_SETTINGS_MEMBER(GetSynchronizationEnabled);
    FOLIONIX_SETTINGS_MEMBER(GetMeteredSynchronizationEnabled);
    FOLIONIX_SETTINGS_MEMBER(GetInitialized);
    FOLIONIX_SETTINGS_MEMBER(GetDisableRotation);
    // The script gets only this form without arguments; HardwareIdOfMachineIdFile, which takes a
    // path, is not registered.
    FOLIONIX_SETTINGS_MEMBER(GetHardwareId);
    FOLIONIX_SETTINGS_MEMBER(EnsureFontFaceListed);
});

#undef FOLIONIX_SETTINGS_MEMBER

}  // namespace

}  // namespace Folionix
