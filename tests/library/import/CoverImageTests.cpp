/*
 * Gives a card a cover through SetBookCoverAsync and checks the file that lands in its package
 * folder, by name, leading bytes and dimensions. The helpers make images of seeded noise in memory
 * or through libtiff, so sizes repeat from run to run. The fixture owns the environment, library
 * folder, tree and card; its SetCover writes the bytes to a source file and runs the task to its
 * end. Expected dimensions are worked out from the source's byte count, so a test hands the same
 * vector to SetCover and to Scaled.
 */
#include <gtest/gtest.h>

#include <stb_image.h>
#include <stb_image_write.h>
#include <tiffio.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "library/cards/ABookCard.h"
#include "library/import/CoverImages.h"
#include "library/tree/CardTree.h"
#include "platform/FileSystem.h"
#include "platform/SharedLibrary.h"
#include "tests/library/import/SampleEpub.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

// Serves both as the card's key and as its package folder's name; the tests look for the stored
// cover in that folder.
constexpr const char* kKey = "B635504400305000000";

// The stb writers may hand over their output in several pieces, so each call adds to the vector
// passed as context and never replaces it.
void Append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Noise compresses badly: the file is far over the budget.
std::vector<uint8_t> NoisyImage(int width, int height, bool png) {
    // The fixed seed makes the same pixels each time, so a size check that holds once does not
    // fail by chance later.
    std::mt19937 random(7);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    for (uint8_t& p : pixels) p = static_cast<uint8_t>(random());
    std::vector<uint8_t> out;
    // The last argument differs in meaning: for PNG it is the bytes in a row, three for each
    // pixel, for JPEG the quality, kept high so that the noise survives and the file stays large.
    if (png)
        stbi_write_png_to_func(&Append, &out, width, height, 3, pixels.data(), width * 3);
    else
        stbi_write_jpg_to_func(&Append, &out, width, height, 3, pixels.data(), 95);
    return out;
}

// The JPEG with an "Exif" APP1 segment (big-endian TIFF, one IFD entry) right after its start.
std::vector<uint8_t> WithOrientation(std::vector<uint8_t> jpeg, uint16_t orientation) {
    const std::vector<uint8_t> tiff{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                                    static_cast<uint8_t>(orientation >> 8), static_cast<uint8_t>(orientation), 0, 0,
                                    0, 0, 0, 0};
    std::vector<uint8_t> segment{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    // A JPEG segment's length counts its own two bytes but not the two marker bytes before it.
    // Here 10 bytes of head and 26 of TIFF make 36, so 34 is stored, high byte first as 0 and 34.
    // It is filled in last because it depends on the whole segment.
    const size_t length = segment.size() - 2;
    segment[2] = static_cast<uint8_t>(length >> 8);
    segment[3] = static_cast<uint8_t>(length);
    // The first two bytes are the start-of-image marker, which has to stay in front; the input
    // must therefore hold at least those two.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

// An uncompressed RGB TIFF of noise with the orientation tag.
std::vector<uint8_t> NoisyTiff(const fs::path& path, uint32_t width, uint32_t height, uint16_t orientation) {
    std::mt19937 random(7);
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    // ASSERT_TRUE needs a function returning void, so the failure is recorded here and the next
    // line leaves with an empty vector before libtiff is given a null handle.
    EXPECT_TRUE(tiff);
    if (!tiff) return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    // One strip holds the whole image, so the pixel data is a single run of width * height * 3
    // bytes.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    std::vector<uint8_t> row(width * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint8_t& p : row) p = static_cast<uint8_t>(random());
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    // Closing writes out the buffered data and the directory, so reading the file back has to wait
    // until after it.
    TIFFClose(tiff);
    std::string bytes = FileSystem::ReadFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

struct Dimensions {
    int width = 0, height = 0;
};

// Only the header is parsed, no pixels are decoded: right dimensions do not show that the image
// data is whole. An unreadable file fails the expectation but lets the test go on.
Dimensions SizeOf(const fs::path& path) {
    std::string bytes = FileSystem::ReadFile(path);
    Dimensions d;
    int channels = 0;
    EXPECT_TRUE(stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                      &d.width, &d.height, &channels));
    return d;
}

// File size is taken to grow with the area, so each side shrinks by the square root of budget over
// size. A file of four times the budget turns 400 by 300 into 200 by 150. The cast drops the
// fraction, and a size below the budget would give a larger image, so use it only for files over
// the budget.
int Scaled(int pixels, size_t size) {
    return static_cast<int>(pixels * std::sqrt(static_cast<double>(CoverImages::SizeBudget) / size));
}

class CoverImageTest : public ::testing::Test {
protected:
    CoverImageTest() : library_(env_.LocalFolder() / "library"), package_(library_ / kKey) {
        fs::create_directories(package_);
        tree_ = CardTree::Create(StorageFolder(library_));
        card_ = ABookCard::CreateBookCard(nullptr, kKey);
    }
    ~CoverImageTest() override {
        // The card saves the cover queued run before the scheduler goes, and so
        // do the repeats they queue, which the tree cancels as it ends.
        env_.Run(tree_->FinishRequestsAsync());
        // The tree goes first and the scheduler gets its turn afterwards, while env_ is still
        // alive to run what the tree's end has made ready.
        tree_.reset();
        env_.Scheduler().RunReady();
    }

    // The extension of the name matters, since the stored name and format follow from it. A
    // repeated name reuses the same source path. The result is false when the cover is refused.
    bool SetCover(const std::string& name, const std::vector<uint8_t>& bytes) {
        fs::path file = env_.DataFolder() / name;
        FileSystem::WriteFileAtomic(file, bytes);
        return env_.Run(SetBookCoverAsync(tree_, card_, StorageFile(file)));
    }

    // Declaration order counts: library_ is built from env_ and package_ from library_, and env_
    // is destroyed last, after the tree and card.
    Testing::TestEnvironment env_;
    fs::path library_;
    fs::path package_;
    std::shared_ptr<CardTree> tree_;
    std::shared_ptr<ABookCard> card_;
};

TEST_F(CoverImageTest, ASmallImageIsCopiedAsItIs) {
    const std::string_view png = Testing::TinyPng();
    ASSERT_TRUE(SetCover("cover.png", std::vector<uint8_t>(png.begin(), png.end())));
    EXPECT_EQ(FileSystem::ReadFile(package_ / "ExternalCover.png"), png);
    EXPECT_EQ(card_->CoverPageImage(), "ExternalCover.png");
    EXPECT_TRUE(card_->HasStatusFlag(ACard::CoverPageImageNotUploaded));
    // Integer division drops the remainder, so the clock may move between setting and checking as
    // long as it does not pass a multiple of 600,000,000 ticks.
    EXPECT_EQ(card_->CoverStamp(), env_.Scheduler().Now().Ticks() / 600'000'000);
}

TEST_F(CoverImageTest, TheImageIsReadAndShrunkOnThePoolNotOnTheCaller) {
    const std::string_view png = Testing::TinyPng();
    fs::path file = env_.DataFolder() / "cover.png";
    FileSystem::WriteFileAtomic(file, std::vector<uint8_t>(png.begin(), png.end()));
    Task<bool> setting = SetBookCoverAsync(tree_, card_, StorageFile(file));
    // Both checks have to come before Run. If the call did the work itself, the task would be done
    // or the file already there.
    EXPECT_FALSE(setting.IsDone());
    EXPECT_FALSE(fs::exists(package_ / "ExternalCover.png"));
    EXPECT_TRUE(env_.Run(setting));
    EXPECT_TRUE(fs::exists(package_ / "ExternalCover.png"));
}

TEST_F(CoverImageTest, ALargeImageIsScaledToTheBudgetInTheFormatOfItsName) {
    const std::vector<uint8_t> png = NoisyImage(400, 300, true);
    // Over four times the budget means each side must shrink to less than half, so an image copied
    // unchanged cannot pass the checks below.
    ASSERT_GT(png.size(), CoverImages::SizeBudget * 4);
    ASSERT_TRUE(SetCover("cover.PNG", png));
    const fs::path stored = package_ / "ExternalCover.PNG";
    const std::string bytes = FileSystem::ReadFile(stored);
    // PNG bytes for a PNG name, whatever its case.
    EXPECT_EQ(bytes.substr(0, 4), "\x89PNG");
    Dimensions d = SizeOf(stored);
    EXPECT_EQ(d.width, Scaled(400, png.size()));
    EXPECT_EQ(d.height, Scaled(300, png.size()));

    // A format without an encoder here is stored under a name that says what it holds.
    EXPECT_EQ(CoverImages::EncodedName("ExternalCover.gif"), "ExternalCover.png");
    EXPECT_EQ(CoverImages::EncodedName("ExternalCover.webp"), "ExternalCover.jpg");
    EXPECT_EQ(CoverImages::EncodedName("ExternalCover.JPEG"), "ExternalCover.JPEG");
}

TEST_F(CoverImageTest, TheExifOrientationTurnsTheImage) {
    const std::vector<uint8_t> jpeg = WithOrientation(NoisyImage(640, 480, false), 6);
    ASSERT_EQ(CoverImages::ReadExifOrientation(jpeg), 6);
    ASSERT_TRUE(SetCover("photo.jpg", jpeg));
    const fs::path stored = package_ / "ExternalCover.jpg";
    // Plain char may be signed, in which case the byte 0xFF would compare as -1; the cast prevents
    // that.
    EXPECT_EQ(static_cast<uint8_t>(FileSystem::ReadFile(stored)[0]), 0xFF);
    Dimensions d = SizeOf(stored);
    // Orientation 6 is a quarter turn, so the 640 by 480 source is stored upright: the width comes
    // from 480 and the height from 640.
    EXPECT_EQ(d.width, Scaled(480, jpeg.size()));
    EXPECT_EQ(d.height, Scaled(640, jpeg.size()));
}

TEST_F(CoverImageTest, ATiffCoverBecomesAPngTurnedByItsOrientation) {
    // Right-top orientation also swaps the sides. The raw pixels alone take 400 * 300 * 3 =
    // 360,000 bytes.
    const std::vector<uint8_t> tiff = NoisyTiff(env_.DataFolder() / "made.tif", 400, 300, ORIENTATION_RIGHTTOP);
    ASSERT_GT(tiff.size(), CoverImages::SizeBudget * 4);
    ASSERT_TRUE(SetCover("scan.tiff", tiff));
    const fs::path stored = package_ / "ExternalCover.png";
    EXPECT_EQ(card_->CoverPageImage(), "ExternalCover.png");
    EXPECT_EQ(FileSystem::ReadFile(stored).substr(0, 4), "\x89PNG");
    EXPECT_FALSE(fs::exists(package_ / "ExternalCover.tiff"));
    Dimensions d = SizeOf(stored);
    EXPECT_EQ(d.width, Scaled(300, tiff.size()));
    EXPECT_EQ(d.height, Scaled(400, tiff.size()));

    // A small one is converted too, at its own size, since the page shows no TIFF.
    const std::vector<uint8_t> small = NoisyTiff(env_.DataFolder() / "small.tif", 16, 8, ORIENTATION_TOPLEFT);
    ASSERT_LT(small.size(), CoverImages::SizeBudget);
    ASSERT_TRUE(SetCover("small.TIF", small));
    // The small cover replaces the large one under the same name, so reading 16 by 8 here shows
    // that the second conversion was stored.
    d = SizeOf(package_ / "ExternalCover.png");
    EXPECT_EQ(d.width, 16);
    EXPECT_EQ(d.height, 8);

    // A TIFF header over nothing, and one whose strips break off, keep the cover.
    EXPECT_FALSE(SetCover("broken.tiff", std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF}));
    std::vector<uint8_t> cut = tiff;
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(SetCover("cut.tiff", cut));
    // Still 16 wide: neither refused file has touched the cover stored before them.
    d = SizeOf(package_ / "ExternalCover.png");
    EXPECT_EQ(d.width, 16);
}

// libtiff is opened when a TIFF cover is read: without it the cover fails
// with the decoder's error naming the library, and the old cover stays.
TEST_F(CoverImageTest, ATiffCoverWithoutLibtiffFailsWithItsReasonAndKeepsTheOldCover) {
    const std::string_view png = Testing::TinyPng();
    ASSERT_TRUE(SetCover("cover.png", std::vector<uint8_t>(png.begin(), png.end())));
    const std::vector<uint8_t> tiff = NoisyTiff(env_.DataFolder() / "small.tif", 16, 8, ORIENTATION_TOPLEFT);
    constexpr const char* missing = "libfolionix-missing.so.0";
    ReplaceSystemLibraryForTesting(SystemLibrary::Tiff, missing);
    std::string error;
    try {
        CoverImages::ShrinkImage(tiff, "small.tif", CoverImages::SizeBudget);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // If nothing was thrown, error is still empty and the check fails.
    EXPECT_EQ(error.rfind("The image cannot be decoded: ", 0), 0u) << error;
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_FALSE(SetCover("small.tif", tiff));
    EXPECT_EQ(FileSystem::ReadFile(package_ / "ExternalCover.png"), png);

    ReplaceSystemLibraryForTesting(SystemLibrary::Tiff, "");
    // The same bytes are accepted now, so the refusal above was due to the library and not to the
    // image.
    EXPECT_TRUE(SetCover("small.tif", tiff));
}

TEST_F(CoverImageTest, WhatIsNoImageKeepsTheOldCover) {
    const std::string_view png = Testing::TinyPng();
    ASSERT_TRUE(SetCover("cover.png", std::vector<uint8_t>(png.begin(), png.end())));
    // A small file that is no image, and a large one whose data breaks off.
    EXPECT_FALSE(SetCover("cover.png", std::vector<uint8_t>{'n', 'o', 't'}));
    // Half a PNG still has a valid header, so it is refused only once its pixel data is decoded.
    std::vector<uint8_t> cut = NoisyImage(400, 300, true);
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(SetCover("cover.png", cut));
    // The refused files had the same name as the first cover, so a write made before the image was
    // checked would have replaced these bytes.
    EXPECT_EQ(FileSystem::ReadFile(package_ / "ExternalCover.png"), png);
    EXPECT_EQ(card_->CoverPageImage(), "ExternalCover.png");

    auto elsewhere = ABookCard::CreateBookCard(nullptr, "B1");
    fs::path file = env_.DataFolder() / "cover.png";
    EXPECT_FALSE(env_.Run(SetBookCoverAsync(tree_, elsewhere, StorageFile(file))));
}

}  // namespace
}  // namespace Folionix
