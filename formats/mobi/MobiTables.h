#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Folionix {

// EXTH record types, and five negative keys that name values of the MOBI
// header itself in a book's metadata.
enum class MobiTag : int32_t {
    DrmServerId = 1, DrmCommerceId = 2, DrmEbookbaseBookId = 3,
    Creator = 100, Publisher = 101, Imprint = 102, Description = 103, ISBN = 104, Subject = 105, Published = 106,
    Review = 107, Contributor = 108, Rights = 109, SubjectCode = 110, Type = 111, Source = 112, ASIN = 113,
    versionNumber = 114, Sample = 115, StartOffset = 116, Adult = 117, Price = 118, Currency = 119,
    BoundarySection = 121, FixedLayout = 122, BookType = 123, OrientationLock = 124, CountOfResources = 125,
    OriginalResolution = 126, ZeroGutter = 127, ZeroMargin = 128, CoverImage = 129, UnidentifiedCount = 131,
    RegionMagnification = 132, DictShortName = 200, CoverOffset = 201, ThumbOffset = 202, HasFakeCover = 203,
    CreatorSoftware = 204, CreatorMajorVersion = 205, CreatorMinorVersion = 206, CreatorBuildNumber = 207,
    Watermark = 208, TamperProofKeys = 209, FontSignature = 300, ClippingLimit = 401, PublisherLimit = 402,
    Unknown1 = 403, TextToSpeechDisabled = 404, Unknown2 = 405, RentalIndicator = 406, Unknown4 = 450,
    Unknown5 = 451, Unknown6 = 452, Unknown7 = 453, DocumentType = 501, LastUpdateTime = 502, UpdatedTitle = 503,
    ASIN_504 = 504, Language = 524, TextDirection = 525, UnknownLogicalValue = 528,
    OriginalSourceDescription = 529, KindlegenBuildRevNumber = 535,
    Codec = -1, Title = -2, UniqueID = -3, DictInLanguage = -4, DictOutLanguage = -5,
};

// How the data of an EXTH record is read.
enum class MobiTagType { Unknown = 0, String = 1, Number = 2, Hex = 3 };

// The kind of an EXTH record type; none for a type the table does not list.
std::optional<MobiTagType> ExthTypeTable(int32_t type);

// The language tag of a primary language id and sub-language id of a MOBI
// locale word; none without an exact entry.
std::optional<std::string_view> MobiLocaleTag(uint32_t language, uint32_t subLanguage);

// The digits of the base-32 numbers of KF8 link targets.
inline constexpr std::string_view Base32Digits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

// The tags of index entries that the table of contents reads, in the order walked.
struct STagTableEntry {
    uint8_t tag;
    std::string_view name;
    int32_t unused;
};
inline constexpr std::array<STagTableEntry, 9> MobiIndexTagNames{{
    {1, "pos", 0}, {2, "len", 0}, {3, "noffs", 0}, {4, "hlvl", 0}, {5, "koffs", 0},
    {6, "pos_fid", 0}, {21, "parent", 0}, {22, "child1", 0}, {23, "childn", 0},
}};

// The media type of a lower-case file extension with its dot; none when the table has none.
std::optional<std::string_view> MediaTypeByExtension(std::string_view extension);

}  // namespace Folionix
