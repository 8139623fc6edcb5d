#include "formats/epub/EPubConverter.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "formats/BookLayout.h"
#include "formats/FormatErrors.h"
#include "formats/SectionFiles.h"
#include "formats/UriText.h"
#include "foundation/Base64.h"
#include "foundation/Analytics.h"
#include "foundation/Escaping.h"
#include "foundation/Import.h"
#include "foundation/SafePath.h"
#include "foundation/XmlHelpers.h"
#include "library/package/BookDownloads.h"
#include "library/package/BookPackage.h"
#include "library/package/MediaTypes.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr std::string_view OpfNotFoundMessage = "OPF file cannot be found in the EPUB archive";
constexpr std::string_view NoSectionsMessage = "No text sections found in the book";
constexpr std::string_view ContainerEntry = "META-INF/container.xml";
constexpr std::string_view OpfPattern = "*.opf";
constexpr std::string_view OpfMediaType = "application/oebps-package+xml";
constexpr std::string_view NcxMediaType = "application/x-dtbncx+xml";
constexpr std::string_view TableOfContentsFileName = "TableOfContents.ncx";
constexpr std::string_view LibraryAddressPrefix = "ms-appdata:///local/library/";

constexpr int32_t TableOfContentsError = 30;
constexpr int32_t CoverImageError = 32;

// The data addresses made last: a document often shows the same picture
// several times, and a few addresses of bounded size cost little.
constexpr size_t ImageAddressCacheSize = 4;

// What a cover may be beyond the documents a spine converts and the images
// a section carries: a cover page is named, never converted, so any XML
// document serves; a cover image is copied into the package as a file, so a
// bitmap serves too.
constexpr std::string_view XmlCoverPageType = "application/xml";
constexpr std::string_view BitmapCoverType = "image/bmp";

// Whether some "/"-separated segment of the path is "." or "..".
bool HasDotSegment(std::string_view path) {
    for (size_t at = path.find('.'); at != std::string_view::npos; at = path.find('.', at + 1)) {
        if (at > 0 && path[at - 1] != '/') continue;
        size_t end = at + 1;
        if (end < path.size() && path[end] == '.') ++end;
        if (end == path.size() || path[end] == '/') return true;
    }
    return false;
}

// Joins and removes "." and ".." segments; escaped spaces become spaces only
// where the href has not been unescaped already.
std::string JoinPackagePath(std::string_view folder, std::string_view href, bool replaceEscapedSpaces) {
    std::string path;
    if (!href.empty() && (href.front() == '/' || href.front() == '\\')) {
        path = href;
    } else {
        path.reserve(folder.size() + href.size());
        path.append(folder).append(href);
    }
    if (replaceEscapedSpaces) Text::ReplaceAll(path, "%20", " ");
    std::replace(path.begin(), path.end(), '\\', '/');
    // Only a path with "." or ".." segments needs the walk; "./pic.png"
    // names the same entry as "pic.png".
    if (!HasDotSegment(path)) return path;

    std::vector<std::string_view> kept;
    const std::string_view whole = path;
    size_t start = 0;
    while (true) {
        const size_t slash = whole.find('/', start);
        const std::string_view segment = whole.substr(start, slash == std::string_view::npos ? whole.npos : slash - start);
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (segment != ".") {
            kept.push_back(segment);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::string result;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) result += '/';
        result.append(kept[i]);
    }
    return result;
}

// A 32-bit integer as the platform's integer parser reads one: white space
// around it, an optional sign, decimal digits, no overflow.
std::optional<int32_t> ParseInt32(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

bool StartsWithDecimalDigit(std::string_view text) {
    size_t i = 0;
    return !text.empty() && Text::IsDigit(Text::DecodeUtf8(text, i));
}

const XmlElement& RequireChild(const XmlContainer& parent, std::string_view localName, std::string_view what) {
    const XmlElement* child = XmlHelpers::FindChildByLocalName(parent, localName);
    if (!child) throw BookFormatException(std::string(what) + " has no " + std::string(localName) + " element");
    return *child;
}

XmlElement& RequireChild(XmlContainer& parent, std::string_view localName, std::string_view what) {
    return const_cast<XmlElement&>(RequireChild(static_cast<const XmlContainer&>(parent), localName, what));
}

// An attribute read by its exact name in no namespace, as the container file
// names them; none when absent.
const std::string* ExactAttribute(const XmlElement& element, std::string_view name) {
    return element.AttributeValue(XmlName(name));
}

// The package path of a package address: what follows the folder after
// "ms-appdata:///local/library/"; "" for any other text.
std::string PackagePathOfAddress(std::string_view address) {
    if (!address.starts_with(LibraryAddressPrefix)) return {};
    const size_t slash = address.find('/', LibraryAddressPrefix.size());
    if (slash == std::string_view::npos) return {};
    return std::string(address.substr(slash + 1));
}

// The image map's keys, and the look-ups, in one lower case whatever the
// caller lowered with.
std::string ImageKey(std::string_view path) { return Text::ToLowerInvariant(path); }

}  // namespace

EPubConverter::EPubConverter(std::optional<std::string> sourceUrl, std::optional<std::string> sourceFileName,
                             std::optional<std::string> externalCoverUrl, ABookContainer& container,
                             StorageFolder folder, bool noDownload, DateTime timeLoaded, bool compatibilityOption)
    : noDownload_(noDownload),
      container_(container),
      folder_(std::move(folder)),
      compatibilityOption_(compatibilityOption),
      builder_(std::move(sourceUrl), std::move(sourceFileName), std::move(externalCoverUrl), "application/epub+zip",
               timeLoaded) {}

Task<bool> EPubConverter::ConvertBook() {
    LoadPackageDocument();
    ReadMetadata();
    FindCover();
    co_await CreateSections();
    co_await ExtractTableOfContents();
    co_await StoreCoverImage();
    co_await builder_.StoreBookManifest(folder_);
    co_await StoreBookLayout();
    co_return hadErrors_;
}

// ---- Paths -----------------------------------------------------------------

std::string EPubConverter::ResolvePackagePath(std::string_view folder, std::string_view href) {
    return JoinPackagePath(folder, href, true);
}

std::string EPubConverter::ResolveAndDecode(std::string_view folder, std::string_view href) {
    // Unescaped before the segments are resolved, so that an escaped ".."
    // or "\" is resolved like a plain one and cannot survive into a path.
    return JoinPackagePath(folder, UnescapeDataString(href), false);
}

bool EPubConverter::HasToken(std::string_view value, std::string_view token) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    size_t start = 0;
    while (start < value.size()) {
        while (start < value.size() && isSpace(value[start])) ++start;
        size_t end = start;
        while (end < value.size() && !isSpace(value[end])) ++end;
        if (end > start && Text::EqualsIgnoreAsciiCase(value.substr(start, end - start), token)) return true;
        start = end;
    }
    return false;
}

std::string EPubConverter::FolderOf(std::string_view path) {
    const size_t last = path.find_last_of("/\\");
    if (last == std::string_view::npos) return {};
    return std::string(path.substr(0, last + 1));
}

// ---- Package document --------------------------------------------------------

void EPubConverter::LoadPackageDocument() {
    std::optional<std::string> opfPath;
    std::optional<XmlDocument> containerDocument = ABookContainer::LoadDocument(container_, ContainerEntry, "", false);
    if (containerDocument) {
        const XmlElement& root = RequireChild(*containerDocument, "container", "META-INF/container.xml");
        const XmlElement& rootfiles = RequireChild(root, "rootfiles", "META-INF/container.xml");
        std::vector<std::string> candidates;
        for (const XmlElement& rootfile : XmlHelpers::ChildrenByLocalName(rootfiles, "rootfile")) {
            const std::string* mediaType = ExactAttribute(rootfile, "media-type");
            if (!mediaType) throw BookFormatException("A rootfile of META-INF/container.xml has no media-type");
            if (*mediaType != OpfMediaType) continue;
            const std::string* fullPath = ExactAttribute(rootfile, "full-path");
            if (!fullPath) throw BookFormatException("A rootfile of META-INF/container.xml has no full-path");
            candidates.push_back(*fullPath);
        }
        // The last rootfile that loads names the package document: a stale
        // entry beside the real one does not fail the book.
        bool anyPresent = false;
        for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
            opf_ = ABookContainer::LoadDocument(container_, *candidate, OpfMediaType, false);
            if (opf_) {
                opfPath = *candidate;
                break;
            }
            if (container_.GetEntryBytes(*candidate)) anyPresent = true;
        }
        if (!opf_ && !candidates.empty() && !anyPresent)
            throw std::runtime_error(std::string(ABookContainer::EntryIsMissingMessage) + candidates.back());
    } else {
        opf_ = ABookContainer::LoadDocument(container_, OpfPattern, OpfMediaType, true);
        if (opf_) opfPath = container_.EntryName();
    }
    if (!opf_ || !opfPath) throw BookFormatException(std::string(OpfNotFoundMessage));
    opfFolder_ = FolderOf(*opfPath);
}

// ---- Metadata ------------------------------------------------------------------

Author EPubConverter::ReadCreator(const XmlElement& element, const std::map<std::string, std::string>& refinedRoles) {
    Author author;
    std::string role = XmlHelpers::GetAttributeValue(element, "role");
    // An EPUB 3 package gives the role in a meta that refines the creator.
    if (role.empty()) {
        auto refined = refinedRoles.find(XmlHelpers::GetAttributeValue(element, "id"));
        if (refined != refinedRoles.end()) role = refined->second;
    }
    author.Role = EscapeMetadataText(role);
    author.FileAs = EscapeMetadataText(XmlHelpers::GetAttributeValue(element, "file-as"));
    author.Name = EscapeMetadataText(element.Value());
    return author;
}

void EPubConverter::ReadMetadata() {
    const XmlElement& package = RequireChild(*opf_, "package", "OPF file");
    builder_.PackageVersion = XmlHelpers::GetAttributeValue(package, "version");
    const std::string uniqueIdentifier = XmlHelpers::GetAttributeValue(package, "unique-identifier");

    auto readSeries = [this](const XmlElement& meta) {
        const std::string name = Text::ToLowerInvariant(XmlHelpers::GetAttributeValue(meta, "name"));
        const std::string content = Text::ToLowerCulture(XmlHelpers::GetAttributeValue(meta, "content"));
        if (name.find("index") != std::string::npos || name.find("number") != std::string::npos ||
            name.find("volume") != std::string::npos) {
            std::string number = EscapeMetadataText(content);
            if (StartsWithDecimalDigit(number)) builder_.SeriesNumber = std::move(number);
        } else if (name.find("series") != std::string::npos) {
            builder_.Series = EscapeMetadataText(content);
        } else if (name.find("sequence") != std::string::npos) {
            const std::vector<std::string_view> parts = Split(content, ';');
            builder_.Series = EscapeMetadataText(Text::Trim(parts[0]));
            if (parts.size() > 1) {
                const std::vector<std::string_view> assignment = Split(parts[1], '=');
                if (assignment.size() >= 2)
                    if (std::optional<int32_t> number = ParseInt32(assignment[1]))
                        builder_.SeriesNumber = std::to_string(*number);
            }
            const size_t equals = content.find('=');
            if (equals != std::string::npos && equals >= 1)
                if (std::optional<int32_t> number = ParseInt32(std::string_view(content).substr(equals + 1)))
                    builder_.SeriesNumber = std::to_string(*number);
        }
    };

    const XmlElement* metadata = XmlHelpers::FindChildByLocalName(package, "metadata");
    if (!metadata) return;
    // An EPUB 3 package refines its metadata by id: one of its titles as
    // the main one (the others, subtitle, edition, collection, then never
    // replace it), and the role of a creator (creator id -> relator code;
    // the first refinement of an id counts).
    std::vector<std::string> mainTitleIds;
    std::map<std::string, std::string> refinedRoles;
    for (const XmlElement& element : metadata->Elements()) {
        if (element.LocalName() != "meta") continue;
        const std::string property = XmlHelpers::GetAttributeValue(element, "property");
        const std::string refines = XmlHelpers::GetAttributeValue(element, "refines");
        if (refines.size() < 2 || refines.front() != '#') continue;
        const std::string text = element.Value();
        const std::string_view value = Text::Trim(text);
        if (property == "title-type" && value == "main") {
            mainTitleIds.push_back(refines.substr(1));
        } else if (property == "role" && !value.empty()) {
            const std::string scheme = XmlHelpers::GetAttributeValue(element, "scheme");
            if (scheme.empty() || scheme == "marc:relators") refinedRoles.try_emplace(refines.substr(1), value);
        }
    }
    bool mainTitleSeen = false;

    auto visit = [&](const XmlElement& element) {
        const std::string& name = element.LocalName();
        if (name == "title") {
            if (mainTitleSeen) return;
            const std::string id = XmlHelpers::GetAttributeValue(element, "id");
            const bool isMain =
                !id.empty() && std::find(mainTitleIds.begin(), mainTitleIds.end(), id) != mainTitleIds.end();
            if (!mainTitleIds.empty() && !isMain && !builder_.Title.empty()) return;
            builder_.Title = EscapeMetadataText(element.Value());
            mainTitleSeen = isMain;
        } else if (name == "creator") {
            builder_.Authors.push_back(ReadCreator(element, refinedRoles));
        } else if (name == "subject" || name == "type") {
            builder_.AddGenres(element.Value());
        } else if (name == "description") {
            builder_.Description = EscapeMetadataText(element.Value());
        } else if (name == "publisher") {
            builder_.Publishers.push_back(ReadCreator(element, refinedRoles));
        } else if (name == "contributor") {
            builder_.Contributors.push_back(ReadCreator(element, refinedRoles));
        } else if (name == "date") {
            builder_.DatePublished = EscapeMetadataText(element.Value());
        } else if (name == "identifier") {
            if (XmlHelpers::GetAttributeValue(element, "id") == uniqueIdentifier)
                builder_.Identifier = EscapeMetadataText(element.Value());
        } else if (name == "source") {
            builder_.Source = EscapeMetadataText(element.Value());
        } else if (name == "language") {
            builder_.Language = EscapeMetadataText(element.Value());
        } else if (name == "rights") {
            builder_.Rights = EscapeMetadataText(element.Value());
        } else if (name == "meta") {
            readSeries(element);
        }
    };

    for (const XmlElement& element : metadata->Elements()) visit(element);
    if (const XmlElement* dcMetadata = XmlHelpers::FindChildByLocalName(*metadata, "dc-metadata"))
        for (const XmlElement& element : dcMetadata->Elements()) visit(element);
}

// ---- Cover ---------------------------------------------------------------------

void EPubConverter::FindCover() {
    const XmlElement& package = RequireChild(*opf_, "package", "OPF file");
    const XmlElement* manifest = XmlHelpers::FindChildByLocalName(package, "manifest");
    auto manifestItem = [&](std::string_view id) -> const XmlElement* {
        if (!manifest) return nullptr;
        return XmlHelpers::FindElementByAttribute(XmlHelpers::ChildrenByLocalName(*manifest, "item"), "id", id);
    };
    auto decodedAttribute = [](const XmlElement& element, std::string_view name) {
        return UnescapeDataString(XmlHelpers::GetAttributeValue(element, name));
    };

    if (const XmlElement* guide = XmlHelpers::FindChildByLocalName(package, "guide")) {
        for (const XmlElement& reference : XmlHelpers::ChildrenByLocalName(*guide, "reference")) {
            if (Text::ToLowerInvariant(XmlHelpers::GetAttributeValue(reference, "type")) == "cover") {
                SetCover(decodedAttribute(reference, "href"), "", false);
                return;
            }
        }
    }

    if (const XmlElement* metadata = XmlHelpers::FindChildByLocalName(package, "metadata")) {
        for (const XmlElement& element : metadata->Elements()) {
            const std::string& name = element.LocalName();
            if (name == "meta") {
                if (Text::ToLowerInvariant(XmlHelpers::GetAttributeValue(element, "name")) != "cover") continue;
                if (const XmlElement* item = manifestItem(XmlHelpers::GetAttributeValue(element, "content"))) {
                    SetCover(decodedAttribute(*item, "href"), XmlHelpers::GetAttributeValue(*item, "media-type"), true);
                    return;
                }
            } else if (name == "coverpage") {
                SetCover(UnescapeDataString(element.Value()), "", true);
                return;
            } else if (name == "dc-metadata") {
                if (const XmlElement* coverpage = XmlHelpers::FindChildByLocalName(element, "coverpage")) {
                    SetCover(UnescapeDataString(coverpage->Value()), "", true);
                    return;
                }
            } else if (name == "x-metadata") {
                if (const XmlElement* embedded = XmlHelpers::FindChildByLocalName(element, "embeddedcover")) {
                    SetCover(UnescapeDataString(embedded->Value()), "", true);
                    return;
                }
            }
        }
    }

    if (const XmlElement* item = manifestItem("cover")) {
        SetCover(decodedAttribute(*item, "href"), XmlHelpers::GetAttributeValue(*item, "media-type"), false);
    } else if (const XmlElement* item = manifestItem("cover-image")) {
        SetCover(decodedAttribute(*item, "href"), XmlHelpers::GetAttributeValue(*item, "media-type"), true);
    } else if (manifest) {
        // EPUB 3 marks its cover image by a property rather than by an id.
        for (const XmlElement& candidate : XmlHelpers::ChildrenByLocalName(*manifest, "item")) {
            if (!EPubConverter::HasToken(XmlHelpers::GetAttributeValue(candidate, "properties"), "cover-image")) continue;
            SetCover(decodedAttribute(candidate, "href"), XmlHelpers::GetAttributeValue(candidate, "media-type"), true);
            break;
        }
    }
}

void EPubConverter::SetCover(std::string_view href, std::string_view mediaType, bool isImage) {
    std::string type(mediaType);
    if (type.empty()) type = MimeTypeFromFileName(href).value_or("");
    // The href arrives unescaped already: resolving is all that is left.
    const std::string path = ResolvePackagePath(opfFolder_, href);

    const bool isDocument = IsHtmlDocumentMediaType(type) || type == XmlCoverPageType;
    const bool isImageType = IsRasterImageMediaType(type) || type == BitmapCoverType;
    if (isDocument || (!isImageType && !isImage)) {
        coverPagePath_ = path;
        builder_.CoverPagePath = path;
        return;
    }
    // The cover becomes a file of the package at this path: a path that
    // would leave the package gives no cover at all.
    if (!IsSafePath(path)) return;
    builder_.CoverPageImage = std::string(PlaceholderAddress) + path;
}

// ---- Images --------------------------------------------------------------------

void EPubConverter::BuildImageMap() {
    const XmlElement& package = RequireChild(*opf_, "package", "OPF file");
    const XmlElement& manifest = RequireChild(package, "manifest", "OPF file");
    // Whether each path has an entry, asked once: many items may name one
    // large image.
    std::unordered_map<std::string, bool> present;
    for (const XmlElement& item : XmlHelpers::ChildrenByLocalName(manifest, "item")) {
        std::string mediaType = XmlHelpers::GetAttributeValue(item, "media-type");
        if (!IsRasterImageMediaType(mediaType)) continue;
        std::string path = ResolveAndDecode(opfFolder_, XmlHelpers::GetAttributeValue(item, "href"));
        std::string key = ImageKey(path);
        // Only an item whose entry exists replaces an earlier one of the same
        // key; the entries themselves are read when a document shows them.
        auto existing = imageMap_.find(key);
        if (existing != imageMap_.end()) {
            auto known = present.find(path);
            if (known == present.end())
                known = present.emplace(path, container_.GetEntryBytes(path).has_value()).first;
            if (!known->second) continue;
        }
        imageMap_.insert_or_assign(std::move(key), ImageEntry{std::move(path), std::move(mediaType)});
    }
}

std::optional<std::string> EPubConverter::ImageDataAddress(const std::string& lowerCasePath) {
    const std::string key = ImageKey(lowerCasePath);
    auto found = imageMap_.find(key);
    if (found == imageMap_.end()) return std::nullopt;

    for (auto it = recentImageAddresses_.begin(); it != recentImageAddresses_.end(); ++it) {
        if (it->first == key) {
            std::pair<std::string, std::string> hit = std::move(*it);
            recentImageAddresses_.erase(it);
            recentImageAddresses_.push_back(std::move(hit));
            return recentImageAddresses_.back().second;
        }
    }

    std::optional<std::vector<uint8_t>> bytes = container_.GetEntryBytes(found->second.path);
    // The media type as the manifest names it: "image/jpeg" is what the page
    // needs to show a JPEG, "image/jpg" is kept as books write it.
    const std::string prefix = "data:" + found->second.mediaType + ";base64,";
    if (!bytes || prefix.size() + (bytes->size() + 2) / 3 * 4 > LargestImageAddress) {
        // Shown again, an image that cannot be shown is not read again.
        imageMap_.erase(found);
        return std::nullopt;
    }
    std::string address = prefix + Base64Encode(*bytes);
    if (recentImageAddresses_.size() >= ImageAddressCacheSize)
        recentImageAddresses_.erase(recentImageAddresses_.begin());
    recentImageAddresses_.emplace_back(key, address);
    return address;
}

// ---- Sections ------------------------------------------------------------------

Task<void> EPubConverter::CreateSections() {
    const XmlElement& package = RequireChild(*opf_, "package", "OPF file");
    const XmlElement& manifest = RequireChild(package, "manifest", "OPF file");
    const XmlElement& spine = RequireChild(package, "spine", "OPF file");
    const std::vector<const XmlElement*> items = XmlHelpers::ChildrenByLocalName(manifest, "item").ToVector();
    const std::vector<const XmlElement*> itemrefs = XmlHelpers::ChildrenByLocalName(spine, "itemref").ToVector();
    BuildImageMap();

    builder_.Size = 0;
    anchorNumber_ = 0;
    currentSection_ = SectionData{};
    currentSection_.Name = SectionFileName(builder_.Sections.size());

    // The first item of each id, found in one look-up per itemref: a long
    // spine over a long manifest must not cost their product.
    std::unordered_map<std::string, const XmlElement*> itemsById;
    itemsById.reserve(items.size());
    for (const XmlElement* item : items) itemsById.try_emplace(XmlHelpers::GetAttributeValue(*item, "id"), item);

    for (const XmlElement* itemref : itemrefs) {
        const auto found = itemsById.find(XmlHelpers::GetAttributeValue(*itemref, "idref"));
        if (found == itemsById.end()) continue;
        const XmlElement* item = found->second;
        const std::string mediaType = XmlHelpers::GetAttributeValue(*item, "media-type");
        if (!IsHtmlDocumentMediaType(mediaType)) continue;
        const std::string path = ResolveAndDecode(opfFolder_, XmlHelpers::GetAttributeValue(*item, "href"));
        // A document named again is converted once: it is not read again either.
        if (convertedDocuments_.contains(path)) continue;
        std::optional<XmlDocument> document = ABookContainer::LoadDocument(container_, path, mediaType, false);
        if (!document) {
            hadErrors_ = true;
            continue;
        }
        ConvertDocument(path, FolderOf(path), *document);
    }
    CloseSection();

    // Links are rewritten only now, when every target has its section.
    for (SectionData& section : sections_) {
        RewriteSectionLinks(section);
        co_await WriteSection(section);
        // Written, a section's tree is not needed again: the book's trees
        // are let go one section at a time.
        section.Items.clear();
        section.Items.shrink_to_fit();
    }
    if (sections_.empty()) throw BookFormatException(std::string(NoSectionsMessage));
}

// ---- Table of contents -----------------------------------------------------------

namespace {

constexpr std::string_view NcxNamespace = "http://www.daisy.org/z3986/2005/ncx/";
constexpr std::string_view OpsNamespace = "http://www.idpf.org/2007/ops";
// Lists nested deeper than this in a navigation document are left out of
// the table of contents; no book's contents go that deep.
constexpr size_t MaxNavDepth = 64;

bool HasLocalName(const XmlElement& element, std::string_view lowerName) {
    return Text::AsciiToLower(element.LocalName()) == lowerName;
}

const XmlElement* FirstChildNamed(const XmlElement& element, std::string_view lowerName) {
    for (const XmlElement& child : element.Elements())
        if (HasLocalName(child, lowerName)) return &child;
    return nullptr;
}

// The nav element of a navigation document that holds its table of
// contents: the one typed "toc" (epub:type, or role "doc-toc" where a
// tolerant reading dropped the prefixed attribute), else the first nav.
const XmlElement* FindTocNav(const XmlElement& root) {
    const XmlElement* firstNav = nullptr;
    std::vector<const XmlElement*> pending{&root};
    while (!pending.empty()) {
        const XmlElement* element = pending.back();
        pending.pop_back();
        if (HasLocalName(*element, "nav")) {
            const std::string* type = element->AttributeValue(XmlName(OpsNamespace, "type"));
            const std::string* role = element->AttributeValue(XmlName("role"));
            if ((type && EPubConverter::HasToken(*type, "toc")) || (role && EPubConverter::HasToken(*role, "doc-toc"))) return element;
            if (!firstNav) firstNav = element;
        }
        const auto& nodes = element->Nodes();
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
            if (const XmlElement* child = (*it)->AsElement()) pending.push_back(child);
    }
    return firstNav;
}

// The first ol below the element that no other ol holds.
const XmlElement* FindList(const XmlElement& element) {
    std::vector<const XmlElement*> pending{&element};
    while (!pending.empty()) {
        const XmlElement* current = pending.back();
        pending.pop_back();
        const auto& nodes = current->Nodes();
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
            const XmlElement* child = (*it)->AsElement();
            if (!child) continue;
            if (HasLocalName(*child, "ol")) return child;
            pending.push_back(child);
        }
    }
    return nullptr;
}

// The text of a label with its white space collapsed.
std::string LabelText(const XmlElement& element) {
    const std::string value = element.Value();
    std::string text;
    bool space = false;
    size_t i = 0;
    while (i < value.size()) {
        const size_t at = i;
        const char32_t c = Text::DecodeUtf8(value, i);
        if (Text::IsWhiteSpace(c)) {
            space = !text.empty();
            continue;
        }
        if (space) text += ' ';
        space = false;
        text.append(value, at, i - at);
    }
    return text;
}

// The link of a list entry: its own, else the first of the entries below it.
const std::string* EntryLink(const XmlElement& li) {
    std::vector<const XmlElement*> pending{&li};
    while (!pending.empty()) {
        const XmlElement* current = pending.back();
        pending.pop_back();
        if (HasLocalName(*current, "a"))
            if (const std::string* href = current->AttributeValue(XmlName("href")); href && !href->empty()) return href;
        const auto& nodes = current->Nodes();
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
            if (const XmlElement* child = (*it)->AsElement()) pending.push_back(child);
    }
    return nullptr;
}

class NavPointWriter {
public:
    void AddEntries(XmlElement& parent, const XmlElement& list, size_t depth) {
        if (depth > MaxNavDepth) return;
        for (const XmlElement& li : list.Elements()) {
            if (!HasLocalName(li, "li")) continue;
            const XmlElement* label = FirstChildNamed(li, "a");
            if (!label) label = FirstChildNamed(li, "span");
            const XmlElement* children = FirstChildNamed(li, "ol");
            std::string text = label ? LabelText(*label) : std::string();
            if (text.empty() && label)
                if (const std::string* title = label->AttributeValue(XmlName("title"))) text = *title;
            const std::string* link = EntryLink(li);
            if (text.empty() && !children) continue;
            XmlElement& point = parent.AppendElement(XmlName(NcxNamespace, "navPoint"));
            ++count_;
            point.SetAttribute(XmlName("id"), "navPoint-" + std::to_string(count_));
            point.SetAttribute(XmlName("playOrder"), std::to_string(count_));
            point.AppendElement(XmlName(NcxNamespace, "navLabel"))
                .AppendElement(XmlName(NcxNamespace, "text"))
                .AppendText(std::move(text));
            XmlElement& content = point.AppendElement(XmlName(NcxNamespace, "content"));
            if (link) content.SetAttribute(XmlName("src"), *link);
            if (children) AddEntries(point, *children, depth + 1);
        }
    }

private:
    size_t count_ = 0;
};

// A table of contents in the form of an NCX, built from the toc nav of an
// EPUB 3 navigation document; none when the document has no list to offer.
std::unique_ptr<XmlElement> NcxFromNavigationDocument(const XmlElement& root) {
    const XmlElement* nav = FindTocNav(root);
    const XmlElement* head = FirstChildNamed(root, "head");
    const XmlElement* titleElement = head ? FirstChildNamed(*head, "title") : nullptr;
    const std::string title = titleElement ? LabelText(*titleElement) : std::string();
    const XmlElement* list = nav ? FindList(*nav) : nullptr;
    if (!list) return nullptr;
    auto ncx = std::make_unique<XmlElement>(XmlName(NcxNamespace, "ncx"));
    ncx->SetAttribute(XmlName("version"), "2005-1");
    ncx->AppendElement(XmlName(NcxNamespace, "head"));
    ncx->AppendElement(XmlName(NcxNamespace, "docTitle"))
        .AppendElement(XmlName(NcxNamespace, "text"))
        .AppendText(title);
    XmlElement& navMap = ncx->AppendElement(XmlName(NcxNamespace, "navMap"));
    NavPointWriter().AddEntries(navMap, *list, 0);
    if (navMap.Nodes().empty()) return nullptr;
    return ncx;
}

}  // namespace

Task<void> EPubConverter::ExtractTableOfContents() {
    std::exception_ptr failure;
    try {
        const XmlElement& package = RequireChild(*opf_, "package", "OPF file");
        const XmlElement& manifest = RequireChild(package, "manifest", "OPF file");
        const XmlElement& spine = RequireChild(package, "spine", "OPF file");
        const auto items = XmlHelpers::ChildrenByLocalName(manifest, "item").ToVector();

        const XmlElement* item = nullptr;
        const std::string tocId = XmlHelpers::GetAttributeValue(spine, "toc");
        if (!tocId.empty()) item = XmlHelpers::FindElementByAttribute(items, "id", tocId);
        if (!item) item = XmlHelpers::FindElementByAttribute(items, "media-type", NcxMediaType);

        std::unique_ptr<XmlElement> root;
        bool ncxMissing = false;
        if (item) {
            // Unescaped as every other entry name, so that an escaped name
            // finds its entry.
            const std::string path = ResolveAndDecode(opfFolder_, XmlHelpers::GetAttributeValue(*item, "href"));
            std::optional<XmlDocument> document = ABookContainer::LoadDocument(container_, path, NcxMediaType, false);
            if (!document || !document->Root()) {
                ncxMissing = true;
            } else {
                ncxFolder_ = FolderOf(path);
                root = document->ReleaseRoot();
            }
        }
        if (!root) {
            // An EPUB 3 book may carry its contents only in its navigation
            // document, or list an NCX that the archive does not hold.
            for (const XmlElement* candidate : items) {
                if (!EPubConverter::HasToken(XmlHelpers::GetAttributeValue(*candidate, "properties"), "nav")) continue;
                const std::string path =
                    ResolveAndDecode(opfFolder_, XmlHelpers::GetAttributeValue(*candidate, "href"));
                std::optional<XmlDocument> navigation =
                    ABookContainer::LoadDocument(container_, path, "application/xhtml+xml", false);
                if (navigation && navigation->Root())
                    root = NcxFromNavigationDocument(*navigation->Root());
                if (root) ncxFolder_ = FolderOf(path);
                break;
            }
        }
        if (!root) {
            if (ncxMissing) hadErrors_ = true;
        } else {
            RewriteLinks(*root, "content", "src", ncxFolder_, std::nullopt);
            builder_.TableOfContents = std::string(TableOfContentsFileName);
            XmlWriteOptions options;
            options.dropInvalidCharacters = true;
            const std::string text = root->ToString(options);
            co_await Import::CreateFileByPathAsync(folder_, TableOfContentsFileName, text);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) Analytics::LogError(TableOfContentsError);
}

// ---- Cover file ------------------------------------------------------------------

Task<int32_t> ExtractFile(StorageFolder folder, ABookContainer& container, std::string packagePath) {
    if (!IsSafePath(packagePath)) co_return 0;
    std::optional<std::vector<uint8_t>> bytes = container.GetEntryBytes(packagePath);
    if (!bytes || bytes->empty()) co_return 0;
    co_await Import::CreateFileByPathAsync(folder, packagePath, std::span<const uint8_t>(*bytes));
    co_return static_cast<int32_t>(std::min<size_t>(bytes->size(), std::numeric_limits<int32_t>::max()));
}

namespace {

// The cover keeps its path inside the package, so a book could name one of
// the package's own files as its cover: a section (whose text it would then
// replace with its own), the source file, the external cover, or the
// reader's marks and card file. Such a cover is not written. Names are
// compared regardless of case, as a case-blind drive would.
bool IsFreeCoverPath(const StorageFolder& folder, std::string_view packagePath) {
    if (!IsSafePath(packagePath)) return false;
    for (std::string_view reserved : {BookPackage::ManifestFileName, BookPackage::LayoutFileName,
                                      BookPackage::MetadataFileName, BookPackage::MarksFileName})
        if (Text::EqualsIgnoreAsciiCase(packagePath, reserved)) return false;
    if (Text::EndsWithIgnoreAsciiCase(packagePath, ".mp3")) return false;
    // A folder in the way fails the write instead, as any write failure does.
    std::error_code error;
    const auto status = std::filesystem::symlink_status(folder.Path() / packagePath, error);
    return !std::filesystem::exists(status) || std::filesystem::is_directory(status);
}

}  // namespace

Task<void> EPubConverter::StoreCoverImage() {
    std::exception_ptr failure;
    try {
        const std::optional<std::string> externalName = co_await SaveExternalCoverImage(folder_, builder_, noDownload_);
        const auto externalAddress = [&] { return std::string(PlaceholderAddress) + *externalName; };
        bool done = false;
        if (builder_.CoverPageImage.empty()) {
            if (externalName) {
                builder_.CoverPageImage = externalAddress();
                done = true;
            } else if (firstImage_) {
                builder_.CoverPageImage = *firstImage_;
            }
        }
        if (!done && !builder_.CoverPageImage.empty()) {
            const std::string path = PackagePathOfAddress(builder_.CoverPageImage);
            int32_t written = 0;
            if (IsFreeCoverPath(folder_, path)) written = co_await ExtractFile(folder_, container_, path);
            if (written == 0) {
                builder_.CoverPageImage.clear();
                if (externalName) builder_.CoverPageImage = externalAddress();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        hadErrors_ = true;
        Analytics::LogError(CoverImageError);
    }
}

// ---- Layout ----------------------------------------------------------------------

Task<void> EPubConverter::StoreBookLayout() {
    std::vector<int64_t> characterCounts;
    characterCounts.reserve(sections_.size());
    for (const SectionData& section : sections_) characterCounts.push_back(section.CharacterCount);
    co_await StoreBookLayoutFile(folder_, characterCounts, hasOriginalStyle_ && !compatibilityOption_);
}

}  // namespace Folionix
