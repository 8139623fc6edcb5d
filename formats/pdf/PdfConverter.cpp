#include "formats/pdf/PdfConverter.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "formats/FormatErrors.h"
#include "formats/pdf/PdfDocument.h"
#include "foundation/Escaping.h"
#include "foundation/Import.h"
#include "library/package/BookDownloads.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view ZippedPdfMediaType = "application/pdf+zip";
constexpr std::string_view PdfMediaType = "application/pdf";
constexpr std::string_view PdfPattern = "*.pdf";
constexpr std::string_view PlaceholderAddress = "ms-appdata:///local/library/B000000000000000000/";

std::string WithPdfExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    // A leading dot starts a name, not an extension.
    if (dot == std::string::npos || dot == 0) return name + ".pdf";
    return name.substr(0, dot) + ".pdf";
}

// Writes the bytes into a new file, failing when the name is taken (the
// exclusive create leaves no moment in which another file could take it).
void WriteNewFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wbx"), &std::fclose);
    if (!file) throw fs::filesystem_error("Cannot create the file", path, std::error_code(errno, std::generic_category()));
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    if (!written || std::fflush(file.get()) != 0)
        throw fs::filesystem_error("Cannot write the file", path, std::make_error_code(std::errc::io_error));
}

}  // namespace

Task<void> PdfConverter::ConvertBook(ABookContainer& container, LocalSource source,
                                     std::optional<std::string> externalCoverUrl, StorageFolder folder,
                                     bool noDownload, DateTime timeLoaded) {
    if (container.MediaType() == ZippedPdfMediaType) {
        const std::string name = WithPdfExtension(source.File.Name());
        // The ZIP container caps the entry's size as for every other book.
        std::optional<std::vector<uint8_t>> bytes = container.GetEntryBytes(PdfPattern);
        if (!bytes) throw std::runtime_error(std::string(ABookContainer::EntryIsMissingMessage) + std::string(PdfPattern));
        const fs::path unpacked = folder.Path() / name;
        WriteNewFile(unpacked, *bytes);
        bytes.reset();
        fs::remove(source.File.Path());
        source = LocalSource{source.SourceUrl, StorageFile(unpacked), std::string(PdfMediaType)};
    }
    PdfConverter converter(folder, source, std::move(externalCoverUrl), noDownload, timeLoaded);
    co_await converter.Convert(source.File);
}

PdfConverter::PdfConverter(StorageFolder folder, const LocalSource& source,
                           std::optional<std::string> externalCoverUrl, bool noDownload, DateTime timeLoaded)
    : folder_(std::move(folder)),
      builder_(source.SourceUrl, source.File.Name(), std::move(externalCoverUrl), std::string(PdfMediaType),
               timeLoaded),
      noDownload_(noDownload) {}

Task<void> PdfConverter::Convert(StorageFile bookFile) {
    std::optional<std::string> externalName = co_await SaveExternalCoverImage(folder_, builder_, noDownload_);
    std::unique_ptr<PdfDocument> document;
    if (externalName) {
        builder_.CoverPageImage = std::string(PlaceholderAddress) + *externalName;
    } else {
        // A document that needs a password or cannot be read ends here, with
        // its own kind of error.
        document = PdfDocument::Open(bookFile.Path());
        std::vector<uint8_t> png = document->RenderPagePng(0, CoverHeight);
        builder_.CoverPageImage = std::string(PlaceholderAddress) + std::string(CoverFileName);
        co_await Import::SaveImageAsync(folder_, CoverFileName, png);
    }

    builder_.Title = CleanText(bookFile.Name());
    // The document information is a nicety: a book without it, or whose
    // information cannot be read, keeps the title of its file name.
    try {
        if (!document) document = PdfDocument::Open(bookFile.Path());
        if (std::optional<std::string> author = document->InfoText("Author"))
            builder_.Authors.push_back(Author{.Name = CleanText(*author), .Role = std::string("Author")});
        if (std::optional<std::string> title = document->InfoText("Title")) builder_.Title = CleanText(*title);
    } catch (const std::exception&) {
    }
    document.reset();

    builder_.Sections.push_back(std::string(SectionName));
    co_await builder_.StoreBookManifest(folder_);
}

std::string PdfConverter::CleanText(std::string_view text) {
    const size_t backslash = text.rfind('\\');
    if (backslash != std::string_view::npos) text = text.substr(backslash + 1);
    std::string cleaned = EscapeMetadataText(text);
    if (Text::EndsWithIgnoreAsciiCase(cleaned, ".pdf")) cleaned.resize(cleaned.size() - 4);
    return cleaned;
}

}  // namespace Folionix
