// The content documents of an EPUB book: cleaning each document's tree,
// carrying its images inside the text, making its ids unique across the book,
// cutting it into section items, and writing the section files.
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <string>
#include <unordered_set>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/FormatErrors.h"
#include "formats/PartnerLinks.h"
#include "formats/SectionFiles.h"
#include "formats/UriText.h"
#include "formats/epub/EPubConverter.h"
#include "formats/html/HtmlTables.h"
#include "foundation/Analytics.h"
#include "foundation/Escaping.h"
#include "foundation/Import.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr int32_t SvgImageError = 31;
constexpr std::string_view ImagesTooLargeMessage = "The book's images exceed the size the reader can hold";
constexpr std::string_view StylesTooLargeMessage = "The book's stylesheets exceed the size the reader can hold";
constexpr std::string_view NestedTooDeeplyMessage = "The book's elements are nested too deeply";

constexpr std::string_view BasePathAttribute = "basePath";
constexpr std::string_view ItemPathAttribute = "itemPath";
constexpr std::string_view OriginalStyleStart = "<style id=\"lmz-original-css\">\r\n";
constexpr std::string_view OriginalStyleEnd = "</style>\r\n";
constexpr std::string_view ItemStart = "\r\n<!-- ITEM -->\r\n<div";
// The direction and language of the document an item comes from, written on
// the item's div: the html and body start tags are not part of a section.
constexpr std::string_view DirectionAttribute = "itemDir";
constexpr std::string_view LanguageAttribute = "itemLang";

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never reach a section, with all they hold: script,
// embedded objects, frames, form inputs and meta data. A base element would
// move every relative address of the reading page, its scripts' among them,
// to wherever the book says.
bool IsRemovedElement(std::string_view upperName) {
    return IsOneOf(upperName, {"COMMAND", "PARAM", "META", "INPUT", "IFRAME", "SOURCE", "SCRIPT", "EMBED", "BASE"});
}

// The raster images a data address may carry into the page, as the image
// map's own addresses do.
bool IsShownDataImage(std::string_view address) {
    if (!Text::StartsWithIgnoreAsciiCase(address, "data:")) return false;
    const std::string_view rest = address.substr(5);
    const std::string type = Text::AsciiToLower(rest.substr(0, rest.find_first_of(";,")));
    return IsOneOf(type, {"image/png", "image/jpeg", "image/jpg", "image/gif", "image/bmp", "image/webp"});
}

bool IsEmptyElement(std::string_view upperName) { return IsOneOf(upperName, {"BR", "HR", "COL", "IMG"}); }

// Attributes that the reading page follows as an address. Elements in the SVG
// namespace keep attributes of every name, and the page's HTML reader takes
// such an element outside an svg element for an HTML one (a form with an
// action, say), so these are checked on every element.
bool IsAddressAttribute(std::string_view lowerName) {
    return IsOneOf(lowerName, {"href", "src", "action", "formaction", "data", "poster", "background"});
}

// Whether a link or source value would run script or load inline content in
// the reading page. Browsers skip leading spaces and control characters and
// drop tabs and line breaks anywhere in a URL, so "java&#9;script:" counts.
// The section writer drops the other controls and U+FFFE and U+FFFF, which
// XML cannot hold, so "java&#1;script:" is written as "javascript:" and
// counts as well.
bool HasScriptScheme(std::string_view value) {
    size_t i = 0;
    while (i < value.size() && static_cast<unsigned char>(value[i]) <= 0x20) ++i;
    std::string scheme;
    for (; i < value.size() && scheme.size() < 12; ++i) {
        const char c = value[i];
        if (static_cast<unsigned char>(c) < 0x20) continue;
        if (value.substr(i).starts_with("\xEF\xBF\xBE") || value.substr(i).starts_with("\xEF\xBF\xBF")) {
            i += 2;
            continue;
        }
        scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (c == ':') break;
    }
    return scheme == "javascript:" || scheme == "vbscript:" || scheme == "data:";
}

// Whether an SVG animation element sets a link: its to/from/values/by would
// turn the link into script when clicked.
bool AnimatesLink(const XmlElement& element) {
    const std::string name = Text::AsciiToLower(element.LocalName());
    if (name != "set" && name != "animate") return false;
    const std::string* target = element.AttributeValue(XmlName("attributeName"));
    return target && Text::EndsWithIgnoreAsciiCase(Text::Trim(*target), "href");
}

// CSS has no markup of its own, so "<" is written as its CSS escape: a
// stylesheet cannot end the style element it is written into.
std::string EscapeStylesheet(std::string_view css) {
    std::string text;
    text.reserve(css.size());
    for (char c : css) {
        if (c == '<')
            text += "\\3C ";
        else
            text += c;
    }
    return text;
}

bool IsDescendantOf(const XmlElement& element, const XmlElement* ancestor) {
    if (!ancestor) return false;
    for (const XmlElement* parent = element.Parent(); parent; parent = parent->Parent())
        if (parent == ancestor) return true;
    return false;
}

// Whether the element belongs to the document being converted rather than to
// an SVG file being inlined (whose tree is walked before it is inserted).
bool IsInDocument(const XmlElement& element, const XmlElement* documentRoot) {
    const XmlElement* top = &element;
    while (top->Parent()) top = top->Parent();
    return top == documentRoot;
}

// Whether the nodes hold an element or text that is not white space alone.
bool HasVisibleContent(const XmlElement& element) {
    for (const auto& node : element.Nodes()) {
        if (node->IsElement()) return true;
        if (node->IsText() && !Text::Trim(static_cast<const XmlText&>(*node).Value()).empty()) return true;
    }
    return false;
}

std::unique_ptr<XmlElement> AsElementPointer(std::unique_ptr<XmlNode> node) {
    if (!node || !node->IsElement()) return nullptr;
    return std::unique_ptr<XmlElement>(static_cast<XmlElement*>(node.release()));
}

// An SVG viewBox written in another case (as HTML-minded tools write it) gets its proper name.
void FixViewBox(XmlElement& element) {
    const XmlAttribute* found = nullptr;
    for (const XmlAttribute& attribute : element.Attributes()) {
        if (Text::AsciiToLower(attribute.name.localName) != "viewbox") continue;
        if (attribute.name.namespaceUri.empty() && attribute.name.localName == "viewBox") continue;
        found = &attribute;
    }
    if (!found) return;
    const XmlName name = found->name;
    std::string value = found->value;
    element.RemoveAttribute(name);
    element.SetAttribute(XmlName("viewBox"), std::move(value));
}

// Puts on a detached item the prefixed namespace declarations of the body
// and its ancestors that the item does not make itself. The item's own start
// tag is never written, but with the bindings known the serializer keeps the
// book's prefixes ("xlink:href", which an HTML reader knows by that name)
// instead of inventing new ones.
void AddInheritedDeclarations(XmlElement& item, const XmlElement& body) {
    for (const XmlElement* element = &body; element; element = element->Parent()) {
        for (const XmlAttribute& attribute : element->Attributes()) {
            if (!attribute.IsNamespaceDeclaration() || attribute.DeclaredPrefix().empty()) continue;
            if (item.FindAttribute(attribute.name)) continue;
            item.AddAttributeUnchecked(attribute.name, attribute.value);
        }
    }
}

// The item's serialization without its own start and end tag, appended to
// the section's text. CDATA sections are written as escaped text: the
// page's HTML reader takes "<![CDATA[" for a comment that ends at the first
// ">", so the rest of the section would be read as markup.
void AppendInnerMarkup(std::string& text, const XmlElement& item) {
    XmlWriteOptions options;
    options.dropInvalidCharacters = true;
    options.cdataAsText = true;
    item.AppendInnerXml(text, options);
}

}  // namespace

// ---- Images ----------------------------------------------------------------------

// The data addresses held in memory, per section and per book, are bounded:
// a small book that shows one large image many times fails instead of
// exhausting memory.
void EPubConverter::AddImageBytes(int64_t bytes) {
    pendingImageBytes_ += bytes;
    bookImageBytes_ += bytes;
    if (sectionImageBytes_ + pendingImageBytes_ > MaxImageBytesPerSection ||
        bookImageBytes_ > MaxImageBytesPerBook)
        throw BookFormatException(std::string(ImagesTooLargeMessage));
}

// Inlines the SVG file an img names: its root, walked like the document's
// own elements, goes right after the img. A file that cannot be decoded or
// parsed is logged and left out; the img itself is removed by the caller.
void EPubConverter::InlineSvgFile(XmlElement& img, const std::string& path, size_t depth) {
    // An inlined file that names SVG files in turn is not followed: a file
    // naming itself would never end, and files naming each other twice
    // would multiply at every level.
    if (!IsInDocument(img, documentRoot_) || !img.Parent()) return;
    const size_t listed = nodesToRemove_.size();
    const size_t objects = objectsToUnwrap_.size();
    int64_t counted = 0;
    try {
        std::optional<std::vector<uint8_t>> bytes = container_.GetEntryBytes(path);
        if (!bytes || bytes->empty()) return;
        ABookContainer::EncodedTextReader reader(*bytes, true);
        const std::string text = reader.ReadToEnd();
        pendingSize_ += static_cast<int64_t>(Text::Utf16Length(text));
        counted = static_cast<int64_t>(text.size());
        AddImageBytes(counted);
        XmlDocument svg = XmlDocument::Load(text);
        if (!svg.Root()) return;
        // The file's own images are named relative to the file.
        const std::string documentFolder = std::exchange(itemFolder_, EPubConverter::FolderOf(path));
        try {
            ConvertElement(*svg.Root(), depth + 1);
        } catch (...) {
            itemFolder_ = documentFolder;
            throw;
        }
        itemFolder_ = documentFolder;
        img.Parent()->InsertAfter(img, svg.ReleaseRoot());
    } catch (const BookFormatException&) {
        throw;
    } catch (const std::exception&) {
        // Nodes listed while walking the file's tree went with it.
        nodesToRemove_.resize(listed);
        objectsToUnwrap_.resize(objects);
        pendingImageBytes_ -= counted;
        bookImageBytes_ -= counted;
        Analytics::LogError(SvgImageError);
    }
}

// The data address of the image file a source names, the cover bookkeeping
// done; none, with the element put on the removal list, when the image
// cannot be shown (an SVG file is inlined after the element instead).
std::optional<std::string> EPubConverter::ConvertImageFile(XmlElement& element, bool isImg, const std::string& source,
                                                           size_t depth) {
    const std::string path = EPubConverter::ResolveAndDecode(itemFolder_, source);

    if (lookForCover_ || !firstImage_) {
        const std::string address = std::string(PlaceholderAddress) + path;
        firstImage_ = address;
        if (lookForCover_) {
            builder_.CoverPageImage = address;
            lookForCover_ = false;
        }
    }

    if (isImg && Text::EndsWithIgnoreAsciiCase(path, ".svg")) {
        InlineSvgFile(element, path, depth);
        nodesToRemove_.push_back(&element);
        return std::nullopt;
    }

    std::optional<std::string> address = ImageDataAddress(Text::ToLowerInvariant(path));
    if (!address || address->size() > LargestImageAddress) {
        nodesToRemove_.push_back(&element);
        return std::nullopt;
    }
    return address;
}

// IMG and the SVG IMAGE: the raster image goes into the element as its data
// address. Answers whether the element was put on the removal list.
bool EPubConverter::ConvertImage(XmlElement& element, bool isImg, size_t depth) {
    // SVG 2 names the image by a plain href, SVG 1 by xlink:href.
    XmlName sourceName = isImg ? XmlName("src") : XmlName(EPubNamespaces::XLink, "href");
    const std::string* source = element.AttributeValue(sourceName);
    if (!source && !isImg) {
        sourceName = XmlName("href");
        source = element.AttributeValue(sourceName);
    }
    // Without a source there is nothing to show, nor a cover to take.
    if (!source || Text::Trim(*source).empty()) {
        nodesToRemove_.push_back(&element);
        return true;
    }
    std::optional<std::string> address;
    const std::string_view trimmed = Text::Trim(*source);
    if (Text::StartsWithIgnoreAsciiCase(trimmed, "data:")) {
        // The image travels in the book's text already: it is kept as the
        // images of the image map are, but it has no package path that
        // could become the cover.
        if (!IsShownDataImage(trimmed) || trimmed.size() > LargestImageAddress) {
            nodesToRemove_.push_back(&element);
            return true;
        }
        address = std::string(trimmed);
    } else {
        address = ConvertImageFile(element, isImg, *source, depth);
        if (!address) return true;
    }

    const auto length = static_cast<int64_t>(address->size());  // Base64 text: bytes are UTF-16 units
    AddImageBytes(length);
    if (isImg) {
        element.SetAttribute(XmlName("title"), std::move(*address));
        element.SetAttribute(XmlName("src"), "");
        pendingSize_ += compatibilityOption_ ? length : length / 16;
    } else {
        element.SetAttribute(sourceName, "");
        element.AppendElement(XmlName(EPubNamespaces::Svg, "desc")).AppendText(std::move(*address));
        pendingSize_ += length;
    }
    return false;
}

// ---- Documents -------------------------------------------------------------------

void EPubConverter::ConvertDocument(const std::string& itemPath, const std::string& itemFolder,
                                    XmlDocument& document) {
    itemPath_ = itemPath;
    itemFolder_ = itemFolder;
    lookForCover_ = coverPagePath_ && *coverPagePath_ == itemPath && builder_.CoverPageImage.empty();
    pendingSize_ = 0;
    pendingCharacters_ = 0;
    pendingImageBytes_ = 0;
    body_ = nullptr;

    // A document named twice in the spine is converted once.
    if (convertedDocuments_.contains(itemPath)) return;
    ++anchorNumber_;
    const std::string anchor = "i" + std::to_string(anchorNumber_);
    convertedDocuments_.insert_or_assign(itemPath, anchor);
    linkMap_.insert_or_assign(itemPath, currentSection_.Name + "#" + anchor);

    // A document whose root is neither html nor body (a bare fragment) reads
    // as if wrapped in both, as an HTML reader would take it.
    if (const XmlElement* root = document.Root(); root && !Text::EqualsIgnoreAsciiCase(root->LocalName(), "html") &&
                                                  !Text::EqualsIgnoreAsciiCase(root->LocalName(), "body")) {
        const std::string ns = root->NamespaceUri() == EPubNamespaces::Xhtml ? std::string(EPubNamespaces::Xhtml) : "";
        auto html = std::make_unique<XmlElement>(XmlName(ns, "html"), XmlElement::Unchecked{});
        html->AppendChild(std::make_unique<XmlElement>(XmlName(ns, "body"), XmlElement::Unchecked{}))
            .AppendChild(document.ReleaseRoot());
        document.SetRoot(std::move(html));
    }
    documentRoot_ = document.Root();
    documentDirection_.clear();
    documentLanguage_.clear();
    renamedKeys_.clear();
    if (documentRoot_) {
        ReadDirection(*documentRoot_);
        ConvertElement(*documentRoot_);
    }

    std::unique_ptr<XmlElement> item;
    if (body_) {
        if (body_->Parent())
            item = AsElementPointer(body_->Remove());
        else if (document.Root() == body_)
            item = document.ReleaseRoot();
    }
    body_ = nullptr;
    FlushDocument(std::move(item), false);
    documentRoot_ = nullptr;
}

// One element of the walk whose children are being visited.
struct EPubConverter::WalkFrame {
    XmlElement* element;
    // The children as they stood when the visit began: what the walk
    // inserts (an inlined SVG file's root) is not walked again, and what a
    // split moves away has been walked already.
    std::vector<XmlNode*> children;
    size_t next = 0;
    bool countCharacters = false;
};

namespace {

// An HTML reader ends a comment that begins with ">" or "->" right there,
// so what follows would be markup.
void KeepCommentWhole(XmlComment& comment) {
    if (comment.Value().starts_with('>') || comment.Value().starts_with('-')) comment.SetValue(" " + comment.Value());
}

}  // namespace

// The walk keeps its own stack rather than the thread's: books nest deeply,
// and each level of a recursive walk would cost a call frame.
void EPubConverter::ConvertElement(XmlElement& element, size_t depth) {
    std::vector<WalkFrame> stack;
    if (!EnterElement(element, depth, stack)) return;
    while (!stack.empty()) {
        WalkFrame& frame = stack.back();
        if (frame.next == frame.children.size()) {
            XmlElement& current = *frame.element;
            stack.pop_back();
            LeaveElement(current);
            continue;
        }
        XmlNode* child = frame.children[frame.next++];
        switch (child->Type()) {
            case XmlNodeType::Text:
            case XmlNodeType::CData: CountText(static_cast<const XmlText&>(*child), frame.countCharacters); break;
            case XmlNodeType::Element: EnterElement(*child->AsElement(), depth + stack.size(), stack); break;  // may move frame
            case XmlNodeType::Comment: KeepCommentWhole(static_cast<XmlComment&>(*child)); break;
            case XmlNodeType::ProcessingInstruction: nodesToRemove_.push_back(child); break;
        }
    }
}

// Everything done before an element's children; false when the element is
// done with (removed, with all it holds).
bool EPubConverter::EnterElement(XmlElement& current, size_t level, std::vector<WalkFrame>& stack) {
    if (level > MaxElementDepth) throw BookFormatException(std::string(NestedTooDeeplyMessage));
    const std::string name = Text::AsciiToUpper(current.LocalName());

    if (IsRemovedElement(name)) {
        nodesToRemove_.push_back(&current);
        return false;
    }
    if (name == "LINK") {
        if (!ListStylesheet(current)) return false;
    } else if (name == "SVG") {
        FixViewBox(current);
    } else if (name == "IMAGE" || name == "IMG") {
        if (ConvertImage(current, name == "IMG", level)) return false;
    } else if (name == "BODY") {
        TakeBody(current);
    }

    WalkFrame frame{&current, {}, 0, false};
    if (current.Nodes().empty()) {
        // Written with a start and an end tag: an HTML reader takes "<p/>" for an open p.
        if (!IsEmptyElement(name)) current.AppendText("");
    } else {
        if (IsEmptyElement(name)) current.RemoveChildren();
        SplitIfSectionFull(current);
        frame.children.reserve(current.Nodes().size());
        for (const auto& node : current.Nodes()) frame.children.push_back(node.get());
        frame.countCharacters = current.NamespaceUri() != EPubNamespaces::Svg && name != "STYLE" && name != "SCRIPT";
    }
    // Renamed as the element starts, so that a link to an element that
    // a split spreads over sections lands on its start; an object is
    // replaced by what it holds and takes no link.
    if (&current != body_ && name != "OBJECT") RenameId(current);
    stack.push_back(std::move(frame));
    return true;
}

// Everything done after the children: attributes and ids.
void EPubConverter::LeaveElement(XmlElement& current) {
    // The body's own start tag is never written: its prefixed
    // declarations stay for the serializer (see AddInheritedDeclarations).
    const bool isBody = &current == body_;
    current.KeepAttributes([&](const XmlAttribute& attribute) {
        return KeepAttribute(current, attribute) ||
               (isBody && attribute.IsNamespaceDeclaration() && !attribute.DeclaredPrefix().empty());
    });
    // The fallback content of an object is what a reader without the
    // object's player shows: it takes the object's place once the walk
    // of the object is over.
    if (Text::EqualsIgnoreAsciiCase(current.LocalName(), "object")) objectsToUnwrap_.push_back(&current);
}

bool EPubConverter::ListStylesheet(XmlElement& link) {
    const std::string* href = link.AttributeValue(XmlName("href"));
    // An alternate stylesheet (night colours, say) is one the reader
    // may choose, never one that applies with the others.
    const std::string* rel = link.AttributeValue(XmlName("rel"));
    if (!href || !Text::EndsWithIgnoreAsciiCase(*href, ".css") || (rel && EPubConverter::HasToken(*rel, "alternate"))) {
        nodesToRemove_.push_back(&link);
        return false;
    }
    std::string stylesheet = Text::ToLowerInvariant(*href);
    auto& list = *currentSection_.Stylesheets;
    if (std::find(list.begin(), list.end(), stylesheet) == list.end()) list.push_back(std::move(stylesheet));
    return true;
}

void EPubConverter::TakeBody(XmlElement& body) {
    // The first body of the document itself; a body met later
    // (nested, or inside an inlined SVG file) is an ordinary element,
    // so that the document's text is not traded for a part of it.
    if (body_ || !IsInDocument(body, documentRoot_)) return;
    body_ = &body;
    ReadDirection(body);
    // A link to the body's own id lands where the document does.
    if (const std::string* id = body.AttributeValue(XmlName("id")); id && !id->empty())
        linkMap_.try_emplace(itemPath_ + "#" + *id, currentSection_.Name + "#i" + std::to_string(anchorNumber_));
    body.SetAttribute(XmlName("id"), "i" + std::to_string(anchorNumber_));
    // Now, before the ancestors' walks end and drop their declarations.
    AddInheritedDeclarations(body, body);
}

void EPubConverter::SplitIfSectionFull(XmlElement& element) {
    const int64_t total = currentSection_.Size + pendingSize_;
    const std::string lower = Text::AsciiToLower(element.LocalName());
    const bool heading = lower.size() == 2 && lower[0] == 'h';
    if (!((total > HeadingSplitSize && heading) || (total > BlockSplitSize && (lower == "div" || lower == "p"))) ||
        !IsDescendantOf(element, body_))
        return;
    splitStarts_.clear();
    FlushDocument(SplitBefore(element), true);
    // An ancestor that the split left nothing of in the closed
    // section starts in this one: its links land here.
    for (const XmlElement* started : splitStarts_) {
        auto key = renamedKeys_.find(started);
        const std::string* id = started->AttributeValue(XmlName("id"));
        if (key != renamedKeys_.end() && id) linkMap_[key->second] = currentSection_.Name + "#" + *id;
    }
    splitStarts_.clear();
}

void EPubConverter::CountText(const XmlText& text, bool countCharacters) {
    const std::string& value = text.Value();
    pendingSize_ += static_cast<int64_t>(Text::Utf16Length(value));
    if (countCharacters)
        pendingCharacters_ += std::max<int64_t>(1, static_cast<int64_t>(Text::Utf16Length(Text::Trim(value))));
}

bool EPubConverter::KeepAttribute(const XmlElement& element, const XmlAttribute& attribute) const {
    const std::string name = Text::AsciiToLower(attribute.name.localName);
    // No script reaches the reading page: no event handlers on any element,
    // no links or sources that run script or carry their own content.
    if (name.starts_with("on")) return false;
    if (IsAddressAttribute(name) && HasScriptScheme(attribute.value)) return false;

    const std::string& ns = element.NamespaceUri();
    if (ns == EPubNamespaces::Svg) {
        if (name == "style") return false;
        if (IsOneOf(name, {"to", "from", "values", "by"}) && AnimatesLink(element)) return false;
        return true;
    }
    if (ns.empty() || ns == EPubNamespaces::Xhtml) {
        if (attribute.IsNamespaceDeclaration() || !attribute.name.namespaceUri.empty()) return false;
        return IsAllowedAttribute(attribute.name.localName);
    }
    return false;
}

void EPubConverter::RenameId(XmlElement& element) {
    if (element.NamespaceUri() == EPubNamespaces::Svg) return;
    const std::string* id = element.AttributeValue(XmlName("id"));
    if (!id) return;
    // An id the attribute filter drops (MathML keeps none) is no target.
    if (!KeepAttribute(element, XmlAttribute{XmlName("id"), *id})) return;
    const std::string old = *id;
    const std::string renamed = "i" + std::to_string(anchorNumber_) + "_" + old;
    element.SetAttribute(XmlName("id"), renamed);
    std::string key = itemPath_ + "#" + old;
    if (linkMap_.contains(key))
        element.RemoveAttribute(XmlName("id"));  // the same id twice in one document: the first is the target
    else {
        linkMap_.emplace(key, currentSection_.Name + "#" + renamed);
        renamedKeys_.insert_or_assign(&element, std::move(key));
    }
}

void EPubConverter::ReadDirection(const XmlElement& element) {
    auto read = [&](std::initializer_list<XmlName> names, std::string& into) {
        for (const XmlName& name : names) {
            if (const std::string* value = element.AttributeValue(name); value && !Text::Trim(*value).empty()) {
                into = std::string(Text::Trim(*value));
                return;
            }
        }
    };
    read({XmlName("dir")}, documentDirection_);
    read({XmlName("lang"), XmlName(XmlNamespaces::Xml, "lang")}, documentLanguage_);
}

// ---- Sections ----------------------------------------------------------------------

std::unique_ptr<XmlElement> EPubConverter::SplitBefore(XmlElement& element) {
    std::unique_ptr<XmlElement> lower;
    bool lowerHasContent = false;
    XmlElement* x = &element;
    while (XmlElement* parent = x->Parent()) {
        // The copy gets the attributes the walk would keep: the parent's own
        // are filtered only when its walk ends, and the copy is never walked.
        auto copy = std::make_unique<XmlElement>(parent->Name(), XmlElement::Unchecked{});
        for (const XmlAttribute& attribute : parent->Attributes())
            if (KeepAttribute(*parent, attribute)) copy->AddAttributeUnchecked(attribute.name, attribute.value);
        const size_t before = parent->IndexOf(*x);
        parent->MoveLeadingChildrenTo(*copy, before);
        const bool hasContent = lowerHasContent || HasVisibleContent(*copy);
        if (lower) copy->AppendChild(std::move(lower));
        if (parent == body_ || !parent->Parent()) {
            AddInheritedDeclarations(*copy, *parent);
            if (copy->Nodes().empty()) copy->AppendText("");
            return copy;
        }
        if (!hasContent) {
            // Nothing of the element stays before the split: the element
            // starts in the next section, where its id then points.
            copy->RemoveAttribute(XmlName("id"));
            splitStarts_.push_back(parent);
        }
        // Left empty, the copy is written with both tags, as any element
        // the walk leaves empty: an HTML reader takes "<div/>" for an open div.
        if (copy->Nodes().empty()) copy->AppendText("");
        if (Text::EqualsIgnoreAsciiCase(parent->LocalName(), "object")) objectsToUnwrap_.push_back(copy.get());
        lower = std::move(copy);
        lowerHasContent = hasContent;
        x = parent;
    }
    return lower;
}

void EPubConverter::UnwrapObjects() {
    // Listed as their walks end, inner objects first: each one's content
    // moves into the one around it.
    for (XmlElement* listed : objectsToUnwrap_) {
        XmlElement& object = *listed;
        XmlElement* parent = object.Parent();
        if (!parent) continue;
        // Rebuilt in a few linear moves: the object's content in its place.
        XmlElement gathered(XmlName("gathered"), XmlElement::Unchecked{});
        parent->MoveLeadingChildrenTo(gathered, parent->IndexOf(object));
        object.MoveLeadingChildrenTo(gathered, object.NodeCount());
        parent->RemoveChild(object);
        parent->MoveLeadingChildrenTo(gathered, parent->NodeCount());
        gathered.MoveLeadingChildrenTo(*parent, gathered.NodeCount());
    }
    objectsToUnwrap_.clear();
}

// Removes the listed nodes one parent at a time, in one pass over each
// parent's children: removing them one by one is quadratic on a long flat body.
void EPubConverter::RemoveListedNodes() {
    UnwrapObjects();
    const std::unordered_set<const XmlNode*> listed(nodesToRemove_.begin(), nodesToRemove_.end());
    std::vector<XmlElement*> parents;
    std::unordered_set<const XmlElement*> seen;
    for (XmlNode* node : nodesToRemove_) {
        // A node inside another listed node goes with it.
        bool nested = false;
        for (const XmlElement* ancestor = node->Parent(); ancestor && !nested; ancestor = ancestor->Parent())
            nested = listed.contains(ancestor);
        XmlElement* parent = node->Parent();
        if (!nested && parent && seen.insert(parent).second) parents.push_back(parent);
    }
    nodesToRemove_.clear();
    for (XmlElement* parent : parents) {
        parent->RemoveChildrenIf([&](const XmlNode& child) { return listed.contains(&child); });
        // An element left empty is written with both tags, as the walk
        // writes one that was empty from the start.
        if (parent->Nodes().empty() && !IsEmptyElement(Text::AsciiToUpper(parent->LocalName()))) parent->AppendText("");
    }
}

void EPubConverter::FlushDocument(std::unique_ptr<XmlElement> item, bool newSection) {
    RemoveListedNodes();

    if (item) {
        item->SetAttribute(XmlName(BasePathAttribute), itemFolder_);
        item->SetAttribute(XmlName(ItemPathAttribute), itemPath_);
        if (!documentDirection_.empty()) item->SetAttribute(XmlName(DirectionAttribute), documentDirection_);
        if (!documentLanguage_.empty()) item->SetAttribute(XmlName(LanguageAttribute), documentLanguage_);
        currentSection_.Items.push_back(std::move(item));
        currentSection_.Size += pendingSize_;
        currentSection_.CharacterCount += pendingCharacters_;
        sectionImageBytes_ += pendingImageBytes_;
    } else {
        // Nothing of the document is kept, nor its images.
        bookImageBytes_ -= pendingImageBytes_;
    }
    pendingSize_ = 0;
    pendingCharacters_ = 0;
    pendingImageBytes_ = 0;

    if (currentSection_.Size >= SectionFullSize || newSection) {
        // Both parts of a split document share one list: a stylesheet met
        // later in the document is written into both files.
        std::shared_ptr<std::vector<std::string>> stylesheets = currentSection_.Stylesheets;
        CloseSection();
        if (newSection) currentSection_.Stylesheets = std::move(stylesheets);
    }
}

void EPubConverter::CloseSection() {
    if (currentSection_.Items.empty()) return;
    builder_.Sections.push_back(currentSection_.Name);
    sections_.push_back(std::move(currentSection_));
    currentSection_ = SectionData{};
    currentSection_.Name = SectionFileName(builder_.Sections.size());
    sectionImageBytes_ = 0;
}

// ---- Links ---------------------------------------------------------------------------

void EPubConverter::RewriteSectionLinks(SectionData& section) {
    for (const auto& item : section.Items) {
        // Package paths, stored as they were resolved: decoding them again
        // would change a name that holds "%".
        const std::string* basePath = item->AttributeValue(XmlName(BasePathAttribute));
        const std::string* itemPath = item->AttributeValue(XmlName(ItemPathAttribute));
        const std::string baseFolder = basePath ? *basePath : std::string();
        const std::optional<std::string> documentPath = itemPath ? std::optional<std::string>(*itemPath) : std::nullopt;
        item->RemoveAttribute(XmlName(BasePathAttribute));
        item->RemoveAttribute(XmlName(ItemPathAttribute));
        RewriteLinks(*item, "a", "href", baseFolder, documentPath);
    }
}

void EPubConverter::RewriteLinks(XmlElement& element, std::string_view name, std::string_view attribute,
                                 std::string_view baseFolder, const std::optional<std::string>& documentPath) {
    const XmlName attributeName{std::string(attribute)};
    std::vector<XmlElement*> pending{&element};
    while (!pending.empty()) {
        XmlElement& current = *pending.back();
        pending.pop_back();
        for (auto it = current.Nodes().rbegin(); it != current.Nodes().rend(); ++it)
            if (XmlElement* child = (*it)->AsElement()) pending.push_back(child);

        if (Text::AsciiToLower(current.LocalName()) != name) continue;
        const std::string* found = current.AttributeValue(attributeName);
        if (!found) continue;
        const std::string value = *found;
        if (IsWellFormedAbsoluteUri(value)) {
            // Only addresses that open a page or a mail; any other scheme
            // (javascript:, data:, file:) would act inside the reading page.
            const std::string scheme = Text::AsciiToLower(std::string_view(value).substr(0, value.find(':')));
            if (scheme == "http" || scheme == "https" || scheme == "mailto")
                current.SetAttribute(attributeName, AddPartnerParameter(value));
            else
                current.RemoveAttribute(attributeName);
            continue;
        }
        if (value.empty()) {
            current.RemoveAttribute(attributeName);
            continue;
        }
        const std::string key = value.front() == '#' ? (documentPath ? *documentPath + value : value)
                                                     : ResolveAndDecode(baseFolder, value);
        auto target = linkMap_.find(key);
        if (target != linkMap_.end())
            current.SetAttribute(attributeName, target->second);
        else
            current.RemoveAttribute(attributeName);
    }
}

// ---- Section files ---------------------------------------------------------------------

std::string EPubConverter::SectionText(const SectionData& section) {
    std::string text = "<section>";
    if (!section.Stylesheets->empty() && !compatibilityOption_) {
        text += OriginalStyleStart;
        hasOriginalStyle_ = true;
        for (const std::string& address : *section.Stylesheets) {
            // Found by file name alone: the documents' folders are not kept with the list.
            const size_t slash = address.find_last_of("/\\");
            const std::string fileName =
                Text::ToLowerInvariant(UnescapeDataString(slash == std::string::npos ? address : address.substr(slash + 1)));
            auto cached = stylesheetTexts_.find(fileName);
            if (cached == stylesheetTexts_.end()) {
                std::optional<std::string> css = ABookContainer::OpenTextReader(container_, "*" + fileName, false);
                if (css) css = EscapeStylesheet(*css);
                cached = stylesheetTexts_.emplace(fileName, std::move(css)).first;
            }
            if (!cached->second) continue;
            styleBytes_ += static_cast<int64_t>(cached->second->size()) + 2;
            if (styleBytes_ > MaxStyleBytesPerBook) throw BookFormatException(std::string(StylesTooLargeMessage));
            text += *cached->second;
            text += "\r\n";
        }
        text += OriginalStyleEnd;
    }
    bool first = true;
    for (const auto& item : section.Items) {
        text += ItemStart;
        if (const std::string* direction = item->AttributeValue(XmlName(DirectionAttribute))) {
            text += " dir=\"";
            text += HtmlEscapeAttribute(*direction);
            text += '"';
        }
        if (const std::string* language = item->AttributeValue(XmlName(LanguageAttribute))) {
            text += " lang=\"";
            text += HtmlEscapeAttribute(*language);
            text += '"';
        }
        text += ">\r\n";
        const std::string* id = item->AttributeValue(XmlName("id"));
        text += "<span id=\"";
        text += HtmlEscapeAttribute(id ? *id : std::string());
        text += first ? "\"></span>\r\n" : "\" class=\"item-break\"></span>\r\n";
        first = false;
        AppendInnerMarkup(text, *item);
        text += "</div>\r\n";
    }
    text += "</section>";
    return text;
}

Task<void> EPubConverter::WriteSection(SectionData& section) {
    const std::string text = SectionText(section);
    builder_.Size += section.CharacterCount;
    co_await Import::CreateFileByPathAsync(folder_, section.Name, text);
}

}  // namespace Folionix
