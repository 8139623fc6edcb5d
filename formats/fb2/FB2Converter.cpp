/*
 * Turns a FictionBook document into HTML section files, an NCX table of contents, image files, a
 * manifest and a layout file. ConvertBook first counts how often each image is shown; then one
 * walk over the element tree writes HTML into text_, adds nav points to the NCX tree and fills
 * builder_ with the book's metadata. When text_ grows too long during the walk, SplitSectionIfLong
 * moves it into sectionTexts_ and the HTML goes on in a new section. Links inside the book are
 * kept as positions and get their file names only once all sections are closed, because a target
 * may lie in a later one. The section files are written before the manifest, since writing them
 * fills builder_ with names and size.
 */
#include "formats/fb2/FB2Converter.h"

#include <algorithm>
#include <array>
#include <utility>

#include "formats/BookLayout.h"
#include "formats/FormatErrors.h"
#include "formats/PartnerLinks.h"
#include "formats/SectionFiles.h"
#include "formats/UriText.h"
#include "foundation/Base64.h"
#include "foundation/Escaping.h"
#include "foundation/Import.h"
#include "foundation/SafePath.h"
#include "library/package/BookDownloads.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr std::string_view RootName = "FictionBook";
constexpr std::string_view CoverFolder = "images/";
// Used with a running number when an element has no id of its own, as in navId7.
constexpr std::string_view FallbackNavId = "navId";
// Shown for a title that holds no text. Not being blank, it also keeps EndNavPoint from dropping
// the entry.
constexpr std::string_view EmptyLabel = "???";
constexpr std::array<std::string_view, 4> NavListLabels{"ListOfImages", "ListOfTables", "ListOfPoems",
                                                        "ListOfQuotes"};
// Elements before which a long section is cut already past the smaller size.
constexpr std::array<std::string_view, 6> StructuralElements{"section", "title", "subtitle",
                                                             "table",   "poem",  "epigraph"};
constexpr int32_t MaxHeadingLevel = 6;

// A handler that is not given: the walker skips that part of the element.
struct None {};
// The decay matters: WalkElement hands its handlers on as lvalues, so WalkContent deduces a
// reference to None, which would not compare equal to None itself.
template <typename Handler>
constexpr bool IsGiven = !std::is_same_v<std::decay_t<Handler>, None>;

// An attribute handler that keeps nothing: only "lang" passes.
constexpr auto IgnoreAttributes = [](const XmlAttribute&, std::string_view) {};

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The attribute's name without its prefix. A book that forgets to declare
// the link namespace still writes "l:href", which the reader keeps as the
// whole name.
std::string_view UnprefixedName(const XmlAttribute& attribute) {
    // Cuts after the last colon: "l:href" gives "href", and a name without a colon comes back
    // whole.
    std::string_view name = attribute.name.localName;
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string TrimmedValue(const XmlElement& element) { return std::string(Text::Trim(element.Value())); }

// Whether the address may stay in a link of the reading page: web pages and
// mail only; any other scheme (javascript:, data:, file:) would act inside it.
bool IsOpenableAddress(std::string_view address) {
    if (!IsWellFormedAbsoluteUri(address)) return false;
    const std::string scheme = Text::AsciiToLower(address.substr(0, address.find(':')));
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// Base64 text in a book is usually broken into lines; the breaks and indents are removed here
// before it is decoded.
std::string WithoutWhiteSpace(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') result += c;
    return result;
}

XmlElement& AppendNcxElement(XmlElement& parent, std::string_view localName) {
    return parent.AppendElement(XmlName(Fb2Namespaces::Ncx, localName));
}

// Builds a navLabel holding a text element that holds the text. EndNavPoint reads the label back
// by this same shape, so the two must change together.
void AppendLabel(XmlElement& parent, std::string text) {
    AppendNcxElement(AppendNcxElement(parent, "navLabel"), "text").AppendText(std::move(text));
}

// Counts one level of nesting for as long as it lives.
class DepthGuard {
public:
    explicit DepthGuard(size_t& depth) : depth_(depth) {
        // A destructor does not run for an object whose constructor throws, so the level just
        // counted is taken back by hand before the exception leaves.
        if (++depth_ > FB2Converter::MaxElementDepth) {
            --depth_;
            throw BookFormatException("The FictionBook document nests its elements too deeply");
        }
    }
    ~DepthGuard() { --depth_; }
    // A copy would lower the shared count a second time when it is destroyed.
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    size_t& depth_;
};

}  // namespace

FB2Converter::FB2Converter(std::optional<std::string> sourceUrl, std::optional<std::string> sourceFileName,
                           std::optional<std::string> externalCoverUrl, XmlDocument document, StorageFolder folder,
                           bool noDownload, DateTime timeLoaded)
    : document_(std::move(document)),
      folder_(std::move(folder)),
      noDownload_(noDownload),
      builder_(std::move(sourceUrl), std::move(sourceFileName), std::move(externalCoverUrl),
               std::string(PackageFormat), timeLoaded) {
    // Needed before any conversion: it sets currentNavPoint_, which BeginNavPoint uses without a
    // check.
    BuildNcxSkeleton();
}

// ---- Driver ---------------------------------------------------------------------

Task<void> FB2Converter::ConvertBook() {
    const XmlElement* root = document_.Root();
    if (!root || root->LocalName() != RootName) throw BookFormatException("The file is not a FictionBook document");
    // Must come before the walk: ShownImageAddress decides at the first show of an image whether
    // it becomes a shared file, and for that it needs the final count.
    CountImageShows(*root);
    ConvertDocument(*root);

    bool hasCover = false;
    // Both are set together by ConvertImage during the walk, and only for a cover whose binary was
    // found.
    if (coverPath_ && coverAddress_) {
        hasCover = co_await SaveCoverImageAsync(*coverPath_, *coverAddress_);
        if (hasCover) builder_.CoverPageImage = std::string(PlaceholderAddress) + *coverPath_;
    }
    // Reached when the book names no usable cover and also when its cover data could not be
    // decoded. If there is no external cover either, the cover address is left empty.
    if (!hasCover) {
        std::optional<std::string> name = co_await SaveExternalCoverImage(folder_, builder_, noDownload_);
        builder_.CoverPageImage = name ? std::string(PlaceholderAddress) + *name : std::string();
    }
    for (const auto& [path, dataAddress] : sharedImages_) {
        // The cover's file is already written under this path. If saving it failed, hasCover is
        // false and the path is not skipped.
        if (hasCover && path == *coverPath_) continue;
        co_await SaveCoverImageAsync(path, dataAddress);
    }

    // Text since the last cut is still in text_, while the writers below read only sectionTexts_.
    // Without this call the end of the book would be lost.
    CloseSection();
    co_await WriteTableOfContentsAsync();
    co_await WriteSectionsAsync();
    // Comes after the two writers because they set the contents name, the section names and the
    // size in builder_.
    co_await builder_.StoreBookManifest(folder_);
    co_await StoreBookLayout();
}

// ---- HTML writer ----------------------------------------------------------------

void FB2Converter::Append(std::string_view text) {
    // Two measures are kept side by side: text_.size() in bytes, used for link and capture
    // positions, and textUnits_ in UTF-16 units, used for cutting sections. Markup passes through
    // here too, so it counts towards the cut.
    text_.append(text);
    textUnits_ += Text::Utf16Length(text);
}

void FB2Converter::CloseStartTag() {
    // The closing bracket of a start tag is held back so that WriteAttribute can still add to it.
    // Whatever writes content next must call this first.
    if (!startTagOpen_) return;
    Append(">");
    startTagOpen_ = false;
}

void FB2Converter::WriteStartTag(std::string_view tag, std::string_view cssClass, std::string_view style) {
    CloseStartTag();
    Append("<");
    Append(tag);
    // Classes are element names of the book, which are XML names, and
    // styles are the converter's own.
    if (!cssClass.empty()) {
        Append(" class=\"");
        Append(cssClass);
        Append("\"");
    }
    if (!style.empty()) {
        Append(" style=\"");
        Append(style);
        Append("\"");
    }
    // Only the tag name is remembered, not its class or attributes, so that is all
    // SplitSectionIfLong can restore after a cut.
    openTags_.emplace_back(tag);
    startTagOpen_ = true;
}

void FB2Converter::WriteAttribute(std::string_view name, std::string_view value) {
    // Only a start tag still open can take an attribute.
    if (!startTagOpen_) return;
    std::string written;
    // A link within the book is written as it stands, such as #n1, and noted below so that
    // FixLinks can put the file name in front of it.
    const bool internalLink = name == "href" && value.starts_with('#');
    // Other addresses are settled here. One that may not be opened leaves an empty href; the
    // link's text is still shown.
    if (name == "href" && !internalLink) {
        // Final now, so that no HTML taken from the section text (an
        // annotation for the manifest) carries a script address.
        written = IsOpenableAddress(value) ? EscapeHtmlText(AddPartnerParameter(value), true) : std::string();
    } else {
        written = EscapeHtmlText(value, true);
    }
    Append(" ");
    Append(name);
    Append("=\"");
    // Taken after the opening quote, so it is the byte offset of the value itself, the point where
    // FixLinks inserts the file name.
    const size_t position = text_.size();
    Append(written);
    Append("\"");
    // The size of sectionTexts_ is the index the section now being written will get when it is
    // closed. If an id occurs twice, the later one replaces the earlier.
    if (name == "id") idMap_[std::string(value)] = static_cast<int32_t>(sectionTexts_.size());
    // The length is that of the escaped value as it stands in text_, while the target is kept
    // unescaped and without its #, to match the keys of idMap_.
    if (internalLink) links_.push_back({position, written.size(), std::string(value.substr(1))});
}

void FB2Converter::WriteEndTag(std::string_view tag) {
    // The name is not compared with the one removed, so each WriteStartTag needs its WriteEndTag
    // in proper nesting order.
    if (!openTags_.empty()) openTags_.pop_back();
    // These two have no content and no end tag; the start tag still open is finished as a
    // self-closing one.
    if (tag == "br" || tag == "img") {
        if (startTagOpen_) {
            Append(" />");
            startTagOpen_ = false;
        }
        return;
    }
    CloseStartTag();
    Append("</");
    Append(tag);
    Append(">");
}

void FB2Converter::WriteText(std::string_view text) {
    CloseStartTag();
    Append(EscapeHtmlText(text, false));
    // Counts trimmed text, but at least one for each piece: " a b " adds 3 and a single space adds
    // 1. This is the count that goes into the layout file and the book's size, unlike textUnits_.
    characterCount_ += std::max<int64_t>(1, static_cast<int64_t>(Text::Utf16Length(Text::Trim(text))));
}

std::string FB2Converter::EscapeHtmlText(std::string_view text, bool escapeQuotes) {
    return escapeQuotes ? XmlEscape(text) : HtmlEscapeText(text);
}

// ---- Walker -----------------------------------------------------------------------

template <typename OnAttribute, typename OnElement, typename OnText>
void FB2Converter::WalkElement(const XmlElement& element, std::string_view tag, OnAttribute&& onAttribute,
                               OnElement&& onElement, OnText&& onText) {
    // Handlers call back into other Convert methods, so recursion follows the book's nesting. The
    // guard ends it with a format error once MaxElementDepth is passed, before the stack can run
    // out on a deeply nested book.
    DepthGuard guard(depth_);
    if (!tag.empty()) WriteStartTag(tag, element.LocalName());
    WalkContent(element, onAttribute, onElement, onText);
    if (!tag.empty()) WriteEndTag(tag);
}

// Writes no tag and counts no depth itself. A method that calls it directly and can be nested,
// such as ConvertSection or ConvertPoem, holds its own DepthGuard.
template <typename OnAttribute, typename OnElement, typename OnText>
void FB2Converter::WalkContent(const XmlElement& element, OnAttribute&& onAttribute, OnElement&& onElement,
                               OnText&& onText) {
    // Attributes are handled before the child nodes because the caller's start tag is still open
    // at this point; the first child or text closes it.
    if constexpr (IsGiven<OnAttribute>) {
        for (const XmlAttribute& attribute : element.Attributes()) {
            if (attribute.IsNamespaceDeclaration()) continue;
            const std::string_view value = Text::Trim(attribute.value);
            // Handlers can rely on a value that is trimmed and not empty; ConvertImage takes
            // substr(1) of it without a check.
            if (value.empty()) continue;
            // Compares the local name, so xml:lang passes as well as a plain lang. When the caller
            // has no start tag open, WriteAttribute ignores it.
            if (attribute.name.localName == "lang")
                WriteAttribute("lang", value);
            else
                onAttribute(attribute, value);
        }
    }
    for (const auto& node : element.Nodes()) {
        if (const XmlElement* child = node->AsElement()) {
            if constexpr (IsGiven<OnElement>) onElement(*child);
        } else if (node->IsText()) {
            if constexpr (IsGiven<OnText>) {
                const std::string& value = static_cast<const XmlText&>(*node).Value();
                // An empty piece must not reach WriteText, which would count it as one character.
                if (!value.empty()) onText(value);
            }
        }
    }
}

// ---- Body -------------------------------------------------------------------------

void FB2Converter::ConvertDocument(const XmlElement& root) {
    // The empty tag means that nothing is written for the root itself. Binaries are passed over
    // here; FindBinary looks them up when an image asks for one.
    WalkElement(root, {}, None{}, [this](const XmlElement& child) {
        if (child.LocalName() == "description")
            ConvertDescription(child);
        else if (child.LocalName() == "body")
            ConvertBody(child);
    }, None{});
}

void FB2Converter::ConvertBody(const XmlElement& body) {
    DepthGuard guard(depth_);
    BeginNavPoint(body);
    // Lets ConvertSection look at the body's name attribute while its sections are converted.
    currentBody_ = &body;
    WalkContent(body, IgnoreAttributes, [this](const XmlElement& child) {
        const std::string& name = child.LocalName();
        if (name == "image")
            ConvertImage(child, false);
        else if (name == "title")
            AddNavLabel(ConvertTitle(child, "h1", "title body-title"));
        else if (name == "epigraph")
            ConvertEpigraph(child);
        else if (name == "section")
            ConvertSection(child);
    }, None{});
    currentBody_ = nullptr;
    EndNavPoint();
}

void FB2Converter::ConvertSection(const XmlElement& section) {
    DepthGuard guard(depth_);
    // The cut must come before BeginNavPoint, which takes the number of the open section for the
    // contents entry and for the div's id. Cut afterwards, both would name the file before the one
    // that holds the section's text.
    SplitSectionIfLong(section);
    BeginNavPoint(section);
    // A section directly in a body has depth 1, so its title becomes h1.
    ++sectionDepth_;
    WalkContent(section, IgnoreAttributes, [this](const XmlElement& child) {
        const std::string& name = child.LocalName();
        if (name == "section") {
            ConvertSection(child);
        } else if (name == "title") {
            // A body with a name that is not blank, such as one for notes, gets its section titles
            // as a div instead of a heading.
            const std::string* notesName = currentBody_ ? currentBody_->AttributeValue(XmlName("name")) : nullptr;
            if (notesName && !Text::Trim(*notesName).empty()) {
                AddNavLabel(ConvertTitle(child, "div", "title note-section-title"));
            } else {
                // Heading levels end at h6: a title at depth 3 becomes h3, one at depth 8 becomes
                // h6.
                const std::string heading = "h" + std::to_string(std::min(sectionDepth_, MaxHeadingLevel));
                AddNavLabel(ConvertTitle(child, heading, "title section-title"));
            }
        } else if (name == "p" || name == "subtitle") {
            // A div may hold the center block that ConvertImage writes inside a paragraph; an HTML
            // p may not.
            ConvertParagraph(child, "div");
        } else if (name == "empty-line") {
            ConvertEmptyLine("empty-line");
        } else if (name == "image") {
            ConvertImage(child, false);
        } else if (name == "epigraph") {
            ConvertEpigraph(child);
        } else if (name == "cite") {
            ConvertCite(child);
        } else if (name == "poem") {
            ConvertPoem(child);
        } else if (name == "table") {
            ConvertTable(child);
        } else if (name == "annotation") {
            ConvertAnnotation(child);
        }
    }, [this](std::string_view text) { WriteText(text); });
    --sectionDepth_;
    EndNavPoint();
}

// Returns the HTML inside the title's tag, without the tag itself, for use as a contents label.
// The title is walked twice: once for its attributes, while the start tag is open, and once for
// its children, after the capture has begun.
std::string FB2Converter::ConvertTitle(const XmlElement& title, std::string_view tag, std::string_view cssClass) {
    DepthGuard guard(depth_);
    WriteStartTag(tag, cssClass);
    WalkContent(title, IgnoreAttributes, None{}, None{});
    // The start tag must be finished before the capture starts, or the captured HTML would begin
    // with its closing bracket.
    CloseStartTag();
    const Capture capture = StartCapture();
    WalkContent(title, None{}, [this](const XmlElement& child) {
        if (child.LocalName() == "p")
            ConvertParagraph(child, "span");
        else if (child.LocalName() == "empty-line")
            ConvertEmptyLine({});
    }, None{});
    CloseStartTag();
    std::string html = CapturedSince(capture);
    WriteEndTag(tag);
    return html;
}

void FB2Converter::ConvertParagraph(const XmlElement& paragraph, std::string_view tag) {
    // The element's own name decides the limit: a subtitle may begin a new section past the
    // smaller size, while a p, v or td waits for the larger one.
    SplitSectionIfLong(paragraph);
    WalkElement(paragraph, tag,
                [this](const XmlAttribute& attribute, std::string_view value) {
                    if (attribute.name.localName == "id") WriteAttribute("id", value);
                },
                [this](const XmlElement& child) { ConvertInlineChild(child); },
                [this](std::string_view text) { WriteText(text); });
}

void FB2Converter::ConvertInlineChild(const XmlElement& child) {
    // An element that is not listed, such as strikethrough, is still written, as u with its own
    // name as the class, so that its text is kept.
    const std::string& name = child.LocalName();
    if (name == "emphasis")
        ConvertInline(child, "i");
    else if (name == "strong")
        ConvertInline(child, "b");
    else if (name == "style")
        ConvertInline(child, "span");
    else if (name == "sub" || name == "sup" || name == "code")
        ConvertInline(child, name);
    else if (name == "a")
        ConvertLink(child);
    else if (name == "image")
        ConvertImage(child, false);
    else
        ConvertInline(child, "u");
}

void FB2Converter::ConvertInline(const XmlElement& element, std::string_view tag) {
    // Calls ConvertInlineChild, which calls back here for nested styles; the guard in WalkElement
    // bounds the recursion.
    WalkElement(element, tag, IgnoreAttributes, [this](const XmlElement& child) { ConvertInlineChild(child); },
                [this](std::string_view text) { WriteText(text); });
}

void FB2Converter::ConvertLink(const XmlElement& link) {
    WalkElement(link, "a",
                [this](const XmlAttribute& attribute, std::string_view value) {
                    const std::string_view name = UnprefixedName(attribute);
                    if (name == "href") {
                        WriteAttribute("href", value);
                    } else if (name == "type") {
                        // A type attribute is passed on only from the XLink or FictionBook
                        // namespace; one without a namespace is dropped.
                        const std::string& ns = attribute.name.namespaceUri;
                        if (ns == Fb2Namespaces::XLink || ns == Fb2Namespaces::FictionBook)
                            WriteAttribute("type", value);
                    }
                },
                [this](const XmlElement& child) { ConvertLinkChild(child); },
                [this](std::string_view text) { WriteText(text); });
}

void FB2Converter::ConvertLinkChild(const XmlElement& child) {
    const std::string& name = child.LocalName();
    // A link takes fewer elements than a paragraph. Any other child, an inner link or an image
    // included, is skipped together with its text, so links do not nest.
    std::string_view tag = name == "strong" ? "b" : name == "emphasis" ? "i" : name == "style" ? "span" : "";
    if (tag.empty()) return;
    WalkElement(child, tag, IgnoreAttributes, [this](const XmlElement& inner) { ConvertLinkChild(inner); },
                [this](std::string_view text) { WriteText(text); });
}

void FB2Converter::ConvertEmptyLine(std::string_view cssClass) {
    WriteStartTag("br", cssClass);
    WriteEndTag("br");
}

void FB2Converter::ConvertEpigraph(const XmlElement& epigraph) { ConvertQuotation(epigraph, true); }

void FB2Converter::ConvertCite(const XmlElement& cite) { ConvertQuotation(cite, false); }

// Epigraphs and citations share their form; only an epigraph may hold a citation.
void FB2Converter::ConvertQuotation(const XmlElement& quotation, bool mayHoldCite) {
    // Text directly in the quotation is kept, but a child element not listed below is skipped with
    // all it holds. A cite within a cite is one of these.
    WalkElement(quotation, "blockquote",
                [this](const XmlAttribute& attribute, std::string_view value) {
                    if (attribute.name.localName == "id") WriteAttribute("id", value);
                },
                [this, mayHoldCite](const XmlElement& child) {
                    const std::string& name = child.LocalName();
                    if (name == "p")
                        ConvertParagraph(child, "div");
                    else if (name == "poem")
                        ConvertPoem(child);
                    else if (name == "cite" && mayHoldCite)
                        ConvertCite(child);
                    else if (name == "empty-line")
                        ConvertEmptyLine({});
                    else if (name == "text-author")
                        ConvertTextOnly(child, "blockquote");
                },
                [this](std::string_view text) { WriteText(text); });
}

void FB2Converter::ConvertPoem(const XmlElement& poem) {
    DepthGuard guard(depth_);
    // A poem gets its own nav point, under the one of the section around it. EndNavPoint takes it
    // out of the contents again if it has no title.
    BeginNavPoint(poem);
    WalkContent(poem, IgnoreAttributes, [this](const XmlElement& child) {
        const std::string& name = child.LocalName();
        if (name == "title")
            AddNavLabel(ConvertTitle(child, "div", "title poem-title"));
        else if (name == "subtitle")
            ConvertParagraph(child, "div");
        else if (name == "epigraph")
            ConvertEpigraph(child);
        else if (name == "stanza")
            ConvertStanza(child);
        else if (name == "text-author")
            ConvertTextOnly(child, "blockquote");
        else if (name == "date")
            ConvertTextOnly(child, "center");
    }, [this](std::string_view text) { WriteText(text); });
    EndNavPoint();
}

void FB2Converter::ConvertStanza(const XmlElement& stanza) {
    WalkElement(stanza, "blockquote", IgnoreAttributes,
                [this](const XmlElement& child) {
                    const std::string& name = child.LocalName();
                    // A stanza's title is no entry of the contents, but it is text of the book.
                    if (name == "v" || name == "subtitle")
                        ConvertParagraph(child, "div");
                    else if (name == "title")
                        ConvertTitle(child, "div", "title stanza-title");
                },
                [this](std::string_view text) { WriteText(text); });
}

void FB2Converter::ConvertTable(const XmlElement& table) {
    WalkElement(table, "table", None{}, [this](const XmlElement& row) {
        if (row.LocalName() != "tr") return;
        WalkElement(row, "tr", None{}, [this](const XmlElement& cell) {
            // A cell is converted as a paragraph, so it may carry an id and inline markup. It may
            // also start a new section in the middle of a table; the open table and tr are then
            // closed and reopened around the cut.
            if (cell.LocalName() == "td") ConvertParagraph(cell, "td");
        }, None{});
    }, None{});
}

void FB2Converter::ConvertTextOnly(const XmlElement& element, std::string_view tag) {
    // Only text directly in the element is written; child elements are skipped with their text.
    WalkElement(element, tag, IgnoreAttributes, None{}, [this](std::string_view text) { WriteText(text); });
}

// ---- Size split and links -------------------------------------------------------

void FB2Converter::SplitSectionIfLong(const XmlElement& element) {
    // Called just before an element is written, so cuts fall between elements and not within a run
    // of text. A section can therefore exceed the limit by whatever was written since the last
    // check.
    if (textUnits_ <= StructuralSplitSize) return;
    const bool structural =
        std::find(StructuralElements.begin(), StructuralElements.end(), element.LocalName()) != StructuralElements.end();
    if (!structural && textUnits_ <= ParagraphSplitSize) return;
    std::vector<std::string> reopen;
    while (!openTags_.empty()) {
        // The name is copied first because WriteEndTag removes the entry from openTags_, and a
        // view of that entry would then dangle. The removal is also what ends this loop.
        reopen.push_back(openTags_.back());
        WriteEndTag(reopen.back());
    }
    CloseSection();
    // Reopened from the outermost inwards. With two divs open, the old section ends with two end
    // tags and the new one begins with two plain divs. Ids are not repeated, so idMap_ still
    // points to the section where each element began.
    for (auto tag = reopen.rbegin(); tag != reopen.rend(); ++tag) WriteStartTag(*tag);
}

void FB2Converter::CloseSection() {
    CloseStartTag();
    // Texts, character counts and links share one index, which is also the number in
    // SectionFileName; the three lists must grow together.
    sectionTexts_.push_back(std::move(text_));
    characterCounts_.push_back(characterCount_);
    sectionLinks_.push_back(std::move(links_));
    // A moved-from string or vector is left in an unspecified state, so both are cleared before
    // they are used again.
    text_.clear();
    textUnits_ = 0;
    characterCount_ = 0;
    links_.clear();
    // Only the section's image bytes start again from zero; bookImageBytes_ runs on through the
    // whole book.
    sectionImageBytes_ = 0;
}

// Copies the text and inserts a file name before each link's value. With #n1 at Position 19 and
// Length 3, bytes 0 to 18 are copied, then the file name, then #n1, and copying goes on from byte
// 22. Needs the links in rising order of position, the order in which WriteAttribute records them.
std::string FB2Converter::FixLinks(const std::string& text, const std::vector<HyperlinkLocation>& links) const {
    std::string fixed;
    fixed.reserve(text.size() + links.size() * 16);
    size_t copied = 0;
    for (const HyperlinkLocation& link : links) {
        // An entry that overlaps the one before or reaches past the end is passed over, and its
        // text stays as it was.
        if (link.Position < copied || link.Position + link.Length > text.size()) continue;
        fixed.append(text, copied, link.Position - copied);
        // Looked up by the id as the book wrote it, the form the map holds.
        auto target = idMap_.find(link.TargetId);
        // When no element has the id, nothing is appended but copied still moves past the value,
        // which leaves an empty href.
        if (target != idMap_.end()) {
            fixed += SectionFileName(static_cast<size_t>(target->second));
            fixed.append(text, link.Position, link.Length);
        }
        copied = link.Position + link.Length;
    }
    fixed.append(text, copied, std::string::npos);
    return fixed;
}

Task<void> FB2Converter::WriteSectionsAsync() {
    // The book's size counts characters as the layout file does, without
    // the markup around them.
    builder_.Size = 0;
    for (size_t k = 0; k < sectionTexts_.size(); ++k) {
        const std::string name = SectionFileName(k);
        sectionTexts_[k] = FixLinks(sectionTexts_[k], sectionLinks_[k]);
        // The positions held for the text before its links were fixed and no longer fit the longer
        // one.
        sectionLinks_[k].clear();
        builder_.Sections.push_back(name);
        co_await Import::CreateFileByPathAsync(folder_, name, sectionTexts_[k]);
        builder_.Size += characterCounts_[k];
    }
}

Task<void> FB2Converter::StoreBookLayout() { co_await StoreBookLayoutFile(folder_, characterCounts_, false); }

// ---- Captured HTML ------------------------------------------------------------------

FB2Converter::Capture FB2Converter::StartCapture() { return {sectionTexts_.size(), text_.size()}; }

std::string FB2Converter::CapturedSince(const Capture& capture) const {
    // No cut since the capture began: the result is simply the tail of text_.
    if (capture.section == sectionTexts_.size()) return text_.substr(std::min(capture.position, text_.size()));
    // One or more cuts came in between: the tail of the section where the capture began, every
    // whole section after it, then the open text. The tags closed and reopened at each cut are
    // part of the result, and links in it do not yet have their file names.
    std::string html = sectionTexts_[capture.section].substr(
        std::min(capture.position, sectionTexts_[capture.section].size()));
    for (size_t k = capture.section + 1; k < sectionTexts_.size(); ++k) html += sectionTexts_[k];
    html += text_;
    return html;
}

// ---- Table of contents --------------------------------------------------------------

void FB2Converter::BuildNcxSkeleton() {
    ncx_ = std::make_unique<XmlElement>(XmlName(Fb2Namespaces::Ncx, "ncx"));
    navMap_ = &AppendNcxElement(*ncx_, "navMap");
    for (std::string_view label : NavListLabels) AppendLabel(AppendNcxElement(*ncx_, "navList"), std::string(label));
    // With no body open, navMap itself is the parent, so each body becomes an entry at the top
    // level.
    currentNavPoint_ = navMap_;
}

void FB2Converter::BeginNavPoint(const XmlElement& element) {
    // The number advances for elements with an id of their own as well, so fallback numbers can
    // have gaps but do not repeat.
    const int32_t number = navPointCounter_++;
    const std::string* ownId = element.AttributeValue(XmlName("id"));
    const std::string id = ownId ? *ownId : std::string(FallbackNavId) + std::to_string(number);
    // Appended to the current point, so the nesting of Begin and End calls becomes the nesting of
    // the contents.
    XmlElement& navPoint = AppendNcxElement(*currentNavPoint_, "navPoint");
    navPoint.SetAttribute(XmlName("id"), id);
    navPoint.SetAttribute(XmlName("class"), element.LocalName());
    // Points into the section now being written: with two sections closed and the id s1, src is
    // the name of section 2 followed by #s1. The div below carries the same id.
    AppendNcxElement(navPoint, "content")
        .SetAttribute(XmlName("src"), SectionFileName(sectionTexts_.size()) + "#" + id);
    currentNavPoint_ = &navPoint;
    WriteStartTag("div", element.LocalName());
    // Must follow the start tag at once, while it can still take attributes. It also records the
    // id in idMap_, which makes the element a target for links.
    WriteAttribute("id", id);
}

// A label is text: the contents list shows it as it stands.
void FB2Converter::AddNavLabel(std::string_view titleHtml) {
    // Belongs to the point opened last, so it has to be called between BeginNavPoint and
    // EndNavPoint of the titled element.
    std::string label = TextOfHtml(titleHtml);
    AppendLabel(*currentNavPoint_, label.empty() ? std::string(EmptyLabel) : std::move(label));
}

void FB2Converter::EndNavPoint() {
    XmlElement* navPoint = currentNavPoint_;
    // Read before the point may be removed from the tree.
    XmlElement* parent = navPoint->Parent();
    bool hasChildPoints = false;
    std::string_view label;
    bool labelRead = false;
    for (const XmlElement& child : navPoint->Elements()) {
        if (child.LocalName() == "navPoint") hasChildPoints = true;
        // Only the first label counts when an element has several titles.
        if (!labelRead && child.LocalName() == "navLabel") {
            labelRead = true;
            if (const XmlElement* text = child.FindElement(XmlName(Fb2Namespaces::Ncx, "text"));
                text && text->NodeCount() > 0 && text->NodeAt(0).IsText())
                label = static_cast<const XmlText&>(text->NodeAt(0)).Value();
        }
    }
    // An entry with neither a label nor child entries is dropped from the contents; its div and
    // text stay in the section. Inner points end first, so a section without a title whose
    // subsections were all dropped goes too.
    if (parent && !hasChildPoints && Text::Trim(label).empty()) parent->RemoveChild(*navPoint);
    currentNavPoint_ = parent ? parent : navMap_;
    WriteEndTag("div");
}

Task<void> FB2Converter::WriteTableOfContentsAsync() {
    builder_.TableOfContents = std::string(TableOfContentsFileName);
    XmlWriteOptions options;
    options.indent = true;
    // A label may hold what XML cannot: the table of contents drops it
    // rather than failing the book.
    options.dropInvalidCharacters = true;
    const std::string text = ncx_->ToString(options);
    co_await Import::CreateFileByPathAsync(folder_, TableOfContentsFileName, text);
}

// ---- Images ---------------------------------------------------------------------------

const XmlElement* FB2Converter::FindBinary(const std::string& id) {
    if (!binariesIndexed_) {
        // Set before the search, so that a book without binaries is searched only once.
        binariesIndexed_ = true;
        if (const XmlElement* root = document_.Root()) {
            for (const XmlElement& binary : root->Elements()) {
                if (binary.LocalName() != "binary") continue;
                const std::string* binaryId = binary.AttributeValue(XmlName("id"));
                const std::string* type = binary.AttributeValue(XmlName("content-type"));
                // Both are required; a binary without them cannot be shown.
                if (!binaryId || !type) continue;
                // The first binary with a given id is kept and later ones are ignored. The map
                // holds pointers into document_, so the tree must not change while they are in
                // use.
                binaries_.try_emplace(*binaryId, &binary);
            }
        }
    }
    auto found = binaries_.find(id);
    return found == binaries_.end() ? nullptr : found->second;
}

// Gives a data address when the binary is found, otherwise the id itself or an empty string. Each
// result is cached under its id, the failures too.
std::string FB2Converter::GetBinaryDataUri(const std::string& id) {
    if (auto cached = dataAddresses_.find(id); cached != dataAddresses_.end()) return cached->second;
    std::string address;
    const XmlElement* binary = FindBinary(id);
    if (binary) {
        std::string_view data;
        if (binary->NodeCount() > 0 && binary->NodeAt(0).IsText())
            data = static_cast<const XmlText&>(binary->NodeAt(0)).Value();
        // Can be dereferenced without a check: FindBinary indexes only binaries that have a
        // content-type.
        const std::string& type = *binary->AttributeValue(XmlName("content-type"));
        // The 13 stands for "data:" with 5 characters and ";base64," with 8. For image/png and
        // 1000 characters of data the address is 9 + 1000 + 13 = 1022 long.
        if (type.size() + data.size() + 13 <= LargestImageAddress) {
            address.reserve(type.size() + data.size() + 13);
            address.append("data:").append(type).append(";base64,").append(data);
        } else {
            // An image over the limit is treated from here on as one that was not found.
            binary = nullptr;
        }
    }
    // An id that names no binary stays as the book wrote it, unless it reads
    // as an address of its own (ids of the format hold no ":").
    if (!binary) address = id.find(':') == std::string::npos ? id : std::string();
    return dataAddresses_.emplace(id, std::move(address)).first->second;
}

void FB2Converter::CountImageShows(const XmlElement& root) {
    // Without recursion: the document's depth is checked only by the walk
    // that follows.
    std::vector<const XmlElement*> pending{&root};
    while (!pending.empty()) {
        // Taken from the end of the list, so elements are not visited in the book's order; for a
        // count that makes no difference.
        const XmlElement* element = pending.back();
        pending.pop_back();
        if (element->LocalName() == "image") {
            for (const XmlAttribute& attribute : element->Attributes()) {
                if (attribute.name.localName != "href" || attribute.value.empty()) continue;
                // Drops the leading # so that the key is the binary's id, as ShownImageAddress
                // looks it up.
                ++imageShows_[attribute.value.substr(1)];
            }
        }
        for (const XmlElement& child : element->Elements()) pending.push_back(&child);
    }
}

// Gives the address to write for one show of an image: the data itself, or the address of a file
// that several shows share. Without sharing, an image repeated many times would put its full data
// into the HTML every time.
std::string FB2Converter::ShownImageAddress(const std::string& id, const std::string& dataAddress) {
    const auto counted = [this](size_t size) {
        const auto bytes = static_cast<int64_t>(size);
        sectionImageBytes_ += bytes;
        bookImageBytes_ += bytes;
        // Tested after adding, so reaching a limit exactly is allowed and only going past it fails
        // the book.
        if (sectionImageBytes_ > MaxImageBytesPerSection || bookImageBytes_ > MaxImageBytesPerBook)
            throw BookFormatException("The FictionBook document holds too many image bytes");
    };
    auto shows = imageShows_.find(id);
    const std::string path = std::string(CoverFolder) + id;
    // The id comes from the book and would become a file name, so one whose path is refused stays
    // inline, even if it is shown often.
    if (shows == imageShows_.end() || shows->second < 2 || !IsSafePath(path)) {
        counted(dataAddress.size());
        return dataAddress;
    }
    // Later shows add no bytes: a shared image with a 1000 byte address counts 1000 once, however
    // often it appears.
    if (auto shared = sharedImageAddresses_.find(id); shared != sharedImageAddresses_.end()) return shared->second;
    counted(dataAddress.size());
    // Only noted here; ConvertBook writes the files after the walk.
    sharedImages_.emplace_back(path, dataAddress);
    return sharedImageAddresses_.emplace(id, std::string(PlaceholderAddress) + path).first->second;
}

void FB2Converter::ConvertImage(const XmlElement& image, bool isCover) {
    WriteStartTag("center", "image-wrapper");
    WalkElement(image, "img",
                [&](const XmlAttribute& attribute, std::string_view value) {
                    const std::string_view name = UnprefixedName(attribute);
                    if (name == "href") {
                        // Removes the leading # of the reference. The value is not empty here, so
                        // substr(1) cannot throw.
                        const std::string id(value.substr(1));
                        const std::string address = GetBinaryDataUri(id);
                        // An id cannot pass for a found image, because GetBinaryDataUri does not
                        // return an id that contains a colon.
                        const bool found = address.starts_with("data:");
                        WriteAttribute("title", found ? ShownImageAddress(id, address) : address);
                        if (isCover && !coverTaken_) {
                            // Set even when the image turns out to be unusable, so only the first
                            // cover image with an href is considered.
                            coverTaken_ = true;
                            // A cover whose binary is missing, or whose name
                            // would leave the images folder, is no cover.
                            const std::string path = std::string(CoverFolder) + id;
                            if (found && IsSafePath(path)) {
                                coverPath_ = path;
                                coverAddress_ = address;
                            }
                        }
                    } else if (name == "alt") {
                        WriteAttribute("alt", value);
                    }
                },
                None{}, None{});
    WriteEndTag("center");
}

// The strings are taken by value, so the coroutine holds its own copies while it waits for the
// file to be written.
Task<bool> FB2Converter::SaveCoverImageAsync(std::string path, std::string dataAddress) {
    const size_t comma = dataAddress.find(',');
    if (comma == std::string::npos) co_return false;
    std::optional<std::vector<uint8_t>> bytes = Base64Decode(WithoutWhiteSpace(std::string_view(dataAddress).substr(comma + 1)));
    // Data that cannot be decoded, or decodes to nothing, writes no file. For the cover this
    // result sends ConvertBook to the external one.
    if (!bytes || bytes->empty()) co_return false;
    co_await Import::SaveImageAsync(folder_, path, std::span<const uint8_t>(*bytes));
    co_return true;
}

// ---- Description ----------------------------------------------------------------------

void FB2Converter::ConvertDescription(const XmlElement& description) {
    WalkElement(description, "div", IgnoreAttributes, [this](const XmlElement& child) {
        const std::string& name = child.LocalName();
        // Both blocks go through the same method and fill the same builder_ fields: the first
        // title that is not blank is kept, while for the language or description a later value
        // replaces the earlier.
        if (name == "title-info" || name == "src-title-info") {
            ConvertTitleInfo(child);
        } else if (name == "document-info") {
            ConvertDocumentInfo(child);
        } else if (name == "publish-info") {
            ConvertPublishInfo(child);
        } else if (name == "custom-info") {
            ConvertTextOnly(child, "center");
        }
    }, None{});
}

void FB2Converter::ConvertTitleInfo(const XmlElement& titleInfo) {
    WalkElement(titleInfo, "center", IgnoreAttributes, [this](const XmlElement& child) {
        const std::string& name = child.LocalName();
        if (name == "book-title") {
            // Returns before anything is written, so a second title appears neither on the page
            // nor in the manifest.
            if (!builder_.Title.empty()) return;
            std::string title;
            WriteStartTag("h1", "title book-title");
            WalkContent(child, IgnoreAttributes, None{}, [&](std::string_view text) {
                // Gathered from the raw text beside the HTML, because a title may come in several
                // text pieces.
                title += text;
                WriteText(text);
            });
            WriteEndTag("h1");
            // Stored as the book's text, not as the HTML it was written as.
            builder_.Title = EscapeMetadataText(Text::Trim(title));
        } else if (name == "author") {
            ConvertAuthor(child, "author");
        } else if (name == "translator") {
            ConvertAuthor(child, "translator");
        } else if (name == "genre") {
            // Leaves an empty element on the page; the genre's text goes only to the manifest.
            WalkElement(child, "center", IgnoreAttributes, None{}, None{});
            builder_.AddGenres(TrimmedValue(child));
        } else if (name == "annotation") {
            builder_.Description = ConvertAnnotation(child);
        } else if (name == "keywords") {
            ConvertTextOnly(child, "center");
        } else if (name == "date") {
            ConvertDate(child);
        } else if (name == "coverpage") {
            // The walk gives coverpage its own element, and the true passed on makes ConvertImage
            // consider the picture as the book's cover.
            WalkElement(child, "center", None{}, [this](const XmlElement& image) {
                if (image.LocalName() == "image") ConvertImage(image, true);
            }, None{});
        } else if (name == "lang") {
            builder_.Language = EscapeMetadataText(TrimmedValue(child));
        } else if (name == "src-lang") {
            builder_.SourceLanguage = EscapeMetadataText(TrimmedValue(child));
        } else if (name == "sequence") {
            ConvertSequence(child);
        }
    }, None{});
}

void FB2Converter::ConvertDocumentInfo(const XmlElement& documentInfo) {
    WalkElement(documentInfo, "center", IgnoreAttributes, [this](const XmlElement& child) {
        const std::string& name = child.LocalName();
        if (name == "author") {
            // The person who made the file, not an author of the book.
            ConvertAuthor(child, {});
        } else if (IsOneOf(name, {"program-used", "version", "src-ocr", "src-url"})) {
            ConvertTextOnly(child, "center");
        } else if (name == "id") {
            // The document's id is not shown: with no text handler, only the empty element is
            // written.
            WalkElement(child, "center", IgnoreAttributes, None{}, None{});
        } else if (name == "history") {
            // The history is shown on the page but the returned HTML is not used, so it does not
            // reach the book's description.
            ConvertAnnotation(child);
        } else if (name == "date") {
            ConvertDate(child);
        }
    }, None{});
}

void FB2Converter::ConvertPublishInfo(const XmlElement& publishInfo) {
    WalkElement(publishInfo, "center", IgnoreAttributes, [this](const XmlElement& child) {
        const std::string& name = child.LocalName();
        if (IsOneOf(name, {"book-name", "publisher", "city", "isbn", "year"}))
            ConvertTextOnly(child, "center");
        else if (name == "sequence")
            ConvertSequence(child);
    }, None{});
}

void FB2Converter::ConvertAuthor(const XmlElement& element, std::optional<std::string_view> role) {
    Author author;
    if (role) author.Role = std::string(*role);
    WalkElement(element, "center", IgnoreAttributes, [&](const XmlElement& child) {
        const std::string& name = child.LocalName();
        // Selects the field that matches the child's name, or none for an unknown child. If a name
        // part is given twice, the last one stays.
        std::optional<std::string>* field = name == "first-name"    ? &author.FirstName
                                            : name == "middle-name" ? &author.MiddleName
                                            : name == "last-name"   ? &author.LastName
                                            : name == "nickname"    ? &author.Nickname
                                            : name == "home-page"   ? &author.HomePage
                                            : name == "email"       ? &author.Email
                                                                    : nullptr;
        if (field) *field = EscapeMetadataText(TrimmedValue(child));
    }, None{});
    // Listed as "Last, First" when both are given: the last name alone
    // would lose the first.
    std::string name = BookManifestBuilder::CompletedAuthorName(author);
    // An author without any name is not listed. Without a role the element is still written to the
    // page but adds nothing to the manifest.
    if (name.empty() || !role) return;
    author.Name = std::move(name);
    builder_.Authors.push_back(std::move(author));
}

void FB2Converter::ConvertSequence(const XmlElement& sequence) {
    WalkElement(sequence, "center",
                [this](const XmlAttribute& attribute, std::string_view value) {
                    if (attribute.name.localName == "name")
                        builder_.Series = EscapeMetadataText(value);
                    else if (attribute.name.localName == "number")
                        builder_.SeriesNumber = EscapeMetadataText(value);
                },
                [this](const XmlElement& child) {
                    // An inner sequence is converted after the outer one's attributes, so its name
                    // takes the place of the outer name.
                    if (child.LocalName() == "sequence") ConvertSequence(child);
                },
                None{});
}

void FB2Converter::ConvertDate(const XmlElement& date) {
    WalkElement(date, "center",
                [this](const XmlAttribute& attribute, std::string_view value) {
                    if (attribute.name.localName == "value") builder_.DatePublished = EscapeMetadataText(value);
                },
                None{},
                [this](std::string_view text) {
                    // Text is handled after the attributes, so it replaces a value given there: a
                    // value of 2001-05-01 with the text "May 2001" stores "May 2001".
                    builder_.DatePublished = EscapeMetadataText(Text::Trim(text));
                    WriteText(text);
                });
}

std::string FB2Converter::ConvertAnnotation(const XmlElement& annotation) {
    // Finishes the start tag of the element around the annotation, so that the capture begins with
    // the annotation's own tag. Unlike ConvertTitle, the result includes that outer tag.
    CloseStartTag();
    const Capture capture = StartCapture();
    WalkElement(annotation, "center",
                [this](const XmlAttribute& attribute, std::string_view value) {
                    if (attribute.name.localName == "id") WriteAttribute("id", value);
                },
                [this](const XmlElement& child) {
                    const std::string& name = child.LocalName();
                    if (name == "p")
                        ConvertParagraph(child, "div");
                    else if (name == "poem")
                        ConvertPoem(child);
                    else if (name == "cite")
                        ConvertCite(child);
                    else if (name == "empty-line")
                        ConvertEmptyLine({});
                },
                [this](std::string_view text) { WriteText(text); });
    CloseStartTag();
    // Taken before FixLinks runs, so a link within the book still reads #n1 here, without a file
    // name. The text stays in the section as well; this is a copy of it.
    return EscapeMetadataText(CapturedSince(capture));
}

}  // namespace Folionix
