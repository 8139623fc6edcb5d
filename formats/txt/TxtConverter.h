#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/container/ABookContainer.h"
#include "library/package/BookManifestBuilder.h"
#include "platform/DateTime.h"
#include "platform/Storage.h"
#include "platform/Task.h"
#include "platform/XmlDocument.h"

namespace Folionix {

// Turns a plain-text book (a ".txt" file, bare or in a ZIP archive) into a
// package: one paragraph per line, gathered into section files of about
// SectionFullSize characters, and the manifest, titled after the file name.
// No table of contents and no layout file. One converter per import; not
// thread-safe.
class TxtConverter {
public:
    // A section is written once its paragraphs hold more than this many
    // characters (UTF-16 units).
    static constexpr int64_t SectionFullSize = 80'000;
    static constexpr std::string_view TextPattern = "*.txt";

    // Reads the ".txt" entry (encoding detected); a UTF-8 text is read where
    // it lies, any other is decoded once. "Entry is missing *.txt" when there
    // is none.
    TxtConverter(std::optional<std::string> sourceUrl, std::optional<std::string> sourceFileName,
                 std::optional<std::string> externalCoverUrl, ABookContainer& container, StorageFolder folder,
                 bool noDownload, DateTime timeLoaded);

    Task<void> ConvertBook();

    // The next line into Paragraph(), its leading blanks made no-break
    // spaces; false at the end of the text.
    bool ReadParagraph();
    const std::string& Paragraph() const { return paragraph_; }

    Task<void> WriteSection(const XmlElement& section, int64_t characterCount);
    Task<void> StoreCoverImage();

    BookManifestBuilder& Builder() { return builder_; }

    // The title of a book by its file name: the extension dropped, "_", "-"
    // and "." made blanks.
    static std::string TitleFromFileName(std::string_view fileName);

private:
    BookManifestBuilder builder_;
    StorageFolder folder_;
    bool noDownload_;
    std::optional<ABookContainer::SharedText> text_;
    size_t position_ = 0;
    std::string paragraph_;
};

}  // namespace Folionix
