#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/XmlDocument.h"

namespace Folionix {

// Look-ups in an element tree by local name, namespaces ignored, for the
// readers of EPUB packages and catalog feeds, whose files put the same names
// in varying namespaces. Element names compare exactly (ordinal, case
// included); attribute names after ASCII lower-casing of the attribute's
// local name, so the name to look for is given in lower case.
class XmlHelpers {
public:
    // The first child element with the local name; none when there is none.
    // For a document the one child is its root element.
    static const XmlElement* FindChildByLocalName(const XmlContainer& container, std::string_view localName);
    static XmlElement* FindChildByLocalName(XmlContainer& container, std::string_view localName);

    // The child elements with the local name in document order, produced
    // lazily as the range is walked (see XmlElementRange for changes made
    // while walking).
    static XmlElementRange<true> ChildrenByLocalName(const XmlContainer& container, std::string_view localName) {
        return XmlElementRange<true>(container.Nodes(), localName);
    }
    static XmlElementRange<false> ChildrenByLocalName(XmlContainer& container, std::string_view localName) {
        return XmlElementRange<false>(container.Nodes(), localName);
    }

    // The value of the first attribute whose local name, lower-cased, equals
    // lowerCaseName ("href" finds HREF and xlink:href alike); "" when none does.
    static std::string GetAttributeValue(const XmlElement& element, std::string_view lowerCaseName);

    // The first element of the sequence whose GetAttributeValue for the name
    // equals the value (ordinal); none when there is none. The sequence may
    // hold elements, pointers to them or unique_ptrs (a null entry is skipped).
    template <typename Elements>
    static auto FindElementByAttribute(Elements&& elements, std::string_view lowerCaseName, std::string_view value) {
        using Pointer = decltype(ElementPointer(*std::begin(elements)));
        for (auto&& entry : elements) {
            Pointer element = ElementPointer(entry);
            if (element && GetAttributeValue(*element, lowerCaseName) == value) return element;
        }
        return Pointer(nullptr);
    }

private:
    template <typename Element>
        requires std::is_base_of_v<XmlElement, std::remove_cv_t<Element>>
    static Element* ElementPointer(Element& element) {
        return &element;
    }
    template <typename Element>
    static Element* ElementPointer(Element* element) {
        return element;
    }
    template <typename Element>
    static Element* ElementPointer(const std::unique_ptr<Element>& element) {
        return element.get();
    }
};

}  // namespace Folionix
