/*
 * Checks what XmlDocument::Load builds from text and what it refuses. The first group loads small
 * documents and walks the tree from Root(), then feeds malformed and truncated text that must end
 * in XmlException. The second group holds documents that point to files or network addresses, or
 * that unfold to huge sizes; there either an exception or a tree without the foreign text may be
 * accepted, depending on the test. Files and replies come from helpers local to each test.
 */
#include "platform/XmlDocument.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"

namespace Folionix {
namespace {

constexpr std::string_view Opf = "http://www.idpf.org/2007/opf";
constexpr std::string_view Dc = "http://purl.org/dc/elements/1.1/";

// The cast is unchecked, so the caller must know that the node at this index is text or CDATA; the
// tests below fix the node order in their input for that reason.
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
    // An ASSERT stops the test here, because the lines below dereference the pointer.
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Name(), XmlName(Opf, "package"));
    // Namespace declarations stay in the attribute list, in document order: xmlns comes first and
    // version second.
    ASSERT_EQ(root->Attributes().size(), 2u);
    EXPECT_TRUE(root->Attributes()[0].IsNamespaceDeclaration());
    // A default declaration has the empty prefix, while xmlns:dc further down reports "dc".
    EXPECT_EQ(root->Attributes()[0].DeclaredPrefix(), "");
    EXPECT_EQ(root->Attributes()[0].value, Opf);
    // The default namespace does not apply to attributes, so version is found by its plain name,
    // whereas the elements need the Opf namespace.
    EXPECT_EQ(*root->AttributeValue("version"), "2.0");

    const XmlElement* metadata = root->FindElement(XmlName(Opf, "metadata"));
    ASSERT_NE(metadata, nullptr);
    ASSERT_EQ(metadata->Attributes().size(), 1u);
    EXPECT_EQ(metadata->Attributes()[0].name, XmlName(XmlNamespaces::Xmlns, "dc"));
    EXPECT_EQ(metadata->Attributes()[0].DeclaredPrefix(), "dc");

    const XmlElement* title = metadata->FindElement(XmlName(Dc, "title"));
    ASSERT_NE(title, nullptr);
    // The xml prefix is bound by the XML standard itself, so it resolves without a declaration and
    // does not count as undeclared.
    EXPECT_EQ(*title->AttributeValue(XmlName(XmlNamespaces::Xml, "lang")), "en");
    EXPECT_EQ(title->Value(), "Title");
    EXPECT_EQ(title->Parent(), metadata);
    EXPECT_FALSE(document.HasUndeclaredPrefixes());
}

TEST(XmlDocumentLoadTest, KeepsWhiteSpaceCommentsCDataAndInstructions) {
    auto document = XmlDocument::Load("<r>\n  <a> x </a>\t<!-- note --><![CDATA[<raw>]]><?pi data?></r>");
    const XmlElement& root = *document.Root();
    // The six nodes are the line break with its indent, the element, the tab, the comment, the
    // CDATA section and the instruction. White space between elements is kept as text, so it
    // shifts the indexes used below.
    ASSERT_EQ(root.NodeCount(), 6u);
    EXPECT_EQ(TextAt(root, 0).Value(), "\n  ");
    EXPECT_EQ(root.NodeAt(1).AsElement()->Value(), " x ");
    EXPECT_EQ(TextAt(root, 2).Value(), "\t");
    EXPECT_EQ(root.NodeAt(3).Type(), XmlNodeType::Comment);
    EXPECT_EQ(root.NodeAt(4).Type(), XmlNodeType::CData);
    EXPECT_EQ(TextAt(root, 4).Value(), "<raw>");
    EXPECT_EQ(root.NodeAt(5).Type(), XmlNodeType::ProcessingInstruction);
    // Value joins the text of descendants and CDATA in order: the break with two spaces, then " x
    // ", the tab and "<raw>". The comment and the instruction add nothing.
    EXPECT_EQ(root.Value(), "\n   x \t<raw>");
}

TEST(XmlDocumentLoadTest, ExpandsInternalEntitiesInTextAndAttributes) {
    auto document = XmlDocument::Load(
        "<!DOCTYPE r [<!ENTITY who \"World\"><!ENTITY greet \"Hello, &who;\"><!ENTITY b \"<b>bold</b>\">]>"
        "<r title=\"&greet;!\">say &greet;! &b; &amp; &#x41;</r>");
    const XmlElement& root = *document.Root();
    EXPECT_EQ(*root.AttributeValue("title"), "Hello, World!");
    // Entity text merges with the text around it, so the content is one text node, the element
    // that &b; unfolds to, and one more text node. No node marks where a reference stood.
    ASSERT_EQ(root.NodeCount(), 3u);
    EXPECT_EQ(TextAt(root, 0).Value(), "say Hello, World! ");
    EXPECT_EQ(root.NodeAt(1).AsElement()->LocalName(), "b");
    EXPECT_EQ(TextAt(root, 2).Value(), " & A");
}

TEST(XmlDocumentLoadTest, IgnoresTheDeclaredEncodingOfAlreadyDecodedText) {
    // The string handed to Load is already UTF-8. Obeying the koi8-r label would decode the
    // two-byte letters a second time and garble them.
    auto document = XmlDocument::Load("<?xml version=\"1.0\" encoding=\"koi8-r\"?><a>Привет</a>");
    EXPECT_EQ(document.Root()->Value(), "Привет");
}

TEST(XmlDocumentLoadTest, ReportsUndeclaredPrefixesButStillBuildsTheTree) {
    auto document = XmlDocument::Load("<feed><opds:link opds:rel=\"x\"/></feed>");
    ASSERT_TRUE(document.HasUndeclaredPrefixes());
    EXPECT_EQ(document.UndeclaredPrefixes().front().prefix, "opds");
    EXPECT_EQ(document.UndeclaredPrefixes().front().line, 1);
    const XmlElement& link = *document.Root()->NodeAt(0).AsElement();
    // With no namespace to resolve to, the whole "opds:link" becomes the local name. Building an
    // XmlElement from such a name directly is refused, so the loader is more lenient than the
    // constructor.
    EXPECT_EQ(link.Name(), XmlName("opds:link"));
    EXPECT_EQ(*link.AttributeValue("opds:rel"), "x");
}

struct MalformedCase {
    // Becomes the last part of the generated test's name, so it must be unique and made of letters
    // and digits.
    const char* name;
    const char* text;
};

class XmlMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(XmlMalformedTest, FailsWithTheParsersMessage) {
    try {
        XmlDocument::Load(GetParam().text);
        // Reached when Load returned normally; FAIL ends the test here.
        FAIL() << "loaded";
    } catch (const XmlException& error) {
        EXPECT_STRNE(error.what(), "");
        // Lines count from 1, and this holds even for the empty text, which has no line to point
        // at.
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
    // The full text has to load first; otherwise the loop below would pass for any text that is
    // broken from the start.
    ASSERT_NO_THROW(XmlDocument::Load(text));
    // The cuts run from the empty string to the text without its final ">", so they fall inside
    // the declaration, the DTD, a tag, an entity reference, the CDATA section and the comment.
    for (size_t length = 0; length < text.size(); ++length)
        EXPECT_THROW(XmlDocument::Load(text.substr(0, length)), XmlException) << length;
}

TEST(XmlDocumentLoadTest, LoadsOnSeveralThreadsWithSeparateErrors) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                try {
                    // Adding the thread number shifts the pattern: at i = 0 threads 0 and 2 load
                    // the good text while 1 and 3 load the broken one. An error kept in shared
                    // state could then show up in a neighbour's load.
                    if ((i + t) % 2) {
                        XmlDocument::Load("<a><b>");
                        // Load should have thrown, so getting this far is itself a failure.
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
    // Joining comes before the count is read and before failures, which the threads hold by
    // reference, goes out of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// ---- Hostile documents ---------------------------------------------------------

TEST(XmlDocumentSafetyTest, DoesNotExpandAnExternalEntityToALocalFile) {
    Testing::TempFolder folder;
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // document refers to it.
    std::ofstream(folder / "secret.txt") << "TOP-SECRET";
    std::ofstream(folder / "secret.dtd") << "<!ENTITY leak \"TOP-SECRET\">";
    std::string file = "file://" + (folder / "secret.txt").string();
    std::string dtd = "file://" + (folder / "secret.dtd").string();
    // The same text is offered by five routes: a file URL in content, a bare path, a parameter
    // entity that pulls in a DTD, an external subset, and a reference inside an attribute.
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
    // Stricter than searching the tree: a request whose reply was thrown away would leave no trace
    // in the output but would still be counted here.
    EXPECT_EQ(server.RequestCount(), 0u);
}

// Ten levels of ten references each: 10^10 characters if unfolded.
std::string Laughs(const std::string& use, const std::string& innermost = "lol") {
    std::string text = "<!DOCTYPE r [<!ENTITY l0 \"" + innermost + "\">";
    // Each level names the one below ten times, so l1 stands for 10 uses of the innermost text, l2
    // for 100 and l10 for 10^10, while the document itself stays small.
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
        // The value contains an equals sign on purpose of the count: 256 attributes hold 512 of
        // them, so a limit that merely counted "=" would refuse the first document.
        for (int i = 0; i < attributes; ++i) text += " a" + std::to_string(i) + "=\"v=\"";
        return text + "/>";
    };
    // The reader compares each attribute with all before it: quadratic.
    EXPECT_NO_THROW(XmlDocument::Load(element(256)));
    EXPECT_THROW(XmlDocument::Load(element(257)), XmlException);
    // Declaring a parameter entity is enough to be refused, even though this one is internal,
    // short and never used.
    EXPECT_THROW(XmlDocument::Load("<!DOCTYPE r [<!ENTITY % p \"x\">]><r/>"), XmlException);
}

TEST(XmlDocumentSafetyTest, StopsBillionLaughsWithAnError) {
    EXPECT_THROW(XmlDocument::Load(Laughs("<r>&l10;</r>")), XmlException);
    EXPECT_THROW(XmlDocument::Load(Laughs("<r a=\"&l10;\"/>")), XmlException);
    // Nothing is ever written for an empty entity, so a limit on output length alone would not
    // stop this one; the work of expanding has to be limited as well.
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
    // 999 references of 10,000 characters give 9,990,000, just below the cap, and 1001 give
    // 10,010,000, just above it. Text and attribute values are tried separately and meet the same
    // limit.
    EXPECT_EQ(XmlDocument::Load(document(999, false)).Root()->Value().size(), 9'990'000u);
    EXPECT_EQ(XmlDocument::Load(document(999, true)).Root()->AttributeValue("a")->size(), 9'990'000u);
    EXPECT_THROW(XmlDocument::Load(document(1001, false)), XmlException);
    EXPECT_THROW(XmlDocument::Load(document(1001, true)), XmlException);
}

}  // namespace
}  // namespace Folionix
