#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Folionix {

class PdfDocument;

// A piece of a page's text with its box, in the frame of the page image
// rendered at the same requested size: origin at the top left, y downward.
// While a page is read X is the left end, Y the baseline, Width the advance
// and Height the font height; the line pass then makes Y the bottom of the
// box and Height the distance from the line's top to the baseline.
struct TextRun {
    std::string Text;  // UTF-8
    float X = 0;
    float Y = 0;
    float Width = 0;
    float Height = 0;
};

// The bytes of one text-showing operator, kept by the book and reused.
class GlyphBuffer {
public:
    void Clear() { used_ = 0; }
    // Inline: the PDF module fills the engine's buffer with its own copy.
    void Append(const char* bytes, size_t count) {
        const size_t needed = used_ + count;
        if (needed > bytes_.size()) bytes_.resize(std::max(bytes_.size() * 2, needed));
        if (count) std::memcpy(bytes_.data() + used_, bytes, count);
        used_ = needed;
    }
    const char* Data() const { return bytes_.data(); }
    size_t Size() const { return used_; }
    size_t Capacity() const { return bytes_.size(); }

private:
    std::vector<char> bytes_ = std::vector<char>(80);
    size_t used_ = 0;
};

struct PageTextOptions {
    // Off: the runs as they were shown, before the line pass (X left end,
    // Y baseline, Height font height). For checks against other readers.
    bool linePass = true;
};

// The text of one page (1-based) of the document, laid out for an image of
// the requested size (truncated to whole numbers). BookFormatException when
// the page does not exist or its content is malformed beyond reading.
// Synchronous, on the caller's thread; the document serves one thread.
// Runs in the PDF module (PdfModule.h).
std::vector<TextRun> ProcessPdfPageContent(PdfDocument& document, GlyphBuffer& glyphs, int pageNumber, float width,
                                           float height, PageTextOptions options = {});

// Reads the content of one page (1-based) for its limits alone, as the text
// reader applies them: too many operators, saved states nested too deep.
// BookFormatException past them. The renderer has no such limits: a page
// that nests a million saved states takes gigabytes there.
void CheckPdfPageContentLimits(const PdfDocument& document, int pageNumber);

}  // namespace Folionix
