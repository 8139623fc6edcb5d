/*
 * Finds elements and attributes by local name, going through them in the order the container or
 * element lists them and stopping at the first match.
 */
#include "foundation/XmlHelpers.h"

#include <utility>

#include "platform/Text.h"

namespace Folionix {

const XmlElement* XmlHelpers::FindChildByLocalName(const XmlContainer& container, std::string_view localName) {
    for (const auto& element : container.Elements())
        if (element.LocalName() == localName) return &element;
    return nullptr;
}

XmlElement* XmlHelpers::FindChildByLocalName(XmlContainer& container, std::string_view localName) {
    // The const overload does the search; casting its const away is sound because the container
    // came in as non-const.
    return const_cast<XmlElement*>(FindChildByLocalName(std::as_const(container), localName));
}

std::string XmlHelpers::GetAttributeValue(const XmlElement& element, std::string_view lowerCaseName) {
    // The sizes are compared first, so only names of the right length are lower-cased.
    for (const auto& attribute : element.Attributes())
        if (attribute.name.localName.size() == lowerCaseName.size() &&
            Text::AsciiToLower(attribute.name.localName) == lowerCaseName)
            return attribute.value;
    return {};
}

}  // namespace Folionix
