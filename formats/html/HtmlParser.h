#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/html/HtmlTokenizer.h"
#include "platform/XmlDocument.h"

namespace Folionix {

// The tolerant HTML reader of book content that is not well-formed XML: a
// character tokenizer and a tree builder with a stack of open elements that
// never fails on unbalanced markup. The result is an element tree without
// namespaces whose root is "html".
class HtmlParser {
public:
    // Nesting deeper than this is flattened (further elements are appended
    // to the deepest open one instead of opening a new level), so the
    // recursive walks over the tree that follow stay within the stack.
    static constexpr size_t MaxOpenElements = 512;

    // The document whose root is the first "html" element of the text;
    // none when the text has no html element.
    static std::optional<XmlDocument> LoadHtmlDocument(std::string_view text);

    static bool IsKnownEntity(std::string_view name);
    // The character of a named reference; a space for a name not in the table.
    static char32_t GetEntityCharacter(std::string_view name);
    // Lower-cases the name first.
    static bool IsVoidElement(std::string_view name);
    // Whether starting an element named newName implicitly closes an open
    // element named openName. Names compare exactly.
    static bool ImpliesEndTag(std::string_view openName, std::string_view newName);

    // A parser over the text, which must outlive it. One parser per document;
    // not thread-safe.
    explicit HtmlParser(std::string_view text);
    HtmlParser(const HtmlParser&) = delete;
    HtmlParser& operator=(const HtmlParser&) = delete;

    // Consumes every token; afterwards Root() holds what was parsed.
    void Parse();
    // The synthetic element "root" that holds the parsed content.
    XmlElement& Root() { return *root_; }

private:
    // Reads the attributes of a start tag up to its end. A null element (a
    // start tag whose name the tree cannot hold) has them read and dropped.
    void ReadAttributes(XmlElement* element);
    void StartElement();
    void EndElement();
    void PushElement(std::unique_ptr<XmlElement> element);
    void CloseElement(const std::string& name);
    void AddText(const std::string& text);
    bool IsOpen(const std::string& name) const;
    void Pop();
    XmlElement& Top() const { return *open_.back(); }

    HtmlTokenizer tokenizer_;
    std::unique_ptr<XmlElement> root_;
    // The open elements, the root at the bottom; never empty.
    std::vector<XmlElement*> open_;
    // How many open elements have each name, so that a flood of unmatched
    // end tags costs no walk of the stack. The keys are the elements' names.
    std::unordered_map<std::string_view, size_t> openNames_;
};

}  // namespace Folionix
