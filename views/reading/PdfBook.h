#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "formats/pdf/PdfPageText.h"
#include "platform/Scheduler.h"
#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

class PdfDocument;

struct SRectangle {
    float Left = 0;
    float Top = 0;
    float Width = 0;
    float Height = 0;
};

// One rendered page: its size fitted to the requested area (device-
// independent pixels, 96 to the inch) and its image as a CSS value.
struct PageDescriptor {
    int PageIndex = 0;
    float Width = 0;
    float Height = 0;
    SRectangle PageBox;
    std::string Image;  // url(data:jpg;base64,...)
};

// A PDF book as the reading view shows it: page images, page text, the
// page count. Pages count from 0 here. Rendering and text each have their
// own open document, as the library wants one document per thread. The
// asynchronous members run on the engine's pool, loading and rendering one
// at a time on one strand, text requests one at a time on another (one
// glyph buffer), so that a slow page holds up neither the caller's thread
// nor the other kind. Script calls hold the book (shared) until they end.
class PdfBook : public std::enable_shared_from_this<PdfBook> {
public:
    PdfBook();
    ~PdfBook();

    // Finds the first file ending in ".pdf" (any case) in the book's folder
    // and opens it for rendering. Fails with "PDF file not found".
    Task<bool> LoadPdfBook(StorageFolder folder, std::string bookFolderName);
    Task<std::vector<TextRun>> GetTextLayoutAsync(int pageIndex, int width, int height);
    // None before a book is loaded.
    Task<std::optional<PageDescriptor>> RenderPageAsync(int pageIndex, int width, int height);
    int PageCount() const;

    // Character tests of the page's selection by word or sentence, on one
    // UTF-16 code unit each.
    static bool IsWhiteSpace(char16_t c);
    static bool IsUnitBoundary(const std::string& unit, char16_t first, char16_t second);
    static bool IsSeparator(char16_t c);
    static bool IsPunctuation(char16_t c);
    static bool IsDigit(char16_t c);
    static bool IsControl(char16_t c);
    static bool IsLetter(char16_t c);

    // Fits a page of the given size into the area, as RenderPageAsync does.
    static std::pair<double, double> FittedSize(double pageWidth, double pageHeight, int width, int height);

private:
    // The loaded file and its page count, read by the text strand and the
    // caller's thread.
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> file_;
    int pageCount_ = 0;
    // Used only on the rendering strand.
    std::unique_ptr<PdfDocument> rendering_;
    // Used only on the text strand.
    std::unique_ptr<PdfDocument> text_;
    std::filesystem::path textFile_;
    GlyphBuffer glyphs_;
    SerialScheduler renderingStrand_;
    SerialScheduler textStrand_;
};

}  // namespace Folionix
