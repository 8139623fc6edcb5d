/*
 * Tests the conversion of MOBI books into an e-book package, from single parsing steps up to whole
 * books. The helpers of MobiTestBooks.h build records byte by byte and join them into an in-memory
 * Palm database, so no sample books are needed. The early tests feed such bytes, or hand-made
 * metadata and items, to one builder or reader and compare exact output strings. The later ones go
 * through MobiBook::Open and read the finished entries back by package path. Malformed input is
 * expected to end in an exception, a null result or bounded output.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "formats/FormatErrors.h"
#include "formats/mobi/HtmlBuilder.h"
#include "formats/mobi/MobiBook.h"
#include "formats/mobi/MobiDictionary.h"
#include "formats/mobi/MobiIndex.h"
#include "formats/mobi/NcxBuilder.h"
#include "formats/mobi/OpfBuilder.h"
#include "platform/XmlDocument.h"
#include "tests/formats/mobi/MobiTestBooks.h"
#include "tests/support/ActionCounts.h"

namespace Folionix {
namespace {

using namespace Testing;

// Copies the bytes, embedded zeros included, into a fresh shared array, so the argument may be a
// temporary string. A plain literal stops at its first zero byte on its way to std::string, which
// is why data with zeros is passed with an explicit length.
ByteSpan Span(const std::string& bytes) {
    return ByteSpan(std::make_shared<const ByteSpan::ByteArray>(bytes.begin(), bytes.end()));
}
// A missing entry becomes a visible marker instead of a dereferenced empty optional, so a failed
// comparison shows that the entry was absent.
std::string Text(const std::optional<std::vector<uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}
// Loading is the whole check: the document is dropped and a std::exception counts as malformed
// XML.
bool LoadsAsXml(const std::string& text) {
    try {
        XmlDocument::Load(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---- Index records -------------------------------------------------------------------

TEST(MobiIndexTest, ReadsTagMapsByControlBytesAndMasks) {
    // A row is tag, values per entry, mask and end flag. The bytes start with the control bytes,
    // followed by the values in row order.
    struct Case {
        const char* what;
        std::vector<MobiIndex::TagRow> rows;
        std::string bytes;
        MobiTagMap expected;
        uint32_t controlBytes = 1;
    };
    // In the byte-counted case the count is 3 because 1 takes one byte and 300 takes two. In the
    // shifted case 0x08 & 0x0C is 0x08, which moved down by the two low zero bits of the mask
    // gives 2, so two values follow. In the absent case 0x02 & 0x01 is 0, so tag 1 must not appear
    // in the map at all, not even with an empty list.
    const Case cases[] = {
        // A one-bit mask: values per entry values.
        {"one-bit mask", {{1, 2, 0x01, 0}}, "\x01" + Varint(5) + Varint(6), {{1, {5, 6}}}},
        // Two bits, all set: a byte count follows, then values until it is consumed.
        {"byte-counted", {{7, 1, 0x03, 0}}, "\x03" + Varint(3) + Varint(1) + Varint(300), {{7, {1, 300}}}},
        // Mask 0x0C with the control byte 0x08: the value is 2.
        {"shifted value", {{3, 1, 0x0C, 0}}, "\x08" + Varint(9) + Varint(8), {{3, {9, 8}}}},
        // An end-flag row only moves on to the next control byte.
        {"end flag", {{1, 1, 0x01, 0}, {0, 0, 0, 1}, {2, 1, 0x01, 0}},
         std::string("\x01\x01", 2) + Varint(4) + Varint(5), {{1, {4}}, {2, {5}}}, 2},
        {"absent tag", {{1, 1, 0x01, 0}, {2, 1, 0x02, 0}}, "\x02" + Varint(7), {{2, {7}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MobiIndex::TagLayout layout;
        layout.Rows = c.rows;
        layout.ControlByteCount = c.controlBytes;
        const ByteSpan record = Span(c.bytes);
        EXPECT_EQ(MobiIndex::ReadTagMap(layout, record, 0, record.Length()), c.expected);
    }

    // A value whose last byte never comes, and an entry end beyond the record.
    MobiIndex::TagLayout layout;
    layout.ControlByteCount = 1;
    layout.Rows = {{1, 1, 0x01, 0}};
    // The control byte announces one value, but neither 0x05 has bit 7 set, so the value is still
    // open at the end. The second call names an end of 9 for a record of 3 bytes.
    const ByteSpan unterminated = Span("\x01\x05\x05");
    EXPECT_THROW(MobiIndex::ReadTagMap(layout, unterminated, 0, 3), BookFormatException);
    EXPECT_THROW(MobiIndex::ReadTagMap(layout, unterminated, 0, 9), BookFormatException);
}

TEST(MobiIndexTest, ReadsEntriesAndStringsOfSeveralRecords) {
    std::string second = std::string(10, '\0');
    second[0] = 0;  // the string record stops at a zero byte: make room before the string
    const std::string strings1 = StringRecord({"First", "Second"});
    std::string strings2 = StringRecord({"0123456789"}) ;
    // Sections 0 to 3 are the main record, one entry record and two string records, in the order
    // and number that the main record's counts (1, 2) announce.
    auto book = PalmDatabase("BOOKMOBI", {IndexMainRecord(1, 2, TocLayout()),
                                          IndexEntryRecord({{"00", TocEntry(10, 0, 0)}, {"01", TocEntry(20, 6, 0)}}),
                                          strings1, strings2});
    MobiIndex index(*SectionCollection::TryOpen(book));
    const MobiIndex::Result result = index.Read(0);
    ASSERT_EQ(result.Entries.size(), 2u);
    EXPECT_EQ(result.Entries[1].Name, "01");
    EXPECT_EQ(result.Entries[1].Tags.at(1), std::vector<uint32_t>{20});
    EXPECT_EQ(result.Strings.at(0).ToString(), "First");
    // Labels are keyed by byte offset within their record: "First" takes one length byte and five
    // characters, so "Second" starts at 6.
    EXPECT_EQ(result.Strings.at(6).ToString(), "Second");
    // Keys of the second string record start at 65536, so offsets of different records cannot
    // collide.
    EXPECT_EQ(result.Strings.at(65536).ToString(), "0123456789");
    EXPECT_EQ(result.Encoding, 65001u);
    // An index number of -1 means no index: the result is empty and carries the encoding 65000,
    // and nothing is thrown.
    EXPECT_TRUE(index.Read(-1).Entries.empty());
    EXPECT_EQ(index.Read(-1).Encoding, 65000u);

    // Counts the table cannot hold.
    auto lying = PalmDatabase("BOOKMOBI", {IndexMainRecord(9, 0, TocLayout())});
    EXPECT_THROW(MobiIndex(*SectionCollection::TryOpen(lying)).Read(0), BookFormatException);
    // Here the count is right and the signature matches, but the entry record ends before its
    // header does.
    auto cut = PalmDatabase("BOOKMOBI", {IndexMainRecord(1, 0, TocLayout()), "INDX too short"});
    EXPECT_THROW(MobiIndex(*SectionCollection::TryOpen(cut)).Read(0), BookFormatException);
}

// ---- Table of contents --------------------------------------------------------------

struct TocBook {
    // The header is built from these sections. Members are destroyed in reverse order, so the
    // header goes before the sections do.
    std::optional<SectionCollection> sections;
    std::unique_ptr<MobiHeader> header;
};
// Builds a five-record book: header, text, main index, entries, labels. The main index must stay
// at record 2, because record0.ncx names that number, and its entry and label records must follow
// directly.
TocBook OpenTocBook(const std::vector<std::pair<std::string, std::string>>& entries,
                    const std::vector<std::string>& labels) {
    MobiRecord0 record0;
    record0.ncx = 2;
    TocBook book;
    book.sections = SectionCollection::TryOpen(PalmDatabase(
        "BOOKMOBI",
        {record0.Bytes(), "<html><head></head><body>text</body></html>", IndexMainRecord(1, 1, TocLayout()),
         IndexEntryRecord(entries), StringRecord(labels)}));
    book.header = std::make_unique<MobiHeader>(*book.sections, 0);
    return book;
}

// Covers nesting, numbering and escaping together. Entry 0 names entry 1 as its only child, so the
// child is written inside it as np_2 and entry 2 becomes np_3. Levels 0 and 1 occur, which gives a
// depth of 2.
TEST(NcxBuilderTest, WritesNavigationPointsInPlayOrderWithTheirChildren) {
    // "A & B" at offset 0, "Child" at offset 6, "C" at offset 12.
    TocBook book = OpenTocBook({{"0", TocEntry(10, 0, 0, 1, 1)}, {"1", TocEntry(20, 6, 1)}, {"2", TocEntry(30, 12, 0)},
                                {"3", TocEntry(40, 12, 0, 2, 99)}},
                               {"A & B", "Child", "C"});
    NcxBuilder ncx(*book.header, "content.html");
    ncx.Read();
    ASSERT_EQ(ncx.Entries().size(), 4u);
    EXPECT_EQ(ncx.Entries()[0].Text, "A & B");
    const std::string text = ncx.Write("Title <1>", "42");
    EXPECT_TRUE(LoadsAsXml(text)) << text;
    EXPECT_NE(text.find("<meta content='2' name='dtb:depth'/>"), std::string::npos);
    EXPECT_NE(text.find("<docTitle><text>Title &lt;1&gt;</text></docTitle>"), std::string::npos);
    EXPECT_NE(text.find("<navPoint id='np_1' playOrder='1'><navLabel><text>A &amp; B</text></navLabel>"
                        "<content src='content.html#filepos10'/><navPoint id='np_2' playOrder='2'>"),
              std::string::npos);
    EXPECT_NE(text.find("<navPoint id='np_3' playOrder='3'><navLabel><text>C</text></navLabel>"
                        "<content src='content.html#filepos30'/></navPoint>"),
              std::string::npos);
    // A child range past the entries gives no children; the point itself is written.
    EXPECT_NE(text.find("<content src='content.html#filepos40'/></navPoint></navMap>"), std::string::npos);

    // Without a call to Read there are no entries, yet the depth element and an empty navMap are
    // still written.
    NcxBuilder none(*book.header, "content.html");
    EXPECT_NE(none.Write("T", "1").find("name='dtb:depth'/>"), std::string::npos);
    EXPECT_NE(none.Write("T", "1").find("<navMap></navMap>"), std::string::npos);
}

TEST(NcxBuilderTest, OverlappingChildRangesCannotMultiplyTheDocument) {
    // Every entry of level k names all entries as its children: written out
    // in full the tree would have 30^30 points.
    std::vector<MobiTocEntry> entries;
    for (int i = 0; i < 30; ++i) {
        MobiTocEntry entry;
        entry.Hlvl = i;
        entry.Pos = i;
        entry.Child1 = 0;
        entry.Childn = 29;
        entries.push_back(entry);
        entries.push_back(entry);
    }
    // The book's own index is empty; the entries under test come in through SetEntries, so Read is
    // not called.
    TocBook book = OpenTocBook({}, {});
    NcxBuilder ncx(*book.header, "content.html");
    ncx.SetEntries(entries);
    const std::string text = ncx.Write("T", "1");
    // The slack of 4096 characters allows for text written after the limit is reached. The
    // document must still load as XML, so cutting the tree short may not leave elements open.
    EXPECT_LE(text.size(), NcxBuilder::MaxNcxLength + 4096);
    EXPECT_TRUE(LoadsAsXml(text));
}

// ---- Package document ---------------------------------------------------------------

TEST(OpfBuilderTest, EscapesEveryValueSoThatThePackageDocumentLoads) {
    // Values that need care: markup characters, both kinds of quotes, and a control character that
    // XML 1.0 does not allow, which has to vanish from the title. Key 105 has two values but 110
    // has one, so the codes pair up by position and the second subject gets no BASICCode. Keys 201
    // and 202 hold image numbers as decimal text: cover 0, thumbnail 1.
    MobiMetadata metadata{{-2, {"Tom & Jerry\x01"}},
                          {524, {"en"}},
                          {-3, {"7"}},
                          {100, {"A <B>", "C"}},
                          {105, {"Fiction", "Other"}},
                          {110, {"FIC'01\""}},
                          {118, {"1.99"}},
                          {119, {"US'D"}},
                          {201, {"0"}},
                          {202, {"1"}}};
    MobiItems items;
    items.Add(0, MobiItem{5, "Images/image0.jpeg", false, {}, false});
    items.Add(1, MobiItem{6, "Images/image1.gif", false, {}, false});
    items.Add(2, MobiItem{7, "Images/image2.png", true, {}, false});
    // The guide is raw book markup with a bare ampersand and apostrophes inside a double-quoted
    // title. The title must come out escaped, and the padded file position 0000001234 must lose
    // its zeros to match the anchor name.
    OpfBuilder builder(metadata, {"content.html"}, items,
                       ExtractGuide("<guide><reference type=\"toc\" title=\"A & B 'c'\" filepos=0000001234 /></guide>"));
    const std::string opf = builder.Build("toc.ncx");
    EXPECT_TRUE(LoadsAsXml(opf)) << opf;
    EXPECT_NE(opf.find("<dc:title>Tom &amp; Jerry</dc:title>"), std::string::npos);
    EXPECT_NE(opf.find("<dc:creator>A &lt;B&gt;</dc:creator><dc:creator>C</dc:creator>"), std::string::npos);
    EXPECT_NE(opf.find("<dc:subject BASICCode='FIC&apos;01&quot;'>Fiction</dc:subject>\n<dc:subject>Other</dc:subject>"),
              std::string::npos);
    EXPECT_NE(opf.find("<meta name='price' content='US&apos;D 1.99' />"), std::string::npos);
    EXPECT_NE(opf.find("<meta name='Cover ThumbNail Image' content='Images/image1.gif' />"), std::string::npos);
    // The cover once, as cover_img; the thumbnail is not used; the used image keeps its counter.
    EXPECT_NE(opf.find("<item id='cover_img' media-type='image/jpeg' href='Images/image0.jpeg' />"), std::string::npos);
    EXPECT_EQ(opf.find("href='Images/image1.gif'"), std::string::npos);
    // The number counts the content and the images, listed or not: content.html is item0, image 0
    // would be item1 and image 1 item2, so image 2 stays item3 although neither of those ids is
    // used.
    EXPECT_NE(opf.find("<item id='item3' media-type='image/png' href='Images/image2.png' />"), std::string::npos);
    EXPECT_NE(opf.find("<spine toc='ncx'>\n<itemref idref='item0'/>\n</spine>"), std::string::npos);
    EXPECT_NE(opf.find("href='content.html#filepos1234'"), std::string::npos);
    EXPECT_NE(opf.find("title='A &amp; B &apos;c&apos;'"), std::string::npos);

    // A cover number that is not a number makes Build fail with a format error.
    MobiMetadata bad{{201, {"cover"}}};
    EXPECT_THROW(OpfBuilder(bad, {"content.html"}, items, "").Build("toc.ncx"), BookFormatException);
}

// The second ExtractGuide call checks that a tag that merely begins with the same letters is not
// taken for a guide. The empty string it returns is a valid argument for the builder.
TEST(OpfBuilderTest, ABookWithoutGuideStillGetsAGuideElement) {
    EXPECT_EQ(ExtractGuide("<html><body>no guide</body></html>"), "");
    EXPECT_EQ(ExtractGuide("<guidelines>x</guidelines>"), "");
    MobiItems items;
    MobiMetadata metadata{{-2, {"T"}}};
    EXPECT_NE(OpfBuilder(metadata, {"content.html"}, items, "").Build("toc.ncx").find("<guide>\n</guide>\n"),
              std::string::npos);
}

// ---- Content -----------------------------------------------------------------------

TEST(HtmlBuilderTest, PlantsAnchorsBetweenTagsAndCharacters) {
    MobiMetadata metadata;
    MobiItems items;
    std::vector<MobiTocEntry> entries;
    HtmlBuilder builder(metadata, items, MobiEncoding::Utf8, entries);
    const std::string text = "<p>\xC3\xA9t\xC3\xA9</p><p class='x'>b</p>";
    // Positions are byte offsets. Byte 4 is the second half of the first two-byte character, which
    // starts at 3, so the markup moves back to 3. Byte 15 lies inside the tag that starts at 12,
    // so it moves in front of that tag. Markup at 0 and beyond the end is dropped.
    MobiPositionMap map{{0, "<zero/>"}, {4, "<in-char/>"}, {15, "<in-tag/>"}, {99, "<beyond/>"}};
    EXPECT_EQ(builder.InsertMarkup(Span(text), map),
              "<p><in-char/>\xC3\xA9t\xC3\xA9</p><in-tag/><p class='x'>b</p>");

    HtmlBuilder latin(metadata, items, MobiEncoding::Windows1252, entries);
    // Offsets count bytes of the source, not of the UTF-8 result. Byte 5 is the "c" of the second
    // word; in the output the first accented letter takes two bytes, so counting there would put
    // the mark one character too early.
    EXPECT_EQ(latin.InsertMarkup(Span("caf\xE9 cr\xE8me"), {{5, "|"}}), "caf\u00E9 |cr\u00E8me");
}

TEST(HtmlBuilderTest, FinishesLinksImagesAndTheCharsetDeclaration) {
    MobiMetadata metadata;
    MobiItems items;
    // The keys are counted from 0 while references in the text count from 1: recindex 00003 finds
    // item 2 and kindle:embed:0004 finds item 3.
    items.Add(2, MobiItem{9, "Images/image2.jpeg", false, {}, false});
    items.Add(3, MobiItem{10, "Images/image3.png", false, {}, false});
    std::vector<MobiTocEntry> entries;
    HtmlBuilder builder(metadata, items, MobiEncoding::Utf8, entries);
    // References to images that do not exist, including a number too large for 32 bits, lose the
    // attribute but leave the tag. Anchors that are empty or hold a single space disappear, and
    // the charset declaration goes directly after the opening head tag.
    const std::string html = builder.Finish(
        "<html><head></head><body><a filepos=0000001234>x</a><a/><a > </a><img recindex=\"00003\">"
        "<img recindex='99'><img recindex='99999999999999'><img src=\"kindle:embed:0004?mime=image/png\"></body></html>");
    EXPECT_EQ(html,
              "<html><head><meta http-equiv='content-type' content='text/html; charset=utf-8' /></head><body>"
              "<a href=\"#filepos1234\">x</a><img src='Images/image2.jpeg'><img ><img ><img src=\"Images/image3.png\">"
              "</body></html>");
    // Finish also marks the images it resolved. Both flags started as false, and the package
    // builder relies on such marks to decide how images are listed.
    EXPECT_TRUE(items.Find(2)->Used);
    EXPECT_TRUE(items.Find(3)->Used);
}

TEST(MobiDictionaryTest, AppliesInflectionRules) {
    // The rule is passed as a view of the lambda's own string, which lives until the call returns.
    // A rule that cannot be applied gives an empty optional, shown here as "<fails>".
    auto apply = [](std::string word, std::string rule) -> std::string {
        auto result = MobiDictionary::ApplyInflectionRule(
            std::vector<uint8_t>(word.begin(), word.end()),
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(rule.data()), rule.size()));
        return result ? std::string(result->begin(), result->end()) : "<fails>";
    };
    // A rule is a mode byte followed by the letters it works on. Mode 0x02 adds at the end, 0x03
    // removes from the end, 0x01 adds at the start and 0x04 removes from the start. A letter to be
    // removed must match the word: 0x03 with x fails because "book" ends in k.
    EXPECT_EQ(apply("book", "\x02s"), "books");
    EXPECT_EQ(apply("book", "\x03k"), "boo");
    EXPECT_EQ(apply("book", "\x03x"), "<fails>");
    EXPECT_EQ(apply("book", "\x01un"), "unbook");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(apply("book", "\x04" "bo"), "ok");
    // 0x0C moves two letters back from the end, so the s lands between "bo" and "ok".
    EXPECT_EQ(apply("book", "\x0Cs"), "bosok");
    EXPECT_EQ(apply("ab", "\x13x"), "<fails>");  // moving back past the start
    EXPECT_EQ(apply("book", "s"), "<fails>");     // no mode yet
    // A zero byte is no valid letter or mode. The explicit length is needed to get it into the
    // string.
    EXPECT_EQ(apply("book", std::string("\x02\x00", 2)), "<fails>");
}

// ---- The whole book ------------------------------------------------------------------

std::string FontRecord(uint32_t flags, const std::string& data, const std::string& key = "") {
    std::string r = "FONT" + U32(static_cast<uint32_t>(data.size())) + U32(flags) + U32(24 + static_cast<uint32_t>(key.size())) +
                    U32(static_cast<uint32_t>(key.size())) + U32(24);
    return r + key + data;
}

// Negative window bits make zlib write a raw deflate stream without header or checksum. The buffer
// has the size deflateBound gives as the upper limit, so one call with Z_FINISH is enough;
// total_out then trims the unused rest.
std::string Deflate(const std::string& data) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST(MobiBookTest, ConvertsABookIntoItsPackage) {
    // The guide, the link and the contents entry all point to byte 120, which is the closing
    // bracket of the link's own tag (bytes 99 to 120). The anchor must therefore not land exactly
    // there, or it would break the link.
    const std::string text =
        "<html><head><guide><reference type='toc' filepos=0000000120 /></guide></head><body>"
        "<mbp:pagebreak/><a filepos=0000000120>to the end</a><img recindex='00001'>"
        "<svg:svg/><p>the end</p></body></html>";
    MobiRecord0 record0;
    // Resource numbers are record numbers minus 5: the JPEG is 0, FLIS 1, the fonts 2 and 3, the
    // nine q bytes 5, BOUNDARY 6 and the record behind it 7.
    record0.firstImage = 5;
    record0.ncx = 2;
    // The cover number in type 201 is a four-byte binary value here, zero for the first image, and
    // needs an explicit length to keep its zero bytes.
    record0.exth = {{100, "Jane"}, {103, "About <it>"}, {105, "Fiction"}, {201, std::string("\0\0\0\0", 4)}};
    const std::string jpeg = std::string("\xFF\xD8\xFF\xDB", 4) + std::string(20, 'j');
    const std::string font = std::string("\0\1\0\0", 4) + std::string(30, 'f');
    const std::string key = "0123456789abcdef";
    std::string obfuscated = Deflate(font);
    // The data is deflated first and XORed afterwards, so a reader has to undo the XOR before it
    // inflates. The 16-byte key repeats, and bytes from 1040 on would stay as they are.
    for (size_t i = 0; i < obfuscated.size() && i < 1040; ++i) obfuscated[i] ^= key[i % key.size()];
    auto bytes = PalmDatabase(
        "BOOKMOBI", {record0.Bytes(), text, IndexMainRecord(1, 1, TocLayout()),
                     IndexEntryRecord({{"0", TocEntry(120, 0, 0)}}), StringRecord({"The end"}), jpeg, "FLIS",
                     FontRecord(0, font), FontRecord(3, obfuscated, key), std::string("\xE9\x8E\x0D\x0A", 4),
                     std::string(9, 'q'), "BOUNDARY", "after the boundary"});
    // The counts are taken before the book is opened and compared as differences, so whatever
    // earlier tests have added does not matter.
    const int64_t boundaryErrors = ActionCount("e107");
    const int64_t fontErrors = ActionCount("e108");
    std::shared_ptr<MobiBook> book = MobiBook::Open(bytes, std::nullopt, "book.mobi");
    ASSERT_TRUE(book && book->IsConverted());
    EXPECT_EQ(ActionCount("e107"), boundaryErrors + 1);
    EXPECT_EQ(ActionCount("e108"), fontErrors + 1);

    const std::string content = Text(book->PackageEntry("content.html"));
    // The guide leaves the content and turns up in the package document, which is checked further
    // down.
    EXPECT_EQ(content.find("<guide"), std::string::npos);
    EXPECT_NE(content.find("<br class='lmr-pagebreak'/>"), std::string::npos) << content;
    EXPECT_NE(content.find("<a href=\"#filepos120\">to the end</a>"), std::string::npos);
    EXPECT_NE(content.find("<img src='Images/image0.jpg'>"), std::string::npos);
    // The namespace is declared because the text uses an svg: prefix.
    EXPECT_NE(content.find("<html xmlns:svg='http://www.w3.org/2000/svg'>"), std::string::npos);
    // One anchor at byte 120 of the text, planted once for the link and the table of contents.
    const size_t anchor = content.find("<a id=\"filepos120\" />");
    EXPECT_NE(anchor, std::string::npos);
    EXPECT_EQ(content.find("<a id=\"filepos120\" />", anchor + 1), std::string::npos);

    const std::string opf = Text(book->PackageEntry("package.opf"));
    EXPECT_TRUE(LoadsAsXml(opf)) << opf;
    EXPECT_NE(opf.find("<dc:description>About &lt;it&gt;</dc:description>"), std::string::npos);
    EXPECT_NE(opf.find("<item id='cover_img' media-type='image/jpeg' href='Images/image0.jpg' />"), std::string::npos);
    EXPECT_NE(opf.find("href='content.html#filepos120'"), std::string::npos);
    // The fonts can be read as package entries but are not listed in the package document.
    EXPECT_EQ(opf.find("Fonts/"), std::string::npos);
    EXPECT_TRUE(LoadsAsXml(Text(book->PackageEntry("toc.ncx"))));
    EXPECT_NE(Text(book->PackageEntry("toc.ncx")).find("The end"), std::string::npos);

    // Every record from the first resource record takes a number.
    EXPECT_EQ(Text(book->PackageEntry("Images/image0.jpg")), jpeg);
    EXPECT_EQ(Text(book->PackageEntry("Fonts/font2.ttf")), font);
    // Both font records decode to the same bytes, yet the plain one is named .ttf and the deflated
    // and XORed one .dat.
    EXPECT_EQ(Text(book->PackageEntry("Fonts/font3.dat")), font);
    EXPECT_EQ(Text(book->PackageEntry("Images/image5.dat")), std::string(9, 'q'));
    // Resources end at the BOUNDARY record, so the record behind it gets no entry.
    EXPECT_FALSE(book->PackageEntry("Images/image7.dat"));
    EXPECT_FALSE(book->PackageEntry("META-INF/container.xml"));
}

// Text full of tag openings that never close: every pass over the content
// stays linear (a quadratic one would not end within the suite's time).
TEST(MobiBookTest, UnclosedTagsDoNotMakeThePassesQuadratic) {
    std::string text = "<html><head><guide><reference title='";
    // Adds 45 characters per round, about 1.8 million in all, with openings for tags that the
    // passes look for and quotes that pair up across them.
    for (int i = 0; i < 40000; ++i) text += "<a <img <head <x pagebreak <body <reference '";
    MobiRecord0 record0;
    // Record 0 goes in first to hold its place and is rebuilt once the number of text records, 440
    // here, is known.
    std::vector<std::string> records{record0.Bytes()};
    for (size_t at = 0; at < text.size(); at += 4096) records.push_back(text.substr(at, 4096));
    record0.textRecords = static_cast<uint16_t>(records.size() - 1);
    records[0] = record0.Bytes();
    auto book = MobiBook::Open(PalmDatabase("BOOKMOBI", records), std::nullopt, "");
    ASSERT_TRUE(book);
    // Nothing may be dropped from the broken text, so the output is at least as long as the input.
    EXPECT_GE(Text(book->PackageEntry("content.html")).size(), text.size());
}

// Two refusals and one rejection: an encryption type of 2 and a text starting with %MOP both throw
// the encryption exception, the latter even with encryption 0. An unknown database type is simply
// not a MOBI book and gives a null pointer without an exception.
TEST(MobiBookTest, EncryptedAndPrintReplicaBooksAreRefused) {
    MobiRecord0 record0;
    record0.encryption = 2;
    EXPECT_THROW(MobiBook::Open(PalmDatabase("BOOKMOBI", {record0.Bytes(), "text"}), std::nullopt, ""),
                 BookEncryptedException);
    record0.encryption = 0;
    EXPECT_THROW(MobiBook::Open(PalmDatabase("BOOKMOBI", {record0.Bytes(), "%MOP"}), std::nullopt, ""),
                 BookEncryptedException);
    EXPECT_FALSE(MobiBook::Open(PalmDatabase("BOOKMOBX", {record0.Bytes()}), std::nullopt, ""));
}

// Byte 0xE9 is not valid UTF-8 where it stands, so it comes through only if the encoding field of
// record 0 is applied to both the text and the metadata.
TEST(MobiBookTest, ACodePage1252BookIsDecodedAsCodePage1252) {
    MobiRecord0 record0;
    record0.encoding = 1252;
    record0.exth = {{100, "Ren\xE9"}};
    auto book = MobiBook::Open(PalmDatabase("BOOKMOBI", {record0.Bytes(), "<html><head></head><p>caf\xE9</p></html>"}),
                               std::nullopt, "");
    EXPECT_NE(Text(book->PackageEntry("content.html")).find("caf\u00E9"), std::string::npos);
    EXPECT_NE(Text(book->PackageEntry("package.opf")).find("<dc:creator>Ren\u00E9</dc:creator>"), std::string::npos);
}

TEST(MobiBookTest, APlainTextPalmdocBookBecomesParagraphs) {
    // A bare 16-byte record 0 without a MOBI header: compression 1 at offset 0 and one text record
    // at offset 8.
    std::string record0(16, '\0');
    Testing::PutU16(record0, 0, 1);
    Testing::PutU16(record0, 8, 1);
    auto book = MobiBook::Open(PalmDatabase("TEXtREAd", {record0, "First line & more\r\n\r\nSecond <line>\ncaf\xE9"}),
                               std::nullopt, "");
    // Both line ending styles separate paragraphs, the blank line yields no empty one, and markup
    // characters are escaped. Without an encoding field the text is read as Windows-1252.
    EXPECT_EQ(Text(book->PackageEntry("content.html")),
              "<html><head><meta http-equiv='content-type' content='text/html; charset=utf-8' /></head><body>"
              "<p>First line &amp; more</p>\n<p>Second &lt;line&gt;</p>\n<p>caf\u00E9</p>\n</body></html>");
    // With no metadata to draw on, the title is the name of the database.
    EXPECT_NE(Text(book->PackageEntry("package.opf")).find("<dc:title>Test_Book</dc:title>"), std::string::npos);
}

// A null extension means that the bytes must not be recognised.
struct SniffCase {
    std::string bytes;
    const char* extension;
};

TEST(SniffImageExtensionTest, NamesImagesByTheirFirstBytes) {
    // Signatures with zero bytes carry explicit lengths. A JPEG with a JFIF or Exif marker is
    // named .jpeg and one that starts with 0xDB instead .jpg, which explains the two spellings in
    // the tests above. "GIF89" has only five bytes and P7 is not among the known bitmap types, so
    // neither gets a name.
    const SniffCase cases[] = {
        {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11), ".jpeg"},
        {std::string("\xFF\xD8\xFF\xE1\0\x10" "Exif\0", 11), ".jpeg"},
        {std::string("\xFF\xD8\xFF\xDB\0\x43\0\0\0\0", 10), ".jpg"},
        {std::string("\x89PNG\r\n\x1A\n\0\0", 10), ".png"},
        {"GIF89a....", ".gif"},
        {"BM........", ".bmp"},
        {"MM........", ".tiff"},
        {"P6\n1 1 255", ".pbm"},
        {"P5\n1 1 255", ".pgm"},
        {"P7\n1 1 255", nullptr},
        {"#define x 1", ".xbm"},
        {"GIF89", nullptr},
    };
    for (const SniffCase& c : cases) {
        std::optional<std::string> extension = SniffImageExtension(Span(c.bytes));
        if (c.extension) EXPECT_EQ(extension.value_or("<none>"), c.extension) << c.bytes;
        else EXPECT_FALSE(extension) << c.bytes;
    }
}

}  // namespace
}  // namespace Folionix
