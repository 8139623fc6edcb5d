#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Folionix {

// The user's preferences as the page reads and writes them: the script
// class Settings. Every member maps to one key of the local settings
// container with its default; writing the default removes the key (the
// typed access of foundation/Settings.h). Nothing is cached: every member
// reads or writes the container when it is called. Texts given as "null"
// are none. A few members answer ready-made CSS for the reading view; the
// user's own values in them are escaped so that none can end the rule or
// the style element it is placed in.
class UserSettings {
public:
    UserSettings() = delete;

    // ---- Typed helpers for 64-bit floating-point values
    static void SetDouble(std::string_view key, double value, double defaultValue);
    static double GetDouble(std::string_view key, double defaultValue);

    // ---- Writers, in the order of the script interface
    static void SetPageTurningMode(int32_t index, std::string_view mode);
    static void SetHighlightStyleDef(std::string_view style, std::string_view css);
    static void SetFontFaceAt(int32_t index, std::string_view face);
    static void SetUserProviderId(std::string_view id);
    static void SetUserAccountId(std::string_view id);
    static void SetVoice(std::string_view voice);
    static void SetUseOriginalStyle(bool value);
    static void SetUseCheckedColorAsDefault(bool value);
    static void SetTurnOnClickEnabled(bool value);
    static void SetSpeechRate(double rate);
    static void SetSpacing(std::string_view spacing);
    static void SetSelectionUnit(std::string_view unit);
    static void SetPageCounter(int64_t value);
    static void SetNoTouchMargin(int64_t value);
    static void SetNoteStyle(std::string_view style);
    static void SetMaxReading(int64_t value);
    static void SetMargins(std::string_view margins);
    static void SetLandscapePageCount(int64_t count);
    static void SetJustify(bool value);
    static void SetHyphenation(bool value);
    static void SetHighlightStyle(std::string_view style);
    static void SetFontSize(std::string_view size);
    static void SetFontFace(std::string_view face);
    static void SetDisplayTimeout(int64_t timeout);
    static void SetColorTheme(std::string_view theme);
    static void SetAutolaunchIncomplete(bool value);
    static void SetShowDetails(bool value);
    static void SetShowDeletionWarning(bool value);
    static void SetShowCloud(bool value);
    static void SetTileHeight(int32_t position);
    static void SetLayoutType(std::string_view type);
    static void SetColumnCount(int64_t count);
    static void SetUserDebug(std::string_view value);
    // The span in 100-nanosecond ticks.
    static void SetSyncInterval(int64_t ticks);
    static void SetLanguage(std::string_view language);
    static void SetSynchronizationEnabled(bool value);
    static void SetMeteredSynchronizationEnabled(bool value);
    static void SetInitialized(bool value);
    static void SetDisableRotation(std::string_view value);

    // ---- Readers, in the order of the script interface
    static std::string GetUserProviderId();
    static std::string GetUserAccountId();
    static std::string GetVoice();
    static bool GetUseOriginalStyle();
    static bool GetUseCheckedColorAsDefault();
    static bool GetTurnOnClickEnabled();
    static double GetSpeechRate();
    static std::string GetSpacing();
    static std::string GetSelectionUnit();
    static std::string GetPageTurningMode(int32_t index);
    static int64_t GetPageCounter();
    static int64_t GetNoTouchMargin();
    static std::string GetNoteStyle();
    static std::string GetNoteStyleDef();
    static int64_t GetMaxReading();
    static std::string GetMargins();
    static int64_t GetLandscapePageCount();
    static std::string JustifyCss();
    static bool GetJustify();
    static std::string HyphenationCss();
    static bool GetHyphenation();
    static std::string GetHighlightStyleDef(std::string_view style);
    static std::string GetHighlightStyle();
    static std::string GetCurrentHighlightStyleDef();
    static std::string GetHighlightColor(std::string_view style);
    static std::string GetFontFaceCss();
    static std::string GetFontSize();
    static std::string GetFontFaceAt(int32_t index);
    static std::string GetFontFace();
    static int64_t GetDisplayTimeout();
    static std::vector<std::string> GetFontFaces();
    static std::string GetColorTheme();
    static bool GetAutolaunchIncomplete();
    static bool GetShowDetails();
    static bool GetShowDeletionWarning();
    static bool GetShowCloud();
    static int32_t GetTileHeight();
    static std::string GetLayoutType();
    static int64_t GetColumnCount();
    static std::string GetInstallationId();
    static int64_t GetSyncInterval();
    static std::string GetLanguage();
    static bool GetSynchronizationEnabled();
    static bool GetMeteredSynchronizationEnabled();
    static bool GetInitialized();
    static std::string GetDisableRotation();
    static std::string GetHardwareId();
    static void EnsureFontFaceListed(bool append);

    // ---- Pieces of the above, for the tests and the other views
    static std::string DefaultStyleCss(std::string_view style);
    static std::string HighlightColor(std::string_view style);
    static std::string FontFaceCss();
    // The device's identity bytes (derived from /etc/machine-id for this app
    // alone, so it names the device to nothing else); the path is a
    // parameter for the tests.
    static std::string HardwareIdOfMachineIdFile(const std::string& path);
    static constexpr int64_t TicksPerDay = 864'000'000'000;
};

// A text escaped for CSS: every ASCII character but letters, digits, blanks,
// '-', '.', '%' and ',' as a hexadecimal escape ("\27 " for an apostrophe),
// so it can stand inside a quoted string or as a value and never ends
// either, nor a style element.
std::string CssEscape(std::string_view text);

}  // namespace Folionix
