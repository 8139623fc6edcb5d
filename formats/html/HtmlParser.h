#pragma once

#include <optional>
#include <string>
#include <string_view>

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
};

}  // namespace Folionix
