/*
 * Checks the fixed HTML tables the parser relies on: named entities, void elements, implied end
 * tags, allowed attributes and media types by file extension. Some lookups go through HtmlParser
 * and others straight to the table functions, so both views of the entity table have to agree. The
 * entity names and codes are also compared with those libxml2 carries. InitializeHtmlTables runs
 * before the first lookups and may be called again without moving the entries.
 */
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>

#include <set>
#include <string>

#include "formats/html/HtmlParser.h"
#include "formats/html/HtmlTables.h"

namespace Folionix {
namespace {

struct EntityCase {
    const char* name;
    char32_t character;
};

TEST(HtmlTablesTest, NamedEntitiesGiveTheirCharacters) {
    InitializeHtmlTables();
    // Entity names are case-sensitive, as dagger and Dagger show. The code of lang is the HTML 4
    // one, 0x2329; HTML5 gives the name a different character.
    for (EntityCase entity : {EntityCase{"nbsp", 0xA0}, EntityCase{"euro", 0x20AC}, EntityCase{"apos", U'\''},
                              EntityCase{"hellip", 0x2026}, EntityCase{"quot", U'"'}, EntityCase{"yuml", 0xFF},
                              EntityCase{"fnof", 0x192}, EntityCase{"thetasym", 0x3D1}, EntityCase{"diams", 0x2666},
                              EntityCase{"dagger", 0x2020}, EntityCase{"Dagger", 0x2021}, EntityCase{"lang", 0x2329}}) {
        EXPECT_TRUE(HtmlParser::IsKnownEntity(entity.name)) << entity.name;
        EXPECT_EQ(HtmlParser::GetEntityCharacter(entity.name), entity.character) << entity.name;
    }
    // The table stores the code as decimal text, not as a character: "60" is the less-than sign,
    // 0x3C.
    ASSERT_NE(FindNamedEntity("lt"), nullptr);
    EXPECT_EQ(*FindNamedEntity("lt"), "60");
}

// libxml2 carries the HTML 4 entity set too: an independent check of every
// name and code in ours, which leaves out seven of them and adds nothing else.
TEST(HtmlTablesTest, NamedEntitiesAreTheHtml4SetWithSevenLeftOut) {
    const std::set<std::string> leftOut{"OElig", "oelig", "Scaron", "scaron", "Yuml", "circ", "tilde"};
    size_t known = 0;
    bool sawApos = false;
    // libxml2 is searched by code, so the loop tries each one in turn. The highest HTML 4 entity
    // is diams at 0x2666, well inside the range.
    for (unsigned int code = 1; code < 0x10000; ++code) {
        const htmlEntityDesc* entity = htmlEntityValueLookup(code);
        if (!entity) continue;
        std::string name = reinterpret_cast<const char*>(entity->name);
        sawApos = sawApos || name == "apos";
        const std::string* ours = FindNamedEntity(name);
        // Names left out are skipped before the count, so they do not add to known.
        if (leftOut.contains(name)) {
            EXPECT_EQ(ours, nullptr) << name;
            continue;
        }
        ASSERT_NE(ours, nullptr) << name;
        EXPECT_EQ(*ours, std::to_string(entity->value)) << name;
        ++known;
    }
    // The name apos comes from XML and not from HTML 4, so libxml2 may not list it; it is then
    // checked by hand and added to the count below.
    if (!sawApos) {
        EXPECT_NE(FindNamedEntity("apos"), nullptr);
    }
    // HTML 4 defines 252 entities; without the seven left out that is 245, and apos makes 246.
    EXPECT_EQ(known + (sawApos ? 0 : 1), 246u);
}

TEST(HtmlTablesTest, LeftOutAndMisspelledEntitiesAreUnknown) {
    for (const char* name :
         {"OElig", "oelig", "Scaron", "scaron", "Yuml", "circ", "tilde", "NBSP", "Nbsp", "", "nbsp;"}) {
        EXPECT_FALSE(HtmlParser::IsKnownEntity(name)) << name;
        EXPECT_EQ(FindNamedEntity(name), nullptr) << name;
        // An unknown name answers a space, so a caller has to ask IsKnownEntity to tell it from a
        // real result. The name is passed without its semicolon.
        EXPECT_EQ(HtmlParser::GetEntityCharacter(name), U' ') << name;
    }
}

TEST(HtmlTablesTest, VoidElementsIgnoreCase) {
    for (const char* name : {"br", "BR", "Img", "isindex", "param", "basefont"})
        EXPECT_TRUE(HtmlParser::IsVoidElement(name)) << name;
    // HTML5 counts source, wbr and embed as void, but this table does not, so in the parser they
    // stay open and take what follows as content.
    for (const char* name : {"source", "wbr", "embed", "p", ""}) EXPECT_FALSE(HtmlParser::IsVoidElement(name)) << name;
}

// A pair of the element now open and the one being started, with whether the start closes the open
// one.
struct EndTagCase {
    const char* open;
    const char* started;
    bool closes;
};

TEST(HtmlTablesTest, ImpliedEndTagsCloseOnlyTheirRows) {
    // The rules have a direction: tbody closes an open tr, but tr does not close an open tbody.
    // Names are compared with case, so the caller must lower them first, and TD with td gives no
    // match.
    for (EndTagCase rule :
         {EndTagCase{"p", "table", true}, EndTagCase{"p", "li", true}, EndTagCase{"p", "cite", true},
          EndTagCase{"p", "svgcsscontainer", true}, EndTagCase{"li", "li", true}, EndTagCase{"td", "tr", true},
          EndTagCase{"th", "thead", true}, EndTagCase{"tr", "tbody", true}, EndTagCase{"colgroup", "tbody", true},
          EndTagCase{"dd", "dt", true}, EndTagCase{"tfoot", "thead", true}, EndTagCase{"p", "span", false},
          EndTagCase{"p", "P", false}, EndTagCase{"li", "p", false}, EndTagCase{"colgroup", "colgroup", false},
          EndTagCase{"tbody", "tr", false}, EndTagCase{"thead", "thead", false}, EndTagCase{"table", "p", false},
          EndTagCase{"TD", "td", false}}) {
        EXPECT_EQ(HtmlParser::ImpliesEndTag(rule.open, rule.started), rule.closes) << rule.open << " " << rule.started;
    }
}

TEST(HtmlTablesTest, AllowedAttributesIgnoreAsciiCase) {
    for (const char* name : {"class", "STYLE", "Href", "http-equiv", "reversed", "id"})
        EXPECT_TRUE(IsAllowedAttribute(name)) << name;
    // The whole name has to match: a trailing space or a prefix is enough to refuse it.
    for (const char* name : {"onclick", "epub:type", "type ", "", "xmlns"})
        EXPECT_FALSE(IsAllowedAttribute(name)) << name;
}

TEST(HtmlTablesTest, InitializingTwiceChangesNothing) {
    InitializeHtmlTables();
    const std::string* before = FindNamedEntity("amp");
    InitializeHtmlTables();
    // Compares addresses, not text: a pointer handed out earlier must still point at the table's
    // entry after a second call.
    EXPECT_EQ(FindNamedEntity("amp"), before);
}

TEST(HtmlTablesTest, MediaTypesByExtensionKeepTheirOrder) {
    const auto& table = MediaTypesByExtension();
    // Stops the test on a wrong size, since front, back and index 6 below need the entries to
    // exist.
    ASSERT_EQ(table.size(), 11u);
    EXPECT_EQ(table.front(), (std::pair<std::string, std::string>{".jpg", "image/jpeg"}));
    EXPECT_EQ(table[6], (std::pair<std::string, std::string>{".html", "text/x-oeb1-document"}));
    EXPECT_EQ(table.back(), (std::pair<std::string, std::string>{".css", "text/css"}));
    EXPECT_EQ(MediaTypeOfExtension(".xhtml"), "application/xhtml+xml");
    EXPECT_EQ(MediaTypeOfExtension(".otf"), "application/x-font-opentype");
    // The lookup is exact: the extension needs its dot and lower case, and one that is not listed
    // gives an empty string.
    for (const char* extension : {".htm", ".JPG", "jpg", ""})
        EXPECT_EQ(MediaTypeOfExtension(extension), "") << extension;
}

}  // namespace
}  // namespace Folionix
