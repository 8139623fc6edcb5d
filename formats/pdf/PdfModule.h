#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/pdf/PdfDocument.h"
#include "formats/pdf/PdfPageText.h"

// The engine's PDF module (libfolionix_pdf.so, SystemLibrary::PdfModule):
// the PDF library and the engine's code that speaks to it, in a shared
// object of its own that the engine opens on first use. The engine and the
// module are built together, by the same compiler, against this header: the
// interface is C++ (virtual calls, standard types), reached through the one
// C entry point below.
//
// The module links no engine library, so that no engine state exists twice
// in the process. Its errors are the engine's own types (BookFormatException,
// BookEncryptedException, std::out_of_range, std::invalid_argument), caught
// in the engine as thrown there.
namespace Folionix {

// One document the module opened; the calls are PdfDocument's.
class PdfModuleDocument {
public:
    virtual ~PdfModuleDocument() = default;
    virtual int PageCount() const = 0;
    virtual PdfDocument::PageSize PageSizeOf(int pageIndex) const = 0;
    virtual std::optional<std::string> InfoText(std::string_view key) const = 0;
    virtual std::vector<uint8_t> RenderPagePng(int pageIndex, int height) const = 0;
    virtual std::vector<uint8_t> RenderPageJpeg(int pageIndex, int width, int height, int quality) const = 0;
    virtual PdfDocument::Box BleedBoxOf(int pageIndex) const = 0;
    virtual PdfDocument::FontCounts FontsMade() const = 0;
    virtual std::vector<TextRun> PageText(GlyphBuffer& glyphs, int pageNumber, float width, float height,
                                          PageTextOptions options) = 0;
    virtual void CheckPageContentLimits(int pageNumber) const = 0;
};

class PdfModule {
public:
    virtual std::unique_ptr<PdfModuleDocument> Open(const std::filesystem::path& file,
                                                    const std::optional<std::string>& password) const = 0;
    virtual std::vector<std::string> RecentMessages() const = 0;

protected:
    ~PdfModule() = default;
};

// The module's one exported function (below), by name.
inline constexpr char PdfModuleEntry[] = "FolionixPdfModule";

}  // namespace Folionix

// The module's interface, alive as long as the process (the module is never
// closed).
extern "C" const Folionix::PdfModule* FolionixPdfModule();
