// Feeds arbitrary bytes to the page-text reader as the content stream of a
// one-page PDF (with one font and one form that draws the same bytes). The
// reader may fail the page with BookFormatException; anything else that
// escapes, a crash or a hang is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/FormatErrors.h"
#include "formats/pdf/PdfDocument.h"
#include "formats/pdf/PdfPageText.h"
#include "platform/FileSystem.h"
#include "tests/formats/pdf/TestPdf.h"

namespace {

std::string PdfWithContent(const std::string& content) {
    const std::string length = std::to_string(content.size());
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 5 0 R /F2 << /Type /Font "
        "/Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [] >> >> /XObject << /Fm1 6 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length " + length + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Subtype /Form /BBox [0 0 600 800] /Resources 3 0 R /Length " + length + " >>\nstream\n" + content +
            "\nendstream",
    };
    return Folionix::Testing::AssemblePdf(objects);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("folionix-pdf-fuzz-" + std::to_string(getpid()) + ".pdf");
    Folionix::FileSystem::WriteFileAtomic(file, PdfWithContent(std::string(reinterpret_cast<const char*>(data), size)));
    try {
        auto document = Folionix::PdfDocument::Open(file);
        Folionix::GlyphBuffer glyphs;
        (void)Folionix::ProcessPdfPageContent(*document, glyphs, 1, 600, 800);
    } catch (const Folionix::BookFormatException&) {
    }
    return 0;
}
