/*
 * Rebuilds a catalog's HTML from a short list of allowed names instead of editing the markup it
 * came in. libxml2 parses the text into a tree, AppendSanitized walks that tree, and Classify
 * decides for each element which tags and children reach the output. Attributes are never read, so
 * none can be passed on. EntryContentHtml chooses the route by the declared content type; XHTML is
 * first written back as markup and then takes the same path as HTML.
 */
#include "opds/CatalogHtml.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>

#include "foundation/Escaping.h"
#include "opds/OpdsFeed.h"

namespace Folionix {

namespace {

// Kept writes both tags around its children, Void only the opening tag, Transparent only its
// children, and Dropped nothing from its whole subtree.
enum class ElementKind { Kept, Void, Transparent, Dropped };

// Text markup that carries no address, no script and no style once its
// attributes are gone.
constexpr std::string_view kKept[] = {
    "p",      "div",  "span",   "b",     "i",    "u",    "s",      "em",     "strong", "small",
    "big",      "sub",  "sup",    "strike", "del",  "ins",  "mark",   "q",      "cite",   "abbr",
    "code",     "kbd",  "samp",   "var",    "tt",   "pre",  "blockquote", "ul", "ol",     "li",
    "dl",       "dt",   "dd",     "h1",     "h2",   "h3",   "h4",     "h5",     "h6",     "table",
    "thead",    "tbody", "tfoot", "tr",     "td",   "th",   "caption", "center", "address",
};
// Listed apart because these take no end tag; browsers read "</br>" as a second line break.
constexpr std::string_view kVoid[] = {
    "br", "hr"};
// Elements whose content is code, styles, embedded documents or controls:
// none of it is text the reader should see.
constexpr std::string_view kDropped[] = {
    "script", "style", "iframe",  "frame",  "frameset", "object", "embed", "applet",
    "noscript",  "noembed",  "noframes", "template", "head",  "title",  "meta",     "link",   "base",
    "svg",       "math",     "textarea", "select",   "option", "button", "input",   "xmp",    "plaintext",
    "canvas",    "audio",    "video",    "source",   "track",  "img",    "map",     "area",   "param",
};

// The comparison is exact. The lists are in lower case, which is how libxml2's HTML parser hands
// over element names.
template <size_t N>
bool Contains(const std::string_view (&names)[N], std::string_view name) {
    for (std::string_view candidate : names)
        if (candidate == name) return true;
    return false;
}

// A name in no list is Transparent: "a" or "font" loses its tags and keeps its text. The html and
// body elements the parser adds around a fragment vanish the same way.
ElementKind Classify(std::string_view name) {
    if (Contains(kKept, name)) return ElementKind::Kept;
    if (Contains(kVoid, name)) return ElementKind::Void;
    if (Contains(kDropped, name)) return ElementKind::Dropped;
    return ElementKind::Transparent;
}

std::string_view NameOf(const xmlNode* node) {
    return node->name ? std::string_view(reinterpret_cast<const char*>(node->name)) : std::string_view();
}

bool IsKeptElement(const xmlNode* node) {
    return node->type == XML_ELEMENT_NODE && Classify(NameOf(node)) == ElementKind::Kept;
}

// Walks the tree without recursion: deep nesting in a feed costs no stack.
void AppendSanitized(const xmlNode* first, std::string& out) {
    // For "<p>a<b>c</b></p>" the walk opens p, writes a, opens b and writes c, then climbs,
    // closing b and p on the way, passes body and html without output and stops at the document
    // node. It must start at a child of the document, because from a deeper node the climb would
    // go on into the ancestors' siblings.
    const xmlNode* node = first;
    while (node) {
        bool descend = false;
        if (node->type == XML_ELEMENT_NODE) {
            std::string_view name = NameOf(node);
            switch (Classify(name)) {
            case ElementKind::Kept:
                out.append("<").append(name).append(">");
                // The climb below closes only elements the walk went down into, so an element
                // without children has to be closed here.
                if (node->children)
                    descend = true;
                else
                    out.append("</").append(name).append(">");
                break;
            case ElementKind::Void:
                out.append("<").append(name).append(">");
                break;
            case ElementKind::Transparent:
                descend = node->children != nullptr;
                break;
            case ElementKind::Dropped:
                break;
            }
        } else if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content) {
            // The parser has already decoded entities, so "&lt;" is a bare "<" in the node and
            // must be escaped again. Comments, processing instructions and the document type match
            // neither branch and write nothing.
            out += HtmlEscapeText(reinterpret_cast<const char*>(node->content));
        }
        if (descend) {
            node = node->children;
            continue;
        }
        // Without a next sibling the parent's subtree is finished, so its end tag is due now. One
        // pass may close several levels.
        while (node && !node->next) {
            node = node->parent;
            if (!node || node->type != XML_ELEMENT_NODE) return;
            if (IsKeptElement(node)) out.append("</").append(NameOf(node)).append(">");
        }
        if (node) node = node->next;
    }
}

// The document owns its nodes, so node pointers are good only while the unique_ptr lives.
struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

// With several content children the last one wins. The local name is compared, so a namespace
// prefix makes no difference.
const XmlElement* LastContentElement(const OpdsEntry& entry) {
    if (!entry.Element) return nullptr;
    const XmlElement* found = nullptr;
    for (const XmlElement& child : entry.Element->Elements())
        if (child.LocalName() == "content") found = &child;
    return found;
}

}  // namespace

std::string SanitizeCatalogHtml(std::string_view html) {
    // htmlReadMemory takes the length as an int; a longer text would be cut or turn negative in
    // the cast, so it yields "".
    if (html.empty() || html.size() > static_cast<size_t>(INT_MAX)) return std::string();
    std::unique_ptr<xmlDoc, DocumentDeleter> document(
        htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                       HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_COMPACT));
    std::string out;
    if (document) AppendSanitized(document->children, out);
    return out;
}

std::string EntryContentHtml(const OpdsEntry& entry) {
    if (!entry.Content) return std::string();
    const std::string& type = entry.Content->Type;
    // Types are matched as whole strings; whatever matches neither pair ends up escaped as text at
    // the bottom.
    if (type == "html" || type == "text/html") return SanitizeCatalogHtml(entry.Content->Text);
    if (type == "xhtml" || type == "application/xhtml+xml") {
        // The element's string value has lost the markup; its children have it.
        if (const XmlElement* content = LastContentElement(entry)) {
            std::string markup;
            XmlWriteOptions options;
            options.dropInvalidCharacters = true;
            // HTML text has no CDATA sections, so one written as such could lose its content when
            // the markup is parsed again.
            options.cdataAsText = true;
            try {
                // If this throws, the partly filled markup is discarded with its scope and the
                // entry's plain text is used.
                content->AppendInnerXml(markup, options);
                return SanitizeCatalogHtml(markup);
            } catch (const std::exception&) {
                // Text that cannot be written back as XML is shown as text.
            }
        }
    }
    return HtmlEscapeText(entry.Content->Text);
}

}  // namespace Folionix
