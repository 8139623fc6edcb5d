/*
 * Fills a data package with text and HTML for sharing, and puts one on the clipboard.
 * CopyToClipboard makes its own package and fills it through SetDataPackage, without title,
 * description or footer. SetDataPackage lets errors out, while CopyToClipboard catches them, logs
 * them and tells the user.
 */
#include "views/page/DataTransfer.h"

#include <exception>
#include <stdexcept>

#include "foundation/Analytics.h"
#include "foundation/AppVersion.h"
#include "foundation/Escaping.h"
#include "foundation/Settings.h"
#include "platform/script/ScriptRegistry.h"
#include "views/page/ViewPageCommands.h"

namespace Folionix {

namespace {

// Empty text and Settings::None are treated alike: that part of the package is left unset.
bool IsGiven(std::string_view text) { return !text.empty() && text != Settings::None; }

// Every line break, bare or after a carriage return, as CR LF.
std::string WithCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // The carriage return is dropped here because the line feed after it writes both
        // characters. A carriage return with no line feed after it is kept as it is.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string DataTransfer::AppVersion() {
    std::string_view version = AppPackageVersion;
    size_t first = version.find('.');
    size_t second = first == std::string_view::npos ? first : version.find('.', first + 1);
    return std::string(version.substr(0, second));
}

std::string DataTransfer::StorePageAddress() {
    return Settings::GetString(StorePageKey, DefaultStorePage);
}

std::string DataTransfer::TextFooter() {
    return "\n\nCreated in LumoraReader " + AppVersion() + "\n" + StorePageAddress() + "\n";
}

std::string DataTransfer::HtmlFooter() {
    // The address can come from a setting, so it is escaped for each place it is used in: the
    // attribute and the visible text.
    std::string address = StorePageAddress();
    return "<br /><div><i>Created in LumoraReader " + AppVersion() + "</i></div><div><a href=\"" +
           HtmlEscapeAttribute(address) + "\">" + HtmlEscapeText(address) + "</a></div>";
}

void DataTransfer::SetDataPackage(const std::shared_ptr<DataPackage>& package, std::string_view text,
                                  std::string_view html, std::string_view title, std::string_view description,
                                  bool footer) {
    if (!package) throw std::invalid_argument("A data package is required");
    package->SetApplicationName(std::string(ApplicationName));
    if (IsGiven(title)) package->SetTitle(std::string(title));
    if (IsGiven(description)) package->SetDescription(std::string(description));
    if (IsGiven(text)) {
        std::string full(text);
        // Added before the line breaks are converted, so the footer's own breaks become CR LF too.
        // Without a given text there is no footer either.
        if (footer) full += TextFooter();
        package->SetText(WithCrLf(full));
    }
    if (IsGiven(html)) {
        std::string full(html);
        if (footer) full += HtmlFooter();
        package->SetHtmlFormat(HtmlFormatHelper::CreateHtmlFormat(full));
    }
}

void DataTransfer::CopyToClipboard(std::string_view text, std::string_view html) {
    // Declared outside the try block so that the reporting code below can still use it.
    std::string message;
    try {
        auto package = std::make_shared<DataPackage>();
        package->SetRequestedOperation(DataPackageOperation::Copy);
        SetDataPackage(package, text, html, "", "", false);
        Clipboard::SetContent(package);
        Clipboard::Flush();
        // Leaves on success, so the code below runs only after a failure.
        return;
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
        message = "Unknown error";
    }
    // Whatever goes wrong in reporting the failure must not escape either.
    try {
        Analytics::LogError(CopyError);
        ViewPageCommands::ShowOkMessageWithArgument("application_copyError", message);
    } catch (...) {
    }
}

namespace {

// Registered for void with static methods only, since DataTransfer cannot be constructed.
[[maybe_unused]] const bool registered = RegisterScriptClass<void>("DataTransfer", [](ScriptClassBuilder<void>& c) {
    c.StaticMethod("setDataPackage", &DataTransfer::SetDataPackage);
    c.StaticMethod("storePageAddress", &DataTransfer::StorePageAddress);
    c.StaticMethod("copyToClipboard", &DataTransfer::CopyToClipboard);
});

}  // namespace

}  // namespace Folionix
