#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "formats/pdf/PdfModule.h"

class GfxFont;
class PDFDoc;

// Inside the PDF module: the library's document behind PdfModuleDocument.
namespace Folionix {

// The decoders of a document's indirectly referenced fonts, by object
// number, made once for every page of the open document.
class PdfFontCache {
public:
    std::shared_ptr<GfxFont> Find(int objectNumber) const;
    void Keep(int objectNumber, std::shared_ptr<GfxFont> font);
    size_t Size() const { return fonts_.size(); }
    // Fonts made so far (also those of direct dictionaries), for the
    // benchmark's check that no dictionary is decoded twice.
    uint64_t Made() const { return made_; }
    void CountMade() { ++made_; }

private:
    std::map<int, std::shared_ptr<GfxFont>> fonts_;
    uint64_t made_ = 0;
};

class PopplerDocument final : public PdfModuleDocument {
public:
    explicit PopplerDocument(std::unique_ptr<PDFDoc> document);
    ~PopplerDocument() override;

    int PageCount() const override;
    PdfDocument::PageSize PageSizeOf(int pageIndex) const override;
    std::optional<std::string> InfoText(std::string_view key) const override;
    std::vector<uint8_t> RenderPagePng(int pageIndex, int height) const override;
    std::vector<uint8_t> RenderPageJpeg(int pageIndex, int width, int height, int quality) const override;
    PdfDocument::Box BleedBoxOf(int pageIndex) const override;
    PdfDocument::FontCounts FontsMade() const override;
    std::vector<TextRun> PageText(GlyphBuffer& glyphs, int pageNumber, float width, float height,
                                  PageTextOptions options) override;
    void CheckPageContentLimits(int pageNumber) const override;

    // For the page-text reader (PopplerPageText.cpp): the library's document
    // and the decoders of the document's fonts.
    PDFDoc& Native() const { return *document_; }
    PdfFontCache& FontCache() const { return *fonts_; }

private:
    // The page's pixels, RGB, exactly width × height; the visitor gets the
    // pixels and the row size.
    template <typename Encode>
    std::vector<uint8_t> Render(int pageIndex, int width, int height, Encode encode) const;

    std::unique_ptr<PDFDoc> document_;
    std::unique_ptr<PdfFontCache> fonts_;
};

// The line pass on its own: runs as shown become boxes of lines.
void ApplyLinePass(std::vector<TextRun>& runs);

// The RGB pixels (3 bytes each, rows of rowSize bytes) as PNG.
std::vector<uint8_t> EncodePng(const uint8_t* pixels, int width, int height, int rowSize);

}  // namespace Folionix
