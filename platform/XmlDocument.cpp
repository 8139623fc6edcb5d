/*
 * Builds, changes, copies and destroys an XML tree. Each container owns its children through a
 * list of unique pointers, and a child of an element points back to it with parent_; inserting,
 * moving and removing keep the two in step. A document's root has no parent, and root_ only points
 * at the element that the document's list owns. Names are checked as they enter the tree, except
 * on the unchecked routes. Cloning, destroying and collecting text avoid recursion, so a very deep
 * tree does not exhaust the stack.
 */
#include "platform/XmlDocument.h"

#include <cstdint>
#include <utility>

#include "platform/XmlCharacters.h"

namespace Folionix {

namespace {

using XmlCharacters::DecodeStrict;

// Leaves the colon out, since these are names without a prefix. Gaps in the ranges are deliberate
// exclusions, such as the multiplication sign U+00D7 and the division sign U+00F7.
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

// Callers pass the local name alone; the namespace URI is not checked.
void CheckName(std::string_view name) {
    if (!IsXmlNcName(name)) throw XmlException("'" + std::string(name) + "' is not a valid XML name");
}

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
        // A negative value must end the loop at once, because DecodeStrict does not move i on
        // malformed input.
        if (c < 0 || c == ':') return false;
        // The first character has the narrower set: "a1" and "a-b" pass, "1a" and "-a" do not.
        if (first ? !IsNameStartChar(c) : !IsNameChar(c)) return false;
        first = false;
    }
    return true;
}

// Accepts a prefixed declaration, which is in the xmlns namespace, and the default one named
// "xmlns", with or without that namespace.
bool XmlAttribute::IsNamespaceDeclaration() const {
    return name.namespaceUri == XmlNamespaces::Xmlns || (name.namespaceUri.empty() && name.localName == "xmlns");
}

// Empty for the default declaration and for an ordinary attribute alike; IsNamespaceDeclaration
// tells them apart.
std::string_view XmlAttribute::DeclaredPrefix() const {
    if (name.namespaceUri == XmlNamespaces::Xmlns && name.localName != "xmlns") return name.localName;
    return {};
}

std::unique_ptr<XmlNode> XmlNode::Remove() {
    // Also the answer for a document's root, which has no parent; ReleaseRoot detaches that one.
    // Otherwise the caller receives ownership, and dropping the result destroys the node.
    if (!parent_) return nullptr;
    return parent_->RemoveChild(*this);
}

// Copies the whole subtree; the result has no parent. Each round takes one element from the stack,
// appends copies of its children in order and queues the child elements, so the order of siblings
// holds although the last child is filled first.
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
        // The names were accepted when the source was built, so they are not checked again.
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
                // The copy is appended while still empty, which spares CheckInsert its walk up the
                // ancestors. Its address stays good, since the list holds pointers and not the
                // elements themselves.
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
            // What is destroyed here is a leaf or an element without children, whose own
            // destructor returns at once. In a document holding a, which holds b with one text,
            // the walk goes down to b, removes the text, climbs to a, removes b, climbs to the
            // document and removes a.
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

// Looks at direct children only and returns the first match, or null.
const XmlElement* XmlContainer::FindElement(const XmlName& name) const {
    for (const auto& element : Elements())
        if (element.Name() == name) return &element;
    return nullptr;
}

XmlElement* XmlContainer::FindElement(const XmlName& name) {
    return const_cast<XmlElement*>(std::as_const(*this).FindElement(name));
}

XmlElement::XmlElement(XmlName name) : XmlNode(XmlNodeType::Element), name_(std::move(name)) {
    // Checks the member, because the parameter has already been moved from.
    CheckName(name_.localName);
}

// For callers that vouch for the name, as Clone does.
XmlElement::XmlElement(XmlName name, Unchecked) : XmlNode(XmlNodeType::Element), name_(std::move(name)) {}

XmlElement::~XmlElement() = default;

void XmlElement::SetName(XmlName name) {
    // Checked before the assignment, so a refused name leaves the element as it was.
    CheckName(name.localName);
    name_ = std::move(name);
}

// The pointer leads into the attribute list, so do not keep it across a call that adds or removes
// attributes.
const XmlAttribute* XmlElement::FindAttribute(const XmlName& name) const {
    for (const auto& attribute : attributes_)
        if (attribute.name == name) return &attribute;
    return nullptr;
}

// Null means that the attribute is absent; one with an empty value gives a pointer to an empty
// string.
const std::string* XmlElement::AttributeValue(const XmlName& name) const {
    const XmlAttribute* attribute = FindAttribute(name);
    return attribute ? &attribute->value : nullptr;
}

// An existing attribute keeps its place and gets the new value, and a new one goes to the end, so
// a name set here does not appear twice.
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
    // An index equal to the size is allowed and means appending.
    if (index > nodes_.size()) throw std::out_of_range("Insert position past the last child");
    // An element cannot become its own descendant: it would own itself. Only
    // an element with children can be an ancestor, so appending new elements
    // (the parsers' case, also for very deep trees) costs no walk.
    if (node == this) throw std::invalid_argument("An element cannot hold itself");
    if (node->IsElement() && !node->AsElement()->Nodes().empty())
        for (const XmlElement* ancestor = Parent(); ancestor; ancestor = ancestor->Parent())
            if (ancestor == node) throw std::invalid_argument("An element cannot hold one of its ancestors");
}

// Takes ownership of the raw pointer first, so the node is freed if the insertion throws. It
// checks nothing itself: the node must be free and the index in range, the conditions CheckInsert
// tests.
XmlNode& XmlElement::Adopt(size_t index, XmlNode* node) {
    std::unique_ptr<XmlNode> owned(node);
    owned->parent_ = this;
    auto inserted = nodes_.insert(nodes_.begin() + static_cast<std::ptrdiff_t>(index), std::move(owned));
    return **inserted;
}

XmlElement& XmlElement::AppendElement(XmlName name) { return AppendChild(std::make_unique<XmlElement>(std::move(name))); }

XmlText& XmlElement::AppendText(std::string text) { return AppendChild(std::make_unique<XmlText>(std::move(text))); }

size_t XmlElement::IndexOf(const XmlNode& child) const {
    // A node from elsewhere is refused without a search. Children are matched by address, not by
    // content.
    if (child.parent_ == this)
        for (size_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i].get() == &child) return i;
    throw std::invalid_argument("The node is not a child of this element");
}

std::unique_ptr<XmlNode> XmlElement::RemoveChild(const XmlNode& child) {
    size_t index = IndexOf(child);
    // The node leaves its slot before the erase, which would otherwise destroy it. Clearing
    // parent_ afterwards lets CheckInsert accept it in another place.
    std::unique_ptr<XmlNode> node = std::move(nodes_[index]);
    nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(index));
    node->parent_ = nullptr;
    return node;
}

void XmlElement::MoveLeadingChildrenTo(XmlElement& target, size_t count) {
    if (count > nodes_.size()) throw std::invalid_argument("More children to move than the element has");
    // Climbs from the target to the child of this element that contains it, if there is one; that
    // child must not be among those moved. With children a, b and c and a target inside b, moving
    // one child works and moving two throws. All checks come before the first change.
    for (const XmlNode* node = &target; node; node = node->parent_) {
        if (node->parent_ != this) continue;
        for (size_t i = 0; i < count; ++i)
            if (nodes_[i].get() == node) throw std::invalid_argument("An element cannot hold its own ancestor");
    }
    if (&target == this) throw std::invalid_argument("An element cannot hold its own ancestor");
    // Reserving first means that no later step has to allocate, so the move cannot stop halfway
    // with children split between the two lists.
    target.nodes_.reserve(target.nodes_.size() + count);
    for (size_t i = 0; i < count; ++i) {
        nodes_[i]->parent_ = &target;
        target.nodes_.push_back(std::move(nodes_[i]));
    }
    nodes_.erase(nodes_.begin(), nodes_.begin() + static_cast<std::ptrdiff_t>(count));
}

void XmlElement::RemoveChildren() {
    // The old children live until the end of the function, so the element is already empty while
    // they are destroyed.
    XmlNodeList removed = std::move(nodes_);
    nodes_.clear();
}

// Joins the text of all descendants in document order and passes over comments and processing
// instructions. Each stack entry remembers its next child, so reading resumes after a nested
// element: "x", an element holding "y", then "z" gives "xyz".
std::string XmlElement::Value() const {
    std::string value;
    std::vector<std::pair<const XmlElement*, size_t>> stack{{this, 0}};
    while (!stack.empty()) {
        auto& [element, next] = stack.back();
        if (next >= element->Nodes().size()) {
            stack.pop_back();
            continue;
        }
        // next must advance before the push below, which may move the stack's storage and leave
        // both references dangling.
        const XmlNode& node = *element->Nodes()[next++];
        if (node.IsText())
            value += static_cast<const XmlText&>(node).Value();
        else if (auto* child = node.AsElement())
            stack.emplace_back(child, 0);
    }
    return value;
}

// ---- Documents -------------------------------------------------------------

XmlDocument::XmlDocument(std::unique_ptr<XmlElement> root) { SetRoot(std::move(root)); }

XmlDocument::XmlDocument(XmlDocument&& other) noexcept
    : root_(std::exchange(other.root_, nullptr)), undeclaredPrefixes_(std::move(other.undeclaredPrefixes_)) {
    // Assigned here because nodes_ belongs to the base class and cannot stand in the initializer
    // list. root_ stays valid, as the element itself does not move.
    nodes_ = std::move(other.nodes_);
}

XmlDocument& XmlDocument::operator=(XmlDocument&& other) noexcept {
    if (this != &other) {
        // Keeps the old tree alive until the new one is in place; it is destroyed on return.
        XmlNodeList old = std::move(nodes_);
        nodes_ = std::move(other.nodes_);
        root_ = std::exchange(other.root_, nullptr);
        undeclaredPrefixes_ = std::move(other.undeclaredPrefixes_);
    }
    return *this;
}

// A null root leaves the document empty. The root's parent_ stays null, which is what makes
// climbing by Parent() end there.
void XmlDocument::SetRoot(std::unique_ptr<XmlElement> root) {
    if (root && root->Parent()) throw std::invalid_argument("The element already has a parent");
    XmlNodeList old = std::move(nodes_);
    nodes_.clear();
    // Must be read before root is moved into the list on the next line.
    root_ = root.get();
    if (root) nodes_.push_back(std::move(root));
}

std::unique_ptr<XmlElement> XmlDocument::ReleaseRoot() {
    if (!root_) return nullptr;
    // release() gives up the list's ownership, so the clear below drops an empty slot and not the
    // root. The cast holds because SetRoot puts nothing but the root element into the list.
    std::unique_ptr<XmlElement> root(static_cast<XmlElement*>(nodes_.front().release()));
    nodes_.clear();
    root_ = nullptr;
    return root;
}

}  // namespace Folionix
