/*
 * Turns an image chosen by the user into a book's cover: it is brought down in size when its file
 * exceeds a byte budget, stored in the book's package folder and entered on the card.
 * SetBookCoverAsync drives the work and calls ShrinkImage, which decodes TIFF through libtiff and
 * everything else through stb, turns the pixels upright, scales them and encodes them again.
 * EncodedName picks both the encoder and the stored file name, so the two must be used together.
 * Helpers report failure by throwing; SetBookCoverAsync turns standard exceptions into false.
 */
#include "library/import/CoverImages.h"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "library/cards/ABookCard.h"
#include "library/package/BookPackage.h"
#include "library/package/PackageFolders.h"
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"
#include "platform/SharedLibrary.h"
#include "platform/Text.h"

namespace Folionix {

namespace fs = std::filesystem;

namespace {
// The cover stamp counts whole minutes.
constexpr int64_t kTicksPerCoverStamp = 600'000'000;
}  // namespace

namespace CoverImages {

namespace {

constexpr int kJpegQuality = 90;

// Builds a number of up to four bytes in the given byte order: bytes 01 12 give 0x0112 as
// big-endian and 0x1201 as little-endian. Nothing is checked against the end of the span, so
// callers make sure that at + size lies within it.
uint32_t Read(std::span<const uint8_t> b, size_t at, int size, bool bigEndian) {
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        uint32_t byte = b[at + (bigEndian ? i : size - 1 - i)];
        value = (value << 8) | byte;
    }
    return value;
}

// The orientation tag of a TIFF header block (the body of an "Exif" APP1).
int OrientationOfTiff(std::span<const uint8_t> tiff) {
    // Eight bytes hold the byte order mark, the magic number and the directory offset. The check
    // also keeps the size() - 2 below from wrapping. Each malformed case answers 1, meaning
    // upright, so that bad metadata never costs the picture.
    if (tiff.size() < 8) return 1;
    bool big;
    if (tiff[0] == 'M' && tiff[1] == 'M') big = true;
    else if (tiff[0] == 'I' && tiff[1] == 'I') big = false;
    else return 1;
    const size_t ifd = Read(tiff, 4, 4, big);
    if (ifd > tiff.size() - 2) return 1;
    const size_t count = Read(tiff, ifd, 2, big);
    for (size_t i = 0; i < count; ++i) {
        // The directory is a two-byte count followed by entries of 12 bytes. With the directory at
        // 8, entry 0 starts at 10 and entry 1 at 22. The count comes from the file, so each entry
        // is checked against the end before it is read.
        const size_t entry = ifd + 2 + i * 12;
        if (entry + 12 > tiff.size()) return 1;
        if (Read(tiff, entry, 2, big) != 0x0112) continue;
        // An entry holds tag (2 bytes), type (2), count (4) and value (4). The orientation is a
        // 16-bit number placed at the start of the value field in either byte order, so two bytes
        // are read at offset 8, not four.
        const uint32_t value = Read(tiff, entry + 8, 2, big);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

// Rows run from the top without padding, so pixels holds width * height * channels bytes. Orient
// and the resizer's zero strides rely on this.
struct Image {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
};

// Turns the pixels upright: orientations 5 to 8 swap width and height.
Image Orient(const Image& in, int orientation) {
    // Orientation 1 and values outside 1 to 8 give back an unchanged copy.
    if (orientation <= 1 || orientation > 8) return in;
    const bool swap = orientation >= 5;
    Image out{swap ? in.height : in.width, swap ? in.width : in.height, in.channels, {}};
    out.pixels.resize(in.pixels.size());
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            // Maps each source pixel to its upright place. With orientation 6, a 4 x 3 image
            // becomes 3 x 4, and source pixel (0, 0) lands at (2, 0), the top right corner: a
            // quarter turn clockwise.
            int ox = x, oy = y;
            switch (orientation) {
                case 2: ox = in.width - 1 - x; break;
                case 3: ox = in.width - 1 - x; oy = in.height - 1 - y; break;
                case 4: oy = in.height - 1 - y; break;
                case 5: ox = y; oy = x; break;
                case 6: ox = in.height - 1 - y; oy = x; break;
                case 7: ox = in.height - 1 - y; oy = in.width - 1 - x; break;
                case 8: ox = y; oy = in.width - 1 - x; break;
                default: break;
            }
            const size_t from = (static_cast<size_t>(y) * in.width + x) * in.channels;
            const size_t to = (static_cast<size_t>(oy) * out.width + ox) * out.channels;
            std::copy_n(in.pixels.begin() + from, in.channels, out.pixels.begin() + to);
        }
    }
    return out;
}

// One list serves both to declare the members and to resolve them, so a libtiff function added
// here is covered in both places.
#define FOLIONIX_TIFF_FUNCTIONS(F)                                                                                \
    F(TIFFOpenOptionsAlloc) F(TIFFOpenOptionsFree) F(TIFFOpenOptionsSetErrorHandlerExtR)                        \
    F(TIFFOpenOptionsSetWarningHandlerExtR) F(TIFFOpenOptionsSetMaxSingleMemAlloc) F(TIFFClientOpenExt)         \
    F(TIFFClose) F(TIFFGetField) F(TIFFGetFieldDefaulted) F(TIFFReadRGBAImageOriented)
struct TiffFunctions {
    FOLIONIX_TIFF_FUNCTIONS(FOLIONIX_LIBRARY_FUNCTION)
    void Resolve(const SharedLibrary& library) { FOLIONIX_TIFF_FUNCTIONS(FOLIONIX_RESOLVE_LIBRARY_FUNCTION) }
};

LazyLibrary<TiffFunctions> tiffLibrary(SystemLibrary::Tiff);

// A TIFF image is read from memory through libtiff's client interface.
bool IsTiff(std::span<const uint8_t> b) {
    if (b.size() < 4) return false;
    return (b[0] == 'I' && b[1] == 'I' && (b[2] == 0x2A || b[2] == 0x2B) && b[3] == 0) ||
           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 0x2A || b[3] == 0x2B));
}

// Pixels beyond this are refused before anything is allocated for them.
constexpr uint64_t kMaxTiffPixels = 64ull * 1024 * 1024;

// The read position over bytes that the caller of DecodeTiff owns; libtiff gets its address as the
// client handle.
struct MemoryFile {
    std::span<const uint8_t> bytes;
    uint64_t at = 0;
};

tmsize_t ReadMemory(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    // At or past the end the answer is 0, and a read across the end is cut short: with 10 bytes
    // left, a request for 16 gives 10.
    if (size <= 0 || file->at >= file->bytes.size()) return 0;
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(size), file->bytes.size() - file->at);
    std::memcpy(buffer, file->bytes.data() + file->at, count);
    file->at += count;
    return static_cast<tmsize_t>(count);
}
// The TIFF is opened for reading only, so a write is answered as failed.
tmsize_t WriteNothing(thandle_t, void*, tmsize_t) { return -1; }
toff_t SeekMemory(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    const uint64_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->bytes.size() : 0;
    // Offsets relative to the current place or the end may be negative; the
    // unsigned sum wraps to the place meant.
    file->at = base + offset;
    return file->at;
}
int CloseNothing(thandle_t) { return 0; }
toff_t SizeOfMemory(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Zero tells libtiff that there is no mapping, so it goes through ReadMemory instead; the "m" in
// the open mode also asks it not to map.
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}
// A damaged file's complaints are the caller's error, not lines on stderr.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Gives an upright RGBA image or throws. The options and the MemoryFile are declared before the
// TIFF handle, hence destroyed after it: closing the handle may still call back into them.
Image DecodeTiff(std::span<const uint8_t> bytes) {
    const TiffFunctions* loaded = nullptr;
    try {
        loaded = &tiffLibrary.Get();
    } catch (const SharedLibraryError& error) {
        throw std::runtime_error(std::string("The image cannot be decoded: ") + error.what());
    }
    const TiffFunctions& lib = *loaded;
    MemoryFile file{bytes};
    std::unique_ptr<TIFFOpenOptions, decltype(lib.TIFFOpenOptionsFree)> options(lib.TIFFOpenOptionsAlloc(),
                                                                                lib.TIFFOpenOptionsFree);
    if (!options) throw std::runtime_error("The image cannot be decoded");
    lib.TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &Quiet, nullptr);
    lib.TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &Quiet, nullptr);
    // Caps a single allocation inside libtiff at 256 MiB, the four bytes per pixel of the largest
    // image accepted below.
    lib.TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxTiffPixels * 4));
    std::unique_ptr<TIFF, decltype(lib.TIFFClose)> tiff(
        lib.TIFFClientOpenExt("cover", "rm", &file, &ReadMemory, &WriteNothing, &SeekMemory, &CloseNothing,
                              &SizeOfMemory, &MapNothing, &UnmapNothing, options.get()),
        lib.TIFFClose);
    if (!tiff) throw std::runtime_error("The file is no image that can be read");
    uint32_t width = 0, height = 0;
    if (!lib.TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !lib.TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0)
        throw std::runtime_error("The file is no image that can be read");
    // Multiplied in 64 bits, since 65536 x 65536 would wrap to 0 in 32. The limit also ensures
    // that both sides fit the int fields of Image.
    if (static_cast<uint64_t>(width) * height > kMaxTiffPixels) throw std::runtime_error("The image is too large");
    uint16_t orientation = ORIENTATION_TOPLEFT;
    lib.TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
    // Asked for the file's own orientation, the RGBA interface flips nothing
    // (it cannot turn by a quarter); the tag shares its values with the EXIF
    // orientation, which is applied as for a JPEG.
    if (!lib.TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), orientation, 0))
        throw std::runtime_error("The image cannot be decoded");
    Image image{static_cast<int>(width), static_cast<int>(height), 4, {}};
    image.pixels.reserve(raster.size() * 4);
    // The raster packs each pixel into one 32-bit number; the macros take out the channels
    // independently of the machine's byte order.
    for (uint32_t pixel : raster) {
        image.pixels.push_back(static_cast<uint8_t>(TIFFGetR(pixel)));
        image.pixels.push_back(static_cast<uint8_t>(TIFFGetG(pixel)));
        image.pixels.push_back(static_cast<uint8_t>(TIFFGetB(pixel)));
        image.pixels.push_back(static_cast<uint8_t>(TIFFGetA(pixel)));
    }
    return Orient(image, orientation);
}

// The stb writers may call this several times for one image, so each piece is added at the end of
// the vector.
void Append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

std::string LowerExtension(const std::string& name) {
    return Text::AsciiToLower(fs::path(name).extension().string());
}

}  // namespace

// Walks the JPEG segments up to the image data, looking for an Exif block. Anything that is not a
// JPEG, or is cut off, answers 1, so callers can pass other formats too.
int ReadExifOrientation(std::span<const uint8_t> b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return 1;
    size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF) {
        const uint8_t marker = b[at + 1];
        if (marker == 0xDA || marker == 0xD9) break;  // the image data begins
        const size_t length = Read(b, at + 2, 2, true);
        if (length < 2 || at + 2 + length > b.size()) break;
        std::span<const uint8_t> body = b.subspan(at + 4, length - 2);
        // Other data can also use the E1 marker, so the signature is compared, and a block without
        // it is passed over.
        if (marker == 0xE1 && body.size() > 6 && std::equal(body.begin(), body.begin() + 6, "Exif\0\0"))
            return OrientationOfTiff(body.subspan(6));
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // is followed by one at 20.
        at += 2 + length;
    }
    return 1;
}

// Names the file after the format ShrinkImage encodes to: "a.TIF" becomes "a.png", "a.webp"
// becomes "a.jpg", while "a.PNG" stays as it is. A name without an extension gets ".jpg".
std::string EncodedName(const std::string& name) {
    const std::string extension = LowerExtension(name);
    if (extension == ".png" || extension == ".bmp" || extension == ".jpg" || extension == ".jpeg") return name;
    const std::string stem = fs::path(name).replace_extension().string();
    return stem + (extension == ".gif" || extension == ".tiff" || extension == ".tif" ? ".png" : ".jpg");
}

// Answers the newly encoded image, or nullopt when the given bytes can be kept as they are, which
// never happens for a TIFF. Throws for input that is no readable image.
std::optional<std::vector<uint8_t>> ShrinkImage(std::span<const uint8_t> bytes, const std::string& name,
                                                size_t budget) {
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw std::runtime_error("The image file is too large");
    const int length = static_cast<int>(bytes.size());
    // File size is taken to grow with the pixel count, thus with the square of the side: a file
    // four times the budget gives sqrt(1/4) = 0.5, halving both sides. Empty input avoids the
    // division and is then refused by the image check.
    double scale = bytes.empty() ? INFINITY : std::sqrt(static_cast<double>(budget) / bytes.size());
    Image image;
    if (IsTiff(bytes)) {
        image = DecodeTiff(bytes);
        // The page cannot show a TIFF image: a small one is converted as it is.
        scale = std::min(scale, 1.0);
    } else {
        int width = 0, height = 0, channels = 0;
        // Also a small image that is kept as it is must be one.
        if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) || width <= 0 || height <= 0)
            throw std::runtime_error("The file is no image that can be read");
        if (scale >= 1.0) return std::nullopt;
        // Grey becomes RGB and grey with alpha becomes RGBA, so that the later steps handle just
        // three or four channels.
        image.channels = channels == 2 || channels == 4 ? 4 : 3;
        stbi_uc* decoded = stbi_load_from_memory(bytes.data(), length, &image.width, &image.height, nullptr,
                                                 image.channels);
        if (!decoded) throw std::runtime_error(std::string("The image cannot be decoded: ") + stbi_failure_reason());
        image.pixels.assign(decoded, decoded + static_cast<size_t>(image.width) * image.height * image.channels);
        stbi_image_free(decoded);
        // stb ignores the Exif orientation when it decodes and writes no Exif when it encodes, so
        // the turn has to be put into the pixels here or it would be lost.
        image = Orient(image, ReadExifOrientation(bytes));
    }

    // Rounding down could leave a very thin image without a side: 1000 x 1 at 0.5 would be 500 x
    // 0, so each side keeps at least one pixel.
    const int scaledWidth = std::max(1, static_cast<int>(image.width * scale));
    const int scaledHeight = std::max(1, static_cast<int>(image.height * scale));
    std::vector<uint8_t> scaled(static_cast<size_t>(scaledWidth) * scaledHeight * image.channels);
    if (!stbir_resize_uint8(image.pixels.data(), image.width, image.height, 0, scaled.data(), scaledWidth,
                            scaledHeight, 0, image.channels))
        throw std::runtime_error("The image cannot be scaled");

    std::vector<uint8_t> out;
    const std::string extension = LowerExtension(EncodedName(name));
    int written = 0;
    if (extension == ".png")
        written = stbi_write_png_to_func(&Append, &out, scaledWidth, scaledHeight, image.channels, scaled.data(),
                                         scaledWidth * image.channels);
    else if (extension == ".bmp")
        written = stbi_write_bmp_to_func(&Append, &out, scaledWidth, scaledHeight, image.channels, scaled.data());
    else
        written = stbi_write_jpg_to_func(&Append, &out, scaledWidth, scaledHeight, image.channels, scaled.data(),
                                         kJpegQuality);
    if (!written || out.empty()) throw std::runtime_error("The image cannot be encoded");
    return out;
}

}  // namespace CoverImages

// Answers true once the card carries the new cover. The new file is written before the old one is
// removed and the card is changed last, so an image that fails to decode or to be written leaves
// the former cover in use.
Task<bool> SetBookCoverAsync(std::shared_ptr<CardTree> tree, std::shared_ptr<ABookCard> card, StorageFile image) {
    // Decoding, scaling and encoding a photo takes long.
    co_await SwitchToPool();
    try {
        std::optional<StorageFolder> package = co_await FindPackageFolderAsync(tree->LibraryFolder(), card->Id());
        if (!package) co_return false;
        std::optional<std::string> name = GetExternalCoverFileName(image.Name());
        if (!name) co_return false;
        const std::string bytes = FileSystem::ReadFile(image.Path());
        // The view borrows from bytes, which has to stay alive until the file is written.
        std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        std::optional<std::vector<uint8_t>> shrunk = CoverImages::ShrinkImage(view, *name, CoverImages::SizeBudget);
        if (shrunk) {
            // Changed before the write, because the file, the comparison with the old cover and
            // the card must all use the name that fits the encoded format.
            name = CoverImages::EncodedName(*name);
            FileSystem::WriteFileAtomic(package->Path() / *name, std::span<const uint8_t>(*shrunk));
        } else {
            // The image is within the budget, so its original bytes are stored, metadata included.
            FileSystem::WriteFileAtomic(package->Path() / *name, view);
        }
        // A cover of another extension chosen before goes once the new one is in place.
        if (std::optional<std::string> old = card->CoverPageImage();
            old && *old != *name && old->starts_with(BookPackage::ExternalCoverBaseName) &&
            old->find('/') == std::string::npos) {
            // An equal name is excluded above, as the removal would then hit the file just
            // written; so is a name with a slash, which does not lie directly in the package
            // folder. An old file that cannot be removed does not fail the change.
            std::error_code ignored;
            fs::remove(package->Path() / *old, ignored);
        }
        // Name, stamp and flag are all set before UpdateCard, so the tree is handed the card in
        // its finished state.
        card->SetCoverPageImage(*name);
        card->SetCoverStamp(AppEnvironment::Current().Clock().Now().Ticks() / kTicksPerCoverStamp);
        card->SetStatusFlag(ACard::CoverPageImageNotUploaded, true);
        tree->UpdateCard(card, true);
        co_return true;
    } catch (const std::exception&) {
        // Deliberately not counted: the page is told false and the card keeps
        // its cover; the image's own fault is no error of the engine's.
    }
    co_return false;
}

}  // namespace Folionix
