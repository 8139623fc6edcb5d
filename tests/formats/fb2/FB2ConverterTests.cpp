/*
 * Runs FB2Converter on FictionBook documents and compares the package it writes with literal
 * expectations. Book wraps description, body and binary fragments in one FictionBook root; Convert
 * parses the result, runs ConvertBook into a work folder inside the test environment and hands the
 * converter back. Tests then look at two outputs: the files in that folder, through Read, and the
 * values the converter still holds, such as its builder, section texts and character counts. Files
 * exist only after Convert has returned, so it has to run before Read. Two tests change the parsed
 * tree before converting it, and the escaping test calls a static function without a conversion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/FormatErrors.h"
#include "formats/fb2/FB2Converter.h"
#include "foundation/Base64.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

// Ends inside the open FictionBook element, which Book closes. It declares the prefix l, so
// fragments can write l:href without a declaration of their own.
constexpr std::string_view Head =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" xmlns:l=\"http://www.w3.org/1999/xlink\">";

// A red pixel, as FictionBook binaries carry images.
const std::string PixelBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";

// Gives each test its own environment and one work folder below it. Tests that convert more than
// once share that folder, so files of an earlier run stay there unless the test removes them.
class FB2ConverterTest : public ::testing::Test {
protected:
    fs::path Folder() const { return env_.LocalFolder() / "work"; }

    // Parsing happens before the work folder is made, and the parsed document goes on to the
    // overload below, so both ways of starting a test run the same conversion.
    std::unique_ptr<FB2Converter> Convert(std::string_view xml) {
        return Convert(XmlDocument::Load(xml));
    }
    // Takes the document by value and moves it into the converter, so a caller holding a changed
    // tree has to give it up with std::move. Failures of the conversion leave here as exceptions,
    // which the tests for format errors rely on. The converter is returned so that its builder and
    // texts can be checked after the run.
    std::unique_ptr<FB2Converter> Convert(XmlDocument document) {
        fs::create_directories(Folder());
        // The file name and the DateTime are constants, so these inputs are the same in every run
        // and cannot make an exact comparison differ.
        auto converter = std::make_unique<FB2Converter>(std::nullopt, std::string("book.fb2"), std::nullopt,
                                                        std::move(document), StorageFolder(Folder()), false,
                                                        DateTime(2014, 11, 1, 9, 0, 0));
        // ConvertBook is handed to the environment to be run; the checks that follow Convert need
        // the finished files.
        env_.Run(converter->ConvertBook());
        return converter;
    }
    std::string Read(std::string_view name) const { return FileSystem::ReadFile(Folder() / std::string(name)); }

    Testing::TestEnvironment env_;
};

// The fragments are pasted in as raw XML, so callers escape them themselves: a title with an
// ampersand must be passed as &amp;. The description element is written even when its content is
// empty, which keeps the body at index 1 below the root.
std::string Book(std::string_view description, std::string_view bodies, std::string_view binaries = "") {
    return std::string(Head) + "<description>" + std::string(description) + "</description>" + std::string(bodies) +
           std::string(binaries) + "</FictionBook>";
}

// One book carries many small cases at once: a repeated genre, an empty author, nested sequences,
// a table header, a note link, and a section and a poem without titles. The checks below take the
// section file, the builder, the contents and the layout in turn.
TEST_F(FB2ConverterTest, ASmallBookGivesOneSectionWithItsDescriptionManifestAndTableOfContents) {
    const std::string xml = Book(
        "<title-info><genre>sf; detective, sf</genre>"
        "<author><first-name>Jane</first-name><last-name>Doe</last-name></author>"
        "<author><nickname>Quill</nickname></author><author/>"
        "<translator><first-name>Ivan</first-name></translator>"
        "<book-title>Tom &amp; \"Jerry\"</book-title>"
        "<annotation><p>About <emphasis>it</emphasis>.</p></annotation>"
        "<date value=\"2001-02-03\">3 Feb 2001</date><lang>en</lang><src-lang>ru</src-lang>"
        "<sequence name=\"Outer\" number=\"1\"><sequence name=\"Inner\" number=\"7\"/></sequence>"
        "</title-info>"
        "<src-title-info><book-title>Second</book-title></src-title-info>",
        "<body><title><p>Main</p><p>Part</p></title>"
        "<section id=\"s1\"><title><p>One</p></title><p xml:lang=\"de\" style=\"x\">See <a l:href=\"#n1\" "
        "type=\"note\" l:type=\"note\">1</a> and <strikethrough>gone</strikethrough>.</p>"
        "<table><tr><th>head</th><td>cell</td></tr></table></section>"
        "<section><p>untitled</p></section>"
        "<poem><stanza><v>line</v></stanza></poem></body>"
        "<body name=\"notes\"><section id=\"n1\"><title><p>1</p></title><p>A note.</p></section></body>");
    auto converter = Convert(xml);

    const std::string section = Read("Section0.xhtml");
    EXPECT_TRUE(section.starts_with("<div class=\"description\"><center class=\"title-info\">")) << section;
    EXPECT_NE(section.find("<h1 class=\"title book-title\">Tom &amp; \"Jerry\"</h1>"), std::string::npos);
    // The src-title-info block has a title of its own, which must not show up in the text beside
    // the real one.
    EXPECT_EQ(section.find("Second"), std::string::npos);
    EXPECT_NE(section.find("<h1 class=\"title section-title\"><span class=\"p\">One</span></h1>"), std::string::npos);
    // The input paragraph also has a style and the link has both type and l:type. The expected
    // markup has no style, writes type once, turns xml:lang into lang, and puts the section file's
    // name in front of the fragment.
    EXPECT_NE(section.find("<div class=\"p\" lang=\"de\">See <a class=\"a\" href=\"Section0.xhtml#n1\" "
                           "type=\"note\">1</a> and <u class=\"strikethrough\">gone</u>.</div>"),
              std::string::npos)
        << section;
    EXPECT_NE(section.find("<table class=\"table\"><tr class=\"tr\"><td class=\"td\">cell</td></tr></table>"),
              std::string::npos);
    // The row had a th cell with this word; just the td cell is kept in the output.
    EXPECT_EQ(section.find("head"), std::string::npos);
    // A title inside the notes body becomes a div, where the main body's section title became an
    // h1.
    EXPECT_NE(section.find("<div class=\"title note-section-title\"><span class=\"p\">1</span></div>"),
              std::string::npos);

    const BookManifestBuilder& builder = converter->Builder();
    // The entity is decoded, while the quotes carry a backslash: the expected text is Tom &
    // \"Jerry\".
    EXPECT_EQ(builder.Title, "Tom & \\\"Jerry\\\"");
    // Four people elements went in: two named authors, an empty author and a translator. The empty
    // one is dropped, which leaves three. A full name is turned round to "Doe, Jane", and a
    // nickname stands in when there is no name.
    ASSERT_EQ(builder.Authors.size(), 3u);
    EXPECT_EQ(builder.Authors[0].Name, "Doe, Jane");
    EXPECT_EQ(builder.Authors[1].Name, "Quill");
    EXPECT_EQ(builder.Authors[2].Name, "Ivan");
    EXPECT_EQ(builder.Authors[2].Role, "translator");
    // The genre text "sf; detective, sf" is split at both the semicolon and the comma, and the
    // second sf is dropped as a duplicate.
    EXPECT_EQ(builder.Genres, (std::vector<std::string>{"sf", "detective"}));
    // With one sequence nested in another, the inner one gives both the series name and its
    // number, so 7 and not 1.
    EXPECT_EQ(builder.Series, "Inner");
    EXPECT_EQ(builder.SeriesNumber, "7");
    EXPECT_EQ(builder.Language, "en");
    EXPECT_EQ(builder.SourceLanguage, "ru");
    // Prepared for the manifest like every text of the book.
    EXPECT_NE(builder.Description.find("<div class=\\\"p\\\">About <i class=\\\"emphasis\\\">it</i>.</div>"),
              std::string::npos)
        << builder.Description;
    EXPECT_EQ(builder.Sections, (std::vector<std::string>{"Section0.xhtml"}));
    // The book fits in one section, so its size equals the first character count.
    EXPECT_EQ(builder.Size, converter->CharacterCounts()[0]);

    const std::string ncx = Read("TableOfContents.ncx");
    XmlDocument toc = XmlDocument::Load(ncx);
    const XmlElement& navMap = *toc.Root()->FindElement(XmlName(Fb2Namespaces::Ncx, "navMap"));
    std::vector<const XmlElement*> bodies = navMap.Elements().ToVector();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(*bodies[0]->AttributeValue(XmlName("class")), "body");
    EXPECT_EQ(*bodies[1]->AttributeValue(XmlName("class")), "body");
    // The untitled section and the untitled poem leave no navPoint.
    std::vector<const XmlElement*> mainPoints;
    // A body entry has other children besides navPoint, so they are filtered by name before being
    // counted.
    for (const XmlElement& child : bodies[0]->Elements())
        if (child.LocalName() == "navPoint") mainPoints.push_back(&child);
    ASSERT_EQ(mainPoints.size(), 1u);
    EXPECT_EQ(*mainPoints[0]->AttributeValue(XmlName("id")), "s1");
    EXPECT_EQ(*mainPoints[0]->FindElement(XmlName(Fb2Namespaces::Ncx, "content"))->AttributeValue(XmlName("src")),
              "Section0.xhtml#s1");
    // A label is the title's text, its paragraphs a blank apart.
    EXPECT_NE(ncx.find("<text>Main Part</text>"), std::string::npos) << ncx;
    EXPECT_NE(ncx.find("ListOfQuotes"), std::string::npos);

    const std::string layout = Read("BookLayout.json");
    // The whole file is compared, including spaces and the CRLF line ends, so a change of layout
    // fails here even if the JSON still means the same.
    EXPECT_EQ(layout, "{ \"layoutFormatVersion\": \"1.0\",\r\n    \"sectionMeasures\": {\r\n        \"characterCounts\": [ " +
                          std::to_string(converter->CharacterCounts()[0]) + "]\r\n    }\r\n}\r\n");
}

// Every text of a poem reaches the section: its subtitle, and the title and
// subtitle of a stanza, as paragraphs of their own.
TEST_F(FB2ConverterTest, PoemAndStanzaTitlesAndSubtitlesAreKept) {
    // The second stanza has no title or subtitle and must come out with just its verse line, so no
    // empty title block may be added for it.
    Convert(Book("<title-info><book-title>T</book-title></title-info>",
                 "<body><section><poem><title><p>Ode</p></title><subtitle>to <emphasis>Joy</emphasis></subtitle>"
                 "<stanza><title><p>First</p></title><subtitle>slowly</subtitle><v>line one</v></stanza>"
                 "<stanza><v>line two</v></stanza></poem></section></body>"));
    const std::string section = Read("Section0.xhtml");
    for (const char* kept :
         {"<div class=\"title poem-title\"><span class=\"p\">Ode</span></div>",
          "<div class=\"subtitle\">to <i class=\"emphasis\">Joy</i></div>",
          "<blockquote class=\"stanza\"><div class=\"title stanza-title\"><span class=\"p\">First</span></div>"
          "<div class=\"subtitle\">slowly</div><div class=\"v\">line one</div></blockquote>",
          "<blockquote class=\"stanza\"><div class=\"v\">line two</div></blockquote>"})
        EXPECT_NE(section.find(kept), std::string::npos) << kept << "\n" << section;
    // Only the poem's title is an entry of the contents.
    const std::string ncx = Read("TableOfContents.ncx");
    EXPECT_NE(ncx.find("<text>Ode</text>"), std::string::npos) << ncx;
    EXPECT_EQ(ncx.find("First"), std::string::npos) << ncx;
}

// The contents list shows a label as it stands: it holds the title's text,
// never its markup.
TEST_F(FB2ConverterTest, ContentsLabelsHoldTheTitlesText) {
    Convert(Book("<title-info><book-title>T</book-title></title-info>",
                 "<body><section><title><p>GNU <strong>GPL</strong> v3</p><empty-line/><p>Tom &amp; Jerry &lt;2&gt;</p>"
                 "</title><p>x</p></section><section><title><image l:href=\"#none\"/></title><p>y</p></section></body>"));
    XmlDocument toc = XmlDocument::Load(Read("TableOfContents.ncx"));
    std::vector<std::string> labels;
    // Walks the tree with a stack instead of recursion. The order of visits does not follow the
    // document, which is why the labels are sorted before they are compared. The pointers belong
    // to toc, which has to outlive the walk.
    std::vector<const XmlElement*> open{toc.Root()};
    while (!open.empty()) {
        const XmlElement* element = open.back();
        open.pop_back();
        // Labels with a parent other than a navPoint are left out. The name is tested first, so
        // the parent is not asked for on the root.
        if (element->LocalName() == "navLabel" && element->Parent()->LocalName() == "navPoint")
            labels.push_back(std::string(Text::Trim(element->Value())));
        for (const XmlElement& child : element->Elements()) open.push_back(&child);
    }
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"???", "GNU GPL v3 Tom & Jerry <2>"}));
}

// Both title-info and the later blocks give a date and a sequence, so the test settles which one
// wins. The winning date is the element's text, as it has no value attribute.
TEST_F(FB2ConverterTest, DocumentInfoDateReplacesTheTitleDateAndPublishSequenceTheSeries) {
    auto converter = Convert(Book(
        "<title-info><book-title>T</book-title><date value=\"2001-01-01\"/>"
        "<sequence name=\"A\" number=\"1\"/></title-info>"
        "<document-info><author><email>a@b.c</email></author><date>2002-02-02</date></document-info>"
        "<publish-info><publisher>P</publisher><sequence name=\"B\" number=\"2\"/></publish-info>",
        "<body><section><p>x</p></section></body>"));
    EXPECT_EQ(converter->Builder().DatePublished, "2002-02-02");
    EXPECT_EQ(converter->Builder().Series, "B");
    EXPECT_EQ(converter->Builder().SeriesNumber, "2");
    // The document-info author made the file; the book has no author.
    EXPECT_TRUE(converter->Builder().Authors.empty());
}

// The href is pasted into the XML source and so is already escaped there. The other field is the
// expected attribute value in the section file, escaped as well; an empty one means the link stays
// but leads nowhere.
struct LinkCase {
    const char* href;
    const char* written;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the failing case by its
// href instead of dumping the bytes of the struct.
void PrintTo(const LinkCase& linkCase, std::ostream* out) { *out << linkCase.href; }

class FB2LinkTest : public FB2ConverterTest, public ::testing::WithParamInterface<LinkCase> {};

// The section's id holds an ampersand, a less-than sign and a quote, so the first case can match
// only if the id and the link are decoded alike and the address is escaped again on writing.
TEST_P(FB2LinkTest, OnlyLinksIntoTheBookAndToWebOrMailAddressesSurvive) {
    const std::string xml = Book("<title-info><book-title>T</book-title></title-info>",
                                 std::string("<body><section id=\"a&amp;b&lt;&quot;c\"><p><a l:href=\"") +
                                     GetParam().href + "\">x</a></p></section></body>");
    Convert(xml);
    const std::string section = Read("Section0.xhtml");
    // The closing quote is part of the search, so an expected empty value matches href="" and not
    // the start of a longer address.
    EXPECT_NE(section.find(std::string("href=\"") + GetParam().written + "\""), std::string::npos) << section;
    // The text is put in lower case first, so a spelling such as JavaScript: would be found too.
    EXPECT_EQ(Text::AsciiToLower(section).find("script:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Links, FB2LinkTest,
    ::testing::Values(LinkCase{"#a&amp;b&lt;&quot;c", "Section0.xhtml#a&amp;b&lt;&quot;c"}, LinkCase{"#missing", ""},
                      LinkCase{"#", ""}, LinkCase{"chapter2.html", ""}, LinkCase{"javascript:alert(1)", ""},
                      LinkCase{" JavaScript:alert(1)", ""}, LinkCase{"vbscript:x", ""},
                      LinkCase{"data:text/html;base64,PHNjcmlwdD4=", ""}, LinkCase{"file:///etc/passwd", ""},
                      LinkCase{"http://example.com/a?b=1&amp;c=2", "http://example.com/a?b=1&amp;c=2"},
                      LinkCase{"mailto:x@example.com", "mailto:x@example.com"}));

// A written paragraph is about 15 + 990 + 6 = 1,011 characters, so 200 of them make some 202,000.
// The first cut falls inside the epigraph, after about 80 of its 100 paragraphs; the rest need at
// least two more texts.
TEST_F(FB2ConverterTest, ALongBookIsCutBetweenElementsWithTheOpenTagsReopened) {
    std::string body = "<body><section id=\"first\"><title><p>First</p></title><epigraph>";
    const std::string paragraph = "<p>" + std::string(990, 'a') + "</p>";
    for (int i = 0; i < 100; ++i) body += paragraph;
    body += "</epigraph><section id=\"inner\"><p><a l:href=\"#last\">to the end</a></p></section>";
    for (int i = 0; i < 100; ++i) body += paragraph;
    body += "</section><section id=\"last\"><p>end</p></section></body>";
    auto converter = Convert(Book("<title-info><book-title>T</book-title></title-info>", body));

    const std::vector<std::string>& texts = converter->SectionTexts();
    ASSERT_GE(texts.size(), 3u);
    // The epigraph's paragraphs are cut only past 80,000; the nested
    // section, being structural, already past 60,000.
    EXPECT_GT(Text::Utf16Length(texts[0]), 80'000u);
    // The limit is passed by less than one paragraph plus the closing tags, so 82,000 leaves room
    // for a cut between paragraphs but not for a second paragraph beyond the limit.
    EXPECT_LT(Text::Utf16Length(texts[0]), 82'000u);
    // Body, section and epigraph were open at the cut, so they are opened again as div, div and
    // blockquote. They come back without attributes here, so the id stays with the first opening.
    // The text before the cut ends with the matching closing tags in reverse order.
    EXPECT_TRUE(texts[1].starts_with("<div><div><blockquote><div class=\"p\">")) << texts[1].substr(0, 80);
    EXPECT_TRUE(texts[0].ends_with("</div></blockquote></div></div>"));
    for (size_t k = 0; k < texts.size(); ++k)
        EXPECT_EQ(Read("Section" + std::to_string(k) + ".xhtml"), texts[k]);
    const size_t lastSection = texts.size() - 1;
    bool linked = false;
    // The link stands in an earlier text than its target. Its address needs the number of the file
    // that holds the target, which is known only once the cuts after the link have been made.
    for (const std::string& text : texts)
        linked |= text.find("href=\"Section" + std::to_string(lastSection) + ".xhtml#last\"") != std::string::npos;
    EXPECT_TRUE(linked);
    EXPECT_NE(texts[lastSection].find("id=\"last\""), std::string::npos);
    EXPECT_EQ(converter->Builder().Sections.size(), texts.size());
}

// Covers how an image is written: pic.png is the cover and also stands in the text, once.png is
// shown once, and gone has no binary. The id pic.png occurs twice among the binaries, and the
// decoded cover file shows that the first one counts.
TEST_F(FB2ConverterTest, ImagesAreDataAddressesAndTheFirstCoverpageImageBecomesTheCoverFile) {
    const std::string binaries = "<binary id=\"pic.png\" content-type=\"image/png\">" + PixelBase64 + "</binary>"
                                 "<binary id=\"pic.png\" content-type=\"image/jpeg\">AAAA</binary>"
                                 "<binary id=\"once.png\" content-type=\"image/png\">" + PixelBase64 + "</binary>";
    auto converter = Convert(Book(
        "<title-info><book-title>T</book-title><coverpage><image l:href=\"#pic.png\"/>"
        "<image l:href=\"#missing\"/></coverpage></title-info>",
        "<body><section><image l:href=\"#once.png\" alt=\"A\" title=\"t\"/><p>x<image l:href=\"#pic.png\"/></p>"
        "<image l:href=\"#gone\"/></section></body>",
        binaries));
    const std::string section = Read("Section0.xhtml");
    const std::string address = "data:image/png;base64," + PixelBase64;
    // The image address goes into the title attribute, so the source's own title "t" is lost while
    // its alt text is kept.
    EXPECT_NE(section.find("<center class=\"image-wrapper\"><img class=\"image\" title=\"" + address +
                           "\" alt=\"A\" /></center>"),
              std::string::npos)
        << section;
    // With no binary to show, the id without its # takes the place of the address.
    EXPECT_NE(section.find("<img class=\"image\" title=\"gone\" />"), std::string::npos);
    EXPECT_EQ(converter->Builder().CoverPageImage, std::string(FB2Converter::PlaceholderAddress) + "images/pic.png");
    const std::string cover = FileSystem::ReadFile(Folder() / "images" / "pic.png");
    const std::optional<std::vector<uint8_t>> pixel = Base64Decode(PixelBase64);
    EXPECT_EQ(cover, std::string(pixel->begin(), pixel->end()));
    // The cover is shown in the text too: there it names the cover's file.
    EXPECT_NE(section.find("<img class=\"image\" title=\"" + std::string(FB2Converter::PlaceholderAddress) +
                           "images/pic.png\" />"),
              std::string::npos)
        << section;
    // An image shown once lives in the text as a data address, so it gets no file.
    EXPECT_FALSE(fs::exists(Folder() / "images" / "once.png"));
}

// One picture shown on every page would otherwise be copied into the text
// each time: a package hundreds of times the book's size.
TEST_F(FB2ConverterTest, AnImageShownMoreThanOnceIsOnePackageFileThatEveryPlaceNames) {
    std::string places;
    for (int i = 0; i < 340; ++i) places += "<section><p>page " + std::to_string(i) + "</p><image l:href=\"#orn\"/></section>";
    auto converter = Convert(Book("<title-info><book-title>T</book-title></title-info>", "<body>" + places + "</body>",
                                  "<binary id=\"orn\" content-type=\"image/png\">" + PixelBase64 + "</binary>"));
    // Ends with the closing quote, so the count takes in just the images that name exactly this
    // file.
    const std::string named = "title=\"" + std::string(FB2Converter::PlaceholderAddress) + "images/orn\"";
    size_t shown = 0;
    // The shown places are added up over the section texts, so the total holds however the book is
    // cut.
    for (const std::string& text : converter->SectionTexts()) {
        EXPECT_EQ(text.find("\"data:"), std::string::npos);
        for (size_t at = text.find(named); at != std::string::npos; at = text.find(named, at + 1)) ++shown;
    }
    EXPECT_EQ(shown, 340u);
    const std::optional<std::vector<uint8_t>> pixel = Base64Decode(PixelBase64);
    EXPECT_EQ(FileSystem::ReadFile(Folder() / "images" / "orn"), std::string(pixel->begin(), pixel->end()));
    // Not a cover: the book's cover is still its own matter.
    EXPECT_EQ(converter->Builder().CoverPageImage, "");
}

// A repeated image whose id would leave the images folder stays in the text.
TEST_F(FB2ConverterTest, ARepeatedImageWhoseNameWouldLeaveThePackageStaysADataAddress) {
    // From the images folder, ../x would land in the work folder itself, which is why that path is
    // checked. The images folder must be absent as well, since nothing else in this book needs it.
    auto converter = Convert(Book("<title-info><book-title>T</book-title></title-info>",
                                  "<body><section><image l:href=\"#../x\"/><image l:href=\"#../x\"/></section></body>",
                                  "<binary id=\"../x\" content-type=\"image/png\">" + PixelBase64 + "</binary>"));
    EXPECT_NE(Read("Section0.xhtml").find("data:image/png;base64,"), std::string::npos);
    EXPECT_FALSE(fs::exists(Folder() / "x"));
    EXPECT_FALSE(fs::exists(Folder() / "images"));
}

// The encoded data alone has LargestImageAddress characters, so with data:image/png;base64, in
// front the address is longer than that. The image is used twice, yet what appears in its place is
// the id, as for an image without a binary.
TEST_F(FB2ConverterTest, AnImageTooLargeToShowIsLeftOutOfTheSection) {
    const std::string big = "<binary id=\"big\" content-type=\"image/png\">" +
                            std::string(FB2Converter::LargestImageAddress, 'A') + "</binary>";
    auto converter = Convert(Book("<title-info><book-title>T</book-title></title-info>",
                                  "<body><section><image l:href=\"#big\"/><image l:href=\"#big\"/></section></body>",
                                  big));
    for (const std::string& text : converter->SectionTexts()) EXPECT_EQ(text.find("data:"), std::string::npos);
    EXPECT_NE(Read("Section0.xhtml").find("<img class=\"image\" title=\"big\" />"), std::string::npos);
}

TEST_F(FB2ConverterTest, ACoverThatIsMissingOrWouldLeaveThePackageIsSkipped) {
    for (const char* id : {"missing", "../../../escape.png", "..", "a/../../b"}) {
        SCOPED_TRACE(id);
        // The four ids share one fixture, so the folder is emptied first. Otherwise files from the
        // round before could decide the checks below.
        fs::remove_all(Folder());
        std::string binary = std::string("<binary id=\"") + id + "\" content-type=\"image/png\">" + PixelBase64 +
                             "</binary>";
        // For this id the cover reference must lead to nothing, so the binary is taken away; the
        // other ids keep theirs and fail on their path instead.
        if (std::string_view(id) == "missing") binary.clear();
        auto converter = Convert(Book(std::string("<title-info><book-title>T</book-title><coverpage><image l:href=\"#") +
                                          id + "\"/></coverpage></title-info>",
                                      "<body><section><p>x</p></section></body>", binary));
        EXPECT_EQ(converter->Builder().CoverPageImage, "");
        EXPECT_FALSE(fs::exists(Folder() / "images"));
        EXPECT_FALSE(fs::exists(env_.LocalFolder() / "escape.png"));
        // A cover that cannot be used does not stop the conversion: the manifest is still written.
        EXPECT_TRUE(fs::exists(Folder() / "BookManifest.json"));
    }
}

// Nine nested titles, L0 to L8, are more than the six heading elements of HTML, so the deepest has
// to come out as h6 and not as a tag that does not exist.
TEST_F(FB2ConverterTest, HeadingsStopAtH6) {
    std::string body = "<body>";
    for (int i = 0; i < 9; ++i) body += "<section><title><p>L" + std::to_string(i) + "</p></title>";
    body += "<p>deep</p>";
    for (int i = 0; i < 9; ++i) body += "</section>";
    body += "</body>";
    Convert(Book("<title-info><book-title>T</book-title></title-info>", body));
    const std::string section = Read("Section0.xhtml");
    EXPECT_NE(section.find("<h6 class=\"title section-title\"><span class=\"p\">L8</span></h6>"), std::string::npos);
    EXPECT_EQ(section.find("<h7"), std::string::npos);
}

TEST_F(FB2ConverterTest, NestingPastTheCapIsAFormatError) {
    XmlDocument document = XmlDocument::Load(Book("", "<body><section><p>x</p></section></body>"));
    // Goes from the root to the body, which is at index 1 after the description, then to its first
    // section and that section's first paragraph.
    XmlElement* paragraph = &*document.Root()->Elements().ToVector()[1]->Elements().begin()->Elements().begin();
    XmlElement* current = paragraph;
    // Each new element becomes the parent of the next, which gives a chain of MaxElementDepth + 10
    // below the paragraph. It is added to the loaded tree, so the parser has only the shallow book
    // to read.
    for (size_t i = 0; i < FB2Converter::MaxElementDepth + 10; ++i)
        current = &current->AppendElement(XmlName(Fb2Namespaces::FictionBook, "emphasis"));
    EXPECT_THROW(Convert(std::move(document)), BookFormatException);
}

TEST_F(FB2ConverterTest, ALabelWithCharactersXmlCannotHoldDoesNotFailTheBook) {
    XmlDocument document = XmlDocument::Load(Book("<title-info><book-title>T</book-title></title-info>",
                                                  "<body><section><title><p>Bad</p></title><p>x</p></section></body>"));
    XmlElement& section = *document.Root()->Elements().ToVector()[1]->Elements().begin();
    XmlElement& title = *section.Elements().begin();
    XmlElement& p = *title.Elements().begin();
    // XML 1.0 does not allow U+0001 and U+000B, so they are set on the loaded tree and not written
    // in the source. The cast relies on the paragraph's first node being its text "Bad".
    static_cast<XmlText&>(p.NodeAt(0)).SetValue(std::string("Bad\x01\x0B") + "Title");
    auto converter = Convert(std::move(document));
    const std::string ncx = Read("TableOfContents.ncx");
    // Both control characters are dropped and the text around them is joined.
    EXPECT_NE(ncx.find("BadTitle"), std::string::npos) << ncx;
}

// Written out by hand because Head would declare the prefix l. This book also lacks a description,
// which the conversion has to accept.
TEST_F(FB2ConverterTest, LinksAndImagesWorkWhenTheLinkNamespaceIsNotDeclared) {
    Convert("<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><body><section id=\"a\">"
            "<p><a l:href=\"#a\">up</a><image l:href=\"#i\"/></p></section></body>"
            "<binary id=\"i\" content-type=\"image/png\">" + PixelBase64 + "</binary></FictionBook>");
    const std::string section = Read("Section0.xhtml");
    EXPECT_NE(section.find("href=\"Section0.xhtml#a\""), std::string::npos) << section;
    EXPECT_NE(section.find("title=\"data:image/png;base64,"), std::string::npos);
}

TEST_F(FB2ConverterTest, ADocumentThatIsNoFictionBookIsAFormatError) {
    EXPECT_THROW(Convert("<html><body><p>x</p></body></html>"), BookFormatException);
}

// The byte-exact files of a package that the reading side relies on.
// Regenerate on purpose only: FOLIONIX_UPDATE_GOLDEN=1.
TEST_F(FB2ConverterTest, ASmallBookGivesTheKnownPackageFiles) {
    // The input and the expected files lie side by side in the test data; Section0.xhtml, for
    // example, is compared with small.Section0.xhtml.
    const fs::path golden = Testing::TestDataFolder() / "formats" / "fb2";
    Convert(FileSystem::ReadFile(golden / "small.fb2"));
    const char* update = std::getenv("FOLIONIX_UPDATE_GOLDEN");
    for (const char* name : {"Section0.xhtml", "TableOfContents.ncx", "BookLayout.json"}) {
        SCOPED_TRACE(name);
        const std::string actual = Read(name);
        const fs::path expected = golden / (std::string("small.") + name);
        // The pointer is null when the variable is not set, so it is tested before a string_view
        // is made from it. With the value 1 the file is replaced by the current output and not
        // compared, so such a run says nothing about these three files.
        if (update && std::string_view(update) == "1") {
            FileSystem::WriteFileAtomic(expected, actual);
            continue;
        }
        ASSERT_TRUE(fs::is_regular_file(expected)) << "missing golden file; run with FOLIONIX_UPDATE_GOLDEN=1";
        EXPECT_EQ(actual, FileSystem::ReadFile(expected));
    }
    // A PNG file starts with the byte 0x89 followed by the letters PNG, so characters 1 to 3 show
    // that the cover was decoded from its Base64 form.
    EXPECT_EQ(FileSystem::ReadFile(Folder() / "images" / "cover.png").substr(1, 3), "PNG");
}

// The flag changes just the double quote, which becomes &quot; when it is true. The apostrophe
// stays as it is either way, so the result fits an attribute in double quotes but not one in
// single quotes.
TEST(FB2EscapeTest, EscapesMarkupAndQuotesOnlyWhenAsked) {
    EXPECT_EQ(FB2Converter::EscapeHtmlText("a&b<c>\"d'", false), "a&amp;b&lt;c&gt;\"d'");
    EXPECT_EQ(FB2Converter::EscapeHtmlText("a&b<c>\"d'", true), "a&amp;b&lt;c&gt;&quot;d'");
}

}  // namespace
}  // namespace Folionix
