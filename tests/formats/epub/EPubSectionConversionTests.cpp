/*
 * Runs whole in-memory books through EPubConverter and compares the section files it writes with
 * exact expected text. A test adds images and documents to the fixture, which gathers manifest and
 * spine entries as it goes; Finish then adds the package document, runs the conversion and hands
 * back the section list. The tests read the files back either as raw text, when bytes matter, or
 * as parsed XML, when ids, links or element counts matter. Starting a new book clears the gathered
 * state, so within a test it has to come before the documents and images are added. Later groups
 * cover inlined SVG files, renamed ids and links, splitting by size, limits and stylesheets.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/FormatErrors.h"
#include "formats/epub/EPubConverter.h"
#include "foundation/Settings.h"
#include "platform/Text.h"
#include "platform/XmlDocument.h"
#include "tests/formats/MemoryBookContainer.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

// The frame around a book's first item when the section has no style block and the document sets
// neither dir nor lang. It is compared byte for byte, CRLF line ends included. Later items do not
// fit it, because their anchor span also carries the class item-break.
constexpr std::string_view ItemHead = "<section>\r\n<!-- ITEM -->\r\n<div>\r\n<span id=\"i1\"></span>\r\n";
constexpr std::string_view ItemTail = "</div>\r\n</section>";
constexpr std::string_view PngAddress = "data:image/png;base64,YWJj";  // the bytes "abc"

// Inserts head and body as they stand, without escaping, so a test that wants the XML route must
// pass well-formed markup. The xlink prefix is declared on the root, which is not written to the
// section; that is why expected texts show xmlns:xlink again on the elements that use it.
std::string Xhtml(std::string_view body, std::string_view head = "") {
    return "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
           "<head>" + std::string(head) + "</head><body>" + std::string(body) + "</body></html>";
}

// Used to fill sections by size. The text adds count times length characters, so Paragraphs(1000,
// 100) weighs 100,000; the tags add nothing to that figure.
std::string Paragraphs(int count, int length) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "<p>" + std::string(static_cast<size_t>(length), 'x') + "</p>";
    return text;
}

// The values of the attribute on every element of that local name, in document order; none where absent.
void CollectAttributes(const XmlElement& element, std::string_view name, std::string_view attribute,
                       std::vector<std::optional<std::string>>& values) {
    // The element itself is looked at before its children, which gives document order. An element
    // of the right name without the attribute still adds an entry, so a test can tell a removed
    // attribute from a removed element.
    if (element.LocalName() == name) {
        const std::string* value = element.AttributeValue(XmlName(std::string(attribute)));
        values.push_back(value ? std::optional<std::string>(*value) : std::nullopt);
    }
    for (const XmlElement& child : element.Elements()) CollectAttributes(child, name, attribute, values);
}

// Counts the reads of each entry name or pattern.
class CountingBookContainer : public Testing::MemoryBookContainer {
public:
    // The count goes up before the lookup, so a request that finds nothing is counted too. The key
    // is the text exactly as asked for: a pattern such as "*style.css" is counted under the
    // pattern, not under the entry it matched.
    std::optional<std::vector<uint8_t>> GetEntryBytes(std::string_view nameOrPattern) override {
        ++reads[std::string(nameOrPattern)];
        return MemoryBookContainer::GetEntryBytes(nameOrPattern);
    }
    std::map<std::string, int> reads;
};

// An href for a package path: the converter decodes hrefs, so a space is escaped.
std::string Href(std::string_view path) {
    // Spaces are the one character handled. A path with '%' would be decoded into something else
    // by the converter, and one with '&' or a quote would break the package XML, so test paths
    // must avoid them.
    std::string href;
    for (char c : path) href += c == ' ' ? std::string("%20") : std::string(1, c);
    return href;
}

// The books of these tests: their documents and images as the test adds
// them, listed by a package document at the top of the archive and
// converted as a whole.
class SectionConversion : public ::testing::Test {
protected:
    // The plain option is the default for a test. One that needs the other setting calls
    // MakeConverter(true) first, before adding content, since that call empties the book.
    SectionConversion() { MakeConverter(false); }

    // Starts a new book, without documents, images or cover page.
    void MakeConverter(bool compatibilityOption) {
        // The folder is wiped so that section files from an earlier book in the same test cannot
        // be read as results of the next one; the loops that convert several books write the same
        // file names again.
        std::filesystem::remove_all(WorkFolder());
        std::filesystem::create_directories(WorkFolder());
        // Assigning a fresh container drops the entries and the read counts together, while
        // container_ stays the same object. That matters because entries are added to it after the
        // converter is built, and the read counts are taken from it after the conversion.
        container_ = CountingBookContainer();
        manifest_.clear();
        spine_.clear();
        guide_.clear();
        // The converter is built before the book has content, so it must not need the package
        // document until ConvertBook runs. The date is a constant, which keeps the run independent
        // of the clock.
        converter_ = std::make_unique<EPubConverter>(std::nullopt, std::nullopt, std::nullopt, container_,
                                                     StorageFolder(WorkFolder()), false, DateTime(2020, 1, 1, 0, 0, 0),
                                                     compatibilityOption);
    }

    std::filesystem::path WorkFolder() const { return env_.LocalFolder() / "work"; }

    // Puts the image in the archive and in the manifest. To have a file in the archive without a
    // manifest entry, as the stylesheet and SVG file tests do, call container_.Add directly.
    void AddImage(const std::string& path, std::string_view mediaType, std::string_view bytes) {
        container_.Add(path, bytes);
        AddItem(path, mediaType);
    }

    // The next document of the spine.
    void AddDocument(const std::string& path, std::string_view text,
                     std::string_view mediaType = "application/xhtml+xml") {
        container_.Add(path, text);
        // AddItem runs inside the expression because its return value, the new manifest id, is
        // what the spine entry refers to. Spine order is the order of the calls, and the anchors
        // i1, i2 and so on follow it.
        spine_ += "<itemref idref=\"" + AddItem(path, mediaType) + "\"/>";
    }

    void Convert(const std::string& path, std::string_view body, std::string_view head = "") {
        AddDocument(path, Xhtml(body, head));
    }

    // The document whose first image is the book's cover.
    void SetCoverPage(const std::string& path) {
        // Records just the reference, so the cover document may be added before or after this
        // call. MakeConverter clears it, so it has to be set again for each new book.
        guide_ = "<guide><reference type=\"cover\" href=\"" + Href(path) + "\"/></guide>";
    }

    // Converts the book; its sections, each written to its file.
    const std::vector<SectionData>& Finish() {
        // The package is put together last because manifest, spine and guide grow with each added
        // item; whatever is added after this point is not listed. The metadata element is empty,
        // so the tests do not depend on titles or languages from the package.
        container_.Add("content.opf", "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\"><metadata/>"
                                      "<manifest>" + manifest_ + "</manifest><spine>" + spine_ + "</spine>" +
                                          guide_ + "</package>");
        // Runs the conversion to its end before the sections are read. An exception from the
        // conversion passes through to the caller, which the image limit test relies on. The
        // returned list belongs to the current converter and must not be used after MakeConverter
        // replaces it.
        env_.Run(converter_->ConvertBook());
        return converter_->Sections();
    }

    std::string SectionText(const SectionData& section) const {
        return Testing::ReadFileBytes(WorkFolder() / section.Name);
    }

    // What one document's body becomes in a one-item section file.
    std::string ConvertedBody(std::string_view body) {
        // The document sits in OEBPS, so a relative address such as "images/a.png" in a test body
        // resolves to "OEBPS/images/a.png", the path under which the tests add the image.
        Convert("OEBPS/a.xhtml", body);
        const std::vector<SectionData>& sections = Finish();
        // GoogleTest's ASSERT macros need a function that returns void, so failures here come back
        // as marker text. It differs from the expected body and shows up in the comparison
        // message, and sections[0] is not touched when the list is empty.
        if (sections.size() != 1) return "<" + std::to_string(sections.size()) + " sections>";
        std::string text = SectionText(sections[0]);
        if (!text.starts_with(ItemHead) || !text.ends_with(ItemTail)) return "<unexpected frame>" + text;
        // Cuts the frame from both ends. A body of "<p>a</p>" inside a file of head, body and tail
        // leaves exactly those 8 characters, so the expected strings need not repeat the frame.
        return text.substr(ItemHead.size(), text.size() - ItemHead.size() - ItemTail.size());
    }

    // The values of the attribute on the elements of that local name in the
    // section file (its section element aside), in document order.
    std::vector<std::optional<std::string>> Attributes(const SectionData& section, std::string_view name,
                                                       std::string_view attribute) {
        // Loading doubles as a check that the section file is well-formed XML. The values are
        // copied out as strings, so they outlive the parsed document, which ends with this call.
        const XmlDocument file = XmlDocument::Load(SectionText(section));
        std::vector<std::optional<std::string>> values;
        for (const XmlElement& child : file.Root()->Elements()) CollectAttributes(child, name, attribute, values);
        return values;
    }

    // The order of these members matters. The environment comes first because the constructor asks
    // it for the work folder, and the converter comes last so that it is destroyed before the
    // container and the environment it works with.
    Testing::TestEnvironment env_;
    CountingBookContainer container_;
    std::unique_ptr<EPubConverter> converter_;

private:
    std::string AddItem(const std::string& path, std::string_view mediaType) {
        // The counter goes on across MakeConverter calls. Ids therefore differ between books of
        // one test, which does no harm: they need to be unique within a manifest, and no test
        // compares them. Adding the same path twice gives two entries with different ids.
        const std::string id = "item" + std::to_string(++items_);
        manifest_ += "<item id=\"" + id + "\" href=\"" + Href(path) + "\" media-type=\"" + std::string(mediaType) + "\"/>";
        return id;
    }

    std::string manifest_;
    std::string spine_;
    std::string guide_;
    int items_ = 0;
};

// The items of a section file, each a div that opens with its anchor.
std::vector<const XmlElement*> ItemsOf(const XmlDocument& file) {
    // The pointers lead into the parsed document, so the caller must keep it alive while using
    // them. Passing a temporary works just for something like size(), which is read before the
    // temporary ends. The filter on div skips the style element that can come first in the
    // section.
    std::vector<const XmlElement*> items;
    for (const XmlElement& child : file.Root()->Elements())
        if (child.LocalName() == "div") items.push_back(&child);
    return items;
}

// Expects the item to hold at least one element, since the first one is dereferenced without a
// check. An anchor without an id gives an empty string, which then fails the comparison in the
// test.
std::string AnchorOf(const XmlElement& item) {
    const std::string* id = item.Elements().begin()->AttributeValue(XmlName("id"));
    return id ? *id : std::string();
}

// What the item holds after its anchor: the document's body, or its part.
std::vector<const XmlElement*> ContentOf(const XmlElement& item) {
    // Counts elements alone: text and comments directly inside the item do not appear. The item
    // must have its anchor, because the first entry is erased without a check for an empty list.
    std::vector<const XmlElement*> content = item.Elements().ToVector();
    content.erase(content.begin());
    return content;
}

// ---- What a document's markup becomes -----------------------------------------------

struct MarkupCase {
    // Also becomes the last part of the test's name, so it must be unique in the list and made of
    // letters and digits.
    const char* name;
    const char* body;
    const char* expected;
};

// Takes the book-building helpers from the fixture and the case from GoogleTest, so that each row
// below runs as its own test with its own converter and work folder.
class SectionMarkup : public SectionConversion, public ::testing::WithParamInterface<MarkupCase> {};

TEST_P(SectionMarkup, CleansTheBody) {
    // Both images have the same bytes and are listed alike, so a difference in the result can come
    // from the media type alone. The PNG turns up as "YWJj", the Base64 of "abc"; an img that
    // names the BMP disappears.
    AddImage("OEBPS/images/a.png", "image/png", "abc");
    AddImage("OEBPS/images/b.bmp", "image/bmp", "abc");  // listed, but not a raster type the reader shows
    EXPECT_EQ(ConvertedBody(GetParam().body), GetParam().expected);
}

// Rows pair a body with its exact output. A raster img shows the pattern: src becomes empty, the
// data address moves to title, alt stays, and width and height go. "IMAGES/A.PNG" finds
// images/a.png, so image paths ignore case. In svg, "viewbox" comes back as "viewBox" and moves
// behind width. A br keeps its short form, and text inside it is dropped; other empty elements get
// both tags. Attribute order and the space before "/>" are part of the comparison.
INSTANTIATE_TEST_SUITE_P(
    Cases, SectionMarkup,
    ::testing::Values(
        MarkupCase{"EmptyElementsKeepBothTags", "<p>a</p><p></p><p/><div><span/></div>",
                   "<p>a</p><p></p><p></p><div><span></span></div>"},
        MarkupCase{"BreaksStayEmpty", "<p>a<br/>b<br>lost</br><hr/></p>", "<p>a<br />b<br /><hr /></p>"},
        MarkupCase{"ScriptObjectsFramesInputsAndMetaGo",
                   "<p>k<script>alert(1)</script><iframe src=\"f.html\"/><object data=\"o\"><param name=\"p\"/></object>"
                   "<embed src=\"e\"/><input/><command/><meta name=\"m\"/></p><div><script>x()</script></div>"
                   "<video><source src=\"v.mp4\"/></video>",
                   "<p>k</p><div></div><video></video>"},
        MarkupCase{"OnlyAllowedAttributesStay",
                   "<p class=\"c\" style=\"color:red\" onclick=\"x()\" width=\"3\" title=\"t\" xml:lang=\"en\" lang=\"en\" "
                   "data-x=\"1\">t</p>",
                   "<p class=\"c\" style=\"color:red\" title=\"t\" lang=\"en\">t</p>"},
        MarkupCase{"ScriptAddressesGo",
                   "<a href=\" &#9;JaVa&#10;Script:alert(1)\">1</a><a href=\"vbscript:x\">2</a>"
                   "<a href=\"data:text/html,&lt;script&gt;\">3</a><video src=\"data:video/mp4;base64,AA\"></video>",
                   "<a>1</a><a>2</a><a>3</a><video></video>"},
        MarkupCase{"LinksThatAreNotStylesheetsGo", "<p>a<link href=\"next.html\" rel=\"next\"/><link/></p>", "<p>a</p>"},
        MarkupCase{"SvgKeepsItsAttributesButStyleAndScript",
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" viewbox=\"0 0 10 10\" style=\"x\" onload=\"alert(1)\" "
                   "width=\"10\"><rect style=\"fill:red\" ONCLICK=\"y()\" width=\"5\"/><script>alert(2)</script>"
                   "<a xlink:href=\"javascript:alert(3)\"><text>go</text></a>"
                   "<a href=\"#t\"><set attributeName=\"href\" to=\"javascript:alert(4)\"/></a></svg>",
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" viewBox=\"0 0 10 10\"><rect width=\"5\"></rect>"
                   "<a><text>go</text></a><a><set attributeName=\"href\"></set></a></svg>"},
        MarkupCase{"ForeignObjectIsContent",
                   "<svg xmlns=\"http://www.w3.org/2000/svg\"><foreignObject width=\"1\"><p xmlns=\"http://www.w3.org/1999/xhtml\" onclick=\"x\" class=\"k\">t</p>"
                   "</foreignObject></svg>",
                   "<svg xmlns=\"http://www.w3.org/2000/svg\"><foreignObject width=\"1\">"
                   "<p xmlns=\"http://www.w3.org/1999/xhtml\" class=\"k\">t</p></foreignObject></svg>"},
        MarkupCase{"OtherNamespacesLoseEveryAttribute",
                   "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" display=\"block\"><mi mathvariant=\"bold\" "
                   "id=\"m\">x</mi></math>",
                   "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mi>x</mi></math>"},
        MarkupCase{"ProcessingInstructionsGoCommentsStay", "<p>a<?pi data?><!-- c --></p>", "<p>a<!-- c --></p>"},
        // The reading page reads the section as HTML, which ends "<!-->" and
        // "<!--->" at once and "<![CDATA[" at the first ">".
        MarkupCase{"CommentsCannotEndBeforeTheirEnd",
                   "<p><!--><img src=x onerror=alert(1)>--><!---><b onclick=y>x</b>--></p>",
                   "<p><!-- ><img src=x onerror=alert(1)>--><!-- -><b onclick=y>x</b>--></p>"},
        MarkupCase{"CDataBecomesText",
                   "<p><![CDATA[ ><img src=x onerror=alert(1)> & ]]></p><style><![CDATA[</style><img src=x>]]></style>"
                   "<!-- <![CDATA[ --><svg xmlns=\"http://www.w3.org/2000/svg\"><text><![CDATA[a]]>]]&gt;<![CDATA[<]]></text></svg>",
                   "<p> &gt;&lt;img src=x onerror=alert(1)&gt; &amp; </p><style>&lt;/style&gt;&lt;img src=x&gt;</style>"
                   "<!-- <![CDATA[ --><svg xmlns=\"http://www.w3.org/2000/svg\"><text>a]]&gt;&lt;</text></svg>"},
        // Outside an svg element the page takes these for HTML elements.
        MarkupCase{"SvgNamedHtmlElementsLoseScriptAddresses",
                   "<form xmlns=\"http://www.w3.org/2000/svg\" action=\" javascript:alert(1)\" class=\"k\">"
                   "<frame src=\"vbscript:x\" data=\"data:text/html,x\" poster=\"p.png\"/></form>",
                   "<form xmlns=\"http://www.w3.org/2000/svg\" class=\"k\"><frame poster=\"p.png\"></frame></form>"},
        MarkupCase{"BaseGoes", "<p>a<base href=\"http://evil.example/\"/></p>", "<p>a</p>"},
        MarkupCase{"RasterImagesTravelAsDataAddresses",
                   "<p><img src=\"images/a.png\" alt=\"A\" width=\"10\" height=\"20\"/><img src=\"IMAGES/A.PNG\"/></p>",
                   "<p><img src=\"\" alt=\"A\" title=\"data:image/png;base64,YWJj\" />"
                   "<img src=\"\" title=\"data:image/png;base64,YWJj\" /></p>"},
        MarkupCase{"ImagesOutsideTheMapGo",
                   "<p>a<img src=\"images/missing.png\"/><img src=\"images/b.bmp\"/><img alt=\"no source\"/></p>"
                   "<p><img src=\"images/missing.png\"/></p>",
                   "<p>a</p><p></p>"},
        // What an object holds is its fallback for readers that cannot play it.
        MarkupCase{"ObjectFallbackContentStays",
                   "<p>a</p><object data=\"m.swf\" id=\"o\"><param name=\"m\" value=\"v\"/><p>Fallback "
                   "<img src=\"images/a.png\"/></p><object data=\"n\"><p>inner</p></object></object>",
                   "<p>a</p><p>Fallback <img src=\"\" title=\"data:image/png;base64,YWJj\" /></p><p>inner</p>"},
        MarkupCase{"DataImagesStay",
                   "<p><img src=\" data:image/png;base64,QUJD\" alt=\"x\"/><img src=\"data:image/svg+xml,&lt;svg/&gt;\"/>"
                   "<img src=\" \"/><img src=\"\"/></p>",
                   "<p><img src=\"\" alt=\"x\" title=\"data:image/png;base64,QUJD\" /></p>"},
        MarkupCase{"DotSegmentsInImagePaths", "<p><img src=\"./images/./a.png\"/></p>",
                   "<p><img src=\"\" title=\"data:image/png;base64,YWJj\" /></p>"},
        MarkupCase{"SvgImagesCarryTheAddressInADescription",
                   "<svg xmlns=\"http://www.w3.org/2000/svg\"><image xlink:href=\"images/a.png\" width=\"3\"/>"
                   "<image xlink:href=\"images/missing.png\"/><image href=\"images/a.png\"/><use xlink:href=\"#r\"/></svg>",
                   // SVG 2 names the image by a plain href.
                   "<svg xmlns=\"http://www.w3.org/2000/svg\"><image xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                   "xlink:href=\"\" width=\"3\"><desc>data:image/png;base64,YWJj</desc></image><image href=\"\">"
                   "<desc>data:image/png;base64,YWJj</desc></image>"
                   "<use xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"#r\"></use></svg>"}),
    [](const ::testing::TestParamInfo<MarkupCase>& info) { return std::string(info.param.name); });

// The document's root declares the prefixes; the section file, which holds
// no root, declares them on the elements that use them.
TEST_F(SectionConversion, PrefixedElementsKeepTheirNamespaceDeclarations) {
    // The epub and idx prefixes are declared on the html element alone. The expected texts show
    // one declaration at the outermost element that needs it: idx:entry gets it, and idx:orth
    // inside inherits it. The attributes action, ref and value are gone, as on other elements
    // outside XHTML and SVG.
    AddDocument("a.xhtml",
                "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
                "xmlns:idx=\"urn:x-dictionary:idx\"><body>"
                "<p>a</p><epub:switch id=\"s\"><epub:case required-namespace=\"x\"><p>b</p></epub:case></epub:switch>"
                "<epub:trigger action=\"show\" ref=\"s\"/><idx:entry><idx:orth value=\"w\">w</idx:orth></idx:entry>"
                "</body></html>");
    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 1u);
    const std::string text = SectionText(sections[0]);
    EXPECT_NE(text.find("<epub:trigger xmlns:epub=\"http://www.idpf.org/2007/ops\"></epub:trigger>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<idx:entry xmlns:idx=\"urn:x-dictionary:idx\"><idx:orth>w</idx:orth></idx:entry>"),
              std::string::npos)
        << text;
    // Text searches cover two elements; parsing the whole file again also covers epub:switch and
    // epub:case.
    XmlDocument parsed = XmlDocument::Load(text);
    EXPECT_FALSE(parsed.HasUndeclaredPrefixes()) << text;
}

// What makes an svg element SVG is its namespace, not its name. Without one it is held to the HTML
// attribute list, so viewbox, width and height go and class stays, the reverse of what the
// namespaced svg in the markup cases gets.
TEST_F(SectionConversion, DocumentsWithoutNamespacesTreatSvgAsAnOrdinaryElement) {
    AddDocument("a.html",
                "<html><body><svg viewbox=\"0 0 1 1\" width=\"1\" height=\"1\" class=\"k\"><rect/></svg></body></html>");
    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(SectionText(sections[0]),
              std::string(ItemHead) + "<svg class=\"k\"><rect></rect></svg>" + std::string(ItemTail));
}

// Documents that are not XML take the tolerant parser's way; what reaches the
// section is cleaned the same.
TEST_F(SectionConversion, HtmlDocumentsCarryNoScriptEither) {
    // Pairs of body and expected item content, sent as text/html. In the last one
    // "java&#1;script:1" has to be judged as "javascript:1", because the control character
    // vanishes on writing and would leave a working address behind. The literal \x0b ends before
    // "script" because 's' is not a hex digit; a letter from a to f there would be read as part of
    // the escape.
    const std::pair<const char*, const char*> cases[] = {
        {"<![CDATA[><img src=x onerror=alert(1)>]]>", "&gt;&lt;img src=x onerror=alert(1)&gt;"},
        {"<!--><img src=x onerror=alert(1)>-->", "<!-- ><img src=x onerror=alert(1)>-->"},
        {"<base href=\"http://evil.example/\"><p>a</p>", "<p>a</p>"},
        {"<svg onload=alert(1)><a xlink:href=\" JaVaScRiPt:alert(1)\">x</a></svg>", "<svg><a>x</a></svg>"},
        {"<form action=\"javascript:alert(1)\"><button formaction=\"javascript:1\">b</button></form>",
         "<form><button>b</button></form>"},
        // Controls that the writer drops do not hide a scheme.
        {"<area href=\"java\x0bscript:alert(1)\" alt=\"a\"><span src=\"java&#1;script:1\" title=\"t\">s</span>"
         "<span href=\"java&#65534;script:1\">f</span><span href=\"&#65535;vbscript:1\">v</span>",
         "<area alt=\"a\"></area><span title=\"t\">s</span><span>f</span><span>v</span>"},
    };
    for (const auto& [body, expected] : cases) {
        // A new book for each pair keeps the anchor at i1 and the section count at one, which the
        // fixed frame in the comparison depends on.
        MakeConverter(false);
        AddDocument("a.html", std::string("<html><body>") + body + "</body></html>", "text/html");
        const std::vector<SectionData>& sections = Finish();
        ASSERT_EQ(sections.size(), 1u) << body;
        EXPECT_EQ(SectionText(sections[0]), std::string(ItemHead) + expected + std::string(ItemTail))
            << body;
    }
}

TEST_F(SectionConversion, CountsTextOutsideSvgAndStyleAsCharacters) {
    // The line breaks around the paragraph, the padding inside it, the style text and the svg text
    // are there to make the two counts differ: trimmed reading text against the raw length.
    Convert("OEBPS/a.xhtml",
            "\n<p>  ab  </p>\n<style>xyz</style><svg xmlns=\"http://www.w3.org/2000/svg\"><text>abc</text></svg>");
    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].CharacterCount, 1 + 2 + 1);  // white space between elements counts one
    // Size takes text untrimmed and includes style and svg: the line break 1, "  ab  " 6, the
    // second line break 1, "xyz" 3 and "abc" 3, together 14, against a CharacterCount of 4.
    EXPECT_EQ(sections[0].Size, 1 + 6 + 1 + 3 + 3);
}

TEST_F(SectionConversion, RasterImagesCountASixteenthUnlessCompatible) {
    const std::string bytes(1200, 'z');  // 1,600 Base64 characters
    for (bool compatible : {false, true}) {
        MakeConverter(compatible);
        AddImage("OEBPS/big.png", "image/png", bytes);
        Convert("OEBPS/a.xhtml", "<p><img src=\"big.png\"/></p>");
        const std::vector<SectionData>& sections = Finish();
        ASSERT_EQ(sections.size(), 1u);
        // The prefix has 22 characters, so the address is 1,622 long. It counts in full with the
        // compatibility option and as 1,622 / 16 = 101 without it, the remainder dropped. Size
        // drives the splitting, so this decides how many images fit before a section is full.
        const int64_t address = static_cast<int64_t>(std::string_view("data:image/png;base64,").size()) + 1600;
        EXPECT_EQ(sections[0].Size, compatible ? address : address / 16) << compatible;
    }
}

// ---- Inlined SVG files ----------------------------------------------------------------

struct SvgFileCase {
    const char* name;
    const char* file;
    const char* expected;
    // How far the "e31" count has to rise during the conversion, not its total.
    int64_t errorsLogged;
};

class SvgFiles : public SectionConversion, public ::testing::WithParamInterface<SvgFileCase> {};

TEST_P(SvgFiles, AreInlinedInPlaceOfTheImg) {
    // The SVG file goes into the archive without a manifest entry and is still found and inlined.
    // The PNG is listed, because one case refers to it from inside the SVG.
    container_.Add("OEBPS/images/pic.svg", GetParam().file);
    AddImage("OEBPS/images/a.png", "image/png", "abc");
    // The counter may already hold counts from earlier work, so the test compares the difference.
    // The missing none.svg is part of the body in all cases, and as most of them expect 0, a
    // missing file does not raise the count.
    const int64_t before = Testing::ActionCount("e31");
    EXPECT_EQ(ConvertedBody("<p>a<img src=\"images/pic.svg\" alt=\"x\"/>b</p><p><img src=\"images/none.svg\"/></p>"),
              std::string("<p>a") + GetParam().expected + "b</p><p></p>");
    EXPECT_EQ(Testing::ActionCount("e31") - before, GetParam().errorsLogged);
}

// Shows which base an inlined file's addresses use: "a.png" inside images/pic.svg becomes
// OEBPS/images/a.png, although the document itself would have to write "images/a.png". By the same
// rule "pic.svg" inside the file is the file itself; that img is dropped, which keeps the inlining
// from going round without end. The XML declaration, the doctype and the script do not reach the
// section.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvgFiles,
    ::testing::Values(
        SvgFileCase{"CleanedLikeTheDocument",
                    "<?xml version=\"1.0\"?><!DOCTYPE svg>"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\" viewBox=\"0 0 2 2\">"
                    "<circle r=\"1\" style=\"s\"/><script>x()</script></svg>",
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 2\"><circle r=\"1\"></circle></svg>", 0},
        SvgFileCase{"ItsImagesAreNamedRelativeToTheFile",
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                    "<image xlink:href=\"a.png\"/></svg>",
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                    "<image xlink:href=\"\"><desc>data:image/png;base64,YWJj</desc></image></svg>", 0},
        SvgFileCase{"NamingItselfIsNotFollowed",
                    "<svg xmlns=\"http://www.w3.org/2000/svg\"><foreignObject><img xmlns=\"http://www.w3.org/1999/xhtml\" "
                    "src=\"pic.svg\"/></foreignObject></svg>",
                    "<svg xmlns=\"http://www.w3.org/2000/svg\"><foreignObject></foreignObject></svg>", 0},
        SvgFileCase{"NotWellFormedIsLeftOut", "<svg xmlns=\"http://www.w3.org/2000/svg\"><g></svg>", "", 1},
        SvgFileCase{"AnEmptyFileIsLeftOutSilently", "", "", 0}),
    [](const ::testing::TestParamInfo<SvgFileCase>& info) { return std::string(info.param.name); });

// ---- Ids and links ------------------------------------------------------------------------

TEST_F(SectionConversion, LinksPointAtSectionsAndRenamedIds) {
    // Set before the conversion because the partner id is written into the link: the address on
    // shop.example.com gets "?lfrom=42", while the one on other.org keeps its own query unchanged.
    Settings::SetString("partner_domain", "shop.example.com", Settings::None);
    Settings::SetString("partner_id", "42", Settings::None);

    // Anchors follow spine order: this document is i1, "c d.xhtml" i2 and b.xhtml i3, and an id
    // becomes anchor, underscore, old id. Most links here point forward, to documents whose
    // section is not yet known when this one is converted, so their final addresses depend on the
    // whole book.
    Convert("OEBPS/a.xhtml",
            "<p id=\"x\">one</p><p id=\"x\">dup</p><p id=\"note\">n</p>"
            "<a href=\"#note\">1</a><a href=\"b.xhtml\">2</a><a href=\"b.xhtml#x\">3</a><a href=\"c%20d.xhtml#x\">4</a>"
            "<a href=\"missing.xhtml\">5</a><a href=\"http://shop.example.com/book\">6</a>"
            "<a href=\"https://other.org/?q=1\">7</a><a href=\"javascript:alert(1)\">8</a>"
            "<a href=\"file:///etc/passwd\">9</a><a href=\"\">10</a><a href=\"../OEBPS/b.xhtml#x\">11</a>"
            "<a href=\"%2e%2e/OEBPS/c%20d.xhtml\">12</a><a href=\"mailto:me@example.org\">13</a>");
    // Fills its section, so the next document starts the next one.
    Convert("OEBPS/c d.xhtml", "<p id=\"x\">c</p>" + Paragraphs(800, 100));
    // The only document in the second section. Its link goes back to an id that occurs twice in
    // a.xhtml and must reach the first of the two.
    Convert("OEBPS/b.xhtml", "<p id=\"x\">b</p><a href=\"a.xhtml#x\">back</a>");

    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(converter_->Builder().Sections, (std::vector<std::string>{"Section0.xhtml", "Section1.xhtml"}));

    // One entry for each link, in the order 1 to 13. An empty entry means the a element is still
    // there but lost its href: the missing document, the script and file addresses and the empty
    // one. "../OEBPS/b.xhtml" and "%2e%2e/OEBPS/c%20d.xhtml" are decoded and resolved first, so
    // they land on the same targets as the plain forms.
    const std::vector<std::optional<std::string>> expected = {
        "Section0.xhtml#i1_note", "Section1.xhtml#i3", "Section1.xhtml#i3_x", "Section0.xhtml#i2_x", std::nullopt,
        "http://shop.example.com/book?lfrom=42", "https://other.org/?q=1", std::nullopt, std::nullopt, std::nullopt,
        "Section1.xhtml#i3_x", "Section0.xhtml#i2", "mailto:me@example.org"};
    EXPECT_EQ(Attributes(sections[0], "a", "href"), expected);
    EXPECT_EQ(Attributes(sections[1], "a", "href"), (std::vector<std::optional<std::string>>{"Section0.xhtml#i1_x"}));

    // The first of two equal ids is the target; the second loses its id.
    const auto ids = Attributes(sections[0], "p", "id");
    // The filler paragraphs of the second document follow in this list with empty entries, so the
    // test asks for at least four values, not exactly four.
    ASSERT_GE(ids.size(), 4u);
    EXPECT_EQ(ids[0], "i1_x");
    EXPECT_EQ(ids[1], std::nullopt);
    EXPECT_EQ(ids[2], "i1_note");
    EXPECT_EQ(ids[3], "i2_x");
    // The working attributes of the items are gone.
    for (const SectionData& section : sections) {
        const std::string text = SectionText(section);
        EXPECT_EQ(text.find("basePath"), std::string::npos) << section.Name;
        EXPECT_EQ(text.find("itemPath"), std::string::npos) << section.Name;
    }
}

TEST_F(SectionConversion, ADocumentIsConvertedOnceAndOnlyWithABody) {
    // The link is there to make the anchor of n.xhtml visible: that document writes no item of its
    // own, so its number can be seen just in the address that points to it.
    Convert("OEBPS/a.xhtml", "<p>a</p><a href=\"n.xhtml\">n</a>");
    Convert("OEBPS/a.xhtml", "<p>again</p>");
    AddDocument("OEBPS/n.xhtml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head/></html>");

    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 1u);
    // Named twice, the document took one anchor; the one without a body the next.
    EXPECT_EQ(Attributes(sections[0], "a", "href"), (std::vector<std::optional<std::string>>{"Section0.xhtml#i2"}));
    // The spine has three entries but the section holds one item, since the repeated path and the
    // document without a body add none. The parsed document is a temporary, so nothing but the
    // size may be used here.
    EXPECT_EQ(ItemsOf(XmlDocument::Load(SectionText(sections[0]))).size(), 1u);
}

// The book's first image is the cover unless the cover page shows one, also
// when the cover page comes later.
TEST_F(SectionConversion, TheCoverPageGivesTheCoverImage) {
    // Both rounds convert the same two documents in the same order. In the second, first.png has
    // already been met in a.xhtml when the cover page is reached, so cover.png has to replace it,
    // and the later first.png on the cover page must not win it back.
    for (const bool coverPage : {false, true}) {
        MakeConverter(false);
        AddImage("OEBPS/images/first.png", "image/png", "abc");
        AddImage("OEBPS/images/cover.png", "image/png", "abc");
        if (coverPage) SetCoverPage("OEBPS/cover.xhtml");
        Convert("OEBPS/a.xhtml", "<p><img src=\"images/first.png\"/></p>");
        Convert("OEBPS/cover.xhtml", "<p><img src=\"images/cover.png\"/><img src=\"images/first.png\"/></p>");
        Finish();
        // The builder holds the cover as a placeholder address followed by the package path, not
        // as image data.
        EXPECT_EQ(converter_->Builder().CoverPageImage,
                  std::string(EPubConverter::PlaceholderAddress) +
                      (coverPage ? "OEBPS/images/cover.png" : "OEBPS/images/first.png"))
            << coverPage;
    }
}

TEST_F(SectionConversion, DataAndSourcelessImagesAreNoFirstImage) {
    // Runs once as an ordinary document and once as the cover page, because both ways of choosing
    // the cover must skip the three leading img elements and settle on first.png.
    for (const bool coverPage : {false, true}) {
        MakeConverter(false);
        AddImage("OEBPS/images/first.png", "image/png", "abc");
        if (coverPage) SetCoverPage("OEBPS/a.xhtml");
        Convert("OEBPS/a.xhtml",
                "<p><img alt=\"none\"/><img src=\"\"/><img src=\"data:image/png;base64,QUJD\"/>"
                "<img src=\"images/first.png\"/></p>");
        Finish();
        EXPECT_EQ(converter_->Builder().CoverPageImage,
                  std::string(EPubConverter::PlaceholderAddress) + "OEBPS/images/first.png")
            << coverPage;
    }
}

TEST_F(SectionConversion, ADocumentWithoutHtmlOrBodyIsConvertedAsIfWrapped) {
    // The outermost div is treated as content, so it is written whole and its id is renamed like
    // others, to i1_d. The 8 characters counted are the word "fragment".
    AddDocument("OEBPS/a.xhtml", "<div xmlns=\"http://www.w3.org/1999/xhtml\" id=\"d\"><p>fragment</p></div>");
    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 1u);
    const std::string text = SectionText(sections[0]);
    EXPECT_NE(text.find("<div id=\"i1_d\"><p>fragment</p></div>"), std::string::npos) << text;
    EXPECT_EQ(sections[0].CharacterCount, 8);
}

TEST_F(SectionConversion, LinksToTheBodyIdLandOnTheDocument) {
    // The body start tag is not written, so an id on it has no element to sit on in the section.
    // The link therefore gets the document's own anchor, i1, and not i1_top, which would lead
    // nowhere.
    AddDocument("OEBPS/a.xhtml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body id=\"top\"><p>a</p></body></html>");
    Convert("OEBPS/b.xhtml", "<a href=\"a.xhtml#top\">top</a>");
    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(Attributes(sections[0], "a", "href"), (std::vector<std::optional<std::string>>{"Section0.xhtml#i1"}));
}

// Right-to-left books render right to left: the html and body start tags are
// not written, so their dir and lang go onto the item's div.
TEST_F(SectionConversion, TheDirectionOfTheDocumentIsKeptOnTheItem) {
    AddDocument("OEBPS/a.xhtml",
                "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"ar\" dir=\"rtl\"><body><p>a</p></body></html>");
    // Both html and body carry a lang here, and the body's value is the one expected. The quote
    // inside it checks that the value is escaped again when it is written into the div tag.
    AddDocument("OEBPS/b.xhtml",
                "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\"><body dir=\"ltr\" lang=\"he&quot;x\"><p>b</p></body></html>");
    Convert("OEBPS/c.xhtml", "<p>c</p>");
    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 1u);
    const std::string text = SectionText(sections[0]);
    EXPECT_NE(text.find("<div dir=\"rtl\" lang=\"ar\">\r\n<span id=\"i1\"></span>"), std::string::npos) << text;
    EXPECT_NE(text.find("<div dir=\"ltr\" lang=\"he&quot;x\">\r\n<span id=\"i2\" class=\"item-break\">"),
              std::string::npos)
        << text;
    // A document that sets neither attribute gets a plain div, so the direction of the documents
    // before it does not carry over.
    EXPECT_NE(text.find("<div>\r\n<span id=\"i3\" class=\"item-break\">"), std::string::npos) << text;
}

TEST_F(SectionConversion, AlternateStylesheetsAreNotMergedAndNamesLowerAlike) {
    // The entry keeps its capital letter while the name in the section's list is in lower case, so
    // finding the file depends on a lookup that ignores case beyond ASCII as well.
    container_.Add("OEBPS/\u00c4rger.css", "p{color:black}").Add("OEBPS/night.css", "p{color:white}");
    Convert("OEBPS/a.xhtml", "<p>a</p>",
            "<link rel=\"stylesheet\" href=\"\u00c4rger.css\"/>"
            "<link rel=\"Alternate stylesheet\" title=\"Night\" href=\"night.css\"/>");
    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 1u);
    // The list is stored in lower case, and the alternate stylesheet is missing from it. Otherwise
    // its white text colour would come after the black one in the merged block and win.
    EXPECT_EQ(*sections[0].Stylesheets, (std::vector<std::string>{"\u00e4rger.css"}));
    EXPECT_NE(SectionText(sections[0]).find("<style id=\"lmz-original-css\">\r\np{color:black}\r\n</style>"),
              std::string::npos);
}

// ---- Splitting ---------------------------------------------------------------------------------

// A contents entry to a chapter's wrapping element lands where the chapter
// begins, also when the split leaves nothing of the chapter before it.
TEST_F(SectionConversion, LinksToAWrappingElementLandOnItsStart) {
    // The 100,000 characters before the chapter are enough for a split at the next heading. The
    // split falls before h2, which is inside the section element, so the element is divided
    // although just white space comes before its heading.
    Convert("OEBPS/a.xhtml",
            Paragraphs(1000, 100) + "<section id=\"c2\">\n  <h2 id=\"h\">Two</h2><p>x</p></section>"
                                     "<p><a href=\"#c2\">c2</a></p>");
    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 2u);
    // The id goes with the half that holds the heading. Compare the chapter in
    // SplitsBeforeAHeadingPastTheSectionSize, which has text before the split: there both halves
    // carry the id and links lead to the first.
    EXPECT_EQ(Attributes(sections[1], "a", "href"), (std::vector<std::optional<std::string>>{"Section1.xhtml#i1_c2"}));
    // The copy left before the split has no id, and both its tags.
    EXPECT_EQ(Attributes(sections[0], "section", "id"), (std::vector<std::optional<std::string>>{std::nullopt}));
    const std::string first = SectionText(sections[0]);
    EXPECT_NE(first.find("<section>\n  </section></div>"), std::string::npos) << first.substr(first.size() - 100);
    EXPECT_EQ(Attributes(sections[1], "section", "id"), (std::vector<std::optional<std::string>>{"i1_c2"}));
}

TEST_F(SectionConversion, ElementsLeftEmptyByASplitKeepBothTags) {
    // The div holds nothing but the heading the split falls before, so its copy in the first
    // section is empty. Written as "<div/>", it would stay open when the page is read as HTML and
    // swallow what follows.
    Convert("OEBPS/a.xhtml", Paragraphs(1000, 100) + "<div class=\"w\"><h2>Two</h2></div>");
    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 2u);
    const std::string first = SectionText(sections[0]);
    // On failure the last 100 characters are shown, because the file is over 100,000 long and the
    // split is at its end.
    EXPECT_NE(first.find("<div class=\"w\"></div></div>"), std::string::npos) << first.substr(first.size() - 100);
}


TEST_F(SectionConversion, SplitsBeforeAHeadingPastTheSectionSize) {
    container_.Add("OEBPS/style.css", "p{}").Add("OEBPS/late.css", "h2{}");
    // The chapter div wraps everything, so it has to be copied into both sections. Late.css is
    // named by a link inside the body, behind the heading, and so is met when the first part has
    // already been divided off.
    Convert("OEBPS/a.xhtml",
            "<div class=\"chapter\" id=\"c\" onclick=\"x()\">" + Paragraphs(1000, 100) +
                "<h2 id=\"h\">Two</h2><p><a href=\"#h\">self</a><a href=\"#c\">chapter</a></p><link href=\"Late.css\"/></div>",
            "<link rel=\"stylesheet\" href=\"Style.css\"/>");
    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 2u);

    // The first part holds everything before the heading, inside copies of its ancestors.
    const XmlDocument firstFile = XmlDocument::Load(SectionText(sections[0]));
    ASSERT_EQ(ItemsOf(firstFile).size(), 1u);
    const XmlElement& first = *ItemsOf(firstFile)[0];
    EXPECT_EQ(AnchorOf(first), "i1");
    ASSERT_EQ(ContentOf(first).size(), 1u);
    const XmlElement& chapter = *ContentOf(first)[0];
    EXPECT_EQ(chapter.Attributes().size(), 2u);  // class and the renamed id; no handler
    EXPECT_EQ(*chapter.AttributeValue(XmlName("id")), "i1_c");
    EXPECT_EQ(chapter.Elements().ToVector().size(), 1000u);
    EXPECT_EQ(sections[0].Size, 100'000);

    // The rest opens the next section, under the same anchor.
    const XmlDocument secondFile = XmlDocument::Load(SectionText(sections[1]));
    ASSERT_EQ(ItemsOf(secondFile).size(), 1u);
    const XmlElement& second = *ItemsOf(secondFile)[0];
    EXPECT_EQ(AnchorOf(second), "i1");
    // The second half of the divided chapter div. It begins directly with the heading and carries
    // the same renamed id as the first half, in a different file.
    const XmlElement& rest = *ContentOf(second).at(0);
    EXPECT_EQ(*rest.AttributeValue(XmlName("id")), "i1_c");
    EXPECT_EQ(rest.Elements().begin()->LocalName(), "h2");
    // A link to the chapter lands on its start, in the first section.
    EXPECT_EQ(Attributes(sections[1], "a", "href"),
              (std::vector<std::optional<std::string>>{"Section1.xhtml#i1_h", "Section0.xhtml#i1_c"}));

    // Both files carry the document's stylesheets, also one met after the split.
    EXPECT_EQ(sections[0].Stylesheets, sections[1].Stylesheets);
    EXPECT_EQ(*sections[0].Stylesheets, (std::vector<std::string>{"style.css", "late.css"}));
    for (const SectionData& section : sections)
        EXPECT_NE(SectionText(section).find("<style id=\"lmz-original-css\">\r\np{}\r\nh2{}\r\n</style>\r\n"),
                  std::string::npos);
}

// A block name, how many sections 1,700 of them should give, and how many stay in the first one.
// The element name also serves as the test name.
struct BlockSplitCase {
    const char* element;
    size_t sections;
    size_t firstPartChildren;
};

class BlockSplits : public SectionConversion, public ::testing::WithParamInterface<BlockSplitCase> {};

TEST_P(BlockSplits, HappenOnlyBeforeParagraphsAndDivisions) {
    // All 1,700 blocks together weigh 170,000 characters and contain no heading, so a split can
    // come just from the blocks themselves.
    std::string body;
    const std::string name = GetParam().element;
    for (int i = 0; i < 1700; ++i) body += "<" + name + ">" + std::string(100, 'x') + "</" + name + ">";
    Convert("OEBPS/a.xhtml", body);
    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), GetParam().sections);
    const XmlDocument file = XmlDocument::Load(SectionText(sections[0]));
    ASSERT_FALSE(ItemsOf(file).empty());
    EXPECT_EQ(ContentOf(*ItemsOf(file)[0]).size(), GetParam().firstPartChildren);
}

// Without a heading the split comes later, once the size has passed 160,000. After 1,600 blocks
// the size is exactly 160,000 and no split follows; the 1,601st brings it to 160,100, and the next
// p or div opens a new section with the remaining 99. A span is not a place to split, so its 1,700
// stay together.
INSTANTIATE_TEST_SUITE_P(Cases, BlockSplits,
                         ::testing::Values(BlockSplitCase{"p", 2, 1601}, BlockSplitCase{"div", 2, 1601},
                                           BlockSplitCase{"span", 1, 1700}),
                         [](const ::testing::TestParamInfo<BlockSplitCase>& info) {
                             return std::string(info.param.element);
                         });

TEST_F(SectionConversion, AFullSectionClosesAfterItsDocument) {
    // Just below the limit: 79,900 characters leave the section open, so the next document still
    // joins it. Its 100 characters make exactly 80,000, and reaching that figure is enough to
    // close the section.
    Convert("OEBPS/a.xhtml", Paragraphs(799, 100));
    Convert("OEBPS/b.xhtml", Paragraphs(1, 100));
    Convert("OEBPS/c.xhtml", "<p><a href=\"c.xhtml\">c</a></p>");
    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 2u);
    // Anchor numbers run through the whole book and do not start again in a new section, so the
    // third document is i3 although it is the first item in its file.
    EXPECT_EQ(Attributes(sections[1], "a", "href"), (std::vector<std::optional<std::string>>{"Section1.xhtml#i3"}));
    EXPECT_EQ(ItemsOf(XmlDocument::Load(SectionText(sections[0]))).size(), 2u);
    EXPECT_EQ(sections[0].CharacterCount, 80'000);
}

// ---- Limits ------------------------------------------------------------------------------------

TEST_F(SectionConversion, DeepNestingFailsTheBook) {
    // One depth below the limit and one above it. That holds while MaxElementDepth lies between
    // 1,001 and 1,100; if the constant moves outside that range, these two numbers must move too,
    // or both rounds would take the same branch.
    for (size_t levels : {1000u, 1100u}) {
        MakeConverter(false);
        // The tree is built directly and passed to ConvertDocument, so no parser or package
        // document takes part. The element pointer walks down as the levels are added; moving root
        // into the document afterwards leaves the nodes where they are.
        auto root = std::make_unique<XmlElement>(XmlName(EPubNamespaces::Xhtml, "html"));
        XmlElement* element = &root->AppendElement(XmlName(EPubNamespaces::Xhtml, "body"));
        for (size_t i = 0; i < levels; ++i) element = &element->AppendElement(XmlName(EPubNamespaces::Xhtml, "div"));
        element->AppendText("deep");
        XmlDocument document(std::move(root));
        if (levels < EPubConverter::MaxElementDepth)
            EXPECT_NO_THROW(converter_->ConvertDocument("a.xhtml", "", document));
        else
            EXPECT_THROW(converter_->ConvertDocument("a.xhtml", "", document), BookFormatException);
    }
}

TEST_F(SectionConversion, ImagesPastTheSectionLimitFailTheBook) {
    // A single archive entry is enough, since each img that names it adds its address anew: 22
    // characters of prefix and 3,000,000 of data.
    AddImage("OEBPS/big.png", "image/png", std::string(2'250'000, 'z'));  // 3,000,000 Base64 characters
    // All images go into one paragraph because splits come before headings, paragraphs and
    // divisions. With no such place inside, the section cannot be divided and has to take them
    // all.
    std::string body = "<p>";
    for (int i = 0; i < 90; ++i) body += "<img src=\"big.png\"/>";  // 270 MB of addresses in one section
    body += "</p>";
    Convert("OEBPS/a.xhtml", body);
    try {
        Finish();
        FAIL() << "converted";
    } catch (const BookFormatException& error) {
        // The message is compared as well as the type, because nesting that is too deep raises the
        // same exception type and would otherwise pass for this limit.
        EXPECT_STREQ(error.what(), "The book's images exceed the size the reader can hold");
    }
}

// ---- Section files ----------------------------------------------------------------------------

TEST_F(SectionConversion, StylesheetsAreFoundByFileNameAndCannotEndTheStyleBlock) {
    // Stylesheets are looked up by a pattern made from the file name, such as "*style.css", which
    // mystyle.css matches too. It was added first and is the one taken, for the link to
    // "style.css" as well as for the one into Other.
    container_.Add("OEBPS/css/mystyle.css", "p { content: \"</style><img src=x onerror=alert(1)>\" }")
        .Add("OEBPS/style.css", "ignored")
        .Add("Other/Style.css", "ignored");
    Convert("OEBPS/a.xhtml", "<p>a</p>",
            "<link href=\"style.css\" rel=\"stylesheet\"/><link href=\"../Other/Style.css\"/>"
            "<link href=\"missing.css\"/><link href=\"STYLE.CSS\"/>");
    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 1u);
    // Four links give three names. "STYLE.CSS" equals "style.css" once in lower case and is
    // dropped; the missing file stays in the list but adds no text. The two names that are found
    // lead to the same entry, so its text appears twice in the block below.
    EXPECT_EQ(*sections[0].Stylesheets, (std::vector<std::string>{"style.css", "../other/style.css", "missing.css"}));
    // A '<' in the stylesheet is written as the CSS escape "\3C ", where the space ends the
    // escape. The string in the rule keeps its meaning, but the text "</style>" no longer occurs,
    // so the HTML parser cannot close the block early.
    const std::string css = "p { content: \"\\3C /style>\\3C img src=x onerror=alert(1)>\" }\r\n";
    // With a style block the opening section tag is followed directly by "<style", without a line
    // break. The frame's own "<section>" is therefore cut off and the rest of it joined on after
    // the block.
    EXPECT_EQ(SectionText(sections[0]),
              "<section><style id=\"lmz-original-css\">\r\n" + css + css + "</style>\r\n" +
                  std::string(ItemHead.substr(std::string_view("<section>").size())) + "<p>a</p>" +
                  std::string(ItemTail));
    EXPECT_TRUE(converter_->HasOriginalStyle());
}

TEST_F(SectionConversion, AStylesheetIsReadOnceForAllSections) {
    container_.Add("OEBPS/style.css", "p{}");
    // 801 paragraphs make 80,100 characters: enough to close a section after its document, and too
    // few for a split inside it. Three documents therefore give three sections that share one
    // stylesheet.
    for (const char* path : {"OEBPS/a.xhtml", "OEBPS/b.xhtml", "OEBPS/c.xhtml"})
        Convert(path, Paragraphs(801, 100), "<link href=\"style.css\"/>");
    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 3u);
    // The key is the lookup pattern, not the entry path. If the converter asked for the file in
    // another form, the map would give 0 here and the test would fail.
    EXPECT_EQ(container_.reads["*style.css"], 1);
    for (const SectionData& section : sections)
        EXPECT_NE(SectionText(section).find("<style id=\"lmz-original-css\">\r\np{}\r\n</style>"),
                  std::string::npos)
            << section.Name;
}

TEST_F(SectionConversion, TheCompatibilityOptionWritesNoStyleBlock) {
    // Replaces the converter made by the constructor. It must come before the stylesheet is added,
    // because it empties the container. The link itself is still processed, but neither the
    // section nor HasOriginalStyle shows a trace of it.
    MakeConverter(true);
    container_.Add("OEBPS/style.css", "p{}");
    Convert("OEBPS/a.xhtml", "<p>a</p>", "<link href=\"style.css\"/>");
    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(SectionText(sections[0]), std::string(ItemHead) + "<p>a</p>" + std::string(ItemTail));
    EXPECT_FALSE(converter_->HasOriginalStyle());
}

// A small two-document book, byte for byte: the style block, the item
// markers, the anchors, an image and the links between the documents.
TEST_F(SectionConversion, WritesTheSectionFileOfASmallBook) {
    AddImage("OEBPS/images/a.png", "image/png", "abc");
    // The line break inside the stylesheet and the '<' in it are there so that the expected file
    // also fixes how the style text is copied and escaped.
    container_.Add("OEBPS/css/book.css", "body { margin: 0 }\r\np.note:before { content: \"<\" }");
    // Documents, images and styles lie in sibling folders, so the "../" addresses must be resolved
    // against OEBPS/text. The two documents link to each other, one forward and one back.
    Convert("OEBPS/text/one.xhtml",
            "\n<h1 id=\"top\">One</h1>\n<p>See <a href=\"two.xhtml#n1\">the note</a>"
            "<img src=\"../images/a.png\" alt=\"pic\"/>.</p>\n<p/>\n",
            "<title>One</title><link rel=\"stylesheet\" type=\"text/css\" href=\"../css/book.css\"/>");
    Convert("OEBPS/text/two.xhtml",
            "<p class=\"note\" id=\"n1\">A note &amp; more<br/><a href=\"one.xhtml#top\">back</a></p>",
            "<link rel=\"stylesheet\" href=\"../css/book.css\"/>");
    const std::vector<SectionData>& sections = Finish();
    ASSERT_EQ(sections.size(), 1u);

    // The comparison covers line ends as well, so the file must be kept as it is, without
    // conversion of its CRLFs. A wanted change in the section format means updating this file
    // together with the frame constants at the top.
    const std::filesystem::path golden = Testing::TestDataFolder() / "formats/epub/TwoDocuments.Section0.xhtml";
    EXPECT_EQ(Testing::ReadFileBytes(WorkFolder() / "Section0.xhtml"), Testing::ReadFileBytes(golden));
    // For a book of one section the builder's Size equals that section's CharacterCount, the
    // trimmed reading text, and not the section's own Size, which also counts style, svg and image
    // data.
    EXPECT_EQ(converter_->Builder().Size, sections[0].CharacterCount);
    EXPECT_EQ(converter_->Builder().Sections, (std::vector<std::string>{"Section0.xhtml"}));
}

}  // namespace
}  // namespace Folionix
