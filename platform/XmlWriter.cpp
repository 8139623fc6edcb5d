/*
 * Turns an element tree into XML text that is appended to a string of the caller. The walk keeps
 * its own stack of open elements instead of recursing, so deep nesting costs heap rather than call
 * stack. A start tag settles all its prefixes before a character of it is written, against two
 * lists: the bindings in scope in the text so far, and those the ancestors of the written element
 * declare, which are written again where a name needs them. Character data passes through one
 * escaping routine, while CDATA, comments and processing instructions, which have no escapes, are
 * checked or split instead.
 */
#include "platform/XmlDocument.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/XmlCharacters.h"

namespace Folionix {

namespace {

using XmlCharacters::DecodeStrict;
using XmlCharacters::IsXmlChar;

// Builds the digits from the lowest four bits up and pads to at least four: 0x1F gives "001F",
// 0x1FFFF gives "1FFFF". The value must not be negative, since the shift would then never reach
// zero; callers test for a negative code first.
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
    // The bytes from run up to i are plain text seen but not yet copied. With "a&b", the '&' at 1
    // first flushes "a", then appends "&amp;" and sets run to 2, and the last flush adds "b".
    const char* data = text.data();
    const size_t size = text.size();
    size_t run = 0;
    size_t i = 0;
    auto flush = [&](size_t end) {
        if (end > run) out.append(data + run, end - run);
    };
    // Moves i and run together, so the replaced bytes are neither copied by a later flush nor read
    // again.
    auto replace = [&](size_t at, size_t next, std::string_view with) {
        flush(at);
        out.append(with);
        i = next;
        run = next;
    };
    while (i < size) {
        const auto c = static_cast<unsigned char>(data[i]);
        // Plain ASCII needs no decoding, so the common case stays a byte test.
        if (c >= 0x20 && c < 0x80) {
            switch (c) {
                case '&': replace(i, i + 1, "&amp;"); continue;
                case '<': replace(i, i + 1, "&lt;"); continue;
                case '>': replace(i, i + 1, "&gt;"); continue;
                // A quote would end an attribute value but means nothing in element content, where
                // it stays part of the run.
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
            // A parser turns a literal carriage return into a line feed, and a literal line feed
            // or tab in an attribute value into a space. Written as character references they
            // survive reading back.
            if (c == '\r') replace(i, i + 1, "&#xD;");
            else if (c == '\n') attribute ? replace(i, i + 1, "&#xA;") : void(++i);
            else if (c == '\t') attribute ? replace(i, i + 1, "&#x9;") : void(++i);
            else if (dropInvalid) replace(i, i + 1, "");
            else ThrowNotAllowed(c);
            continue;
        }
        // DecodeStrict moves i past the character it reads, so the start is kept for the
        // replacements below. A valid character needs no more work: it stays in the run.
        const size_t at = i;
        const int32_t code = DecodeStrict(text, i);
        if (code >= 0 && IsXmlChar(code)) continue;
        if (!dropInvalid) {
            if (code < 0) ThrowMalformed();
            ThrowNotAllowed(code);
        }
        // Malformed input is given up one byte at a time, starting again at the next byte. The
        // bytes C3 28 become U+FFFD and "(", so a good character after a bad byte is kept.
        if (code < 0)
            replace(at, at + 1, "\xEF\xBF\xBD");
        else
            replace(at, i, "");
    }
    // Without this the plain text after the last replacement would be lost.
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
            // Steps from the saved start and not from where DecodeStrict left i, the same one-byte
            // step that AppendEscaped takes.
            i = at + 1;
        } else if (IsXmlChar(c)) {
            clean.append(text, at, i - at);
        }
    }
    return clean;
}

// Stops at the first character that would be changed, which lets Clean hand back good text without
// copying it.
bool NeedsCleaning(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        int32_t c = DecodeStrict(text, i);
        if (c < 0 || !IsXmlChar(c)) return true;
    }
    return false;
}

// For the places where no escape exists, so a bad character can only be refused. The test for a
// negative code must come first, because Hex cannot take one.
void CheckCharacters(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        int32_t c = DecodeStrict(text, i);
        if (c < 0) throw XmlException("The text holds malformed UTF-8 and cannot be written as XML");
        if (!IsXmlChar(c)) throw XmlException("The character U+" + Hex(c) + " cannot be written in XML");
    }
}

// Serves one Write: known_ grows with the ancestors' declarations and is not cleared, so the
// callers make a new Writer each time. The output string and the options are held by reference and
// must outlive it.
class Writer {
public:
    Writer(std::string& out, const XmlWriteOptions& options) : out_(out), options_(options) {}

    // The element, or with inner only what its serialization holds between
    // its start and its end tag.
    void Write(const XmlElement& root, bool inner = false) {
        CollectAncestorBindings(root);
        // An element whose end tag is still to come. next is the child to write next, and mark is
        // the size of bindings_ before the element's own start tag, to which the list shrinks when
        // the element closes.
        struct Frame {
            const XmlElement* element;
            size_t next;
            size_t mark;
            std::string qualifiedName;
            bool indentChildren;
            bool wroteIndented;
        };
        std::vector<Frame> stack;
        // Writes a start tag and pushes a frame for an element with children. One without children
        // is finished here and never gets a frame.
        auto open = [&](const XmlElement& element, bool indentHere) {
            size_t depth = stack.size();
            if (indentHere && depth > 0) NewLine(depth);
            // Must be read before StartTag, which adds the element's bindings to the list.
            size_t mark = bindings_.size();
            // The root's start tag of an inner serialization is written only
            // for the bindings it makes, and taken back.
            const bool hidden = inner && depth == 0;
            const size_t start = out_.size();
            std::string name = StartTag(element);
            if (element.Nodes().empty()) {
                if (hidden) out_.resize(start);
                else out_ += " />";
                // The declarations of an empty element end with it and must not reach its next
                // sibling.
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
                // Moves prefixed bindings to known_ and closes the gaps they leave. With mark 2
                // and the new bindings "a" and "", "a" goes to known_, "" moves from 3 to 2, and
                // the list is cut to 3. The test on kept avoids moving a binding onto itself.
                for (size_t i = mark; i < bindings_.size(); ++i) {
                    if (!bindings_[i].prefix.empty()) known_.push_back(std::move(bindings_[i]));
                    else if (kept++ != i) bindings_[kept - 1] = std::move(bindings_[i]);
                }
                bindings_.resize(kept);
            } else {
                out_ += '>';
            }
            // Line breaks added beside text would become part of that text, so one text child
            // turns indenting off. The result is handed down as indentHere, which keeps the whole
            // subtree on one line as well.
            bool indentChildren = options_.indent && indentHere &&
                                  std::none_of(element.Nodes().begin(), element.Nodes().end(),
                                               [](const auto& node) { return node->IsText(); });
            stack.push_back({&element, 0, mark, std::move(name), indentChildren, false});
        };
        open(root, options_.indent);
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next < frame.element->Nodes().size()) {
                // next is advanced before the child is opened, so the walk resumes at the
                // following sibling once the child's frame is popped.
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
            // The end tag gets its own line just when children got theirs, at the depth of the
            // element itself: for the root the stack size is 1, so the indent is 0.
            if (frame.wroteIndented) NewLine(stack.size() - 1);
            if (!(inner && stack.size() == 1)) {
                out_ += "</";
                out_ += frame.qualifiedName;
                out_ += '>';
            }
            // Ends the scope of what this element declared; a prefix it had hidden is visible
            // again.
            bindings_.resize(frame.mark);
            stack.pop_back();
        }
    }

private:
    // An empty prefix stands for the default namespace, and an empty uri under it means that no
    // default applies.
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
        // Ancestors are gathered from the parent upwards but stored from the outermost down, so
        // that a search from the back meets the nearest declaration first, as in bindings_.
        for (const XmlElement* parent = root.Parent(); parent; parent = parent->Parent()) ancestors.push_back(parent);
        for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it)
            for (const auto& attribute : (*it)->Attributes())
                if (attribute.IsNamespaceDeclaration())
                    known_.push_back({std::string(attribute.DeclaredPrefix()), attribute.value});
    }

    // The pointer goes into the vector and holds until the next binding is added or removed.
    static const Binding* Latest(const std::vector<Binding>& bindings, std::string_view prefix) {
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
            if (it->prefix == prefix) return &*it;
        return nullptr;
    }

    // A prefix bound to uri that no later binding hides.
    static std::optional<std::string> PrefixOf(const std::vector<Binding>& bindings, std::string_view uri,
                                               bool allowDefault) {
        // With "a" bound to u1 and later to u2, a search for u1 finds the first "a", but Latest
        // answers the second, so it is passed over. Attributes exclude the default namespace
        // because it does not apply to names without a prefix.
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
            if (it->uri == uri && (allowDefault || !it->prefix.empty()) && Latest(bindings, it->prefix) == &*it)
                return it->prefix;
        return std::nullopt;
    }

    // Writes "<name" and the attributes; answers the qualified name.
    std::string StartTag(const XmlElement& element) {
        // Everything in bindings_ from this index on is declared by this very tag, where a prefix
        // may be declared only once.
        size_t own = bindings_.size();
        bool declaresDefault = false;
        // The element's own declarations come first, since they hold for its name and for each
        // attribute wherever they stand in the tag.
        for (const auto& attribute : element.Attributes()) {
            if (!attribute.IsNamespaceDeclaration()) continue;
            bindings_.push_back({std::string(attribute.DeclaredPrefix()), attribute.value});
            if (attribute.DeclaredPrefix().empty()) declaresDefault = true;
        }
        // added holds the declarations made here, which the element does not carry as attributes.
        // used holds the prefixes already chosen for this tag.
        std::vector<Binding> added;
        std::vector<std::string> used;
        auto boundHere = [&](std::string_view prefix) {
            for (size_t i = own; i < bindings_.size(); ++i)
                if (bindings_[i].prefix == prefix) return true;
            return false;
        };
        // A used prefix may come from an outer element. Binding it anew here would change the
        // meaning of the name that relies on it, even though this tag does not declare it yet.
        auto usable = [&](std::string_view prefix) {
            return !boundHere(prefix) && std::find(used.begin(), used.end(), prefix) == used.end();
        };
        // Recorded twice: in bindings_ so that this tag and the children find it, and in added so
        // that it is written out.
        auto bind = [&](std::string prefix, std::string_view uri) {
            bindings_.push_back({prefix, std::string(uri)});
            added.push_back({std::move(prefix), std::string(uri)});
        };
        auto generate = [&] {
            for (int n = 1;; ++n) {
                std::string prefix = "p" + std::to_string(n);
                // Skips prefixes in scope too, so a made-up one never hides a binding the children
                // may use. With "p1" in scope the answer is "p2".
                if (!Latest(bindings_, prefix) && usable(prefix)) return prefix;
            }
        };
        // The prefix for a name in a namespace: one in scope, else one the
        // ancestors used, else (elements only) the default namespace, else a new one.
        auto prefixFor = [&](std::string_view uri, bool isElement) -> std::string {
            // This prefix is bound by the XML standard itself and needs no declaration.
            if (uri == XmlNamespaces::Xml) return "xml";
            if (auto prefix = PrefixOf(bindings_, uri, isElement)) return *prefix;
            if (auto prefix = PrefixOf(known_, uri, isElement); prefix && usable(*prefix)) {
                bind(*prefix, uri);
                return *prefix;
            }
            // Barred when the tag already declares a default namespace, since a second xmlns
            // attribute would make it ill-formed.
            if (isElement && !declaresDefault) {
                bind("", uri);
                return "";
            }
            std::string prefix = generate();
            bind(prefix, uri);
            return prefix;
        };

        std::string elementPrefix;
        // No prefix can stand for "no namespace", so such an element needs the default namespace
        // to be unset. An inherited default is undone with xmlns="", but one the element declares
        // itself contradicts its name.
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
        // Must come before the attributes are looked at, so that none of them rebinds the
        // element's prefix.
        used.push_back(elementPrefix);

        // Settled for every attribute before output begins, since choosing a prefix may add a
        // declaration. One entry is pushed per attribute, empty where no prefix is needed, so the
        // indexes match in the loop that writes them.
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
        // Handed back for the end tag, which must repeat the very same prefix.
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
                // The view may point into cleaned_, so it must be used up before Clean is called
                // again.
                std::string_view value = Clean(static_cast<const XmlText&>(node).Value());
                CheckCharacters(value);
                out_ += "<![CDATA[";
                // "]]>" would end the section: split it over two sections.
                size_t start = 0;
                // The cut falls between "]]" and ">": "a]]>b" becomes
                // "<![CDATA[a]]]]><![CDATA[>b]]>", which reads back as the same text.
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
                    // "a--b-" comes out as "a- -b- ". The comment's text changes, as comments have
                    // no escapes to preserve it.
                    if (value[i] == '-' && (i + 1 == value.size() || value[i + 1] == '-')) out_ += ' ';
                }
                out_ += "-->";
                break;
            }
            case XmlNodeType::ProcessingInstruction: {
                const auto& instruction = static_cast<const XmlProcessingInstruction&>(node);
                CheckCharacters(instruction.Data());
                // Such data would end the instruction early and cannot be escaped. It is refused
                // before "<?" goes out.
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
        // The option is tested first, so the text is not scanned when nothing may be dropped.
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

}  // namespace

// The result can stand on its own: a prefix declared on an ancestor is declared again at the first
// element that uses it.
std::string XmlElement::ToString(const XmlWriteOptions& options) const {
    std::string out;
    Writer(out, options).Write(*this);
    return out;
}

// Appends after what out already holds. If writing throws, the part written up to then stays in
// out.
void XmlElement::AppendInnerXml(std::string& out, const XmlWriteOptions& options) const {
    Writer(out, options).Write(*this, true);
}

// A document without a root gives an empty string.
std::string XmlDocument::ToString(const XmlWriteOptions& options) const {
    return root_ ? root_->ToString(options) : std::string();
}

}  // namespace Folionix
