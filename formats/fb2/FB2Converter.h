#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/container/ABookContainer.h"
#include "library/package/BookManifestBuilder.h"
#include "platform/DateTime.h"
#include "platform/Storage.h"
#include "platform/Task.h"
#include "platform/XmlDocument.h"

namespace Folionix {

namespace Fb2Namespaces {
inline constexpr std::string_view FictionBook = "http://www.gribuser.ru/xml/fictionbook/2.0";
inline constexpr std::string_view XLink = "http://www.w3.org/1999/xlink";
inline constexpr std::string_view Ncx = "http://www.daisy.org/z3986/2005/ncx/";
}  // namespace Fb2Namespaces

// One href written into the current section: where its value stands in the
// section text (bytes), as written, and the id it names (the value after
// "#", as the book wrote it). Only links into the book are recorded; other
// addresses are final when written.
struct HyperlinkLocation {
    size_t Position = 0;
    size_t Length = 0;
    std::string TargetId;
};

// Turns a FictionBook 2 document into the files of a book package: section
// files holding HTML fragments, "TableOfContents.ncx", the cover image,
// "BookManifest.json" and "BookLayout.json". One depth-first walk writes the
// HTML into the current section text, cutting it into sections past a size,
// and fills the navigation tree, the manifest's metadata and the id map on
// the side; links into the book are resolved across sections at the end.
//
// The book is hostile input: text and attribute values are escaped, only
// links into the book and to web or mail addresses survive, the cover's path
// stays inside the package, nesting is bounded and images are bounded in
// size. One converter per book, used once; not thread-safe.
class FB2Converter {
public:
    static constexpr std::string_view PlaceholderAddress = "ms-appdata:///local/library/B000000000000000000/";
    static constexpr std::string_view TableOfContentsFileName = "TableOfContents.ncx";
    static constexpr std::string_view PackageFormat = "application/fb2+zip";
    // A section text is cut before a structural element past the first
    // size, before any paragraph past the second (UTF-16 units of HTML).
    static constexpr size_t StructuralSplitSize = 60'000;
    static constexpr size_t ParagraphSplitSize = 80'000;
    // Elements nested deeper than this fail the book with the format error.
    static constexpr size_t MaxElementDepth = 512;
    // The same bounds on images as for EPUB books: an image whose data
    // address would be longer is not shown, and the addresses written into
    // one section or the whole book are bounded.
    static constexpr size_t LargestImageAddress = 3'072'000;
    static constexpr int64_t MaxImageBytesPerSection = 256ll << 20;
    static constexpr int64_t MaxImageBytesPerBook = 1ll << 30;

    FB2Converter(std::optional<std::string> sourceUrl, std::optional<std::string> sourceFileName,
                 std::optional<std::string> externalCoverUrl, XmlDocument document, StorageFolder folder,
                 bool noDownload, DateTime timeLoaded);

    // BookFormatException for a document that is no FictionBook, nests too
    // deep or holds too many image bytes; errors of the file writes as they
    // come.
    Task<void> ConvertBook();

    // ---- The HTML writer ------------------------------------------------------
    void WriteStartTag(std::string_view tag, std::string_view cssClass = {}, std::string_view style = {});
    void WriteAttribute(std::string_view name, std::string_view value);
    void WriteEndTag(std::string_view tag);
    void WriteText(std::string_view text);
    // "&", "<", ">" and, when asked, '"' escaped.
    static std::string EscapeHtmlText(std::string_view text, bool escapeQuotes);

    // ---- Parts of the conversion ------------------------------------------------
    void SplitSectionIfLong(const XmlElement& element);
    // The section text with the links into the book made to point into the
    // section files; links to ids never written are emptied.
    std::string FixLinks(const std::string& text, const std::vector<HyperlinkLocation>& links) const;
    Task<void> WriteSectionsAsync();
    Task<void> WriteTableOfContentsAsync();
    Task<void> StoreBookLayout();
    // Saves the cover binary under its package path; false (nothing saved)
    // when its Base64 text cannot be decoded.
    Task<bool> SaveCoverImageAsync(std::string path, std::string dataAddress);
    // "data:<content-type>;base64,<text>" of the binary with that id; the id
    // itself when there is none (or it is too large to show).
    std::string GetBinaryDataUri(const std::string& id);

    BookManifestBuilder& Builder() { return builder_; }
    const std::vector<std::string>& SectionTexts() const { return sectionTexts_; }
    const std::vector<int64_t>& CharacterCounts() const { return characterCounts_; }
    const XmlElement& Ncx() const { return *ncx_; }

private:
    struct Capture {
        size_t section;
        size_t position;
    };

    void ConvertDocument(const XmlElement& root);
    void ConvertBody(const XmlElement& body);
    void ConvertSection(const XmlElement& section);
    std::string ConvertTitle(const XmlElement& title, std::string_view tag, std::string_view cssClass);
    void ConvertParagraph(const XmlElement& paragraph, std::string_view tag);
    void ConvertInline(const XmlElement& element, std::string_view tag);
    void ConvertInlineChild(const XmlElement& child);
    void ConvertLink(const XmlElement& link);
    void ConvertLinkChild(const XmlElement& child);
    void ConvertEpigraph(const XmlElement& epigraph);
    void ConvertCite(const XmlElement& cite);
    void ConvertQuotation(const XmlElement& quotation, bool mayHoldCite);
    void ConvertPoem(const XmlElement& poem);
    void ConvertStanza(const XmlElement& stanza);
    void ConvertTable(const XmlElement& table);
    void ConvertTextOnly(const XmlElement& element, std::string_view tag);
    void ConvertEmptyLine(std::string_view cssClass);
    void ConvertImage(const XmlElement& image, bool isCover);

    void ConvertDescription(const XmlElement& description);
    void ConvertTitleInfo(const XmlElement& titleInfo);
    void ConvertDocumentInfo(const XmlElement& documentInfo);
    void ConvertPublishInfo(const XmlElement& publishInfo);
    // Writes the author's block; with a role it also lists the person among
    // the book's authors (without one, the person made only the file).
    void ConvertAuthor(const XmlElement& author, std::optional<std::string_view> role);
    void ConvertSequence(const XmlElement& sequence);
    void ConvertDate(const XmlElement& date);
    std::string ConvertAnnotation(const XmlElement& annotation);

    void BuildNcxSkeleton();
    void BeginNavPoint(const XmlElement& element);
    void AddNavLabel(std::string_view titleHtml);
    void EndNavPoint();

    // Walks the element: its start tag (with the element's local name as
    // class) when a tag is given, its attributes ("lang" always passes when
    // a handler is given), its child elements and its text.
    template <typename OnAttribute, typename OnElement, typename OnText>
    void WalkElement(const XmlElement& element, std::string_view tag, OnAttribute&& onAttribute,
                     OnElement&& onElement, OnText&& onText);
    template <typename OnAttribute, typename OnElement, typename OnText>
    void WalkContent(const XmlElement& element, OnAttribute&& onAttribute, OnElement&& onElement, OnText&& onText);

    void Append(std::string_view text);
    void CloseStartTag();
    void CloseSection();
    Capture StartCapture();
    std::string CapturedSince(const Capture& capture) const;
    const XmlElement* FindBinary(const std::string& id);
    void CountImageShows(const XmlElement& root);
    // The address an image's place names: the package file of an image shown
    // more than once, else the data address itself.
    std::string ShownImageAddress(const std::string& id, const std::string& dataAddress);

    XmlDocument document_;
    StorageFolder folder_;
    bool noDownload_;
    BookManifestBuilder builder_;

    std::unordered_map<std::string, int32_t> idMap_;
    std::vector<std::string> sectionTexts_;
    std::vector<int64_t> characterCounts_;
    std::vector<std::vector<HyperlinkLocation>> sectionLinks_;

    std::string text_;
    size_t textUnits_ = 0;  // UTF-16 length of text_
    int64_t characterCount_ = 0;
    std::vector<HyperlinkLocation> links_;
    std::vector<std::string> openTags_;
    bool startTagOpen_ = false;

    std::optional<std::string> coverPath_;
    std::optional<std::string> coverAddress_;
    bool coverTaken_ = false;
    const XmlElement* currentBody_ = nullptr;
    int32_t sectionDepth_ = 0;
    size_t depth_ = 0;

    std::unique_ptr<XmlElement> ncx_;
    XmlElement* navMap_ = nullptr;
    XmlElement* currentNavPoint_ = nullptr;
    int32_t navPointCounter_ = 0;

    // How often each binary is shown; an image shown more than once is
    // written once as a package file and its places name that file.
    std::unordered_map<std::string, int32_t> imageShows_;
    // The package path and data address of each such file, in the order met.
    std::vector<std::pair<std::string, std::string>> sharedImages_;
    std::unordered_map<std::string, std::string> sharedImageAddresses_;

    bool binariesIndexed_ = false;
    std::unordered_map<std::string, const XmlElement*> binaries_;
    // The data address of each image shown, made once however often it is shown.
    std::unordered_map<std::string, std::string> dataAddresses_;
    int64_t sectionImageBytes_ = 0;
    int64_t bookImageBytes_ = 0;
};

}  // namespace Folionix
