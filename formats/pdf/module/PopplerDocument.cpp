/*
 * Opens PDF files with poppler, answers questions about their pages and draws pages as PNG or
 * JPEG. The exported C function sets up the library once and hands out the module object; its Open
 * checks a file and wraps it in a document object that owns the library's document and the font
 * decoders. Both image calls go through Render, which checks the page's content limits before it
 * draws and lets an encoder read the pixels. Messages of the library are process-wide: they
 * collect in one short queue behind a mutex, and open errors quote the latest.
 */
#include "formats/pdf/module/PopplerDocument.h"

// poppler's core headers.
#include <ErrorCodes.h>
#include <Error.h>
#include <GlobalParams.h>
#include <goo/GooString.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <UTF.h>
#include <goo/gmem.h>
#include <splash/SplashBitmap.h>
#include <splash/SplashTypes.h>

#include <stb_image_write.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "formats/FormatErrors.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

// When a 33rd message arrives, the oldest one is dropped.
constexpr size_t MaxKeptMessages = 32;

// A local static is made on first use, and the language makes that safe when several threads come
// first together.
std::mutex& MessagesMutex() {
    static std::mutex mutex;
    return mutex;
}

std::deque<std::string>& Messages() {
    static std::deque<std::string> messages;
    return messages;
}

const char* CategoryName(ErrorCategory category) {
    switch (category) {
        case errSyntaxWarning: return "syntax warning";
        case errSyntaxError: return "syntax error";
        case errConfig: return "config error";
        case errCommandLine: return "command line error";
        case errIO: return "i/o error";
        case errNotAllowed: return "not allowed";
        case errUnimplemented: return "unimplemented";
        case errInternal: return "internal error";
    }
    // Reached only by a category the switch does not list.
    return "error";
}

// The library calls this from whichever thread meets the problem.
void KeepMessage(ErrorCategory category, Goffset position, const char* message) {
    // The text is put together before the lock is taken, so the mutex is held only for the queue.
    // A negative position means that none is known and is left out; otherwise the result looks
    // like "syntax error at 120: ...".
    std::string text = CategoryName(category);
    if (position >= 0) text += " at " + std::to_string(position);
    text += ": ";
    text += message ? message : "";
    std::lock_guard lock(MessagesMutex());
    Messages().push_back(std::move(text));
    while (Messages().size() > MaxKeptMessages) Messages().pop_front();
}

// The library's process-wide parameters are made once, when the module is
// first opened, and never replaced: replacing them while a document or a
// font of the library is alive crashes it.
void InitializeLibrary() {
    // Set before the parameters are made, so that a message raised while making them is kept too.
    setErrorCallback(&KeepMessage);
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    globalParams->setErrQuiet(true);
}

// Returns a copy made under the lock, since another thread may drop the entry right afterwards.
// Empty when no message has been kept.
std::string LastMessage() {
    std::lock_guard lock(MessagesMutex());
    return Messages().empty() ? std::string() : Messages().back();
}

std::string CannotReadMessage(int errorCode) {
    std::string message = "The PDF file cannot be read (error " + std::to_string(errorCode) + ")";
    if (std::string last = LastMessage(); !last.empty()) message += ": " + last;
    return message;
}

// The write callback of stb_image_write. The encoder may hand over the image in several pieces, so
// each one is added at the end of the vector passed as context.
void AppendImageBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

// The row size is passed on as the stride, so padded rows need no copy here. The encoder reports
// failure as 0.
std::vector<uint8_t> EncodePng(const uint8_t* pixels, int width, int height, int rowSize) {
    std::vector<uint8_t> png;
    if (!stbi_write_png_to_func(&AppendImageBytes, &png, width, height, 3, pixels, rowSize))
        throw std::runtime_error("The image cannot be encoded as PNG");
    return png;
}

// Takes over the library's document. The font cache starts empty and is filled as page text is
// read.
PopplerDocument::PopplerDocument(std::unique_ptr<PDFDoc> document)
    : document_(std::move(document)), fonts_(std::make_unique<PdfFontCache>()) {}

// Defined where PDFDoc is a complete type. Members go in reverse order of declaration, so the font
// decoders are released before the document.
PopplerDocument::~PopplerDocument() = default;

namespace {

class PopplerModule final : public PdfModule {
public:
    std::unique_ptr<PdfModuleDocument> Open(const std::filesystem::path& file,
                                            const std::optional<std::string>& password) const override;
    std::vector<std::string> RecentMessages() const override;
};

std::unique_ptr<PdfModuleDocument> PopplerModule::Open(const std::filesystem::path& file,
                                                       const std::optional<std::string>& password) const {
    // The one password is tried both as owner and as user password. Without one both stay empty,
    // and a file that needs a password then fails with errEncrypted, just as a wrong password
    // does.
    std::optional<GooString> userPassword;
    if (password) userPassword.emplace(*password);
    auto document = std::make_unique<PDFDoc>(std::make_unique<GooString>(file.string()), userPassword, userPassword);
    if (!document->isOk()) {
        const int code = document->getErrorCode();
        if (code == errEncrypted) throw BookEncryptedException("The PDF file needs a password");
        throw BookFormatException(CannotReadMessage(code));
    }
    // A document handed out therefore has at least one page, so page index 0 is within range for
    // callers.
    if (document->getNumPages() < 1) throw BookFormatException("The PDF file has no pages");
    return std::make_unique<PopplerDocument>(std::move(document));
}

std::vector<std::string> PopplerModule::RecentMessages() const {
    std::lock_guard lock(MessagesMutex());
    // The queue is copied while the lock is held, so the caller's list does not change when new
    // messages come in.
    return {Messages().begin(), Messages().end()};
}

}  // namespace

int PopplerDocument::PageCount() const { return document_->getNumPages(); }

PdfDocument::PageSize PopplerDocument::PageSizeOf(int pageIndex) const {
    // Callers count pages from 0, the library from 1; hence the + 1 below.
    if (pageIndex < 0 || pageIndex >= PageCount()) throw std::out_of_range("No such page in the PDF file");
    Page* page = document_->getPage(pageIndex + 1);
    if (!page) throw BookFormatException("A page of the PDF file cannot be read");
    PdfDocument::PageSize size{page->getCropWidth(), page->getCropHeight()};
    // A quarter turn swaps the sides: a crop box of 612 by 792 with rotation 90 is shown as 792 by
    // 612. The test also holds for negative angles, as -90 % 180 is not 0.
    if (page->getRotate() % 180 != 0) std::swap(size.width, size.height);
    return size;
}

std::optional<std::string> PopplerDocument::InfoText(std::string_view key) const {
    std::unique_ptr<GooString> value = document_->getDocInfoStringEntry(std::string(key).c_str());
    if (!value) return std::nullopt;
    const std::string& raw = value->toStr();
    // A UTF-8 text string (marked by its byte-order mark) is newer than the
    // library's decoder.
    if (raw.size() >= 3 && static_cast<unsigned char>(raw[0]) == 0xEF && static_cast<unsigned char>(raw[1]) == 0xBB &&
        static_cast<unsigned char>(raw[2]) == 0xBF) {
        // The three mark bytes are cut off first, so they do not become part of the text.
        std::u16string units = Text::ToUtf16(std::string_view(raw).substr(3));
        return Text::ToUtf8(units);
    }
    // The library allocates this array and the caller must release it with gfree. It handles the
    // other encodings, PDFDocEncoding and UTF-16.
    Unicode* characters = nullptr;
    const int count = TextStringToUCS4(raw, &characters);
    std::string text;
    for (int i = 0; i < count; ++i) {
        char32_t c = characters[i];
        // Lone surrogates of a broken UTF-16 text and values past Unicode.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        Text::AppendUtf8(text, c);
    }
    gfree(characters);
    return text;
}

// Works in the order size check, page check, content limits, drawing, encoding. The encoder runs
// while the output device is alive, because the pixels belong to the device's bitmap; it must
// return its own bytes and keep no pointer to them.
template <typename Encode>
std::vector<uint8_t> PopplerDocument::Render(int pageIndex, int width, int height, Encode encode) const {
    // At the largest size the bitmap takes 10,000 × 10,000 × 3 bytes, about 300 MB.
    if (width < 1 || width > PdfDocument::MaxRenderWidth || height < 1 || height > PdfDocument::MaxRenderHeight)
        throw std::invalid_argument("Render size out of range");
    const PdfDocument::PageSize size = PageSizeOf(pageIndex);
    // Written as !(x > 0) so that a NaN is refused as well; the divisions below need a positive,
    // finite size.
    if (!(size.width > 0) || !(size.height > 0) || !std::isfinite(size.width) || !std::isfinite(size.height))
        throw BookFormatException("A page of the PDF file has no size");
    // A point is 1/72 inch, so 72 dpi gives one pixel per point. A page 612 points wide drawn 618
    // pixels wide needs 72 * 618 / 612, about 72.7 dpi. The two directions are set apart, which is
    // what stretches a page to a size of other proportions.
    const double hDpi = 72.0 * width / size.width;
    const double vDpi = 72.0 * height / size.height;

    // Must come before the drawing, which has no such limits of its own.
    CheckPageContentLimits(pageIndex + 1);

    SplashColor paper;
    paper[0] = paper[1] = paper[2] = 0xFF;
    // Rows are padded to multiples of 4 bytes: 618 pixels take 1,854 bytes and are stored in
    // 1,856. That is why the encoders are given the row size.
    SplashOutputDev output(splashModeRGB8, 4, false, paper);
    output.setFontAntialias(true);
    output.setVectorAntialias(true);
    output.startDoc(document_.get());
    // The slice fixes the bitmap's size, whatever the rounding of the page's
    // size in pixels.
    document_->displayPageSlice(&output, pageIndex + 1, hDpi, vDpi, 0, false, true, false, 0, 0, width, height);
    SplashBitmap* bitmap = output.getBitmap();
    if (!bitmap || bitmap->getWidth() != width || bitmap->getHeight() != height || !bitmap->getDataPtr())
        throw BookFormatException("A page of the PDF file cannot be rendered");
    return encode(bitmap->getDataPtr(), bitmap->getRowSize());
}

std::vector<uint8_t> PopplerDocument::RenderPagePng(int pageIndex, int height) const {
    if (height < 1 || height > PdfDocument::MaxRenderHeight) throw std::invalid_argument("Render height out of range");
    const PdfDocument::PageSize size = PageSizeOf(pageIndex);
    if (!(size.width > 0) || !(size.height > 0) || !std::isfinite(size.width) || !std::isfinite(size.height))
        throw BookFormatException("A page of the PDF file has no size");
    // A page of 612 by 792 at height 800 becomes 618 pixels wide (618.18 rounded). A page of 1 by
    // 10,000 would round to 0 and gets the lower bound of 1.
    const int width = std::clamp(static_cast<int>(std::lround(size.width * height / size.height)), 1, PdfDocument::MaxRenderWidth);
    return Render(pageIndex, width, height,
                  [&](const uint8_t* pixels, int rowSize) { return EncodePng(pixels, width, height, rowSize); });
}

std::vector<uint8_t> PopplerDocument::RenderPageJpeg(int pageIndex, int width, int height, int quality) const {
    return Render(pageIndex, width, height, [&](const uint8_t* pixels, int rowSize) {
        // The encoder wants packed rows.
        std::vector<uint8_t> packed(static_cast<size_t>(width) * 3 * height);
        // Drops the padding at the end of the rows: at width 5 a bitmap row takes 16 bytes, and
        // its first 15 go to offset 0, 15, 30 and so on.
        for (int row = 0; row < height; ++row)
            std::memcpy(packed.data() + static_cast<size_t>(row) * width * 3,
                        pixels + static_cast<size_t>(row) * rowSize, static_cast<size_t>(width) * 3);
        std::vector<uint8_t> jpeg;
        if (!stbi_write_jpg_to_func(&AppendImageBytes, &jpeg, width, height, 3, packed.data(), quality))
            throw std::runtime_error("The image cannot be encoded as JPEG");
        return jpeg;
    });
}

PdfDocument::Box PopplerDocument::BleedBoxOf(int pageIndex) const {
    if (pageIndex < 0 || pageIndex >= PageCount()) throw std::out_of_range("No such page in the PDF file");
    Page* page = document_->getPage(pageIndex + 1);
    if (!page) throw BookFormatException("A page of the PDF file cannot be read");
    const PDFRectangle* box = page->getBleedBox();
    // The library gives two corners, the result one corner and a size: 10, 20, 590, 780 becomes
    // left 10, bottom 20, width 580, height 760. Unlike PageSizeOf, the page's rotation is not
    // applied.
    return {box->x1, box->y1, box->x2 - box->x1, box->y2 - box->y1};
}

PdfDocument::FontCounts PopplerDocument::FontsMade() const { return {fonts_->Made(), fonts_->Size()}; }

}  // namespace Folionix

// Runs once, under the engine's lock of the module's first load
// (LazyLibrary): the library's process-wide parameters are made here.
extern "C" __attribute__((visibility("default"))) const Folionix::PdfModule* FolionixPdfModule() {
    // If the setup throws, the static stays unmade and the next call tries again.
    static const Folionix::PopplerModule module = [] {
        Folionix::InitializeLibrary();
        return Folionix::PopplerModule();
    }();
    return &module;
}
