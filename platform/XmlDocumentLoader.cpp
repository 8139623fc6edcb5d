#include "platform/XmlDocument.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Folionix {

namespace {

// Nothing outside the text is ever read: not a DTD, not an entity, not over
// the network. libxml2 does not load them with the options we use; this
// loader makes sure of it for any path we have not thought of.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void InitializeLibxml() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(RefuseExternalEntity);
    });
}

struct ParseErrors {
    std::optional<XmlException> fatal;
    std::optional<XmlException> firstError;
    std::vector<XmlDocument::UndeclaredPrefix> undeclaredPrefixes;
};

// The parse in progress on this thread: libxml2 calls the error handler on
// the parsing thread, also from the nested contexts it makes for entity
// content, so the collector travels in a thread-local slot.
thread_local ParseErrors* currentErrors = nullptr;

std::string Message(const xmlError* error) {
    std::string message = error->message ? error->message : "XML error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

void CollectError(void*, xmlErrorPtr error) {
    ParseErrors* errors = currentErrors;
    if (!errors || !error || error->level == XML_ERR_WARNING) return;
    if (error->domain == XML_FROM_NAMESPACE && error->code == XML_NS_ERR_UNDEFINED_NAMESPACE) {
        std::string prefix = error->str1 ? reinterpret_cast<const char*>(error->str1) : "";
        errors->undeclaredPrefixes.push_back({std::move(prefix), error->line, error->int2});
        return;
    }
    XmlException exception(Message(error), error->line, error->int2);
    if (error->level == XML_ERR_FATAL && !errors->fatal) errors->fatal = exception;
    if (!errors->firstError) errors->firstError = exception;
}

class ErrorScope {
public:
    explicit ErrorScope(ParseErrors& errors) : previous_(currentErrors) {
        currentErrors = &errors;
        previousHandler_ = xmlStructuredError;
        previousContext_ = xmlStructuredErrorContext;
        xmlSetStructuredErrorFunc(nullptr, CollectError);
    }
    ~ErrorScope() {
        xmlSetStructuredErrorFunc(previousContext_, previousHandler_);
        currentErrors = previous_;
    }
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;

private:
    ParseErrors* previous_;
    xmlStructuredErrorFunc previousHandler_;
    void* previousContext_;
};


const char* Text(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

// Turns what libxml2 reads into our tree. Entity references stay
// references (we never let it substitute, since substitution also loads
// external entities); here internal entities are expanded, with the
// characters they produce counted against the cap.
class XmlDocumentLoader {
public:
    // Builds our tree while libxml2 reads the text: the reader keeps only
    // the nodes it is at, so its tree and ours never stand whole side by
    // side. Throws what the collected errors say when the text is not
    // well-formed.
    XmlDocument Read(xmlTextReaderPtr reader, const ParseErrors& errors) {
        std::unique_ptr<XmlElement> root;
        std::vector<XmlElement*> open;
        int status;
        while ((status = xmlTextReaderRead(reader)) == 1) {
            if (errors.fatal) break;
            const int type = xmlTextReaderNodeType(reader);
            xmlNodePtr node = xmlTextReaderCurrentNode(reader);
            if (!node) continue;
            if (open.empty()) {
                // Only the root element and what it holds make the document.
                if (type != XML_READER_TYPE_ELEMENT || root) continue;
                root = NewElement(node, 0);
                if (!xmlTextReaderIsEmptyElement(reader)) open.push_back(root.get());
                continue;
            }
            XmlElement& target = *open.back();
            switch (type) {
                case XML_READER_TYPE_ELEMENT: {
                    auto& element = target.AppendChild(NewElement(node, 0));
                    if (!xmlTextReaderIsEmptyElement(reader)) open.push_back(&element);
                    break;
                }
                case XML_READER_TYPE_END_ELEMENT: open.pop_back(); break;
                case XML_READER_TYPE_TEXT:
                case XML_READER_TYPE_WHITESPACE:
                case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: AppendText(target, Text(node->content), 0); break;
                case XML_READER_TYPE_CDATA:
                    target.AppendChild(std::make_unique<XmlText>(Text(node->content), true));
                    break;
                case XML_READER_TYPE_COMMENT:
                    target.AppendChild(std::make_unique<XmlComment>(Text(node->content)));
                    break;
                case XML_READER_TYPE_PROCESSING_INSTRUCTION:
                    target.AppendChild(
                        std::make_unique<XmlProcessingInstruction>(Text(node->name), Text(node->content)));
                    break;
                case XML_READER_TYPE_ENTITY_REFERENCE:
                    if (xmlEntityPtr entity = InternalEntity(node, 0)) ConvertNodes(entity->children, target, 1);
                    break;
                default: break;
            }
        }
        if (errors.fatal) throw *errors.fatal;
        if (status != 0 || !root) {
            if (errors.firstError) throw *errors.firstError;
            throw XmlException(root ? "The XML text is not well-formed" : "The XML text has no root element");
        }
        XmlDocument document;
        document.SetRoot(std::move(root));
        return document;
    }

private:
    // Copies a list of libxml2 nodes (an entity's content) and what they
    // hold into target, without recursion.
    void ConvertNodes(xmlNodePtr first, XmlElement& parent, int depth) {
        struct Frame {
            xmlNodePtr next;
            XmlElement* target;
            int entityDepth;
        };
        std::vector<Frame> stack{{first, &parent, depth}};
        WalkNodeLists(stack, [&](xmlNodePtr node, const Frame& frame) {
            XmlElement* target = frame.target;
            const int entityDepth = frame.entityDepth;
            switch (node->type) {
                case XML_ELEMENT_NODE: {
                    auto& element = target->AppendChild(NewElement(node, entityDepth));
                    if (node->children) stack.push_back({node->children, &element, entityDepth});
                    break;
                }
                case XML_TEXT_NODE: AppendText(*target, Text(node->content), entityDepth); break;
                case XML_CDATA_SECTION_NODE:
                    Count(entityDepth, xmlStrlen(node->content));
                    target->AppendChild(std::make_unique<XmlText>(Text(node->content), true));
                    break;
                case XML_COMMENT_NODE:
                    Count(entityDepth, xmlStrlen(node->content));
                    target->AppendChild(std::make_unique<XmlComment>(Text(node->content)));
                    break;
                case XML_PI_NODE:
                    Count(entityDepth, xmlStrlen(node->content));
                    target->AppendChild(
                        std::make_unique<XmlProcessingInstruction>(Text(node->name), Text(node->content)));
                    break;
                case XML_ENTITY_REF_NODE:
                    if (xmlEntityPtr entity = InternalEntity(node, entityDepth))
                        stack.push_back({entity->children, target, entityDepth + 1});
                    break;
                default: break;
            }
        });
    }

    // Walks lists of libxml2 nodes without recursion: each frame's `next` is
    // the node it is at, and visit(node, frame) may push the lists a node
    // holds. The frame is handed over as a copy, since a push moves the stack.
    template <typename Frame, typename Visit>
    static void WalkNodeLists(std::vector<Frame>& stack, Visit visit) {
        while (!stack.empty()) {
            Frame& frame = stack.back();
            xmlNodePtr node = frame.next;
            if (!node) {
                stack.pop_back();
                continue;
            }
            frame.next = node->next;
            visit(node, Frame(frame));
        }
    }

    static constexpr int MaxEntityDepth = 64;

    void Count(int entityDepth, size_t characters) {
        if (entityDepth == 0) return;
        expanded_ += characters;
        if (expanded_ > XmlDocument::MaxCharactersFromEntities)
            throw XmlException("Entity expansion produces more than " +
                               std::to_string(XmlDocument::MaxCharactersFromEntities) + " characters");
    }

    // The internal entity a reference names, counted as one expansion; none
    // for an external or undeclared one, which expands to nothing.
    xmlEntityPtr InternalEntity(xmlNodePtr reference, int entityDepth) {
        expanded_ += 1;  // references to empty entities must be paid for too
        Count(entityDepth + 1, 0);
        auto* entity = reinterpret_cast<xmlEntityPtr>(reference->children);
        if (!entity || entity->type != XML_ENTITY_DECL) entity = xmlGetDocEntity(reference->doc, reference->name);
        if (!entity || entity->etype != XML_INTERNAL_GENERAL_ENTITY || !entity->children) return nullptr;
        if (entityDepth + 1 > MaxEntityDepth) throw XmlException("Entities are nested too deeply");
        return entity;
    }

    void AppendText(XmlElement& target, std::string_view text, int entityDepth) {
        Count(entityDepth, text.size());
        // Text around an entity reference arrives in pieces: keep one node, as the text reads.
        if (!target.Nodes().empty() && target.Nodes().back()->Type() == XmlNodeType::Text) {
            static_cast<XmlText&>(*target.Nodes().back()).MutableValue() += text;
            return;
        }
        target.AppendChild(std::make_unique<XmlText>(std::string(text)));
    }

    std::unique_ptr<XmlElement> NewElement(xmlNodePtr node, int entityDepth) {
        Count(entityDepth, xmlStrlen(node->name) + 3);
        XmlName name(node->ns ? Text(node->ns->href) : "", Text(node->name));
        auto element = std::make_unique<XmlElement>(std::move(name), XmlElement::Unchecked{});
        for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next) {
            if (ns->prefix)
                element->AddAttributeUnchecked(XmlName(XmlNamespaces::Xmlns, Text(ns->prefix)), Text(ns->href));
            else
                element->AddAttributeUnchecked(XmlName("xmlns"), Text(ns->href));
        }
        for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next) {
            XmlName attributeName(attribute->ns ? Text(attribute->ns->href) : "", Text(attribute->name));
            element->AddAttributeUnchecked(std::move(attributeName), AttributeValue(attribute->children, entityDepth));
        }
        return element;
    }

    // The value of an attribute from its text and entity-reference nodes.
    std::string AttributeValue(xmlNodePtr first, int entityDepth) {
        std::string value;
        struct Frame {
            xmlNodePtr next;
            int entityDepth;
        };
        std::vector<Frame> stack{{first, entityDepth}};
        WalkNodeLists(stack, [&](xmlNodePtr node, const Frame& frame) {
            const int depth = frame.entityDepth;
            if (node->type == XML_TEXT_NODE) {
                std::string_view text = Text(node->content);
                Count(depth, text.size());
                if (depth == 0) {
                    value += text;
                } else {
                    // White space from an entity's text is normalized as the
                    // attribute's own was.
                    for (char c : text) value += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
                }
            } else if (node->type == XML_ENTITY_REF_NODE) {
                if (xmlEntityPtr entity = InternalEntity(node, depth)) stack.push_back({entity->children, depth + 1});
            }
        });
        return value;
    }

    size_t expanded_ = 0;
};

// The XML reader checks each attribute of an element against every one
// before it, so one element with a million attributes keeps it busy for
// hours. Books and feeds use a few dozen at most; a text with an element beyond
// this is refused, as is one that declares parameter entities, which
// neither has any use for.
constexpr size_t kMaxXmlAttributesPerElement = 256;

// Whether the text declares a parameter entity. Through one the declaration
// of another entity can arrive with its markup escaped twice, where no
// reading of the text as written can see it.
bool DeclaresParameterEntity(std::string_view text) {
    static constexpr std::string_view kEntity = "<!ENTITY";
    for (size_t at = text.find(kEntity); at != std::string_view::npos; at = text.find(kEntity, at + 1)) {
        size_t next = at + kEntity.size();
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\r' || text[next] == '\n'))
            ++next;
        if (next < text.size() && text[next] == '%') return true;
    }
    return false;
}

// Whether the XML reader could meet an element with more than
// kMaxXmlAttributesPerElement attributes: counted as the "=" outside quotes
// from a "<" to its ">". A "<" cannot stand in an attribute value, so it
// starts a new count wherever it stands, and nothing before a start tag,
// however it is quoted, hides the tag's attributes. In a declaration the
// "=" inside quotes count too: an entity's value may hold a start tag
// written with character references ("&#60;p a=&#34;1&#34;"), which become
// markup where the entity is used. Comments, CDATA sections and processing
// instructions are passed over as the XML reader passes them. One pass.
bool HasElementWithTooManyAttributes(std::string_view text) {
    auto skipPast = [&](size_t from, std::string_view end) {
        size_t at = text.find(end, from);
        return at == std::string_view::npos ? text.size() : at + end.size();
    };
    size_t i = text.find('<');
    while (i < text.size()) {
        std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = skipPast(i + 2, "?>");
        } else {
            const bool declaration = rest.starts_with("<!");
            size_t equals = 0;
            char quote = 0;
            for (++i; i < text.size() && text[i] != '<'; ++i) {
                const char c = text[i];
                if (c == '=' && (quote == 0 || declaration)) {
                    if (++equals > kMaxXmlAttributesPerElement) return true;
                } else if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
        }
        i = text.find('<', i);
    }
    return false;
}

}  // namespace

XmlDocument XmlDocument::Load(std::string_view text) {
    InitializeLibxml();
    if (text.size() > static_cast<size_t>(INT_MAX)) throw XmlException("The XML text is too long");
    if (text.empty()) throw XmlException("Document is empty", 1, 1);
    if (DeclaresParameterEntity(text)) throw XmlException("The text declares parameter entities");
    if (HasElementWithTooManyAttributes(text))
        throw XmlException("An element has more than " + std::to_string(kMaxXmlAttributesPerElement) + " attributes");

    ParseErrors errors;
    ErrorScope scope(errors);
    // No network, no encoding switch (the text is UTF-8 already); never
    // XML_PARSE_NOENT or XML_PARSE_DTDLOAD, which load external entities,
    // and not XML_PARSE_HUGE, which turns off libxml2's own entity
    // amplification guard.
    std::unique_ptr<xmlTextReader, decltype(&xmlFreeTextReader)> reader(
        xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_IGNORE_ENC),
        xmlFreeTextReader);
    if (!reader) throw XmlException("The XML parser could not be created");
    xmlTextReaderSetStructuredErrorHandler(reader.get(), CollectError, nullptr);
    // Settle what process-wide defaults could have changed.
    xmlTextReaderSetParserProp(reader.get(), XML_PARSER_SUBST_ENTITIES, 0);
    xmlTextReaderSetParserProp(reader.get(), XML_PARSER_LOADDTD, 0);
    xmlTextReaderSetParserProp(reader.get(), XML_PARSER_VALIDATE, 0);
    xmlTextReaderSetParserProp(reader.get(), XML_PARSER_DEFAULTATTRS, 0);

    XmlDocument document = XmlDocumentLoader().Read(reader.get(), errors);
    document.undeclaredPrefixes_ = std::move(errors.undeclaredPrefixes);
    return document;
}

}  // namespace Folionix
