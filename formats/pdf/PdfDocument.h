#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Folionix {

class PdfModuleDocument;

// One PDF file opened by the engine's PDF library. Everything the engine does
// with PDF goes through here: the library's interface changes with every
// release, so it is reached in this one place.
//
// The library and its font and image stack (some thirty shared objects) live
// in the engine's PDF module (formats/pdf/PdfModule.h), opened the first time
// a document is: a command that opens no PDF file does not load them. Open
// throws SharedLibraryError when the module cannot be loaded.
//
// Not thread-safe: one document serves one flow at a time; separate
// documents (also of the same file) may be used on separate threads. The
// library's messages never reach stderr: they are kept, the last few of
// them, for the errors this class raises (RecentMessages).
class PdfDocument {
public:
    // A rendered page is at most this many pixels wide, whatever the
    // page's proportions: a page of 1 by 10,000 points must not need
    // gigabytes.
    static constexpr int MaxRenderWidth = 10'000;
    static constexpr int MaxRenderHeight = 10'000;

    // Opens the file. BookEncryptedException when the document needs a
    // password that was not given (or not the right one), BookFormatException
    // when it is not a PDF file the library can read.
    static std::unique_ptr<PdfDocument> Open(const std::filesystem::path& file,
                                             std::optional<std::string> password = std::nullopt);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    int PageCount() const;

    struct PageSize {
        double width = 0;   // points, as shown: the page's rotation applied
        double height = 0;
    };
    // The crop box of the page (0-based) as shown. std::out_of_range for a
    // page that does not exist.
    PageSize PageSizeOf(int pageIndex) const;

    // A text of the document information ("Title", "Author", ...) as UTF-8,
    // decoded from PDFDocEncoding, UTF-16 (with its byte-order mark) or
    // UTF-8 (with its mark); none when the entry is absent or not a text.
    std::optional<std::string> InfoText(std::string_view key) const;

    // The page rendered as a PNG image exactly `height` pixels high, its
    // width following the page's proportions (capped at MaxRenderWidth).
    // BookFormatException for a page that cannot be rendered.
    std::vector<uint8_t> RenderPagePng(int pageIndex, int height) const;

    // The page rendered as a JPEG image of exactly width × height pixels
    // (each at most MaxRenderWidth / MaxRenderHeight), the page stretched to
    // it. BookFormatException for a page that cannot be rendered.
    std::vector<uint8_t> RenderPageJpeg(int pageIndex, int width, int height, int quality = 90) const;

    struct Box {
        double left = 0, bottom = 0, width = 0, height = 0;  // points, unrotated
    };
    // The bleed box of the page (0-based; falls back to the crop box).
    Box BleedBoxOf(int pageIndex) const;

    // The library's last messages (at most a few dozen, oldest first), for
    // diagnostics.
    static std::vector<std::string> RecentMessages();

    struct FontCounts {
        uint64_t made = 0;  // font decoders made so far, also for direct dictionaries
        size_t cached = 0;  // decoders kept for indirectly referenced fonts
    };
    // For the benchmark's check that no font dictionary is decoded twice.
    FontCounts FontsMade() const;

    // The module's document, for the page-text reader (PdfPageText.h).
    PdfModuleDocument& Module() const { return *document_; }

private:
    explicit PdfDocument(std::unique_ptr<PdfModuleDocument> document);
    std::unique_ptr<PdfModuleDocument> document_;
};

}  // namespace Folionix
