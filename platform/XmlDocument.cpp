#include "platform/XmlDocument.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>
#include <utility>

namespace Folionix {

namespace {

// ---- Characters and names --------------------------------------------------

// The code point at i, moving i past it; -1 for malformed UTF-8 (overlong
// forms, surrogates and values above U+10FFFF included).
int32_t DecodeStrict(std::string_view text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char first = byte(i);
    if (first < 0x80) {
        ++i;
        return first;
    }
    int length;
    int32_t value;
    if ((first & 0xE0) == 0xC0) {
        length = 2;
        value = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        value = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        value = first & 0x07;
    } else {
        return -1;
    }
    if (i + length > text.size()) return -1;
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return -1;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr int32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < Smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
    i += length;
    return value;
}

bool IsXmlChar(int32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsNameStartChar(int32_t c) {
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(int32_t c) {
    return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

void CheckName(std::string_view name) {
    if (!IsXmlNcName(name)) throw XmlException("'" + std::string(name) + "' is not a valid XML name");
}

// ---- Writing ---------------------------------------------------------------

std::string Hex(int32_t value) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), Digits[value & 0xF]);
        value >>= 4;
    } while (value);
    while (text.size() < 4) text.insert(text.begin(), '0');
    return text;
}

[[noreturn]] void ThrowMalformed() {
    throw XmlException("The text holds malformed UTF-8 and cannot be written as XML");
}
[[noreturn]] void ThrowNotAllowed(int32_t c) {
    throw XmlException("The character U+" + Hex(c) + " cannot be written in XML");
}

// Appends text with the escapes of element content or of an attribute value
// in double quotes, in one pass that copies runs of plain characters whole.
// What XML cannot hold (controls other than tab, line feed and carriage
// return; malformed UTF-8) fails, or with dropInvalid is dropped (malformed
// bytes become U+FFFD).
void AppendEscaped(std::string& out, std::string_view text, bool attribute, bool dropInvalid = false) {
    const char* data = text.data();
    const size_t size = text.size();
    size_t run = 0;
    size_t i = 0;
    auto flush = [&](size_t end) {
        if (end > run) out.append(data + run, end - run);
    };
    auto replace = [&](size_t at, size_t next, std::string_view with) {
        flush(at);
        out.append(with);
        i = next;
        run = next;
    };
    while (i < size) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c < 0x80) {
            switch (c) {
                case '&': replace(i, i + 1, "&amp;"); continue;
                case '<': replace(i, i + 1, "&lt;"); continue;
                case '>': replace(i, i + 1, "&gt;"); continue;
                case '"':
                    if (attribute) {
                        replace(i, i + 1, "&quot;");
                        continue;
                    }
                    break;
                default: break;
            }
            ++i;
            continue;
        }
        if (c < 0x20) {
            if (c == '\r') replace(i, i + 1, "&#xD;");
            else if (c == '\n') attribute ? replace(i, i + 1, "&#xA;") : void(++i);
            else if (c == '\t') attribute ? replace(i, i + 1, "&#x9;") : void(++i);
            else if (dropInvalid) replace(i, i + 1, "");
            else ThrowNotAllowed(c);
            continue;
        }
        const size_t at = i;
        const int32_t code = DecodeStrict(text, i);
        if (code >= 0 && IsXmlChar(code)) continue;
        if (!dropInvalid) {
            if (code < 0) ThrowMalformed();
            ThrowNotAllowed(code);
        }
        if (code < 0)
            replace(at, at + 1, "\xEF\xBF\xBD");
        else
            replace(at, i, "");
    }
    flush(size);
}

// The text with every character XML cannot hold dropped and malformed UTF-8
// replaced by U+FFFD, for writers that must not fail on what a book holds.
std::string WithoutInvalidCharacters(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t at = i;
        int32_t c = DecodeStrict(text, i);
        if (c < 0) {
            clean += "\xEF\xBF\xBD";
            i = at + 1;
        } else if (IsXmlChar(c)) {
            clean.append(text, at, i - at);
        }
    }
    return clean;
}

bool NeedsCleaning(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        int32_t c = DecodeStrict(text, i);
        if (c < 0 || !IsXmlChar(c)) return true;
    }
    return false;
}

void CheckCharacters(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        int32_t c = DecodeStrict(text, i);
        if (c < 0) throw XmlException("The text holds malformed UTF-8 and cannot be written as XML");
        if (!IsXmlChar(c)) throw XmlException("The character U+" + Hex(c) + " cannot be written in XML");
    }
}

class Writer {
public:
    Writer(std::string& out, const XmlWriteOptions& options) : out_(out), options_(options) {}

    // The element, or with inner only what its serialization holds between
    // its start and its end tag.
    void Write(const XmlElement& root, bool inner = false) {
        CollectAncestorBindings(root);
        struct Frame {
            const XmlElement* element;
            size_t next;
            size_t mark;
            std::string qualifiedName;
            bool indentChildren;
            bool wroteIndented;
        };
        std::vector<Frame> stack;
        auto open = [&](const XmlElement& element, bool indentHere) {
            size_t depth = stack.size();
            if (indentHere && depth > 0) NewLine(depth);
            size_t mark = bindings_.size();
            // The root's start tag of an inner serialization is written only
            // for the bindings it makes, and taken back.
            const bool hidden = inner && depth == 0;
            const size_t start = out_.size();
            std::string name = StartTag(element);
            if (element.Nodes().empty()) {
                if (hidden) out_.resize(start);
                else out_ += " />";
                bindings_.resize(mark);
                return;
            }
            if (hidden) {
                out_.resize(start);
                // A prefix bound by the start tag taken back is bound for
                // nothing written, so the children declare it where they use
                // it. Its default namespace stays implied: an inner text goes
                // into an HTML fragment, where the XHTML names need none.
                size_t kept = mark;
                for (size_t i = mark; i < bindings_.size(); ++i) {
                    if (!bindings_[i].prefix.empty()) known_.push_back(std::move(bindings_[i]));
                    else if (kept++ != i) bindings_[kept - 1] = std::move(bindings_[i]);
                }
                bindings_.resize(kept);
            } else {
                out_ += '>';
            }
            bool indentChildren = options_.indent && indentHere &&
                                  std::none_of(element.Nodes().begin(), element.Nodes().end(),
                                               [](const auto& node) { return node->IsText(); });
            stack.push_back({&element, 0, mark, std::move(name), indentChildren, false});
        };
        open(root, options_.indent);
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next < frame.element->Nodes().size()) {
                const XmlNode& node = *frame.element->Nodes()[frame.next++];
                bool indent = frame.indentChildren;
                if (indent) frame.wroteIndented = true;
                if (auto* element = node.AsElement()) {
                    open(*element, indent);  // may invalidate frame
                    continue;
                }
                if (indent) NewLine(stack.size());
                WriteLeaf(node);
                continue;
            }
            if (frame.wroteIndented) NewLine(stack.size() - 1);
            if (!(inner && stack.size() == 1)) {
                out_ += "</";
                out_ += frame.qualifiedName;
                out_ += '>';
            }
            bindings_.resize(frame.mark);
            stack.pop_back();
        }
    }

private:
    struct Binding {
        std::string prefix;
        std::string uri;
    };

    void NewLine(size_t depth) {
        out_ += options_.newLine;
        out_.append(depth * 2, ' ');
    }

    void CollectAncestorBindings(const XmlElement& root) {
        std::vector<const XmlElement*> ancestors;
        for (const XmlElement* parent = root.Parent(); parent; parent = parent->Parent()) ancestors.push_back(parent);
        for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it)
            for (const auto& attribute : (*it)->Attributes())
                if (attribute.IsNamespaceDeclaration())
                    known_.push_back({std::string(attribute.DeclaredPrefix()), attribute.value});
    }

    static const Binding* Latest(const std::vector<Binding>& bindings, std::string_view prefix) {
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
            if (it->prefix == prefix) return &*it;
        return nullptr;
    }

    // A prefix bound to uri that no later binding hides.
    static std::optional<std::string> PrefixOf(const std::vector<Binding>& bindings, std::string_view uri,
                                               bool allowDefault) {
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
            if (it->uri == uri && (allowDefault || !it->prefix.empty()) && Latest(bindings, it->prefix) == &*it)
                return it->prefix;
        return std::nullopt;
    }

    // Writes "<name" and the attributes; answers the qualified name.
    std::string StartTag(const XmlElement& element) {
        size_t own = bindings_.size();
        bool declaresDefault = false;
        for (const auto& attribute : element.Attributes()) {
            if (!attribute.IsNamespaceDeclaration()) continue;
            bindings_.push_back({std::string(attribute.DeclaredPrefix()), attribute.value});
            if (attribute.DeclaredPrefix().empty()) declaresDefault = true;
        }
        std::vector<Binding> added;
        std::vector<std::string> used;
        auto boundHere = [&](std::string_view prefix) {
            for (size_t i = own; i < bindings_.size(); ++i)
                if (bindings_[i].prefix == prefix) return true;
            return false;
        };
        auto usable = [&](std::string_view prefix) {
            return !boundHere(prefix) && std::find(used.begin(), used.end(), prefix) == used.end();
        };
        auto bind = [&](std::string prefix, std::string_view uri) {
            bindings_.push_back({prefix, std::string(uri)});
            added.push_back({std::move(prefix), std::string(uri)});
        };
        auto generate = [&] {
            for (int n = 1;; ++n) {
                std::string prefix = "p" + std::to_string(n);
                if (!Latest(bindings_, prefix) && usable(prefix)) return prefix;
            }
        };
        // The prefix for a name in a namespace: one in scope, else one the
        // ancestors used, else (elements only) the default namespace, else a new one.
        auto prefixFor = [&](std::string_view uri, bool isElement) -> std::string {
            if (uri == XmlNamespaces::Xml) return "xml";
            if (auto prefix = PrefixOf(bindings_, uri, isElement)) return *prefix;
            if (auto prefix = PrefixOf(known_, uri, isElement); prefix && usable(*prefix)) {
                bind(*prefix, uri);
                return *prefix;
            }
            if (isElement && !declaresDefault) {
                bind("", uri);
                return "";
            }
            std::string prefix = generate();
            bind(prefix, uri);
            return prefix;
        };

        std::string elementPrefix;
        if (element.NamespaceUri().empty()) {
            const Binding* defaultNamespace = Latest(bindings_, "");
            if (defaultNamespace && !defaultNamespace->uri.empty()) {
                if (declaresDefault)
                    throw XmlException("The element '" + element.LocalName() +
                                       "' is in no namespace but declares the default namespace '" +
                                       defaultNamespace->uri + "'");
                bind("", "");
            }
        } else {
            elementPrefix = prefixFor(element.NamespaceUri(), true);
        }
        used.push_back(elementPrefix);

        std::vector<std::string> attributePrefixes;
        for (const auto& attribute : element.Attributes()) {
            std::string prefix;
            if (!attribute.IsNamespaceDeclaration() && !attribute.name.namespaceUri.empty()) {
                prefix = prefixFor(attribute.name.namespaceUri, false);
                used.push_back(prefix);
            }
            attributePrefixes.push_back(std::move(prefix));
        }

        std::string name = elementPrefix.empty() ? element.LocalName() : elementPrefix + ":" + element.LocalName();
        out_ += '<';
        out_ += name;
        for (const auto& binding : added) {
            out_ += binding.prefix.empty() ? " xmlns" : " xmlns:" + binding.prefix;
            out_ += "=\"";
            AppendEscaped(out_, binding.uri, true);
            out_ += '"';
        }
        for (size_t i = 0; i < element.Attributes().size(); ++i) {
            const auto& attribute = element.Attributes()[i];
            out_ += ' ';
            if (attribute.IsNamespaceDeclaration()) {
                out_ += attribute.DeclaredPrefix().empty() ? "xmlns" : "xmlns:" + attribute.name.localName;
            } else {
                if (!attributePrefixes[i].empty()) out_ += attributePrefixes[i] + ":";
                out_ += attribute.name.localName;
            }
            out_ += "=\"";
            AppendEscaped(out_, attribute.value, true, options_.dropInvalidCharacters);
            out_ += '"';
        }
        return name;
    }

    void WriteLeaf(const XmlNode& node) {
        switch (node.Type()) {
            case XmlNodeType::Text:
                AppendEscaped(out_, static_cast<const XmlText&>(node).Value(), false, options_.dropInvalidCharacters);
                break;
            case XmlNodeType::CData: {
                if (options_.cdataAsText) {
                    AppendEscaped(out_, static_cast<const XmlText&>(node).Value(), false, options_.dropInvalidCharacters);
                    break;
                }
                std::string_view value = Clean(static_cast<const XmlText&>(node).Value());
                CheckCharacters(value);
                out_ += "<![CDATA[";
                // "]]>" would end the section: split it over two sections.
                size_t start = 0;
                for (size_t end; (end = value.find("]]>", start)) != std::string_view::npos; start = end + 2) {
                    out_.append(value, start, end + 2 - start);
                    out_ += "]]><![CDATA[";
                }
                out_.append(value, start);
                out_ += "]]>";
                break;
            }
            case XmlNodeType::Comment: {
                std::string_view value = Clean(static_cast<const XmlComment&>(node).Value());
                CheckCharacters(value);
                out_ += "<!--";
                // "--" may not stand in a comment, nor '-' at its end.
                for (size_t i = 0; i < value.size(); ++i) {
                    out_ += value[i];
                    if (value[i] == '-' && (i + 1 == value.size() || value[i + 1] == '-')) out_ += ' ';
                }
                out_ += "-->";
                break;
            }
            case XmlNodeType::ProcessingInstruction: {
                const auto& instruction = static_cast<const XmlProcessingInstruction&>(node);
                CheckCharacters(instruction.Data());
                if (instruction.Data().find("?>") != std::string::npos)
                    throw XmlException("A processing instruction cannot hold '?>'");
                out_ += "<?";
                out_ += instruction.Target();
                if (!instruction.Data().empty()) {
                    out_ += ' ';
                    out_ += instruction.Data();
                }
                out_ += "?>";
                break;
            }
            case XmlNodeType::Element: break;
        }
    }

    // The text as it is, or cleaned when the options ask for it; a cleaned
    // text lives until the next call.
    std::string_view Clean(std::string_view text) {
        if (!options_.dropInvalidCharacters || !NeedsCleaning(text)) return text;
        cleaned_ = WithoutInvalidCharacters(text);
        return cleaned_;
    }

    std::string& out_;
    const XmlWriteOptions& options_;
    std::string cleaned_;
    std::vector<Binding> bindings_;  // what the text written so far declares, innermost last
    std::vector<Binding> known_;     // what the ancestors of the written element declare
};

// ---- Reading (libxml2) -----------------------------------------------------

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
        while (!stack.empty()) {
            Frame& frame = stack.back();
            xmlNodePtr node = frame.next;
            if (!node) {
                stack.pop_back();
                continue;
            }
            frame.next = node->next;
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
        while (!stack.empty()) {
            Frame& frame = stack.back();
            xmlNodePtr node = frame.next;
            if (!node) {
                stack.pop_back();
                continue;
            }
            frame.next = node->next;
            int depth = frame.entityDepth;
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
        }
        return value;
    }

    size_t expanded_ = 0;
};

}  // namespace

// ---- Names, nodes, elements ------------------------------------------------

std::string XmlName::ToString() const {
    return namespaceUri.empty() ? localName : "{" + namespaceUri + "}" + localName;
}

bool IsXmlNcName(std::string_view name) {
    if (name.empty()) return false;
    size_t i = 0;
    bool first = true;
    while (i < name.size()) {
        int32_t c = DecodeStrict(name, i);
        if (c < 0 || c == ':') return false;
        if (first ? !IsNameStartChar(c) : !IsNameChar(c)) return false;
        first = false;
    }
    return true;
}

bool XmlAttribute::IsNamespaceDeclaration() const {
    return name.namespaceUri == XmlNamespaces::Xmlns || (name.namespaceUri.empty() && name.localName == "xmlns");
}

std::string_view XmlAttribute::DeclaredPrefix() const {
    if (name.namespaceUri == XmlNamespaces::Xmlns && name.localName != "xmlns") return name.localName;
    return {};
}

std::unique_ptr<XmlNode> XmlNode::Remove() {
    if (!parent_) return nullptr;
    return parent_->RemoveChild(*this);
}

std::unique_ptr<XmlNode> XmlNode::Clone() const {
    auto copyLeaf = [](const XmlNode& node) -> std::unique_ptr<XmlNode> {
        switch (node.Type()) {
            case XmlNodeType::Text:
            case XmlNodeType::CData:
                return std::make_unique<XmlText>(static_cast<const XmlText&>(node).Value(),
                                                 node.Type() == XmlNodeType::CData);
            case XmlNodeType::Comment:
                return std::make_unique<XmlComment>(static_cast<const XmlComment&>(node).Value());
            case XmlNodeType::ProcessingInstruction: {
                const auto& instruction = static_cast<const XmlProcessingInstruction&>(node);
                return std::make_unique<XmlProcessingInstruction>(instruction.Target(), instruction.Data());
            }
            case XmlNodeType::Element: break;
        }
        return nullptr;
    };
    auto copyElement = [](const XmlElement& element) {
        auto copy = std::make_unique<XmlElement>(element.Name(), XmlElement::Unchecked{});
        for (const auto& attribute : element.Attributes()) copy->AddAttributeUnchecked(attribute.name, attribute.value);
        return copy;
    };
    if (!IsElement()) return copyLeaf(*this);
    auto root = copyElement(*AsElement());
    std::vector<std::pair<const XmlElement*, XmlElement*>> pending{{AsElement(), root.get()}};
    while (!pending.empty()) {
        auto [source, target] = pending.back();
        pending.pop_back();
        for (const auto& child : source->Nodes()) {
            if (auto* element = child->AsElement()) {
                auto& copy = target->AppendChild(copyElement(*element));
                pending.emplace_back(element, &copy);
            } else {
                target->AppendChild(copyLeaf(*child));
            }
        }
    }
    return root;
}

XmlContainer::~XmlContainer() {
    // Deep trees (the tolerant HTML route nests without limit) are taken
    // apart without recursion, which could exhaust the stack, and without
    // allocating: the tree dies while std::bad_alloc unwinds too. The walk
    // goes down the last children to a node without children, destroys it,
    // and climbs back by the parent links once a container is empty.
    XmlContainer* at = this;
    for (;;) {
        if (!at->nodes_.empty()) {
            XmlElement* last = at->nodes_.back()->AsElement();
            if (last && !static_cast<XmlContainer*>(last)->nodes_.empty()) {
                at = last;
                continue;
            }
            at->nodes_.pop_back();
            continue;
        }
        if (at == this) return;
        // An empty element, the last child of its container: climb to that
        // container, which destroys it next. The children of this container
        // are found by position, since this one may be a document, or an
        // element whose own destructor has run.
        auto* element = static_cast<XmlElement*>(at);
        bool child = !nodes_.empty() && nodes_.back().get() == element;
        at = child ? this : static_cast<XmlContainer*>(element->Parent());
    }
}

const XmlElement* XmlContainer::FindElement(const XmlName& name) const {
    for (const auto& element : Elements())
        if (element.Name() == name) return &element;
    return nullptr;
}

XmlElement* XmlContainer::FindElement(const XmlName& name) {
    return const_cast<XmlElement*>(std::as_const(*this).FindElement(name));
}

XmlElement::XmlElement(XmlName name) : XmlNode(XmlNodeType::Element), name_(std::move(name)) {
    CheckName(name_.localName);
}

XmlElement::XmlElement(XmlName name, Unchecked) : XmlNode(XmlNodeType::Element), name_(std::move(name)) {}

XmlElement::~XmlElement() = default;

void XmlElement::SetName(XmlName name) {
    CheckName(name.localName);
    name_ = std::move(name);
}

const XmlAttribute* XmlElement::FindAttribute(const XmlName& name) const {
    for (const auto& attribute : attributes_)
        if (attribute.name == name) return &attribute;
    return nullptr;
}

const std::string* XmlElement::AttributeValue(const XmlName& name) const {
    const XmlAttribute* attribute = FindAttribute(name);
    return attribute ? &attribute->value : nullptr;
}

void XmlElement::SetAttribute(const XmlName& name, std::string value) {
    CheckName(name.localName);
    for (auto& attribute : attributes_) {
        if (attribute.name == name) {
            attribute.value = std::move(value);
            return;
        }
    }
    attributes_.push_back({name, std::move(value)});
}

bool XmlElement::RemoveAttribute(const XmlName& name) {
    return std::erase_if(attributes_, [&](const XmlAttribute& attribute) { return attribute.name == name; }) > 0;
}

void XmlElement::CheckInsert(size_t index, const XmlNode* node) const {
    if (!node) throw std::invalid_argument("No node to insert");
    if (node->parent_) throw std::invalid_argument("The node already has a parent");
    if (index > nodes_.size()) throw std::out_of_range("Insert position past the last child");
    // An element cannot become its own descendant: it would own itself. Only
    // an element with children can be an ancestor, so appending new elements
    // (the parsers' case, also for very deep trees) costs no walk.
    if (node == this) throw std::invalid_argument("An element cannot hold itself");
    if (node->IsElement() && !node->AsElement()->Nodes().empty())
        for (const XmlElement* ancestor = Parent(); ancestor; ancestor = ancestor->Parent())
            if (ancestor == node) throw std::invalid_argument("An element cannot hold one of its ancestors");
}

XmlNode& XmlElement::Adopt(size_t index, XmlNode* node) {
    std::unique_ptr<XmlNode> owned(node);
    owned->parent_ = this;
    auto inserted = nodes_.insert(nodes_.begin() + static_cast<std::ptrdiff_t>(index), std::move(owned));
    return **inserted;
}

XmlElement& XmlElement::AppendElement(XmlName name) { return AppendChild(std::make_unique<XmlElement>(std::move(name))); }

XmlText& XmlElement::AppendText(std::string text) { return AppendChild(std::make_unique<XmlText>(std::move(text))); }

size_t XmlElement::IndexOf(const XmlNode& child) const {
    if (child.parent_ == this)
        for (size_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i].get() == &child) return i;
    throw std::invalid_argument("The node is not a child of this element");
}

std::unique_ptr<XmlNode> XmlElement::RemoveChild(const XmlNode& child) {
    size_t index = IndexOf(child);
    std::unique_ptr<XmlNode> node = std::move(nodes_[index]);
    nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(index));
    node->parent_ = nullptr;
    return node;
}

void XmlElement::MoveLeadingChildrenTo(XmlElement& target, size_t count) {
    if (count > nodes_.size()) throw std::invalid_argument("More children to move than the element has");
    for (const XmlNode* node = &target; node; node = node->parent_) {
        if (node->parent_ != this) continue;
        for (size_t i = 0; i < count; ++i)
            if (nodes_[i].get() == node) throw std::invalid_argument("An element cannot hold its own ancestor");
    }
    if (&target == this) throw std::invalid_argument("An element cannot hold its own ancestor");
    target.nodes_.reserve(target.nodes_.size() + count);
    for (size_t i = 0; i < count; ++i) {
        nodes_[i]->parent_ = &target;
        target.nodes_.push_back(std::move(nodes_[i]));
    }
    nodes_.erase(nodes_.begin(), nodes_.begin() + static_cast<std::ptrdiff_t>(count));
}

void XmlElement::RemoveChildren() {
    XmlNodeList removed = std::move(nodes_);
    nodes_.clear();
}

std::string XmlElement::Value() const {
    std::string value;
    std::vector<std::pair<const XmlElement*, size_t>> stack{{this, 0}};
    while (!stack.empty()) {
        auto& [element, next] = stack.back();
        if (next >= element->Nodes().size()) {
            stack.pop_back();
            continue;
        }
        const XmlNode& node = *element->Nodes()[next++];
        if (node.IsText())
            value += static_cast<const XmlText&>(node).Value();
        else if (auto* child = node.AsElement())
            stack.emplace_back(child, 0);
    }
    return value;
}

std::string XmlElement::ToString(const XmlWriteOptions& options) const {
    std::string out;
    Writer(out, options).Write(*this);
    return out;
}

void XmlElement::AppendInnerXml(std::string& out, const XmlWriteOptions& options) const {
    Writer(out, options).Write(*this, true);
}

// ---- Documents -------------------------------------------------------------

XmlDocument::XmlDocument(std::unique_ptr<XmlElement> root) { SetRoot(std::move(root)); }

XmlDocument::XmlDocument(XmlDocument&& other) noexcept
    : root_(std::exchange(other.root_, nullptr)), undeclaredPrefixes_(std::move(other.undeclaredPrefixes_)) {
    nodes_ = std::move(other.nodes_);
}

XmlDocument& XmlDocument::operator=(XmlDocument&& other) noexcept {
    if (this != &other) {
        XmlNodeList old = std::move(nodes_);
        nodes_ = std::move(other.nodes_);
        root_ = std::exchange(other.root_, nullptr);
        undeclaredPrefixes_ = std::move(other.undeclaredPrefixes_);
    }
    return *this;
}

void XmlDocument::SetRoot(std::unique_ptr<XmlElement> root) {
    if (root && root->Parent()) throw std::invalid_argument("The element already has a parent");
    XmlNodeList old = std::move(nodes_);
    nodes_.clear();
    root_ = root.get();
    if (root) nodes_.push_back(std::move(root));
}

std::unique_ptr<XmlElement> XmlDocument::ReleaseRoot() {
    if (!root_) return nullptr;
    std::unique_ptr<XmlElement> root(static_cast<XmlElement*>(nodes_.front().release()));
    nodes_.clear();
    root_ = nullptr;
    return root;
}

std::string XmlDocument::ToString(const XmlWriteOptions& options) const {
    return root_ ? root_->ToString(options) : std::string();
}

namespace {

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
