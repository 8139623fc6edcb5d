#include "platform/XmlDocument.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"

namespace Folionix {
namespace {

constexpr std::string_view Opf = "http://www.idpf.org/2007/opf";
constexpr std::string_view Dc = "http://purl.org/dc/elements/1.1/";

const XmlText& TextAt(const XmlElement& element, size_t index) {
    return static_cast<const XmlText&>(element.NodeAt(index));
}

// ---- Loading -----------------------------------------------------------------

TEST(XmlDocumentLoadTest, KeepsNamespaceQualifiedNamesAttributesAndDeclarations) {
    auto document = XmlDocument::Load(
        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:title xml:lang=\"en\">Title</dc:title></metadata></package>");
    const XmlElement* root = document.Root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Name(), XmlName(Opf, "package"));
    ASSERT_EQ(root->Attributes().size(), 2u);
    EXPECT_TRUE(root->Attributes()[0].IsNamespaceDeclaration());
    EXPECT_EQ(root->Attributes()[0].DeclaredPrefix(), "");
    EXPECT_EQ(root->Attributes()[0].value, Opf);
    EXPECT_EQ(*root->AttributeValue("version"), "2.0");

    const XmlElement* metadata = root->FindElement(XmlName(Opf, "metadata"));
    ASSERT_NE(metadata, nullptr);
    ASSERT_EQ(metadata->Attributes().size(), 1u);
    EXPECT_EQ(metadata->Attributes()[0].name, XmlName(XmlNamespaces::Xmlns, "dc"));
    EXPECT_EQ(metadata->Attributes()[0].DeclaredPrefix(), "dc");

    const XmlElement* title = metadata->FindElement(XmlName(Dc, "title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(*title->AttributeValue(XmlName(XmlNamespaces::Xml, "lang")), "en");
    EXPECT_EQ(title->Value(), "Title");
    EXPECT_EQ(title->Parent(), metadata);
    EXPECT_FALSE(document.HasUndeclaredPrefixes());
}

TEST(XmlDocumentLoadTest, KeepsWhiteSpaceCommentsCDataAndInstructions) {
    auto document = XmlDocument::Load("<r>\n  <a> x </a>\t<!-- note --><![CDATA[<raw>]]><?pi data?></r>");
    const XmlElement& root = *document.Root();
    ASSERT_EQ(root.NodeCount(), 6u);
    EXPECT_EQ(TextAt(root, 0).Value(), "\n  ");
    EXPECT_EQ(root.NodeAt(1).AsElement()->Value(), " x ");
    EXPECT_EQ(TextAt(root, 2).Value(), "\t");
    EXPECT_EQ(root.NodeAt(3).Type(), XmlNodeType::Comment);
    EXPECT_EQ(root.NodeAt(4).Type(), XmlNodeType::CData);
    EXPECT_EQ(TextAt(root, 4).Value(), "<raw>");
    EXPECT_EQ(root.NodeAt(5).Type(), XmlNodeType::ProcessingInstruction);
    EXPECT_EQ(root.Value(), "\n   x \t<raw>");
}

TEST(XmlDocumentLoadTest, ExpandsInternalEntitiesInTextAndAttributes) {
    auto document = XmlDocument::Load(
        "<!DOCTYPE r [<!ENTITY who \"World\"><!ENTITY greet \"Hello, &who;\"><!ENTITY b \"<b>bold</b>\">]>"
        "<r title=\"&greet;!\">say &greet;! &b; &amp; &#x41;</r>");
    const XmlElement& root = *document.Root();
    EXPECT_EQ(*root.AttributeValue("title"), "Hello, World!");
    ASSERT_EQ(root.NodeCount(), 3u);
    EXPECT_EQ(TextAt(root, 0).Value(), "say Hello, World! ");
    EXPECT_EQ(root.NodeAt(1).AsElement()->LocalName(), "b");
    EXPECT_EQ(TextAt(root, 2).Value(), " & A");
}

TEST(XmlDocumentLoadTest, IgnoresTheDeclaredEncodingOfAlreadyDecodedText) {
    auto document = XmlDocument::Load("<?xml version=\"1.0\" encoding=\"koi8-r\"?><a>Привет</a>");
    EXPECT_EQ(document.Root()->Value(), "Привет");
}

TEST(XmlDocumentLoadTest, ReportsUndeclaredPrefixesButStillBuildsTheTree) {
    auto document = XmlDocument::Load("<feed><opds:link opds:rel=\"x\"/></feed>");
    ASSERT_TRUE(document.HasUndeclaredPrefixes());
    EXPECT_EQ(document.UndeclaredPrefixes().front().prefix, "opds");
    EXPECT_EQ(document.UndeclaredPrefixes().front().line, 1);
    const XmlElement& link = *document.Root()->NodeAt(0).AsElement();
    EXPECT_EQ(link.Name(), XmlName("opds:link"));
    EXPECT_EQ(*link.AttributeValue("opds:rel"), "x");
}

struct MalformedCase {
    const char* name;
    const char* text;
};

class XmlMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(XmlMalformedTest, FailsWithTheParsersMessage) {
    try {
        XmlDocument::Load(GetParam().text);
        FAIL() << "loaded";
    } catch (const XmlException& error) {
        EXPECT_STRNE(error.what(), "");
        EXPECT_GE(error.Line(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, XmlMalformedTest,
    ::testing::Values(MalformedCase{"Empty", ""}, MalformedCase{"OnlyText", "just text"},
                      MalformedCase{"Unclosed", "<a><b></a>"}, MalformedCase{"TwoRoots", "<a/><b/>"},
                      MalformedCase{"BadAttribute", "<a x=1/>"}, MalformedCase{"DuplicateAttribute", "<a x='1' x='2'/>"},
                      MalformedCase{"UndeclaredEntity", "<a>&nbsp;</a>"}, MalformedCase{"BareAmpersand", "<a>&</a>"},
                      MalformedCase{"EntityLoop", "<!DOCTYPE a [<!ENTITY x \"&y;\"><!ENTITY y \"&x;\">]><a>&x;</a>"},
                      MalformedCase{"ControlCharacter", "<a>\x01</a>"}, MalformedCase{"BadUtf8", "<a>\xC3\x28</a>"},
                      MalformedCase{"LessThanInAttribute", "<a x='<'/>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlDocumentLoadTest, EveryPrefixOfADocumentFailsCleanly) {
    const std::string text =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"v\">]>"
        "<r xmlns=\"urn:a\" xmlns:p=\"urn:p\"><p:c a=\"&e;\">t&e;<![CDATA[x]]><!--c--></p:c></r>";
    ASSERT_NO_THROW(XmlDocument::Load(text));
    for (size_t length = 0; length < text.size(); ++length)
        EXPECT_THROW(XmlDocument::Load(text.substr(0, length)), XmlException) << length;
}

// ---- Hostile documents ---------------------------------------------------------

TEST(XmlDocumentSafetyTest, DoesNotExpandAnExternalEntityToALocalFile) {
    Testing::TempFolder folder;
    std::ofstream(folder / "secret.txt") << "TOP-SECRET";
    std::ofstream(folder / "secret.dtd") << "<!ENTITY leak \"TOP-SECRET\">";
    std::string file = "file://" + (folder / "secret.txt").string();
    std::string dtd = "file://" + (folder / "secret.dtd").string();
    const std::string texts[] = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + file + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + (folder / "secret.txt").string() + "\">]><r>[&x;]</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><r>&leak;</r>",
        "<!DOCTYPE r SYSTEM \"" + dtd + "\"><r>&leak;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + file + "\">]><r a=\"&x;\"/>",
    };
    for (const auto& text : texts) {
        try {
            auto document = XmlDocument::Load(text);
            EXPECT_EQ(document.ToString().find("TOP-SECRET"), std::string::npos) << text;
        } catch (const XmlException&) {
            // refusing the document is as good as not expanding it
        }
    }
}

TEST(XmlDocumentSafetyTest, NeverReachesTheNetwork) {
    Testing::LoopbackServer server;
    server.Respond("/x", 200, "NETWORK-TEXT");
    server.Respond("/x.dtd", 200, "<!ENTITY leak \"NETWORK-TEXT\">");
    const std::string texts[] = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + server.Url("/x") + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + server.Url("/x.dtd") + "\"> %p;]><r>&leak;</r>",
        "<!DOCTYPE r PUBLIC \"-//X//DTD X//EN\" \"" + server.Url("/x.dtd") + "\"><r>&leak;</r>",
    };
    for (const auto& text : texts) {
        try {
            auto document = XmlDocument::Load(text);
            EXPECT_EQ(document.ToString().find("NETWORK-TEXT"), std::string::npos);
        } catch (const XmlException&) {
        }
    }
    EXPECT_EQ(server.RequestCount(), 0u);
}

// Ten levels of ten references each: 10^10 characters if unfolded.
std::string Laughs(const std::string& use, const std::string& innermost = "lol") {
    std::string text = "<!DOCTYPE r [<!ENTITY l0 \"" + innermost + "\">";
    for (int level = 1; level <= 10; ++level) {
        std::string previous = "&l" + std::to_string(level - 1) + ";";
        std::string value;
        for (int i = 0; i < 10; ++i) value += previous;
        text += "<!ENTITY l" + std::to_string(level) + " \"" + value + "\">";
    }
    return text + "]>" + use;
}

TEST(XmlDocumentSafetyTest, RefusesWhatWouldKeepTheReaderBusyForHours) {
    auto element = [](int attributes) {
        std::string text = "<e";
        for (int i = 0; i < attributes; ++i) text += " a" + std::to_string(i) + "=\"v=\"";
        return text + "/>";
    };
    // The reader compares each attribute with all before it: quadratic.
    EXPECT_NO_THROW(XmlDocument::Load(element(256)));
    EXPECT_THROW(XmlDocument::Load(element(257)), XmlException);
    EXPECT_THROW(XmlDocument::Load("<!DOCTYPE r [<!ENTITY % p \"x\">]><r/>"), XmlException);
}

TEST(XmlDocumentSafetyTest, StopsBillionLaughsWithAnError) {
    EXPECT_THROW(XmlDocument::Load(Laughs("<r>&l10;</r>")), XmlException);
    EXPECT_THROW(XmlDocument::Load(Laughs("<r a=\"&l10;\"/>")), XmlException);
    EXPECT_THROW(XmlDocument::Load(Laughs("<r>&l10;</r>", "")), XmlException);  // empty entities cost too
    EXPECT_THROW(XmlDocument::Load(Laughs("<r>&l10;</r>", "<b/>")), XmlException);
}

// Flat expansions that libxml2's own amplification guard lets through meet
// the cap of ten million characters.
TEST(XmlDocumentSafetyTest, ExpandsEntitiesUpToTheCapAndNoFurther) {
    auto document = [](int references, bool inAttribute) {
        std::string uses;
        for (int i = 0; i < references; ++i) uses += "&k;";
        std::string body = inAttribute ? "<r a=\"" + uses + "\"/>" : "<r>" + uses + "</r>";
        return "<!DOCTYPE r [<!ENTITY k \"" + std::string(10'000, 'x') + "\">]>" + body;
    };
    EXPECT_EQ(XmlDocument::Load(document(999, false)).Root()->Value().size(), 9'990'000u);
    EXPECT_EQ(XmlDocument::Load(document(999, true)).Root()->AttributeValue("a")->size(), 9'990'000u);
    EXPECT_THROW(XmlDocument::Load(document(1001, false)), XmlException);
    EXPECT_THROW(XmlDocument::Load(document(1001, true)), XmlException);
}

// ---- Writing -------------------------------------------------------------------

TEST(XmlDocumentWriteTest, WritesADocumentBackWithoutDeclarationOrIndentation) {
    const std::string text =
        "<package xmlns=\"urn:opf\" xmlns:dc=\"urn:dc\" version=\"2.0\">"
        "<dc:title xml:lang=\"en\">A &amp; B &lt;c&gt; \"q\"</dc:title><item href=\"a&amp;b&quot;c\" /><e>\n</e>"
        "</package>";
    auto document = XmlDocument::Load("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + text);
    EXPECT_EQ(document.ToString(), text);
}

TEST(XmlDocumentWriteTest, AChildTakesTheDeclarationsItNeedsFromItsAncestors) {
    auto document = XmlDocument::Load(
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"urn:epub\">"
        "<body><section epub:type=\"chapter\"><p>x</p></section><svg xmlns=\"urn:svg\"><g/></svg></body></html>");
    const XmlElement& body = *document.Root()->NodeAt(0).AsElement();
    const XmlElement& section = *body.NodeAt(0).AsElement();
    EXPECT_EQ(section.ToString(),
              "<section xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"urn:epub\" epub:type=\"chapter\">"
              "<p>x</p></section>");
    EXPECT_EQ(body.NodeAt(1).AsElement()->NodeAt(0).AsElement()->ToString(), "<g xmlns=\"urn:svg\" />");
}

TEST(XmlDocumentWriteTest, DeclaresNamespacesOfABuiltTree) {
    XmlElement root(XmlName("urn:ncx", "ncx"));
    root.SetAttribute("version", "2005-1");
    auto& head = root.AppendElement(XmlName("urn:ncx", "head"));
    head.SetAttribute(XmlName("urn:other", "mark"), "1");
    head.SetAttribute(XmlName(XmlNamespaces::Xml, "lang"), "en");
    root.AppendElement("plain").AppendText("t");
    EXPECT_EQ(root.ToString(),
              "<ncx xmlns=\"urn:ncx\" version=\"2005-1\"><head xmlns:p1=\"urn:other\" p1:mark=\"1\" xml:lang=\"en\" />"
              "<plain xmlns=\"\">t</plain></ncx>");
    // What is written reads back as the same names.
    auto again = XmlDocument::Load(root.ToString());
    EXPECT_EQ(again.Root()->NodeAt(0).AsElement()->FindAttribute(XmlName("urn:other", "mark"))->value, "1");
    EXPECT_EQ(again.Root()->NodeAt(1).AsElement()->Name(), XmlName("plain"));
}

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
    auto again = XmlDocument::Load(element.ToString());
    EXPECT_EQ(*again.Root()->AttributeValue("a"), GetParam().text);
    EXPECT_EQ(again.Root()->Value(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, XmlWriteEscapeTest,
    ::testing::Values(EscapeCase{"Markup", "a<b>&c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c"},
                      EscapeCase{"Quotes", "\"it's\"", "\"it's\"", "&quot;it's&quot;"},
                      EscapeCase{"LineBreaks", "1\n2\r3\t4", "1\n2&#xD;3\t4", "1&#xA;2&#xD;3&#x9;4"},
                      EscapeCase{"Unicode", "Ünïcödé 😀", "Ünïcödé 😀", "Ünïcödé 😀"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlDocumentWriteTest, RefusesCharactersXmlCannotHold) {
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
    root.AppendText(std::string("page\x0C" "break \xC3 end\tok\n"));
    root.AppendChild(std::make_unique<XmlComment>(std::string("c\x02")));
    root.AppendChild(std::make_unique<XmlText>(std::string("d\x1F"), true));
    XmlWriteOptions options;
    options.dropInvalidCharacters = true;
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
    std::string out = "before:";
    body.AppendInnerXml(out);
    EXPECT_EQ(out, R"(before:<p>a&amp;b<![CDATA[<x>]]></p><svg xmlns="http://www.w3.org/2000/svg"><use xmlns:xlink="http://www.w3.org/1999/xlink" xlink:href="#u" /></svg>)");
    const std::string whole = body.ToString();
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
    document.Root()->AppendInnerXml(out);
    EXPECT_EQ(out,
              R"(<p>a</p><epub:trigger xmlns:epub="http://www.idpf.org/2007/ops" />)"
              R"(<idx:entry xmlns:idx="urn:i"><idx:orth value="v">w</idx:orth></idx:entry>)"
              R"(<p xmlns:epub="http://www.idpf.org/2007/ops" epub:type="t">b</p>)");
    XmlDocument again = XmlDocument::Load("<root>" + out + "</root>");
    EXPECT_FALSE(again.HasUndeclaredPrefixes());
}

TEST(XmlDocumentWriteTest, WritesCDataCommentsAndInstructionsSafely) {
    XmlElement element("e");
    element.AppendChild(std::make_unique<XmlText>("a]]>b", true));
    element.AppendChild(std::make_unique<XmlComment>("x--y-"));
    element.AppendChild(std::make_unique<XmlProcessingInstruction>("pi", "d"));
    EXPECT_EQ(element.ToString(), "<e><![CDATA[a]]]]><![CDATA[>b]]><!--x- -y- --><?pi d?></e>");
    EXPECT_EQ(XmlDocument::Load(element.ToString()).Root()->Value(), "a]]>b");

    element.AppendChild(std::make_unique<XmlProcessingInstruction>("pi", "a?>b"));
    EXPECT_THROW(element.ToString(), XmlException);
}

TEST(XmlDocumentWriteTest, RefusesAnElementInNoNamespaceThatDeclaresADefault) {
    XmlElement html("html");
    html.SetAttribute("xmlns", "http://www.w3.org/1999/xhtml");
    EXPECT_THROW(html.ToString(), XmlException);
}

TEST(XmlDocumentWriteTest, IndentsElementContentButNotMixedContent) {
    auto document = XmlDocument::Load("<ncx><navMap><navPoint><text>A <b>b</b></text></navPoint></navMap><x/></ncx>");
    XmlWriteOptions options;
    options.indent = true;
    EXPECT_EQ(document.ToString(options),
              "<ncx>\n  <navMap>\n    <navPoint>\n      <text>A <b>b</b></text>\n    </navPoint>\n  </navMap>\n"
              "  <x />\n</ncx>");
}

// ---- Building and changing trees -----------------------------------------------

TEST(XmlElementTest, RefusesNamesThatAreNotXmlNames) {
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
    root.InsertAfter(a, std::make_unique<XmlElement>(XmlName("b")));
    root.InsertBefore(a, std::make_unique<XmlText>("0"));
    EXPECT_EQ(root.ToString(), "<r>0<a /><b /><c /></r>");

    std::unique_ptr<XmlNode> moved = c.Remove();
    EXPECT_EQ(moved->Parent(), nullptr);
    a.AppendChild(std::move(moved));
    EXPECT_EQ(root.ToString(), "<r>0<a><c /></a><b /></r>");
    EXPECT_EQ(root.IndexOf(*root.NodeAt(2).AsElement()), 2u);

    XmlElement other("o");
    EXPECT_THROW(root.RemoveChild(other), std::invalid_argument);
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
    EXPECT_THROW(root.MoveLeadingChildrenTo(inner, 1), std::invalid_argument);
    EXPECT_THROW(root.MoveLeadingChildrenTo(root, 1), std::invalid_argument);
    EXPECT_THROW(root.MoveLeadingChildrenTo(target, 3), std::invalid_argument);
    EXPECT_EQ(root.ToString(), "<r><b><c /></b><d /></r>");

    EXPECT_EQ(root.RemoveChildrenIf([](const XmlNode& node) { return node.AsElement()->LocalName() == "d"; }), 1u);
    EXPECT_EQ(root.ToString(), "<r><b><c /></b></r>");
}

TEST(XmlElementTest, RefusesToMakeAnElementHoldItsOwnAncestorAndLeavesItWithTheCaller) {
    auto top = std::make_unique<XmlElement>(XmlName("top"));
    XmlElement& inner = top->AppendElement("middle").AppendElement("inner");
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
    EXPECT_EQ(text.size(), (Depth + 1) * 7u + 1);
    EXPECT_EQ(root->Value(), "x");
    std::unique_ptr<XmlNode> copy = root->Clone();
    copy.reset();
    root.reset();
}

TEST(XmlDocumentLoadTest, LoadsOnSeveralThreadsWithSeparateErrors) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                try {
                    if ((i + t) % 2) {
                        XmlDocument::Load("<a><b>");
                        ++failures;
                    } else {
                        auto document = XmlDocument::Load("<a><p:b/></a>");
                        if (document.UndeclaredPrefixes().size() != 1) ++failures;
                    }
                } catch (const XmlException&) {
                    if ((i + t) % 2 == 0) ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace Folionix
