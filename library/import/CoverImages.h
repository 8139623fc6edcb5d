#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

class ABookCard;
class CardTree;

namespace CoverImages {

// The size a chosen cover is shrunk to come near: a target for the pixel
// count, not a limit.
inline constexpr size_t SizeBudget = 20'480;

// The EXIF orientation (1 to 8) of a JPEG's APP1 segment; 1 when it has none
// or it cannot be read.
int ReadExifOrientation(std::span<const uint8_t> bytes);

// The name the shrunk image is stored under: the name itself when its
// extension is one the image is encoded in (".png", ".bmp", ".jpg" and
// ".jpeg", in any case), else the name with ".png" (for ".gif" and ".tiff",
// formats with transparency) or ".jpg", so that the bytes always match the
// name.
std::string EncodedName(const std::string& name);

// The image scaled by sqrt(budget / size) each way, turned upright by its
// EXIF orientation (a TIFF image by its orientation tag) and encoded by the
// extension of the name; none when the bytes are within the budget, except
// for a TIFF image, which is always converted since the page cannot show
// one. Throws std::runtime_error for bytes that are no image.
std::optional<std::vector<uint8_t>> ShrinkImage(std::span<const uint8_t> bytes, const std::string& name,
                                                size_t budget);

}  // namespace CoverImages

// Stores the image file as the book's own cover ("ExternalCover" with the
// image's extension, shrunk to the budget) in its package, replacing the old
// one only once the new one is whole, and points the card at it. False, the
// old cover kept, when the package is missing or the file is no image.
Task<bool> SetBookCoverAsync(std::shared_ptr<CardTree> tree, std::shared_ptr<ABookCard> card, StorageFile image);

}  // namespace Folionix
