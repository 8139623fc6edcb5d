#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/container/ABookContainer.h"
#include "library/package/BookManifestBuilder.h"
#include "platform/DateTime.h"
#include "platform/Storage.h"
#include "platform/Task.h"
#include "platform/XmlDocument.h"

namespace Folionix {

namespace EPubNamespaces {
inline constexpr std::string_view Xhtml = "http://www.w3.org/1999/xhtml";
inline constexpr std::string_view Svg = "http://www.w3.org/2000/svg";
inline constexpr std::string_view XLink = "http://www.w3.org/1999/xlink";
}  // namespace EPubNamespaces

// One section file of the package being made.
struct SectionData {
    std::string Name;            // "Section<n>.xhtml"
    int64_t Size = 0;            // the measure that decides when the section is full
    int64_t CharacterCount = 0;  // written into "BookLayout.json", summed into the manifest's "size"
    // Each the body of a content document or a part of one, owned here
    // until the section is written.
    std::vector<std::unique_ptr<XmlElement>> Items;
    // Lower-cased stylesheet addresses as written; shared by the two
    // sections of a document split between them.
    std::shared_ptr<std::vector<std::string>> Stylesheets = std::make_shared<std::vector<std::string>>();
};

// Turns an EPUB book (or the EPUB-shaped package of a converted Mobipocket
// book) into the files of a book package in the work folder: section files,
// "TableOfContents.ncx", the cover image, "BookManifest.json" and
// "BookLayout.json". One converter per import, driven by one asynchronous
// flow; not thread-safe.
//
// Everything the book names is hostile: entry names and hrefs become package
// paths only through ResolvePackagePath and IsSafePath, the section text
// carries no script, and the images held in memory are bounded.
class EPubConverter {
public:
    // The placeholder folder of package addresses.
    static constexpr std::string_view PlaceholderAddress = "ms-appdata:///local/library/B000000000000000000/";
    static constexpr int64_t HeadingSplitSize = 80'000;
    static constexpr int64_t BlockSplitSize = 160'000;
    static constexpr int64_t SectionFullSize = 80'000;
    static constexpr size_t LargestImageAddress = 3'072'000;
    // The data addresses of images held in one section together: past it the
    // book fails with the format error instead of exhausting memory.
    static constexpr int64_t MaxImageBytesPerSection = 256ll << 20;
    // The same for the whole book: every section stays in memory until the
    // last document is converted, so many small sections add up as well.
    static constexpr int64_t MaxImageBytesPerBook = 1ll << 30;
    // The stylesheet text written into the section files of one book: every
    // section repeats its stylesheets, and a small book can name one large
    // stylesheet many times over.
    static constexpr int64_t MaxStyleBytesPerBook = 1ll << 30;
    // Elements nested deeper than this fail the book with the format error.
    static constexpr size_t MaxElementDepth = 1024;

    EPubConverter(std::optional<std::string> sourceUrl, std::optional<std::string> sourceFileName,
                  std::optional<std::string> externalCoverUrl, ABookContainer& container, StorageFolder folder,
                  bool noDownload, DateTime timeLoaded, bool compatibilityOption);

    // Answers whether some part of the book could not be used.
    Task<bool> ConvertBook();

    // What the conversion made: the manifest's fields and the sections
    // written (their trees let go once written).
    const BookManifestBuilder& Builder() const { return builder_; }
    bool HasOriginalStyle() const { return hasOriginalStyle_; }
    bool CompatibilityOption() const { return compatibilityOption_; }
    const std::vector<SectionData>& Sections() const { return sections_; }

    // Joins folder and href and removes "." and ".." segments (nothing above
    // the top); "%20" and "\" become " " and "/". Percent escapes other than
    // "%20" are left for the caller (see ResolveAndDecode).
    static std::string ResolvePackagePath(std::string_view folder, std::string_view href);
    // A package path: the href's percent escapes decoded first, then joined
    // and resolved as ResolvePackagePath does, so that an escaped ".." or
    // "\" is resolved like a plain one and never survives into the path.
    static std::string ResolveAndDecode(std::string_view folder, std::string_view href);
    // Whether the white-space separated tokens of an attribute value (rel,
    // properties, epub:type) hold the token, in any ASCII case.
    static bool HasToken(std::string_view value, std::string_view token);
    // The folder of a package path: up to and including its last "/" or "\"; "" without one.
    static std::string FolderOf(std::string_view path);

    // One content document into the sections being made, as ConvertBook
    // converts each document of the spine; a document named again is not
    // converted again. Fails with the format error where the book is beyond
    // the converter's limits (nesting, images).
    void ConvertDocument(const std::string& itemPath, const std::string& itemFolder, XmlDocument& document);

private:
    struct WalkFrame;

    // ---- Steps of ConvertBook (EPubConverter.cpp) --------------------------
    void LoadPackageDocument();
    void ReadMetadata();
    void FindCover();
    void SetCover(std::string_view href, std::string_view mediaType, bool isImage);
    Task<void> CreateSections();
    void BuildImageMap();
    Task<void> ExtractTableOfContents();
    Task<void> StoreCoverImage();
    Task<void> StoreBookLayout();
    // The role is the creator's own opf:role, else the relator code of a
    // meta refining its id (creator id -> code).
    static Author ReadCreator(const XmlElement& element, const std::map<std::string, std::string>& refinedRoles);
    // The data address of the image at the lower-cased package path; none
    // when the manifest lists no raster image there, its entry is missing,
    // or the address would be longer than LargestImageAddress.
    std::optional<std::string> ImageDataAddress(const std::string& lowerCasePath);

    // ---- Content documents (EPubSectionConversion.cpp) ---------------------
    void ConvertElement(XmlElement& element, size_t depth = 0);
    // The steps of the walk: before an element's children (false when the
    // element goes with all it holds), after them, and at a text.
    bool EnterElement(XmlElement& current, size_t level, std::vector<WalkFrame>& stack);
    void LeaveElement(XmlElement& current);
    void CountText(const XmlText& text, bool countCharacters);
    // A link element: listed as the section's stylesheet, or (answering
    // false) put on the removal list.
    bool ListStylesheet(XmlElement& link);
    // Takes the element as the document's body when it is the first body of the document itself.
    void TakeBody(XmlElement& body);
    // Closes the section before the element when the section has grown past
    // the split size for a heading, paragraph or division.
    void SplitIfSectionFull(XmlElement& element);
    // The images a document shows, and the bounds on what they hold in memory.
    bool ConvertImage(XmlElement& element, bool isImg, size_t depth);
    std::optional<std::string> ConvertImageFile(XmlElement& element, bool isImg, const std::string& source,
                                                size_t depth);
    void InlineSvgFile(XmlElement& img, const std::string& path, size_t depth);
    void AddImageBytes(int64_t bytes);
    void FlushDocument(std::unique_ptr<XmlElement> item, bool newSection);
    void RemoveListedNodes();
    // Replaces each object whose walk is over by its content.
    void UnwrapObjects();
    // Takes the dir and lang of the document's html or body element.
    void ReadDirection(const XmlElement& element);
    void CloseSection();
    std::unique_ptr<XmlElement> SplitBefore(XmlElement& element);
    bool KeepAttribute(const XmlElement& element, const XmlAttribute& attribute) const;
    void RenameId(XmlElement& element);
    void RewriteSectionLinks(SectionData& section);
    void RewriteLinks(XmlElement& element, std::string_view name, std::string_view attribute,
                      std::string_view baseFolder, const std::optional<std::string>& documentPath);
    Task<void> WriteSection(SectionData& section);
    // The text of one section file.
    std::string SectionText(const SectionData& section);

    // ---- State (shared by both halves) -------------------------------------
    bool noDownload_;
    ABookContainer& container_;
    StorageFolder folder_;
    bool compatibilityOption_;
    BookManifestBuilder builder_;

    std::optional<XmlDocument> opf_;
    std::string opfFolder_;
    std::optional<std::string> coverPagePath_;
    // Lower-cased package path of a manifest image -> its package path and
    // media type; the data address is made when a document shows the image.
    struct ImageEntry {
        std::string path;
        std::string mediaType;
    };
    std::map<std::string, ImageEntry> imageMap_;
    // The data addresses made last (key, address), most recent last.
    std::vector<std::pair<std::string, std::string>> recentImageAddresses_;
    bool hasOriginalStyle_ = false;
    // Lower-cased stylesheet file name -> its text as written into a style
    // block (none when no entry has that name), and the bytes written so far.
    std::map<std::string, std::optional<std::string>> stylesheetTexts_;
    int64_t styleBytes_ = 0;

    std::vector<SectionData> sections_;
    SectionData currentSection_;

    XmlElement* documentRoot_ = nullptr;
    int32_t anchorNumber_ = 0;
    std::string itemPath_;
    std::string itemFolder_;
    bool lookForCover_ = false;
    std::optional<std::string> firstImage_;
    XmlElement* body_ = nullptr;
    int64_t pendingSize_ = 0;
    int64_t pendingCharacters_ = 0;
    // Data-address bytes added to the current section and to the document since its last flush.
    int64_t sectionImageBytes_ = 0;
    int64_t pendingImageBytes_ = 0;
    int64_t bookImageBytes_ = 0;

    std::string ncxFolder_;
    std::map<std::string, std::string> linkMap_;
    std::map<std::string, std::string> convertedDocuments_;
    std::vector<XmlNode*> nodesToRemove_;
    std::vector<XmlElement*> objectsToUnwrap_;
    // The link-map key of each element of the document renamed so far.
    std::unordered_map<const XmlElement*, std::string> renamedKeys_;
    // The ancestors that the split being made moves wholly to the next section.
    std::vector<const XmlElement*> splitStarts_;
    std::string documentDirection_;
    std::string documentLanguage_;
    bool hadErrors_ = false;
};

// Writes the entry's bytes into the folder at the same relative path and
// answers their number; 0 (and nothing written) when the entry is missing or
// empty, or when its path is not a safe relative path.
Task<int32_t> ExtractFile(StorageFolder folder, ABookContainer& container, std::string packagePath);

}  // namespace Folionix
