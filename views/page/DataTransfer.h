#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/DataPackage.h"

namespace Folionix {

// Hands text out of the app: copies a text with its HTML form to the
// clipboard, or fills a package that the page shares, optionally with a
// footer naming the app, its version and its store page. Texts given as
// "null" are none.
class DataTransfer {
public:
    static constexpr std::string_view ApplicationName = "Lumora Reader";
    static constexpr std::string_view StorePageKey = "application_storePageAddress";
    static constexpr std::string_view DefaultStorePage = "https://folionix.org/store";
    static constexpr int32_t CopyError = 10;

    DataTransfer() = delete;

    // Errors reach the caller.
    static void SetDataPackage(const std::shared_ptr<DataPackage>& package, std::string_view text,
                               std::string_view html, std::string_view title, std::string_view description,
                               bool footer);
    // The web address of the app's store page (the setting, else the default).
    static std::string StorePageAddress();
    // Never fails: a failure is logged as error 10 and shown to the user as
    // "application_copyError" with the error's message.
    static void CopyToClipboard(std::string_view text, std::string_view html);

    // "major.minor" of the app package's version.
    static std::string AppVersion();
    static std::string TextFooter();
    static std::string HtmlFooter();
};

}  // namespace Folionix
