#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/pdf/PdfPageText.h"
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
// own open document, as the library wants one document per thread. Text
// requests of one book go one after another (one glyph buffer).
class PdfBook {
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
    std::optional<std::filesystem::path> file_;
    std::unique_ptr<PdfDocument> rendering_;
    std::unique_ptr<PdfDocument> text_;
    GlyphBuffer glyphs_;
};

}  // namespace Folionix
