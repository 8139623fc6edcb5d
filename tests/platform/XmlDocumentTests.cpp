/*
 * Checks how an XmlElement tree is built, changed, copied and written. A parent owns its children
 * through unique_ptr, so nodes change hands when they are removed, moved or inserted, and the
 * parent link has to follow. Most tests compare ToString() after each step, which shows order and
 * nesting at once, and several confirm that a refused call leaves the tree as it was.
 */
#include "platform/XmlDocument.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Folionix {
namespace {

TEST(XmlElementTest, RefusesNamesThatAreNotXmlNames) {
    // XmlName accepts these strings; the check happens when the name is given to an element or an
    // attribute. A colon is refused because a prefix is not part of a local name.
    for (const char* bad : {"", "a:b", "b:", "1a", "-a", "a b", "a<"}) {
        EXPECT_THROW(XmlElement{XmlName(bad)}, XmlException) << bad;
        XmlElement element("e");
        EXPECT_THROW(element.SetAttribute(XmlName(bad), "v"), XmlException) << bad;
    }
    for (const char* good : {"a", "_a", "a-b.c1", "élément", "文字"}) EXPECT_NO_THROW(XmlElement{XmlName(good)}) << good;
}

TEST(XmlElementTest, InsertsMovesAndRemovesNodes) {
    XmlElement root("r");
    auto& a = root.AppendElement("a");
    auto& c = root.AppendElement("c");
    // The list goes from a, c to a, b, c and then to "0", a, b, c. The references a and c stay
    // valid throughout, as inserting does not move the elements themselves.
    root.InsertAfter(a, std::make_unique<XmlElement>(XmlName("b")));
    root.InsertBefore(a, std::make_unique<XmlText>("0"));
    EXPECT_EQ(root.ToString(), "<r>0<a /><b /><c /></r>");

    // Remove hands ownership to the caller and clears the parent link; dropping the result would
    // free c.
    std::unique_ptr<XmlNode> moved = c.Remove();
    EXPECT_EQ(moved->Parent(), nullptr);
    a.AppendChild(std::move(moved));
    EXPECT_EQ(root.ToString(), "<r>0<a><c /></a><b /></r>");
    EXPECT_EQ(root.IndexOf(*root.NodeAt(2).AsElement()), 2u);

    XmlElement other("o");
    EXPECT_THROW(root.RemoveChild(other), std::invalid_argument);
    // An element without a parent has no owner to give it back, so the result is null and not an
    // error.
    EXPECT_EQ(other.Remove(), nullptr);
}

TEST(XmlElementTest, MovesLeadingChildrenAndRemovesChildrenInOnePass) {
    auto document = XmlDocument::Load("<r><a />t<b><c /></b><d /></r>");
    XmlElement& root = *document.Root();
    XmlElement target("copy");
    root.MoveLeadingChildrenTo(target, 2);
    EXPECT_EQ(target.ToString(), "<copy><a />t</copy>");
    EXPECT_EQ(root.ToString(), "<r><b><c /></b><d /></r>");
    EXPECT_EQ(target.NodeAt(0).Parent(), &target);

    // Nothing moves when the target lies inside a node that would move.
    XmlElement& inner = *root.FindElement("b")->FindElement("c");
    // Here inner sits inside b, the one node that would move, so the move would cut b off from the
    // root and make it its own descendant.
    EXPECT_THROW(root.MoveLeadingChildrenTo(inner, 1), std::invalid_argument);
    EXPECT_THROW(root.MoveLeadingChildrenTo(root, 1), std::invalid_argument);
    // The root has two children left, so asking for three is an error and not shortened to two.
    EXPECT_THROW(root.MoveLeadingChildrenTo(target, 3), std::invalid_argument);
    EXPECT_EQ(root.ToString(), "<r><b><c /></b><d /></r>");

    // The predicate can dereference AsElement() because the children left, b and d, are both
    // elements; the text node moved out earlier.
    EXPECT_EQ(root.RemoveChildrenIf([](const XmlNode& node) { return node.AsElement()->LocalName() == "d"; }), 1u);
    EXPECT_EQ(root.ToString(), "<r><b><c /></b></r>");
}

TEST(XmlElementTest, RefusesToMakeAnElementHoldItsOwnAncestorAndLeavesItWithTheCaller) {
    auto top = std::make_unique<XmlElement>(XmlName("top"));
    XmlElement& inner = top->AppendElement("middle").AppendElement("inner");
    // The check must come before ownership is taken: std::move alone does not empty top, so the
    // caller still holds the whole tree after the exception.
    EXPECT_THROW(inner.AppendChild(std::move(top)), std::invalid_argument);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->ToString(), "<top><middle><inner /></middle></top>");
    EXPECT_THROW(inner.InsertChild(5, std::make_unique<XmlText>("t")), std::out_of_range);
}

TEST(XmlElementTest, ClonesDeeplyAndSetsAttributes) {
    auto document = XmlDocument::Load("<r a=\"1\"><x>t<y/></x><!--c--></r>");
    std::unique_ptr<XmlNode> copy = document.Root()->Clone();
    EXPECT_EQ(copy->Parent(), nullptr);
    EXPECT_EQ(copy->AsElement()->ToString(), document.ToString());

    XmlElement& root = *document.Root();
    // Setting an existing name replaces its value, and a new name is added; the clone made above
    // must show neither change.
    root.SetAttribute("a", "2");
    root.SetAttribute("b", "3");
    EXPECT_TRUE(root.RemoveAttribute("a"));
    EXPECT_FALSE(root.RemoveAttribute("a"));
    EXPECT_EQ(root.ToString(), "<r b=\"3\"><x>t<y /></x><!--c--></r>");
    EXPECT_EQ(copy->AsElement()->ToString(), "<r a=\"1\"><x>t<y /></x><!--c--></r>");
}

// The tolerant HTML route can nest without limit: a deep tree must be
// written, read for its value, copied and freed without running out of stack.
TEST(XmlElementTest, HandlesVeryDeepTreesWithoutRecursion) {
    constexpr int Depth = 200'000;
    auto root = std::make_unique<XmlElement>(XmlName("d"));
    XmlElement* innermost = root.get();
    for (int i = 0; i < Depth; ++i) innermost = &innermost->AppendElement("d");
    innermost->AppendText("x");
    std::string text = root->ToString();
    // Each of the 200,001 elements has content, so each is written as a start and an end tag of 7
    // characters together; the "x" adds one, giving 1,400,008.
    EXPECT_EQ(text.size(), (Depth + 1) * 7u + 1);
    EXPECT_EQ(root->Value(), "x");
    std::unique_ptr<XmlNode> copy = root->Clone();
    copy.reset();
    root.reset();
}

}  // namespace
}  // namespace Folionix
