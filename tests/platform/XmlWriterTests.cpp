/*
 * Compares the text written from XML trees, whether parsed or built by hand, with exact expected
 * strings. ToString writes a whole element or document and AppendInnerXml writes what lies inside
 * an element; XmlWriteOptions changes how invalid characters, CDATA and indentation are handled.
 * Several tests load the output again, because text that looks right could still read back as
 * other names or values.
 */
#include "platform/XmlDocument.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Folionix {
namespace {

TEST(XmlDocumentWriteTest, WritesADocumentBackWithoutDeclarationOrIndentation) {
    const std::string text =
        "<package xmlns=\"urn:opf\" xmlns:dc=\"urn:dc\" version=\"2.0\">"
        "<dc:title xml:lang=\"en\">A &amp; B &lt;c&gt; \"q\"</dc:title><item href=\"a&amp;b&quot;c\" /><e>\n</e>"
        "</package>";
    // The declaration and the line break after it are in the input alone, so equality with text
    // shows that neither is written. The sample already uses the writer's forms: a space before
    // "/>", bare quotes in text but &quot; in attributes.
    auto document = XmlDocument::Load("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + text);
    EXPECT_EQ(document.ToString(), text);
}

TEST(XmlDocumentWriteTest, AChildTakesTheDeclarationsItNeedsFromItsAncestors) {
    auto document = XmlDocument::Load(
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"urn:epub\">"
        "<body><section epub:type=\"chapter\"><p>x</p></section><svg xmlns=\"urn:svg\"><g/></svg></body></html>");
    const XmlElement& body = *document.Root()->NodeAt(0).AsElement();
    const XmlElement& section = *body.NodeAt(0).AsElement();
    // The section tag itself declares nothing. Written alone it needs the default namespace and
    // the epub prefix, both found on html; the p inside then inherits them.
    EXPECT_EQ(section.ToString(),
              "<section xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"urn:epub\" epub:type=\"chapter\">"
              "<p>x</p></section>");
    // The g gets its default from svg, the nearest ancestor that sets one. The epub prefix is also
    // in scope but unused here, so it is left out.
    EXPECT_EQ(body.NodeAt(1).AsElement()->NodeAt(0).AsElement()->ToString(), "<g xmlns=\"urn:svg\" />");
}

TEST(XmlDocumentWriteTest, DeclaresNamespacesOfABuiltTree) {
    XmlElement root(XmlName("urn:ncx", "ncx"));
    root.SetAttribute("version", "2005-1");
    auto& head = root.AppendElement(XmlName("urn:ncx", "head"));
    // No prefix was ever given for urn:other, so the writer makes one up, p1. The xml prefix on
    // the next attribute is predefined by the standard and needs no declaration.
    head.SetAttribute(XmlName("urn:other", "mark"), "1");
    head.SetAttribute(XmlName(XmlNamespaces::Xml, "lang"), "en");
    // This child is in no namespace while its parent sets a default, so it must be written with
    // xmlns="" or it would read back as a urn:ncx element.
    root.AppendElement("plain").AppendText("t");
    EXPECT_EQ(root.ToString(),
              "<ncx xmlns=\"urn:ncx\" version=\"2005-1\"><head xmlns:p1=\"urn:other\" p1:mark=\"1\" xml:lang=\"en\" />"
              "<plain xmlns=\"\">t</plain></ncx>");
    // What is written reads back as the same names.
    auto again = XmlDocument::Load(root.ToString());
    EXPECT_EQ(again.Root()->NodeAt(0).AsElement()->FindAttribute(XmlName("urn:other", "mark"))->value, "1");
    EXPECT_EQ(again.Root()->NodeAt(1).AsElement()->Name(), XmlName("plain"));
}

// One text with its expected form between tags and inside an attribute value. The name becomes
// part of the test's name, so it must be unique and alphanumeric.
struct EscapeCase {
    const char* name;
    std::string text;
    std::string asText;
    std::string asAttribute;
};

class XmlWriteEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(XmlWriteEscapeTest, EscapesTextAndAttributesSoTheyReadBack) {
    XmlElement element("e");
    element.SetAttribute("a", GetParam().text);
    element.AppendText(GetParam().text);
    EXPECT_EQ(element.ToString(), "<e a=\"" + GetParam().asAttribute + "\">" + GetParam().asText + "</e>");
    // Parsing is the real check on line breaks: an XML reader turns a raw carriage return into a
    // line feed, and a raw tab or line feed in an attribute into a space.
    auto again = XmlDocument::Load(element.ToString());
    EXPECT_EQ(*again.Root()->AttributeValue("a"), GetParam().text);
    EXPECT_EQ(again.Root()->Value(), GetParam().text);
}

// In LineBreaks the text form escapes just the carriage return, while the attribute form escapes
// line feed, carriage return and tab. Likewise a double quote is escaped in the attribute but not
// in the text.
INSTANTIATE_TEST_SUITE_P(
    Texts, XmlWriteEscapeTest,
    ::testing::Values(EscapeCase{"Markup", "a<b>&c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c"},
                      EscapeCase{"Quotes", "\"it's\"", "\"it's\"", "&quot;it's&quot;"},
                      EscapeCase{"LineBreaks", "1\n2\r3\t4", "1\n2&#xD;3\t4", "1&#xA;2&#xD;3&#x9;4"},
                      EscapeCase{"Unicode", "Ünïcödé 😀", "Ünïcödé 😀", "Ünïcödé 😀"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlDocumentWriteTest, RefusesCharactersXmlCannotHold) {
    // Two control characters, a UTF-8 lead byte with nothing after it, and U+FFFF, which is
    // well-formed UTF-8 but not an XML character. Storing them succeeds; the exception comes from
    // ToString.
    for (std::string bad : {std::string("a\x01"), std::string("\x1F"), std::string("a\xC3"), std::string("\xEF\xBF\xBF")}) {
        XmlElement text("e");
        text.AppendText(bad);
        EXPECT_THROW(text.ToString(), XmlException);
        XmlElement attribute("e");
        attribute.SetAttribute("a", bad);
        EXPECT_THROW(attribute.ToString(), XmlException);
    }
}

TEST(XmlDocumentWriteTest, DropsWhatXmlCannotHoldWhenAskedInsteadOfFailing) {
    XmlElement root("e");
    root.SetAttribute("a", std::string("x\x01y"));
    // The literal is split after \x0C because a hex escape takes in as many hex digits as follow,
    // and the "b" of "break" is one.
    root.AppendText(std::string("page\x0C" "break \xC3 end\tok\n"));
    root.AppendChild(std::make_unique<XmlComment>(std::string("c\x02")));
    root.AppendChild(std::make_unique<XmlText>(std::string("d\x1F"), true));
    XmlWriteOptions options;
    options.dropInvalidCharacters = true;
    // Control characters vanish, but the broken UTF-8 byte becomes U+FFFD (EF BF BD). Tab and line
    // feed are valid XML and stay. Comments and CDATA are filtered in the same way as text and
    // attributes.
    EXPECT_EQ(root.ToString(options), "<e a=\"xy\">pagebreak \xEF\xBF\xBD end\tok\n<!--c--><![CDATA[d]]></e>");
    // The result reads back as XML.
    EXPECT_NO_THROW(XmlDocument::Load(root.ToString(options)));
}

TEST(XmlDocumentWriteTest, DropsAndEscapesInRunsOfPlainText) {
    XmlWriteOptions options;
    options.dropInvalidCharacters = true;
    struct Case {
        std::string text;
        const char* expected;
    };
    // Broken UTF-8 gives one U+FFFD per byte: the cut-off E2 82 gives two, and so does the
    // overlong C0 AF. The well-formed but forbidden U+FFFE (EF BF BE) is dropped without a
    // replacement.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"&", "&amp;"},
        {"a&&b<<c>", "a&amp;&amp;b&lt;&lt;c&gt;"},
        {"\x01\x02", ""},
        {"caf\xC3\xA9\x01 & \xE2\x82", "caf\xC3\xA9 &amp; \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80\xEF\xBF\xBE!", "\xF0\x9F\x98\x80!"},
        {"\xC0\xAF<", "\xEF\xBF\xBD\xEF\xBF\xBD&lt;"},
    };
    for (const Case& c : cases) {
        XmlElement element("e");
        element.AppendText(c.text);
        // Text that is empty, or that drops to nothing, still gives "<e></e>" and not "<e />".
        EXPECT_EQ(element.ToString(options), std::string("<e>") + c.expected + "</e>") << c.expected;
    }
}

// What lies between an element's tags, written with the declarations its own
// start tag would make, as children of that tag would be.
TEST(XmlDocumentWriteTest, WritesTheInnerXmlOfAnElement) {
    XmlDocument document = XmlDocument::Load(
        R"(<html xmlns="http://www.w3.org/1999/xhtml" xmlns:xlink="http://www.w3.org/1999/xlink">)"
        R"(<body id="b"><p>a&amp;b<![CDATA[<x>]]></p><svg xmlns="http://www.w3.org/2000/svg"><use xlink:href="#u"/></svg></body></html>)");
    const XmlElement& body = *document.Root()->Elements().begin();
    // The seven characters already in the string must survive, since AppendInnerXml adds to its
    // target; substr(7) below cuts them off again.
    std::string out = "before:";
    body.AppendInnerXml(out);
    EXPECT_EQ(out, R"(before:<p>a&amp;b<![CDATA[<x>]]></p><svg xmlns="http://www.w3.org/2000/svg"><use xmlns:xlink="http://www.w3.org/1999/xlink" xlink:href="#u" /></svg>)");
    const std::string whole = body.ToString();
    // Takes what lies between the first '>' and the last '<', that is, the whole element without
    // its own tags. This works because the body's start tag has no '>' in an attribute value.
    EXPECT_EQ(whole.substr(whole.find('>') + 1, whole.rfind('<') - whole.find('>') - 1), out.substr(7));

    XmlWriteOptions options;
    options.cdataAsText = true;
    std::string text;
    body.Elements().begin()->AppendInnerXml(text, options);
    EXPECT_EQ(text, "a&amp;b&lt;x&gt;");
    std::string empty;
    XmlElement("e").AppendInnerXml(empty);
    EXPECT_EQ(empty, "");
}

// A prefix the element's own start tag declares is declared again on the
// children that use it, since that tag is not written; its default
// namespace stays implied.
TEST(XmlDocumentWriteTest, TheInnerXmlDeclaresThePrefixesItsOwnTagWouldHave) {
    XmlDocument document = XmlDocument::Load(
        R"(<body xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xmlns:idx="urn:i">)"
        R"(<p>a</p><epub:trigger/><idx:entry><idx:orth value="v">w</idx:orth></idx:entry><p epub:type="t">b</p></body>)");
    std::string out;
    // Siblings do not share a declaration, so both epub:trigger and the last p declare epub.
    // Inside idx:entry the prefix is already in scope, so idx:orth does not repeat it.
    document.Root()->AppendInnerXml(out);
    EXPECT_EQ(out,
              R"(<p>a</p><epub:trigger xmlns:epub="http://www.idpf.org/2007/ops" />)"
              R"(<idx:entry xmlns:idx="urn:i"><idx:orth value="v">w</idx:orth></idx:entry>)"
              R"(<p xmlns:epub="http://www.idpf.org/2007/ops" epub:type="t">b</p>)");
    // The inner XML has several top-level elements, so it needs a root around it before it can be
    // parsed.
    XmlDocument again = XmlDocument::Load("<root>" + out + "</root>");
    EXPECT_FALSE(again.HasUndeclaredPrefixes());
}

TEST(XmlDocumentWriteTest, WritesCDataCommentsAndInstructionsSafely) {
    XmlElement element("e");
    element.AppendChild(std::make_unique<XmlText>("a]]>b", true));
    element.AppendChild(std::make_unique<XmlComment>("x--y-"));
    element.AppendChild(std::make_unique<XmlProcessingInstruction>("pi", "d"));
    // "]]>" would end a CDATA section, so it is split over two. A comment may not contain "--" or
    // end in "-", so spaces go in: "x--y-" becomes "x- -y- ".
    EXPECT_EQ(element.ToString(), "<e><![CDATA[a]]]]><![CDATA[>b]]><!--x- -y- --><?pi d?></e>");
    EXPECT_EQ(XmlDocument::Load(element.ToString()).Root()->Value(), "a]]>b");

    // "?>" would end the instruction early and, unlike text, its data has no escapes, so writing
    // has to fail.
    element.AppendChild(std::make_unique<XmlProcessingInstruction>("pi", "a?>b"));
    EXPECT_THROW(element.ToString(), XmlException);
}

TEST(XmlDocumentWriteTest, RefusesAnElementInNoNamespaceThatDeclaresADefault) {
    XmlElement html("html");
    // The element's name is in no namespace, yet this attribute would put it in one when read
    // back. The two contradict each other, which is found on writing, not here.
    html.SetAttribute("xmlns", "http://www.w3.org/1999/xhtml");
    EXPECT_THROW(html.ToString(), XmlException);
}

TEST(XmlDocumentWriteTest, IndentsElementContentButNotMixedContent) {
    auto document = XmlDocument::Load("<ncx><navMap><navPoint><text>A <b>b</b></text></navPoint></navMap><x/></ncx>");
    XmlWriteOptions options;
    options.indent = true;
    // Whitespace added beside "A " would become part of the content, so the text element stays on
    // one line. The output does not end in a line break.
    EXPECT_EQ(document.ToString(options),
              "<ncx>\n  <navMap>\n    <navPoint>\n      <text>A <b>b</b></text>\n    </navPoint>\n  </navMap>\n"
              "  <x />\n</ncx>");
}

}  // namespace
}  // namespace Folionix
