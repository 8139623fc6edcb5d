/*
 * Passes the engine's PDF calls on to a shared module that is loaded on first use. Open asks the
 * module for a document and wraps it; the wrapper then owns that document, and its member calls
 * and the two page-text functions go straight to it. RecentMessages needs no open document, but it
 * does go through the loader. Page numbers and sizes are checked behind the module's interface,
 * not here.
 */
#include "formats/pdf/PdfDocument.h"

#include "formats/pdf/PdfModule.h"
#include "formats/pdf/PdfPageText.h"
#include "platform/SharedLibrary.h"

namespace Folionix {

namespace {

// A machine without the module (or without a library it needs) reads no PDF
// file; every other book still imports.
LazyModule<PdfModule, PdfModuleEntry> pdfModule(SystemLibrary::PdfModule, "The PDF module cannot be loaded");

}  // namespace

PdfDocument::PdfDocument(std::unique_ptr<PdfModuleDocument> document) : document_(std::move(document)) {}

// Defined here because the header only forward-declares PdfModuleDocument, and deleting one
// through the unique_ptr needs the complete type.
PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::Open(const std::filesystem::path& file, std::optional<std::string> password) {
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<PdfDocument>(new PdfDocument(pdfModule.Get().Open(file, password)));
}

int PdfDocument::PageCount() const { return document_->PageCount(); }

PdfDocument::PageSize PdfDocument::PageSizeOf(int pageIndex) const { return document_->PageSizeOf(pageIndex); }

std::optional<std::string> PdfDocument::InfoText(std::string_view key) const { return document_->InfoText(key); }

std::vector<uint8_t> PdfDocument::RenderPagePng(int pageIndex, int height) const {
    return document_->RenderPagePng(pageIndex, height);
}

std::vector<uint8_t> PdfDocument::RenderPageJpeg(int pageIndex, int width, int height, int quality) const {
    return document_->RenderPageJpeg(pageIndex, width, height, quality);
}

PdfDocument::Box PdfDocument::BleedBoxOf(int pageIndex) const { return document_->BleedBoxOf(pageIndex); }

PdfDocument::FontCounts PdfDocument::FontsMade() const { return document_->FontsMade(); }

std::vector<std::string> PdfDocument::RecentMessages() { return pdfModule.Get().RecentMessages(); }

std::vector<TextRun> ProcessPdfPageContent(PdfDocument& document, GlyphBuffer& glyphs, int pageNumber, float width,
                                           float height, PageTextOptions options) {
    return document.Module().PageText(glyphs, pageNumber, width, height, options);
}

void CheckPdfPageContentLimits(const PdfDocument& document, int pageNumber) {
    document.Module().CheckPageContentLimits(pageNumber);
}

}  // namespace Folionix
