/*
 * Opens the PDF in a book's folder and serves its pages as JPEG images in CSS values, its text as
 * runs, and character tests for selecting by word or sentence. Loading has to come first: it opens
 * the document used for rendering and publishes the file's path and page count under the mutex.
 * Text requests take that path and open a second document on their own strand. The lower half
 * registers the types for script, with wrappers that turn results into shared objects and hold the
 * book until its work ends.
 */
#include "views/reading/PdfBook.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "formats/pdf/PdfDocument.h"
#include "foundation/Base64.h"
#include "platform/AppEnvironment.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

// Page sizes are reported in device-independent pixels: 96 to the inch,
// where PDF counts 72 points.
constexpr double PixelsPerPoint = 96.0 / 72.0;

// Changes A to Z only, whatever the locale, so the other bytes of a file name stay as they are.
std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// Both strands queue on the one application scheduler; each keeps only its own work in order.
PdfBook::PdfBook()
    : renderingStrand_(AppEnvironment::Current().SchedulerPtr()), textStrand_(AppEnvironment::Current().SchedulerPtr()) {}
// Defined here because the header only declares PdfDocument, and destroying the unique_ptr members
// needs the complete type.
PdfBook::~PdfBook() = default;

// Runs on the rendering strand, so no page is being rendered while the document is exchanged. The
// old state is cleared before the search: when no PDF is found, the page count is 0, text requests
// fail as not loaded and rendering gives none, instead of showing the former book. The result is
// true or an exception, not false.
Task<bool> PdfBook::LoadPdfBook(StorageFolder folder, std::string bookFolderName) {
    co_await SwitchTo(renderingStrand_);
    {
        // Held for the shared fields only and released before the folder is read and the file
        // opened, so that PageCount does not wait for the disk.
        std::lock_guard lock(mutex_);
        file_.reset();
        pageCount_ = 0;
    }
    rendering_.reset();
    const std::filesystem::path bookFolder = folder.Path() / bookFolderName;
    std::error_code error;
    std::filesystem::directory_iterator entries(bookFolder, error);
    if (error) throw std::runtime_error("The book folder cannot be read: " + bookFolder.string());
    std::vector<std::filesystem::path> files;
    for (const auto& entry : entries)
        if (entry.is_regular_file(error)) files.push_back(entry.path());
    // The folder's own order is not stable; names are.
    std::sort(files.begin(), files.end());
    // The size test keeps the start of the comparison from going below zero. Sorting is by
    // character code, so with a.pdf and B.PDF in the folder B.PDF is taken.
    auto found = std::find_if(files.begin(), files.end(), [](const std::filesystem::path& path) {
        const std::string name = LowerAscii(path.filename().string());
        return name.size() >= 4 && name.compare(name.size() - 4, 4, ".pdf") == 0;
    });
    if (found == files.end()) throw std::runtime_error("PDF file not found");
    rendering_ = PdfDocument::Open(*found);
    // Path and count are published together, after the document has opened; if opening throws,
    // both keep their cleared values.
    std::lock_guard lock(mutex_);
    file_ = *found;
    pageCount_ = rendering_->PageCount();
    co_return true;
}

// Opens the text document on the first request after a load and keeps it for later ones. The path
// is copied under the lock; from then on only members of the text strand are touched, so a load or
// a rendering can go on meanwhile.
Task<std::vector<TextRun>> PdfBook::GetTextLayoutAsync(int pageIndex, int width, int height) {
    co_await SwitchTo(textStrand_);
    std::optional<std::filesystem::path> file;
    {
        std::lock_guard lock(mutex_);
        file = file_;
    }
    if (!file)
        throw std::logic_error("PDF Book was not loaded. You must call LoadPdfBook before getting text layout");
    // A book loaded again (another file) gets its own text document.
    if (!text_ || textFile_ != *file) {
        // Dropped before the new one is opened: if that fails, text_ stays null and the next
        // request tries again, instead of reading the former file.
        text_.reset();
        try {
            text_ = PdfDocument::Open(*file);
            textFile_ = *file;
        } catch (const std::exception&) {
            throw std::runtime_error("File loading failure " + file->filename().string());
        }
    }
    // The index comes from the page: checked before it is turned into a page number.
    if (pageIndex < 0 || pageIndex >= text_->PageCount()) throw std::out_of_range("No such page in the PDF file");
    // ProcessPdfPageContent is given page numbers from 1, so index 0 becomes page 1. The glyph
    // buffer is reused by each request, which is possible because the strand runs them one after
    // the other.
    co_return ProcessPdfPageContent(*text_, glyphs_, pageIndex + 1, static_cast<float>(width),
                                    static_cast<float>(height));
}

// Uses the smaller of the two scales, so the whole page fits and keeps its proportions. A page of
// 800 by 1000 in an area of 400 by 300: at the width's scale of 0.5 it would be 500 high, more
// than 300, so the scale is 0.3 and the result 240 by 300. Small pages are enlarged. The page's
// sides must not be zero.
std::pair<double, double> PdfBook::FittedSize(double pageWidth, double pageHeight, int width, int height) {
    const double scale = height < pageHeight * (width / pageWidth) ? height / pageHeight : width / pageWidth;
    return {pageWidth * scale, pageHeight * scale};
}

// The descriptor carries the fitted size unrounded, while the image is rendered in whole pixels
// within the document's limits, so the two can differ slightly or, for a very large area, a lot.
Task<std::optional<PageDescriptor>> PdfBook::RenderPageAsync(int pageIndex, int width, int height) {
    co_await SwitchTo(renderingStrand_);
    if (!rendering_) co_return std::nullopt;
    const PdfDocument::PageSize points = rendering_->PageSizeOf(pageIndex);
    const double pageWidth = points.width * PixelsPerPoint, pageHeight = points.height * PixelsPerPoint;
    // Written as "not greater than zero" so that a NaN side is refused too. This also guards the
    // divisions in FittedSize.
    if (!(pageWidth > 0) || !(pageHeight > 0) || width < 1 || height < 1)
        throw std::invalid_argument("The page cannot be fitted to an empty area");
    const auto [fittedWidth, fittedHeight] = FittedSize(pageWidth, pageHeight, width, height);
    // The limiting side is the one asked for; the other follows the page.
    const bool heightLimits = height < pageHeight * (width / pageWidth);
    // Clamped while still a double: an area from the page can make the fitted side larger than an int.
    const auto pixels = [](double side, int limit) {
        // A side of 0.3 rounds to 0 and is raised to 1, so a very narrow page still gets an image.
        return static_cast<int>(std::clamp(std::round(side), 1.0, static_cast<double>(limit)));
    };
    const int pixelsWide = heightLimits ? pixels(fittedWidth, PdfDocument::MaxRenderWidth)
                                        : std::min(width, PdfDocument::MaxRenderWidth);
    const int pixelsHigh = heightLimits ? std::min(height, PdfDocument::MaxRenderHeight)
                                        : pixels(fittedHeight, PdfDocument::MaxRenderHeight);
    const std::vector<uint8_t> jpeg = rendering_->RenderPageJpeg(pageIndex, pixelsWide, pixelsHigh);
    const PdfDocument::Box bleed = rendering_->BleedBoxOf(pageIndex);
    PageDescriptor page;
    page.PageIndex = pageIndex;
    page.Width = static_cast<float>(fittedWidth);
    page.Height = static_cast<float>(fittedHeight);
    // The box is scaled from points only, not to the fitted size: 72 points become 96 whatever
    // area was asked for.
    page.PageBox = {static_cast<float>(bleed.left * PixelsPerPoint), static_cast<float>(bleed.bottom * PixelsPerPoint),
                    static_cast<float>(bleed.width * PixelsPerPoint), static_cast<float>(bleed.height * PixelsPerPoint)};
    // Base64 keeps the image bytes to characters that can stand in a CSS url without quotes.
    page.Image = "url(data:jpg;base64," + Base64Encode(jpeg) + ")";
    co_return page;
}

// 0 before a book is loaded and while another is being loaded.
int PdfBook::PageCount() const {
    std::lock_guard lock(mutex_);
    return pageCount_;
}

bool PdfBook::IsWhiteSpace(char16_t c) { return Text::IsWhiteSpace(c); }

// Tab and line feed are not in this set; IsUnitBoundary notices them through its white space
// comparison.
bool PdfBook::IsSeparator(char16_t c) {
    // Unicode's space, line and paragraph separators.
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool PdfBook::IsPunctuation(char16_t c) { return Text::IsPunctuation(c); }
bool PdfBook::IsDigit(char16_t c) { return Text::IsDigit(c); }
bool PdfBook::IsControl(char16_t c) { return Text::IsControl(c); }
bool PdfBook::IsLetter(char16_t c) { return Text::IsLetter(c); }

// Tells whether a unit ends between two neighbouring characters. For "word", a separator or
// punctuation on either side is enough, and so is a change between white space and other text: "a"
// and "b" give no boundary, "a" and a comma do. For "sentence" only the first character counts, so
// the boundary lies after the full stop, not before it. Another unit name gives no boundary.
bool PdfBook::IsUnitBoundary(const std::string& unit, char16_t first, char16_t second) {
    if (unit == "word")
        return IsPunctuation(first) || IsSeparator(first) || IsPunctuation(second) || IsSeparator(second) ||
               IsWhiteSpace(first) != IsWhiteSpace(second);
    if (unit == "sentence") return first == u'.' || first == u'!' || first == u'?' || first == u';';
    return false;
}

}  // namespace Folionix

// ---- The script's side: PdfBook, TextRun, PageDescriptor, SRectangle.

#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

// Script passes a character as a string, of which only the first UTF-16 unit is tested. An empty
// string becomes the zero character; a surrogate pair is judged by its first half.
char16_t FirstUnit(const std::string& character) {
    std::u16string units = Text::ToUtf16(character);
    return units.empty() ? u'\0' : units[0];
}

// Folder names from the page name one folder each, never a path.
const std::string& PlainName(const std::string& name) {
    // Both slashes are refused on every platform. "my..book" passes, as only the whole names "."
    // and ".." are special.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw std::invalid_argument("Not a folder name: " + name);
    // The argument itself comes back, so the reference lives only as long as the caller's string.
    return name;
}

// Gives each run an object of its own, in the same order, so that script can hold one run without
// the list.
std::vector<std::shared_ptr<TextRun>> Shared(std::vector<TextRun> runs) {
    std::vector<std::shared_ptr<TextRun>> shared;
    shared.reserve(runs.size());
    for (TextRun& run : runs) shared.push_back(std::make_shared<TextRun>(std::move(run)));
    return shared;
}

// The wrappers hold the book while its work runs on the pool: the page may
// release it before the answer comes.
Task<std::vector<std::shared_ptr<TextRun>>> TextLayoutForScript(std::shared_ptr<PdfBook> book, int page, int width,
                                                                int height) {
    co_return Shared(co_await book->GetTextLayoutAsync(page, width, height));
}

// A page asked for before a book is loaded reaches script as a null pointer, not as an error.
Task<std::shared_ptr<PageDescriptor>> RenderForScript(std::shared_ptr<PdfBook> book, int page, int width, int height) {
    std::optional<PageDescriptor> descriptor = co_await book->RenderPageAsync(page, width, height);
    co_return descriptor ? std::make_shared<PageDescriptor>(std::move(*descriptor)) : nullptr;
}

// Both names are checked one by one before they are joined below the local folder: "library" and
// "k1" lead to library/k1 there. The strings are taken by value because the coroutine may outlast
// the call that started it.
Task<bool> LoadForScript(std::shared_ptr<PdfBook> book, std::string folder, std::string name) {
    const std::filesystem::path local = AppEnvironment::Current().LocalFolder();
    co_return co_await book->LoadPdfBook(StorageFolder(local / PlainName(folder)), PlainName(name));
}

// The variable exists for its initialiser, which registers the class during static initialisation;
// its value is not read. The same holds for the three below.
[[maybe_unused]] const bool registeredRun = RegisterScriptClass<TextRun>("TextRun", [](ScriptClassBuilder<TextRun>& c) {
    c.Factory([](std::string text, float x, float y, float width, float height) {
        return std::make_shared<TextRun>(TextRun{std::move(text), x, y, width, height});
    });
    c.Property("text", [](TextRun& run) { return run.Text; });
    c.Property("x", [](TextRun& run) { return run.X; });
    c.Property("y", [](TextRun& run) { return run.Y; });
    c.Property("width", [](TextRun& run) { return run.Width; });
    c.Property("height", [](TextRun& run) { return run.Height; });
});

[[maybe_unused]] const bool registeredRectangle =
    RegisterScriptClass<SRectangle>("SRectangle", [](ScriptClassBuilder<SRectangle>& c) {
        c.Property("left", [](SRectangle& box) { return box.Left; });
        c.Property("top", [](SRectangle& box) { return box.Top; });
        c.Property("width", [](SRectangle& box) { return box.Width; });
        c.Property("height", [](SRectangle& box) { return box.Height; });
    });

[[maybe_unused]] const bool registeredPage =
    RegisterScriptClass<PageDescriptor>("PageDescriptor", [](ScriptClassBuilder<PageDescriptor>& c) {
        // A null box gives a rectangle of zeros.
        c.Factory([](int32_t page, float width, float height, std::shared_ptr<SRectangle> box, std::string image) {
            return std::make_shared<PageDescriptor>(
                PageDescriptor{page, width, height, box ? *box : SRectangle{}, std::move(image)});
        });
        c.Property("pageIndex", [](PageDescriptor& page) { return page.PageIndex; });
        c.Property("width", [](PageDescriptor& page) { return page.Width; });
        c.Property("height", [](PageDescriptor& page) { return page.Height; });
        // Each read makes a new copy, so a rectangle held by script does not change with the page
        // or keep it alive.
        c.Property("pageBox", [](PageDescriptor& page) { return std::make_shared<SRectangle>(page.PageBox); });
        c.Property("image", [](PageDescriptor& page) { return page.Image; });
    });

// The factory's make_shared is what lets the asynchronous methods call shared_from_this; on a book
// without a shared owner that call throws.
[[maybe_unused]] const bool registeredBook = RegisterScriptClass<PdfBook>("PdfBook", [](ScriptClassBuilder<PdfBook>& c) {
    c.Factory([] { return std::make_shared<PdfBook>(); });
    c.Method("getTextLayoutAsync", [](PdfBook& book, int32_t page, int32_t width, int32_t height) {
        return TextLayoutForScript(book.shared_from_this(), page, width, height);
    });
    c.Method("renderPageAsync", [](PdfBook& book, int32_t page, int32_t width, int32_t height) {
        return RenderForScript(book.shared_from_this(), page, width, height);
    });
    c.Method("pageCount", [](PdfBook& book) { return static_cast<int32_t>(book.PageCount()); });
    c.Method("loadPdfBook", [](PdfBook& book, std::string folder, std::string name) {
        return LoadForScript(book.shared_from_this(), std::move(folder), std::move(name));
    });
    c.StaticMethod("isWhiteSpace", [](std::string c) { return PdfBook::IsWhiteSpace(FirstUnit(c)); });
    c.StaticMethod("isUnitBoundary", [](std::string unit, std::string first, std::string second) {
        return PdfBook::IsUnitBoundary(unit, FirstUnit(first), FirstUnit(second));
    });
    c.StaticMethod("isSeparator", [](std::string c) { return PdfBook::IsSeparator(FirstUnit(c)); });
    c.StaticMethod("isPunctuation", [](std::string c) { return PdfBook::IsPunctuation(FirstUnit(c)); });
    c.StaticMethod("isDigit", [](std::string c) { return PdfBook::IsDigit(FirstUnit(c)); });
    c.StaticMethod("isControl", [](std::string c) { return PdfBook::IsControl(FirstUnit(c)); });
    c.StaticMethod("isLetter", [](std::string c) { return PdfBook::IsLetter(FirstUnit(c)); });
});

}  // namespace

}  // namespace Folionix
