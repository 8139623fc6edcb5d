/*
 * Loads small in-memory books, and some corpus files, through LoadDocument and checks the
 * resulting tree. An entry is found by name or pattern, decoded, has its references converted and
 * is parsed as XML; if that fails, certain HTML media types send it on to a tolerant HTML reader,
 * while others yield no document. The counter e26 shows whether the XML step was given up, so
 * tests compare it before and after a load. Size and attribute limits are tested with inputs just
 * on either side of them.
 */
#include <gtest/gtest.h>

#include <string>

#include "formats/container/ABookContainer.h"
#include "formats/container/BookContainers.h"
#include "formats/FormatErrors.h"
#include "platform/Text.h"
#include "tests/formats/MemoryBookContainer.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

using Testing::MemoryBookContainer;

TEST(LoadDocumentTest, MissingEntryFailsOrAnswersNone) {
    MemoryBookContainer container;
    // The name contains ".fb2" but does not end with it, so this entry also shows that the pattern
    // must match the whole name.
    container.Add("book.fb2.bak", "<FictionBook/>");
    try {
        ABookContainer::LoadDocument(container, "*.fb2", "", true);
        // Reached only if nothing was thrown. The try block stands in place of EXPECT_THROW
        // because the message is checked too.
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Entry is missing *.fb2");
    }
    EXPECT_FALSE(ABookContainer::LoadDocument(container, "*.fb2", "", false));
    EXPECT_THROW(ABookContainer::OpenTextReader(container, "story.txt", true), std::runtime_error);
    EXPECT_FALSE(ABookContainer::OpenTextReader(container, "story.txt", false));
}

// "version=", one byte, "1.1" starting in the first 1000 bytes reads as 1.0,
// wherever it stands; the match may run past the 1000th byte.
TEST(LoadDocumentTest, VersionOnePointOneIsReadAsOnePointZeroInTheFirstThousandBytes) {
    Testing::TestEnvironment environment;
    struct Case {
        // Offset in the entry's bytes at which "version=" starts.
        size_t at;
        const char* expected;
    };
    // Offset 999 is the last of the first 1000 bytes, so the match that starts there and runs on
    // to byte 1010 is still replaced; one that starts at 1000 is not.
    for (const Case& c : {Case{6, "version='1.0'"}, Case{999, "version='1.0'"}, Case{1000, "version='1.1'"}}) {
        std::string head = "<r x=\"";
        // The opening is 6 characters long, so 6 is the smallest usable offset: it gives no
        // filler, and anything less would wrap the unsigned subtraction.
        head += std::string(c.at - head.size(), 'z');
        MemoryBookContainer container;
        container.Add("a.xml", head + "version='1.1'\"/>");
        auto document = ABookContainer::LoadDocument(container, "a.xml", "", true);
        ASSERT_TRUE(document) << c.at;
        std::string value = *document->Root()->AttributeValue("x");
        // 13 is the length of version='1.0', the end of the attribute's value; the filler before
        // it is not compared.
        EXPECT_EQ(value.substr(value.size() - 13), c.expected) << c.at;
    }
    // The same replacement on a real declaration, with double quotes: the byte after "version="
    // may be either quote.
    MemoryBookContainer declared;
    declared.Add("b.xml", "<?xml version=\"1.1\" encoding=\"utf-8\"?><r>x</r>");
    auto document = ABookContainer::LoadDocument(declared, "b.xml", "", true);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->Root()->Value(), "x");
}

TEST(LoadDocumentTest, DecodesDeclaredEncodingAndHtmlEntities) {
    Testing::TestEnvironment environment;
    // The dash is written as a reference because KOI8-R has none. References are plain ASCII, so
    // they pass through the page and become characters only afterwards.
    const std::string text = "<?xml version=\"1.0\" encoding=\"koi8-r\"?><p>Текст&nbsp;&copy 2014 &mdash; A&B</p>";
    MemoryBookContainer container;
    container.Add("ru.xhtml", Text::EncodeCodePage(text, "koi8-r"));
    auto document = ABookContainer::LoadDocument(container, "*.xhtml", "application/xhtml+xml", true);
    ASSERT_TRUE(document);
    // This text parses as XML, so "&copy" without its ";" stays as written, unlike on the HTML
    // route.
    EXPECT_EQ(document->Root()->Value(), "Текст\u00A0&copy 2014 \u2014 A&B");
    // After a lookup by pattern the container reports the name of the entry that was found.
    EXPECT_EQ(container.EntryName(), "ru.xhtml");
}

TEST(LoadDocumentTest, MalformedXmlFallsBackToHtmlOnlyForHtmlMediaTypes) {
    Testing::TestEnvironment environment;
    // The unclosed br and the missing </p> make this malformed as XML but ordinary as HTML.
    const std::string html = "<html><body><p>one<br>two</body></html>";
    struct Case {
        const char* mediaType;
        bool html;
    };
    // The media type is compared with case, so "TEXT/HTML" gets no fallback.
    const Case cases[] = {{"text/html", true},        {"application/xhtml+xml", true}, {"text/x-oeb1-document", true},
                          {"TEXT/HTML", false},       {"application/xml", false},      {"", false},
                          {"application/x-dtbncx+xml", false}};
    for (const Case& c : cases) {
        MemoryBookContainer container;
        container.Add("page.html", html);
        int64_t before = Testing::ActionCount("e26");
        // The last argument concerns only a missing entry: one that exists but cannot be parsed
        // gives an empty result here, not an exception.
        auto document = ABookContainer::LoadDocument(container, "page.html", c.mediaType, true);
        // The failed XML parse is logged once whether or not the HTML reader then succeeds.
        EXPECT_EQ(Testing::ActionCount("e26") - before, 1) << c.mediaType;
        ASSERT_EQ(document.has_value(), c.html) << c.mediaType;
        if (c.html) {
            EXPECT_EQ(document->Root()->LocalName(), "html") << c.mediaType;
            EXPECT_EQ(document->Root()->Value(), "onetwo") << c.mediaType;
        }
    }
    // Well-formed XML logs nothing.
    MemoryBookContainer wellFormed;
    wellFormed.Add("page.html", "<html><body><p>one<br/>two</p></body></html>");
    int64_t before = Testing::ActionCount("e26");
    EXPECT_TRUE(ABookContainer::LoadDocument(wellFormed, "page.html", "text/html", true));
    EXPECT_EQ(Testing::ActionCount("e26"), before);
}

// References that the HTML tokenizer accepts without ";" come out as their
// characters on the tolerant route; a lone "&" still survives.
TEST(LoadDocumentTest, TheHtmlRouteAcceptsReferencesWithoutSemicolon) {
    Testing::TestEnvironment environment;
    MemoryBookContainer container;
    // The unclosed br forces the HTML route. "&amp;nbsp" must come out as the text "&nbsp", which
    // shows that references are not resolved twice.
    container.Add("page.html",
                  "<html><body><p>a&nbsp x &copy 2001 &amp;nbsp &foo bar A&B &lt;p&gt; &mdash;<br></p></body></html>");
    auto document = ABookContainer::LoadDocument(container, "page.html", "text/html", true);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->Root()->Value(), "a\u00A0 x \u00A9 2001 &nbsp &foo bar A&B <p> \u2014");
}

TEST(LoadDocumentTest, CommentsAndCDataKeepTheirAmpersands) {
    Testing::TestEnvironment environment;
    MemoryBookContainer container;
    container.Add("a.xhtml", "<html><body><p><![CDATA[x &nbsp; &copy y]]></p><!-- &amp; --></body></html>");
    auto document = ABookContainer::LoadDocument(container, "a.xhtml", "application/xhtml+xml", true);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->Root()->Value(), "x &nbsp; &copy y");
    // The first child element of html, which here is body.
    const XmlElement& body = *document->Root()->Elements().begin();
    // Must hold before the next line, which takes the second node and casts it to a comment
    // without a check.
    ASSERT_EQ(body.NodeCount(), 2u);
    EXPECT_EQ(static_cast<const XmlComment&>(body.NodeAt(1)).Value(), " &amp; ");
}

TEST(LoadDocumentTest, HtmlDeclaringItsCharsetInAMetaElementIsDecodedInIt) {
    Testing::TestEnvironment environment;
    MemoryBookContainer container;
    // The unclosed meta and br make the XML parse fail, so this also shows that the HTML reader
    // gets the text decoded by the meta charset.
    container.Add("a.html", Text::EncodeCodePage("<html><head><meta http-equiv=\"Content-Type\" "
                                                 "content=\"text/html; charset=windows-1251\"></head>"
                                                 "<body><p>Привет<br></p></body></html>",
                                                 "windows-1251"));
    auto document = ABookContainer::LoadDocument(container, "a.html", "text/html", true);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->Root()->Value(), "Привет");
}

// A document's text is bounded: past the bound the book fails with the
// format error instead of costing many times its size in memory.
TEST(LoadDocumentTest, ADocumentLargerThanTheBoundIsAFormatError) {
    Testing::TestEnvironment environment;
    MemoryBookContainer container;
    container.Add("a.xhtml", "<html><body><p>" + std::string(100, 'x') + "</p></body></html>");
    // The entry is 15 + 100 + 18 = 133 characters long, over a bound of 100 and under the 200 used
    // next.
    EXPECT_THROW(ABookContainer::LoadDocument(container, "a.xhtml", "application/xhtml+xml", true, 100),
                 BookFormatException);
    EXPECT_TRUE(ABookContainer::LoadDocument(container, "a.xhtml", "application/xhtml+xml", true, 200));
    // Escaping counts too: the parser reads the converted text.
    container.Add("b.xhtml", "<p>" + std::string(60, '&') + "</p>");
    // The raw entry has only 67 characters, but each "&" grows to the five of "&amp;", which makes
    // 307.
    EXPECT_THROW(ABookContainer::LoadDocument(container, "b.xhtml", "application/xhtml+xml", true, 100),
                 BookFormatException);
    // The bound of every load.
    EXPECT_EQ(ABookContainer::MaxDocumentTextSize, 64u << 20);
    // The tags add 7 characters, so the text passes the default bound by just that much. The load
    // below gives no bound of its own.
    std::string large = "<p>" + std::string(ABookContainer::MaxDocumentTextSize, 'x') + "</p>";
    container.Add("large.xhtml", std::move(large));
    EXPECT_THROW(ABookContainer::LoadDocument(container, "large.xhtml", "application/xhtml+xml", true),
                 BookFormatException);
}

// Attributes a0="1" a1="1" ... written with the quote given.
std::string Attributes(size_t count, char quote = '"', std::string_view value = "1") {
    std::string text;
    // The index keeps the names distinct; repeated names would make the XML malformed and hide
    // what the limit does.
    for (size_t i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=" + quote + std::string(value) + quote;
    return text;
}

// The XML reader spends time in the square of an element's attributes, so an
// element with very many of them is left to the HTML reader, however the
// text tries to hide it.
TEST(LoadDocumentTest, ElementsWithTooManyAttributesAreNotReadAsXml) {
    Testing::TestEnvironment environment;
    struct Case {
        const char* what;
        std::string text;
        // Whether the XML reader takes the text. The cases load with an empty media type, so a
        // refused one gives no document at all.
        bool xml;
    };
    // The limit is 256 attributes in one element. Equals signs in values, comments, character data
    // and text must not count: 200 values of x=y>z= hold 400 extra signs, and their ">" must not
    // end the tag early. In the other direction, an apostrophe in a DOCTYPE comment must not be
    // taken for an open quote that hides the element after it, and an element kept in an entity's
    // value counts although its "<" is a character reference. Declaring a parameter entity is
    // enough for refusal, even with no attributes.
    const Case cases[] = {
        {"at the limit", "<r" + Attributes(256) + "/>", true},
        {"one past the limit", "<r" + Attributes(257) + "/>", false},
        {"signs and ends in values", "<r" + Attributes(200, '\'', "x=y>z=") + "/>", true},
        {"signs in a comment", "<r><!-- <x " + std::string(1000, '=') + " --></r>", true},
        {"signs in character data", "<r><![CDATA[<x " + std::string(1000, '=') + "]]></r>", true},
        {"signs in text", "<r>" + std::string(1000, '=') + "</r>", true},
        {"signs in text after an escaped less-than sign", "<r>a &lt; b" + std::string(1000, '=') + "</r>", true},
        {"many elements within the limit", "<r>" + [] {
             std::string inner;
             // 4000 attributes in total, but 200 in each element, so the count must start afresh
             // with every tag.
             for (int i = 0; i < 20; ++i) inner += "<e" + Attributes(200) + "/>";
             return inner;
         }() + "</r>", true},
        {"behind a quote in a comment", "<!DOCTYPE r [<!-- ' -->]><r" + Attributes(257) + "/>", false},
        {"inside an entity", "<!DOCTYPE r [<!ENTITY e \"&#60;e" + Attributes(257, '\'') + "/>\">]><r>&e;</r>", false},
        {"inside an entity, quoted by references", "<!DOCTYPE r [<!ENTITY e \"&#x3C;e" + [] {
             std::string attributes;
             // The quotes around the values are references as well, so the entity's text shows
             // neither a "<" nor the quotes of its 257 attributes directly.
             for (int i = 0; i < 257; ++i) attributes += " a" + std::to_string(i) + "=&#34;1&#34;";
             return attributes;
         }() + "/>\">]><r>&e;</r>", false},
        {"parameter entity", "<!DOCTYPE r [<!ENTITY % p \"\">]><r/>", false},
    };
    for (const Case& c : cases) {
        MemoryBookContainer container;
        container.Add("a.xml", c.text);
        int64_t before = Testing::ActionCount("e26");
        EXPECT_EQ(ABookContainer::LoadDocument(container, "a.xml", "", true).has_value(), c.xml) << c.what;
        // Refusal by the limit is logged under the same number as malformed XML.
        EXPECT_EQ(Testing::ActionCount("e26") - before, c.xml ? 0 : 1) << c.what;
    }

    // A content document keeps its attributes through the HTML reader.
    MemoryBookContainer page;
    // Far over the limit, but with a media type that allows the HTML reader, so the load succeeds.
    page.Add("page.xhtml", "<html" + Attributes(30000) + "><p>t</p></html>");
    auto document = ABookContainer::LoadDocument(page, "page.xhtml", "application/xhtml+xml", true);
    ASSERT_TRUE(document);
    // Numbering starts at 0, so a29999 is the last of the 30000; finding it shows that none were
    // cut off at the end.
    const std::string* last = document->Root()->AttributeValue("a29999");
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, "1");
}

TEST(LoadDocumentTest, PackageDocumentsOfCorpusBooksLoad) {
    SKIP_WITHOUT_CORPUS("made-by-tools", "epub");
    Testing::TestEnvironment environment;
    for (const char* file : {"made-by-tools/GPL-3-calibre.epub", "made-by-tools/GPL-3-pandoc.epub", "epub/wasteland.epub"}) {
        auto bytes = Testing::ReadFileBytes(Testing::CorpusFolder() / file);
        // The file arrives as a string and is copied into a shared array, from which the
        // container's span is built.
        FileBookContainer container(ByteSpan(std::make_shared<const ByteSpan::ByteArray>(bytes.begin(), bytes.end())),
                                    "application/epub+zip");
        // An empty media type rules out the HTML reader, so these package files must pass as XML.
        // The pattern is needed because each tool may name and place its package file differently.
        auto package = ABookContainer::LoadDocument(container, "*.opf", "", true);
        ASSERT_TRUE(package) << file;
        EXPECT_EQ(package->Root()->LocalName(), "package") << file;
        // This entry is asked for by its full path, from the same container that has just served
        // the pattern lookup.
        auto containerXml = ABookContainer::LoadDocument(container, "META-INF/container.xml", "", true);
        ASSERT_TRUE(containerXml) << file;
        EXPECT_EQ(containerXml->Root()->LocalName(), "container") << file;
    }
}

}  // namespace
}  // namespace Folionix
