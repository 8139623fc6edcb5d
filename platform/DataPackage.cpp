/*
 * Holds what the app copies or shares and passes it to whichever clipboard is installed. A package
 * guards its fields with its own lock, so one call is consistent by itself but a run of calls is
 * not one atomic step. CreateHtmlFormat wraps a fragment and GetStaticFragment recovers it, both
 * through byte offsets in a header; SetHtmlFormat stores its argument as given, so wrapping is up
 * to the caller. The static clipboard functions look up the current clipboard on each call, and a
 * registration at the end exposes packages to scripts.
 */
#include "platform/DataPackage.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "platform/script/ScriptRegistry.h"

namespace Folionix {

// The getters return copies, because a reference would be read after the lock is released.
std::string DataPackage::ApplicationName() const {
    std::lock_guard lock(mutex_);
    return applicationName_;
}
void DataPackage::SetApplicationName(std::string name) {
    std::lock_guard lock(mutex_);
    applicationName_ = std::move(name);
}
std::string DataPackage::Title() const {
    std::lock_guard lock(mutex_);
    return title_;
}
void DataPackage::SetTitle(std::string title) {
    std::lock_guard lock(mutex_);
    title_ = std::move(title);
}
std::string DataPackage::Description() const {
    std::lock_guard lock(mutex_);
    return description_;
}
void DataPackage::SetDescription(std::string description) {
    std::lock_guard lock(mutex_);
    description_ = std::move(description);
}
DataPackageOperation DataPackage::RequestedOperation() const {
    std::lock_guard lock(mutex_);
    return operation_;
}
void DataPackage::SetRequestedOperation(DataPackageOperation operation) {
    std::lock_guard lock(mutex_);
    operation_ = operation;
}
// An empty string still counts as set: Text() then holds a value, and no setter takes the form
// back to none.
void DataPackage::SetText(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}
void DataPackage::SetHtmlFormat(std::string html) {
    std::lock_guard lock(mutex_);
    html_ = std::move(html);
}
std::optional<std::string> DataPackage::Text() const {
    std::lock_guard lock(mutex_);
    return text_;
}
std::optional<std::string> DataPackage::HtmlFormat() const {
    std::lock_guard lock(mutex_);
    return html_;
}

namespace HtmlFormatHelper {

namespace {

constexpr std::string_view DocumentStart =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<HTML><HEAD></HEAD><BODY>"
    "<!--StartFragment-->";
constexpr std::string_view DocumentEnd = "<!--EndFragment--></BODY></HTML>";

// Pads to ten digits, so 214 becomes "0000000214". Values must stay within ten digits, or the
// field outgrows the width CreateHtmlFormat counted on.
std::string Offset(size_t value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%010zu", value);
    return digits;
}

// Reads the digits directly after the first match of the name. In a text from CreateHtmlFormat the
// header comes first, so the same words inside the fragment are not reached.
std::optional<size_t> ReadOffset(std::string_view text, std::string_view name) {
    size_t at = text.find(name);
    if (at == std::string_view::npos) return std::nullopt;
    size_t value = 0;
    size_t digits = 0;
    for (size_t i = at + name.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        // Tested before the multiplication: up to this bound, value * 10 + 9 still fits in size_t.
        if (value > (SIZE_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<size_t>(text[i] - '0');
    }
    // A name with no digit right after it, as in "StartFragment:-1", counts as missing.
    if (digits == 0) return std::nullopt;
    return value;
}

}  // namespace

std::string CreateHtmlFormat(std::string_view fragment) {
    // Every offset field has ten digits, so the header's length is known
    // before the offsets are.
    const std::string headerShape = "Version:0.9\r\nStartHTML:" + Offset(0) + "\r\nEndHTML:" + Offset(0) +
                                    "\r\nStartFragment:" + Offset(0) + "\r\nEndFragment:" + Offset(0) + "\r\n";
    size_t startHtml = headerShape.size();
    // Offsets count bytes from the start of the whole text, header included. The header takes 105
    // bytes and DocumentStart 109, so the fragment starts at 214; one of 8 bytes ends at 222, and
    // the text ends at 254.
    size_t startFragment = startHtml + DocumentStart.size();
    size_t endFragment = startFragment + fragment.size();
    size_t endHtml = endFragment + DocumentEnd.size();
    std::string text = "Version:0.9\r\nStartHTML:" + Offset(startHtml) + "\r\nEndHTML:" + Offset(endHtml) +
                       "\r\nStartFragment:" + Offset(startFragment) + "\r\nEndFragment:" + Offset(endFragment) +
                       "\r\n";
    text += DocumentStart;
    text += fragment;
    text += DocumentEnd;
    return text;
}

std::string GetStaticFragment(std::string_view htmlFormat) {
    auto start = ReadOffset(htmlFormat, "StartFragment:");
    auto end = ReadOffset(htmlFormat, "EndFragment:");
    // These checks keep the unsigned subtraction below from wrapping and substr from throwing. An
    // empty fragment gives the same "" as a malformed text.
    if (!start || !end || *start > *end || *end > htmlFormat.size()) return {};
    return std::string(htmlFormat.substr(*start, *end - *start));
}

}  // namespace HtmlFormatHelper

void MemoryClipboard::SetContent(std::shared_ptr<const DataPackage> content) {
    std::lock_guard lock(mutex_);
    // Thrown before the assignment, so a failed call leaves the earlier content in place.
    if (failure_) throw std::runtime_error(*failure_);
    content_ = std::move(content);
}

void MemoryClipboard::Flush() {
    std::lock_guard lock(mutex_);
    // A set failure stops Flush as well, and the flush is then not counted.
    if (failure_) throw std::runtime_error(*failure_);
    ++flushes_;
}

std::shared_ptr<const DataPackage> MemoryClipboard::Content() const {
    std::lock_guard lock(mutex_);
    return content_;
}

int MemoryClipboard::Flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
}

void MemoryClipboard::SetFailure(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

namespace {

std::mutex clipboardMutex;
std::shared_ptr<IClipboard> installedClipboard;

}  // namespace

std::shared_ptr<IClipboard> Clipboard::Current() {
    std::lock_guard lock(clipboardMutex);
    // Created under the lock, so callers racing for the first use all get the same clipboard.
    if (!installedClipboard) installedClipboard = std::make_shared<MemoryClipboard>();
    return installedClipboard;
}

std::shared_ptr<IClipboard> Clipboard::Install(std::shared_ptr<IClipboard> clipboard) {
    std::lock_guard lock(clipboardMutex);
    // The previous clipboard may be null, when none was in use yet; passing that null back to
    // Install restores the same state.
    auto previous = std::exchange(installedClipboard, std::move(clipboard));
    return previous;
}

// The global lock is released once Current() returns, and the returned pointer keeps the clipboard
// alive during the call even if another is installed meanwhile.
void Clipboard::SetContent(std::shared_ptr<const DataPackage> content) { Current()->SetContent(std::move(content)); }

void Clipboard::Flush() { Current()->Flush(); }

// The page makes a package, hands it to the engine to fill and passes it on
// to the share it runs; the forms are readable back for that.
namespace {

// Initializing this constant performs the registration; its value is not read here.
[[maybe_unused]] const bool registered =
    RegisterScriptClass<DataPackage>("DataPackage", [](ScriptClassBuilder<DataPackage>& c) {
        c.Factory([] { return std::make_shared<DataPackage>(); });
        c.Property("applicationName", &DataPackage::ApplicationName);
        c.Property("title", &DataPackage::Title);
        c.Property("description", &DataPackage::Description);
        c.Property("requestedOperation", &DataPackage::RequestedOperation);
        // An unset form and an empty one both read as "" in a script; contains tells them apart.
        c.Method("getText", [](DataPackage& package) { return package.Text().value_or(""); });
        c.Method("getHtmlFormat", [](DataPackage& package) { return package.HtmlFormat().value_or(""); });
        c.Method("contains", [](DataPackage& package, std::string_view format) {
            if (format == "Text") return package.Text().has_value();
            if (format == "HTML Format") return package.HtmlFormat().has_value();
            return false;
        });
    });

}  // namespace

}  // namespace Folionix
