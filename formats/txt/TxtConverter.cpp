/*
 * Splits a plain text into paragraphs and writes them out as section files followed by the book
 * manifest. The constructor sets the metadata and opens the text; ConvertBook then pulls lines
 * through ReadParagraph, which moves position_ forward and leaves its result in paragraph_. The
 * section and cover steps work on the shared builder_, so the manifest has to be stored last. A
 * converter serves for a single pass, because position_ is not rewound and the text is released at
 * the end.
 */
#include "formats/txt/TxtConverter.h"

#include <exception>
#include <memory>

#include "formats/SectionFiles.h"
#include "foundation/Analytics.h"
#include "foundation/Escaping.h"
#include "library/package/BookDownloads.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr std::string_view PackageFormat = "text/plain";
constexpr std::string_view PlaceholderAddress = "ms-appdata:///local/library/B000000000000000000/";
constexpr int32_t CoverImageError = 34;
constexpr std::string_view NoBreakSpace = "\xC2\xA0";

std::unique_ptr<XmlElement> NewSection() { return std::make_unique<XmlElement>(XmlName("section")); }

}  // namespace

std::string TxtConverter::TitleFromFileName(std::string_view fileName) {
    // Only the last dot ends the name, so "War_and-Peace.v2.txt" becomes "War and Peace v2". A
    // name without a dot is kept whole, and ".txt" gives an empty title.
    const size_t dot = fileName.rfind('.');
    std::string title(dot == std::string_view::npos ? fileName : fileName.substr(0, dot));
    for (char& c : title)
        if (c == '_' || c == '-' || c == '.') c = ' ';
    return title;
}

TxtConverter::TxtConverter(std::optional<std::string> sourceUrl, std::optional<std::string> sourceFileName,
                           std::optional<std::string> externalCoverUrl, ABookContainer& container,
                           StorageFolder folder, bool noDownload, DateTime timeLoaded)
    : builder_(sourceUrl, sourceFileName, std::move(externalCoverUrl), std::string(PackageFormat), timeLoaded),
      folder_(std::move(folder)),
      noDownload_(noDownload) {
    builder_.Title = EscapeMetadataText(TitleFromFileName(sourceFileName.value_or(std::string())));
    builder_.Description = EscapeMetadataText(sourceUrl.value_or(std::string()));
    text_ = ABookContainer::OpenSharedText(container, TextPattern, true);
}

bool TxtConverter::ReadParagraph() {
    const std::string_view text = text_ ? text_->View() : std::string_view();
    if (position_ >= text.size()) return false;
    const size_t end = text.find_first_of("\r\n", position_);
    const std::string_view line =
        text.substr(position_, end == std::string_view::npos ? std::string_view::npos : end - position_);
    // "\r\n" counts as one break, so "a\r\n\r\nb" reads as "a", an empty paragraph and "b". A
    // break at the very end adds no further paragraph.
    if (end == std::string_view::npos)
        position_ = text.size();
    else
        position_ = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);

    size_t spaces = 0;
    while (spaces < line.size() && line[spaces] == ' ') ++spaces;
    paragraph_.clear();
    // Each leading blank grows from one byte to two, hence the extra room.
    paragraph_.reserve(line.size() + spaces);
    for (size_t i = 0; i < spaces; ++i) paragraph_ += NoBreakSpace;
    paragraph_.append(line.substr(spaces));
    return true;
}

Task<void> TxtConverter::WriteSection(const XmlElement& section, int64_t characterCount) {
    co_await WriteTextSection(folder_, builder_, section, characterCount);
}

Task<void> TxtConverter::ConvertBook() {
    std::unique_ptr<XmlElement> section = NewSection();
    int64_t count = 0;
    while (ReadParagraph()) {
        section->AppendElement(XmlName("p")).AppendText(paragraph_);
        count += static_cast<int64_t>(Text::Utf16Length(paragraph_));
        // Tested after the whole paragraph is in, so none is split: 79,990 characters and a
        // paragraph of 50 make a section of 80,040.
        if (count > SectionFullSize) {
            co_await WriteSection(*section, count);
            section = NewSection();
            count = 0;
        }
    }
    co_await WriteSection(*section, count);
    section.reset();
    // The text is not needed past the last section.
    text_.reset();
    co_await StoreCoverImage();
    co_await builder_.StoreBookManifest(folder_);
}

Task<void> TxtConverter::StoreCoverImage() {
    std::exception_ptr failure;
    try {
        std::optional<std::string> name = co_await SaveExternalCoverImage(folder_, builder_, noDownload_);
        if (name) builder_.CoverPageImage = std::string(PlaceholderAddress) + *name;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed cover is logged as "e34" and goes no further, so ConvertBook still stores the
    // manifest.
    if (failure) Analytics::LogError(CoverImageError);
}

}  // namespace Folionix
