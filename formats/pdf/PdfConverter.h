#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/container/ABookContainer.h"
#include "library/package/BookManifestBuilder.h"
#include "library/package/LocalSource.h"
#include "platform/DateTime.h"
#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

// Prepares the package of a PDF book, which keeps the PDF file itself: a
// zipped PDF is unpacked beside its ZIP (which is then deleted), the first
// page becomes "CoverImage.png" (800 pixels high) unless the import named an
// external cover, the document information gives title and author, and the
// manifest lists the one section "PDF". One converter per import; not
// thread-safe.
class PdfConverter {
public:
    static constexpr std::string_view CoverFileName = "CoverImage.png";
    static constexpr int CoverHeight = 800;
    static constexpr std::string_view SectionName = "PDF";

    // A document that needs a password fails with BookEncryptedException
    // (unless the import named an external cover, which then serves), one
    // that cannot be read with BookFormatException.
    static Task<void> ConvertBook(ABookContainer& container, LocalSource source,
                                  std::optional<std::string> externalCoverUrl, StorageFolder folder, bool noDownload,
                                  DateTime timeLoaded);

    PdfConverter(StorageFolder folder, const LocalSource& source, std::optional<std::string> externalCoverUrl,
                 bool noDownload, DateTime timeLoaded);

    // Cover, document information and manifest for the PDF file.
    Task<void> Convert(StorageFile bookFile);

    // The part after the last "\", prepared for the manifest, without a
    // final ".pdf" of any case.
    static std::string CleanText(std::string_view text);

    BookManifestBuilder& Builder() { return builder_; }

private:
    StorageFolder folder_;
    BookManifestBuilder builder_;
    bool noDownload_;
};

}  // namespace Folionix
