#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Folionix {

enum class DataPackageOperation : int32_t { None = 0, Copy = 1, Move = 2, Link = 4 };

// What the app hands out through the clipboard or a share: a text form, an
// HTML form (in the clipboard's HTML format, see HtmlFormatHelper) and a few
// properties naming where it comes from. Thread-safe.
class DataPackage {
public:
    std::string ApplicationName() const;
    void SetApplicationName(std::string name);
    std::string Title() const;
    void SetTitle(std::string title);
    std::string Description() const;
    void SetDescription(std::string description);
    DataPackageOperation RequestedOperation() const;
    void SetRequestedOperation(DataPackageOperation operation);

    void SetText(std::string text);
    void SetHtmlFormat(std::string html);
    // None when the form was not set.
    std::optional<std::string> Text() const;
    std::optional<std::string> HtmlFormat() const;

private:
    mutable std::mutex mutex_;
    std::string applicationName_;
    std::string title_;
    std::string description_;
    DataPackageOperation operation_ = DataPackageOperation::Copy;
    std::optional<std::string> text_;
    std::optional<std::string> html_;
};

// The clipboard's HTML format: a header of byte offsets ("Version:0.9",
// "StartHTML:", "EndHTML:", "StartFragment:", "EndFragment:", ten digits
// each) before a whole document that holds the fragment between the
// comments <!--StartFragment--> and <!--EndFragment-->.
namespace HtmlFormatHelper {
std::string CreateHtmlFormat(std::string_view fragment);
// The fragment of such a text; "" when the text is not in the format.
std::string GetStaticFragment(std::string_view htmlFormat);
}  // namespace HtmlFormatHelper

// A clipboard. Implementations are thread-safe and throw std::runtime_error
// when the clipboard cannot be used.
class IClipboard {
public:
    virtual ~IClipboard() = default;
    virtual void SetContent(std::shared_ptr<const DataPackage> content) = 0;
    // Keeps the content available after the app ends.
    virtual void Flush() = 0;
};

// A clipboard of the process: what was last set stays until the next set.
// Can be made to fail, for the tests and the script host's checks.
class MemoryClipboard final : public IClipboard {
public:
    void SetContent(std::shared_ptr<const DataPackage> content) override;
    void Flush() override;

    std::shared_ptr<const DataPackage> Content() const;
    int Flushes() const;
    // Every later SetContent throws std::runtime_error with the message; none
    // lets them succeed again.
    void SetFailure(std::optional<std::string> message);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const DataPackage> content_;
    std::optional<std::string> failure_;
    int flushes_ = 0;
};

// The process's clipboard: a MemoryClipboard until Install replaces it.
class Clipboard {
public:
    Clipboard() = delete;
    static std::shared_ptr<IClipboard> Current();
    // Installs a clipboard (none: a fresh memory one) and answers the previous one.
    static std::shared_ptr<IClipboard> Install(std::shared_ptr<IClipboard> clipboard);
    static void SetContent(std::shared_ptr<const DataPackage> content);
    static void Flush();
};

}  // namespace Folionix
