/*
 * Checks the XmlHelpers lookups against one small package document whose items differ in prefix,
 * letter case, depth and attributes, so that each rule of matching has an item that tells it
 * apart. Elements match by exact local name in any namespace, attributes by lower-cased local
 * name. The fixture parses the document anew for each test, so a test may change the tree.
 */
#include "foundation/XmlHelpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace Folionix {
namespace {

class XmlHelpersTest : public ::testing::Test {
protected:
    XmlDocument document = XmlDocument::Load(
        "<package xmlns=\"http://www.idpf.org/2007/opf\" xmlns:opf=\"http://www.idpf.org/2007/opf\""
        " xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
        "<manifest>"
        "<item id=\"a\" HREF=\"a.html\"/>"
        "<opf:item id=\"b\" xlink:href=\"b.html\"/>"
        "<Item id=\"c\" href=\"c.html\"/>"
        "<other xmlns=\"urn:x\"><item id=\"d\"/></other>"
        "<item id=\"e\"/>"
        "</manifest></package>");
    // Refers into document and so must be declared after it: members are initialized in the order
    // of declaration.
    XmlElement& manifest = *XmlHelpers::FindChildByLocalName(*document.Root(), "manifest");

    static std::vector<std::string> Ids(auto&& elements) {
        std::vector<std::string> ids;
        for (auto& element : elements) ids.push_back(XmlHelpers::GetAttributeValue(element, "id"));
        return ids;
    }
};

TEST_F(XmlHelpersTest, FindsChildrenByLocalNameWhateverTheirNamespace) {
    EXPECT_EQ(XmlHelpers::FindChildByLocalName(document, "package"), document.Root());
    // The document's one child is the root; "manifest" lies a level deeper and is not searched
    // for.
    EXPECT_EQ(XmlHelpers::FindChildByLocalName(document, "manifest"), nullptr);
    EXPECT_EQ(XmlHelpers::GetAttributeValue(*XmlHelpers::FindChildByLocalName(manifest, "item"), "id"), "a");
    EXPECT_EQ(XmlHelpers::FindChildByLocalName(manifest, "ITEM"), nullptr);  // element names are exact
    EXPECT_EQ(XmlHelpers::FindChildByLocalName(manifest, "missing"), nullptr);

    // Only children, in document order; "Item" differs in case, "d" is a grandchild.
    EXPECT_EQ(Ids(XmlHelpers::ChildrenByLocalName(manifest, "item")), (std::vector<std::string>{"a", "b", "e"}));
    EXPECT_TRUE(XmlHelpers::ChildrenByLocalName(manifest, "spine").empty());
    const XmlElement& constant = manifest;
    EXPECT_EQ(Ids(XmlHelpers::ChildrenByLocalName(constant, "Item")), (std::vector<std::string>{"c"}));
}

TEST_F(XmlHelpersTest, ChildrenAreProducedAsTheWalkGoes) {
    std::vector<std::string> seen;
    for (XmlElement& item : XmlHelpers::ChildrenByLocalName(manifest, "item")) {
        seen.push_back(XmlHelpers::GetAttributeValue(item, "id"));
        // The new item is met later in the same walk, which a list gathered beforehand would miss.
        // Appending at every step would never end, as each new item would be found in turn.
        if (seen.size() == 1) manifest.AppendElement(XmlName("urn:y", "item")).SetAttribute("id", "late");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "e", "late"}));
}

TEST_F(XmlHelpersTest, ReadsAttributesByLowerCasedLocalName) {
    auto item = [&](const char* id) {
        return XmlHelpers::FindElementByAttribute(manifest.Elements(), "id", id);
    };
    EXPECT_EQ(XmlHelpers::GetAttributeValue(*item("a"), "href"), "a.html");  // HREF
    EXPECT_EQ(XmlHelpers::GetAttributeValue(*item("b"), "href"), "b.html");  // xlink:href
    EXPECT_EQ(XmlHelpers::GetAttributeValue(*item("c"), "href"), "c.html");
    EXPECT_EQ(XmlHelpers::GetAttributeValue(*item("e"), "href"), "");
    // Just the attribute's own name is lower-cased, so a name asked for in capitals matches
    // nothing, not even the attribute spelled HREF.
    EXPECT_EQ(XmlHelpers::GetAttributeValue(*item("a"), "HREF"), "");  // the name asked for is lower case
}

TEST_F(XmlHelpersTest, FindsTheFirstElementWithAnAttributeValue) {
    XmlElement* found = XmlHelpers::FindElementByAttribute(XmlHelpers::ChildrenByLocalName(manifest, "item"), "id", "b");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Name(), XmlName("http://www.idpf.org/2007/opf", "item"));
    // Values, unlike attribute names, are compared with their case.
    EXPECT_EQ(XmlHelpers::FindElementByAttribute(XmlHelpers::ChildrenByLocalName(manifest, "item"), "id", "B"), nullptr);
    EXPECT_EQ(XmlHelpers::FindElementByAttribute(XmlHelpers::ChildrenByLocalName(manifest, "item"), "id", "d"), nullptr);

    // A list of pointers works as well as a range of elements, and its null entry is passed over.
    std::vector<const XmlElement*> list{nullptr, XmlHelpers::FindChildByLocalName(manifest, "Item")};
    const XmlElement* fromList = XmlHelpers::FindElementByAttribute(list, "href", "c.html");
    EXPECT_EQ(fromList, list[1]);
    // The empty value matches an element without the attribute.
    EXPECT_EQ(XmlHelpers::GetAttributeValue(*XmlHelpers::FindElementByAttribute(manifest.Elements(), "lang", ""), "id"),
              "a");
}

}  // namespace
}  // namespace Folionix
