#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// An XML element tree with namespace-qualified names, read from text by
// libxml2 and written back by our own serializer. Namespace declarations are
// kept as attributes of the element that makes them: xmlns="uri" is the
// attribute "xmlns" in no namespace, xmlns:p="uri" the attribute "p" in the
// namespace XmlNamespaces::Xmlns (XmlAttribute::IsNamespaceDeclaration()).
//
// Ownership: a parent owns its children; a node taken out with Remove() or
// RemoveChild() comes back as a unique_ptr and can be put elsewhere, also in
// another document. Not thread-safe: one document is used by one flow at a
// time; separate documents may be used on separate threads.
namespace Folionix {

namespace XmlNamespaces {
inline constexpr std::string_view Xml = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view Xmlns = "http://www.w3.org/2000/xmlns/";
}  // namespace XmlNamespaces

// A failed load (with the parser's message and the position in the text), a
// name the tree refuses, or a tree that cannot be written as XML.
class XmlException : public std::runtime_error {
public:
    explicit XmlException(const std::string& message, int line = 0, int column = 0)
        : std::runtime_error(message), line_(line), column_(column) {}
    int Line() const { return line_; }
    int Column() const { return column_; }

private:
    int line_;
    int column_;
};

struct XmlName {
    std::string namespaceUri;  // "" for no namespace
    std::string localName;

    XmlName() = default;
    XmlName(std::string_view local) : localName(local) {}
    XmlName(const char* local) : localName(local) {}
    XmlName(const std::string& local) : localName(local) {}
    XmlName(std::string_view ns, std::string_view local) : namespaceUri(ns), localName(local) {}

    friend bool operator==(const XmlName&, const XmlName&) = default;
    // "{uri}local", or "local" without a namespace.
    std::string ToString() const;
};

// True for an NCName of XML 1.0 (fifth edition): a name without ':'.
bool IsXmlNcName(std::string_view name);

struct XmlAttribute {
    XmlName name;
    std::string value;

    bool IsNamespaceDeclaration() const;
    // The prefix a namespace declaration binds ("" for the default namespace).
    std::string_view DeclaredPrefix() const;
};

enum class XmlNodeType { Element, Text, CData, Comment, ProcessingInstruction };

class XmlElement;

class XmlNode {
public:
    virtual ~XmlNode() = default;
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    XmlNodeType Type() const { return type_; }
    bool IsElement() const { return type_ == XmlNodeType::Element; }
    // Text and CDATA nodes.
    bool IsText() const { return type_ == XmlNodeType::Text || type_ == XmlNodeType::CData; }
    XmlElement* AsElement();
    const XmlElement* AsElement() const;

    // The element holding this node; none for a document's root and a detached node.
    XmlElement* Parent() const { return parent_; }
    // Takes the node out of its parent and answers it; none when it has no parent.
    std::unique_ptr<XmlNode> Remove();
    // A deep copy without parent.
    std::unique_ptr<XmlNode> Clone() const;

protected:
    explicit XmlNode(XmlNodeType type) : type_(type) {}

private:
    friend class XmlContainer;
    friend class XmlElement;
    XmlNodeType type_;
    XmlElement* parent_ = nullptr;
};

// A text node; CDATA sections are text nodes that are written back as CDATA.
class XmlText : public XmlNode {
public:
    explicit XmlText(std::string value, bool cdata = false)
        : XmlNode(cdata ? XmlNodeType::CData : XmlNodeType::Text), value_(std::move(value)) {}
    const std::string& Value() const { return value_; }
    void SetValue(std::string value) { value_ = std::move(value); }
    std::string& MutableValue() { return value_; }

private:
    std::string value_;
};

class XmlComment : public XmlNode {
public:
    explicit XmlComment(std::string value) : XmlNode(XmlNodeType::Comment), value_(std::move(value)) {}
    const std::string& Value() const { return value_; }
    void SetValue(std::string value) { value_ = std::move(value); }

private:
    std::string value_;
};

class XmlProcessingInstruction : public XmlNode {
public:
    XmlProcessingInstruction(std::string target, std::string data)
        : XmlNode(XmlNodeType::ProcessingInstruction), target_(std::move(target)), data_(std::move(data)) {}
    const std::string& Target() const { return target_; }
    const std::string& Data() const { return data_; }

private:
    std::string target_;
    std::string data_;
};

using XmlNodeList = std::vector<std::unique_ptr<XmlNode>>;

// The child elements of a container in document order, optionally only those
// with a given local name; produced lazily while iterating. The iteration
// goes by position: children appended meanwhile are seen, but removing
// children of the container while iterating skips or repeats elements.
template <bool Const>
class XmlElementRange {
public:
    using Element = std::conditional_t<Const, const XmlElement, XmlElement>;

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = XmlElement;
        using difference_type = std::ptrdiff_t;
        using pointer = Element*;
        using reference = Element&;

        iterator() = default;
        iterator(const XmlNodeList* nodes, size_t index, const std::string* localName, bool filtered)
            : nodes_(nodes), index_(index), localName_(localName), filtered_(filtered) {
            SkipToMatch();
        }
        reference operator*() const { return static_cast<Element&>(*(*nodes_)[index_]); }
        pointer operator->() const { return &**this; }
        iterator& operator++() {
            ++index_;
            SkipToMatch();
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) {
            return a.AtEnd() == b.AtEnd() && (a.AtEnd() || a.index_ == b.index_);
        }

    private:
        bool AtEnd() const { return !nodes_ || index_ >= nodes_->size(); }
        void SkipToMatch();

        const XmlNodeList* nodes_ = nullptr;
        size_t index_ = 0;
        const std::string* localName_ = nullptr;
        bool filtered_ = false;
    };

    XmlElementRange(const XmlNodeList& nodes) : nodes_(&nodes) {}
    XmlElementRange(const XmlNodeList& nodes, std::string_view localName)
        : nodes_(&nodes), localName_(localName), filtered_(true) {}
    // Iterators refer to the range's copy of the name: keep the range while iterating.
    XmlElementRange(const XmlElementRange&) = delete;
    XmlElementRange& operator=(const XmlElementRange&) = delete;

    iterator begin() const { return iterator(nodes_, 0, &localName_, filtered_); }
    iterator end() const { return iterator(); }
    bool empty() const { return begin() == end(); }
    // The matching elements gathered into a list, for callers that change the container.
    std::vector<Element*> ToVector() const {
        std::vector<Element*> result;
        for (auto& element : *this) result.push_back(&element);
        return result;
    }

private:
    const XmlNodeList* nodes_;
    std::string localName_;
    bool filtered_ = false;
};

// What holds child nodes: an element, or a document (whose one child is its root).
class XmlContainer {
public:
    const XmlNodeList& Nodes() const { return nodes_; }
    size_t NodeCount() const { return nodes_.size(); }
    XmlNode& NodeAt(size_t index) const { return *nodes_.at(index); }

    XmlElementRange<true> Elements() const { return XmlElementRange<true>(nodes_); }
    XmlElementRange<false> Elements() { return XmlElementRange<false>(nodes_); }
    // The first child element with the name (exact, namespace included); none when there is none.
    const XmlElement* FindElement(const XmlName& name) const;
    XmlElement* FindElement(const XmlName& name);

protected:
    XmlContainer() = default;
    ~XmlContainer();
    XmlContainer(const XmlContainer&) = delete;
    XmlContainer& operator=(const XmlContainer&) = delete;

    XmlNodeList nodes_;
};

struct XmlWriteOptions {
    // Elements on lines of their own, two blanks deeper per level, except
    // inside mixed content (an element holding text).
    bool indent = false;
    std::string_view newLine = "\n";
    // Drop the characters XML cannot hold (controls other than tab, line
    // feed and carriage return) and write malformed UTF-8 as U+FFFD, instead
    // of failing: for text that comes from books.
    bool dropInvalidCharacters = false;
    // CDATA sections written as escaped text, for HTML readers, which take
    // "<![CDATA[" for a comment that ends at the first ">".
    bool cdataAsText = false;
};

class XmlElement : public XmlNode, public XmlContainer {
public:
    // XmlException when the local name is not an NCName.
    explicit XmlElement(XmlName name);
    ~XmlElement() override;

    const XmlName& Name() const { return name_; }
    const std::string& LocalName() const { return name_.localName; }
    const std::string& NamespaceUri() const { return name_.namespaceUri; }
    void SetName(XmlName name);

    // Attributes in document order, namespace declarations included.
    const std::vector<XmlAttribute>& Attributes() const { return attributes_; }
    const XmlAttribute* FindAttribute(const XmlName& name) const;
    // The value of the attribute with the exact name; none when absent.
    const std::string* AttributeValue(const XmlName& name) const;
    // Replaces the value of the attribute with that name, else appends one.
    // XmlException when the local name is not an NCName.
    void SetAttribute(const XmlName& name, std::string value);
    bool RemoveAttribute(const XmlName& name);
    // Removes every attribute for which keep answers false.
    template <typename Predicate>
    void KeepAttributes(Predicate keep) {
        std::erase_if(attributes_, [&](const XmlAttribute& attribute) { return !keep(attribute); });
    }

    // Child nodes. A node given must have no parent (a unique_ptr from
    // Remove(), RemoveChild(), Clone() or new). The node is taken only when
    // the insert succeeds: on an error (std::invalid_argument for a node
    // that has a parent or would hold its own ancestor, std::out_of_range
    // for a position past the end) the caller still owns it.
    template <typename Node>
        requires std::is_base_of_v<XmlNode, Node>
    Node& InsertChild(size_t index, std::unique_ptr<Node>&& node) {
        CheckInsert(index, node.get());
        return static_cast<Node&>(Adopt(index, node.release()));
    }
    template <typename Node>
        requires std::is_base_of_v<XmlNode, Node>
    Node& AppendChild(std::unique_ptr<Node>&& node) {
        return InsertChild(nodes_.size(), std::move(node));
    }
    // Inserts right after (before) reference, which must be a child of this element.
    template <typename Node>
        requires std::is_base_of_v<XmlNode, Node>
    Node& InsertAfter(const XmlNode& reference, std::unique_ptr<Node>&& node) {
        return InsertChild(IndexOf(reference) + 1, std::move(node));
    }
    template <typename Node>
        requires std::is_base_of_v<XmlNode, Node>
    Node& InsertBefore(const XmlNode& reference, std::unique_ptr<Node>&& node) {
        return InsertChild(IndexOf(reference), std::move(node));
    }
    XmlElement& AppendElement(XmlName name);
    XmlText& AppendText(std::string text);
    std::unique_ptr<XmlNode> RemoveChild(const XmlNode& child);
    void RemoveChildren();
    // Moves the first count children, in order, to the end of target's
    // children, in time linear in the children (moving them one by one is
    // quadratic on a long flat body). std::invalid_argument, with nothing
    // moved, when count passes the end or target is one of the moved nodes
    // or inside one.
    void MoveLeadingChildrenTo(XmlElement& target, size_t count);
    // Removes, in one pass, every child for which remove answers true;
    // answers how many were removed.
    template <typename Predicate>
    size_t RemoveChildrenIf(Predicate remove) {
        return std::erase_if(nodes_, [&](const std::unique_ptr<XmlNode>& node) { return remove(*node); });
    }
    // The position of child among the nodes; std::invalid_argument when it is not a child.
    size_t IndexOf(const XmlNode& child) const;

    // The text of all descendant text and CDATA nodes in document order.
    std::string Value() const;

    // The element as XML text, without XML declaration; namespace
    // declarations are added where the names need them, with the prefixes
    // declared here or on the ancestors. XmlException for a character XML
    // does not allow (controls other than tab, line feed and carriage
    // return; malformed UTF-8), "?>" inside a processing instruction, or an
    // element in no namespace that declares a default namespace.
    std::string ToString(const XmlWriteOptions& options = {}) const;
    // Appends what ToString writes between the element's start and end tag
    // (nothing for an element without children). The default namespace that
    // tag would declare stays implied; a prefix it would declare is declared
    // on each child that uses it, so the text is well-formed with namespaces.
    void AppendInnerXml(std::string& out, const XmlWriteOptions& options = {}) const;

    // Without the name check: for the parser, whose names are already checked
    // (an undeclared prefix leaves "prefix:local" as the local name).
    struct Unchecked {};
    XmlElement(XmlName name, Unchecked);
    void AddAttributeUnchecked(XmlName name, std::string value) {
        attributes_.push_back({std::move(name), std::move(value)});
    }

private:
    void CheckInsert(size_t index, const XmlNode* node) const;
    XmlNode& Adopt(size_t index, XmlNode* node);

    XmlName name_;
    std::vector<XmlAttribute> attributes_;
};

class XmlDocument : public XmlContainer {
public:
    // Entity expansion may add at most this many characters (counting also
    // one for each element and entity reference it produces), so that a few
    // hundred bytes of nested entity declarations cannot unfold into
    // gigabytes.
    static constexpr size_t MaxCharactersFromEntities = 10'000'000;

    struct UndeclaredPrefix {
        std::string prefix;
        int line;
        int column;
    };

    XmlDocument() = default;
    explicit XmlDocument(std::unique_ptr<XmlElement> root);
    XmlDocument(XmlDocument&&) noexcept;
    XmlDocument& operator=(XmlDocument&&) noexcept;

    // Parses XML text (UTF-8; an encoding named in the declaration is
    // ignored, since the text is already decoded). White space is kept. The
    // internal DTD subset is read for its entities; nothing outside the text
    // is ever loaded: no external DTD, external entity or network access (an
    // external entity's reference expands to nothing). XmlException with the
    // parser's message for text that is not well-formed, or when entity
    // expansion passes MaxCharactersFromEntities.
    static XmlDocument Load(std::string_view text);

    XmlElement* Root() { return root_; }
    const XmlElement* Root() const { return root_; }
    void SetRoot(std::unique_ptr<XmlElement> root);
    std::unique_ptr<XmlElement> ReleaseRoot();

    // Prefixes that were used without a declaration. The parser reports them
    // but still builds the tree, with "prefix:local" as the name in no
    // namespace; callers that need strict namespaces raise their own error.
    const std::vector<UndeclaredPrefix>& UndeclaredPrefixes() const { return undeclaredPrefixes_; }
    bool HasUndeclaredPrefixes() const { return !undeclaredPrefixes_.empty(); }

    // The root element as XML text (see XmlElement::ToString); "" without root.
    std::string ToString(const XmlWriteOptions& options = {}) const;

private:
    XmlElement* root_ = nullptr;
    std::vector<UndeclaredPrefix> undeclaredPrefixes_;
};

inline XmlElement* XmlNode::AsElement() { return IsElement() ? static_cast<XmlElement*>(this) : nullptr; }
inline const XmlElement* XmlNode::AsElement() const {
    return IsElement() ? static_cast<const XmlElement*>(this) : nullptr;
}

template <bool Const>
void XmlElementRange<Const>::iterator::SkipToMatch() {
    while (!AtEnd()) {
        const XmlNode& node = *(*nodes_)[index_];
        if (node.IsElement() && (!filtered_ || static_cast<const XmlElement&>(node).LocalName() == *localName_))
            return;
        ++index_;
    }
}

}  // namespace Folionix
