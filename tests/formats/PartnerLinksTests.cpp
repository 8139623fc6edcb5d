/*
 * Checks how AddPartnerParameter rewrites links to the partner store, steered by two settings.
 * SetPartner writes the domain and the id, the fixture does so before each table row, and a row
 * compares the result with one exact string. One table holds links that gain the lfrom parameter
 * or have its value replaced, the other links that must come back unchanged. A last test goes
 * through settings that switch the tagging off.
 */
#include <gtest/gtest.h>

#include "formats/PartnerLinks.h"
#include "foundation/Settings.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

// Writes both settings on each call, so a later pair fully replaces an earlier one within the same
// test.
void SetPartner(std::string_view domain, std::string_view id) {
    Settings::SetString("partner_domain", domain, Settings::None);
    Settings::SetString("partner_id", id, Settings::None);
}

struct LinkCase {
    const char* url;
    const char* expected;
};

class PartnerLinkTest : public ::testing::TestWithParam<LinkCase> {
protected:
    void SetUp() override { SetPartner("books.example", "12345"); }
    Testing::TestEnvironment env;
};

TEST_P(PartnerLinkTest, TagsOnlyLinksToThePartnerStore) {
    EXPECT_EQ(AddPartnerParameter(GetParam().url), GetParam().expected) << GetParam().url;
}

// The parameter goes to the end of the query but before any '#'. A link without a query gets '?',
// one with a query gets '&', and a bare trailing '?' gets neither. An existing lfrom keeps its
// place and only its value changes, while blfrom is another name and does not count.
INSTANTIATE_TEST_SUITE_P(
    StoreLinks, PartnerLinkTest,
    ::testing::Values(
        LinkCase{"http://books.example/b/1", "http://books.example/b/1?lfrom=12345"},
        LinkCase{"https://www.books.example/b/1?ref=2", "https://www.books.example/b/1?ref=2&lfrom=12345"},
        LinkCase{"http://books.example/b?lfrom=999&x=1", "http://books.example/b?lfrom=12345&x=1"},
        LinkCase{"http://books.example/b?x=1&lfrom=7", "http://books.example/b?x=1&lfrom=12345"},
        LinkCase{"http://books.example/b?lfrom=&x=1", "http://books.example/b?lfrom=12345&x=1"},
        LinkCase{"http://books.example/b?blfrom=5", "http://books.example/b?blfrom=5&lfrom=12345"},
        LinkCase{"http://books.example/lfrom=5/b", "http://books.example/lfrom=5/b?lfrom=12345"},
        LinkCase{"http://books.example/b?", "http://books.example/b?lfrom=12345"},
        LinkCase{"http://books.example", "http://books.example?lfrom=12345"},
        LinkCase{"HTTPS://Shop.Books.EXAMPLE:8443/b", "HTTPS://Shop.Books.EXAMPLE:8443/b?lfrom=12345"},
        LinkCase{"http://me@books.example/b", "http://me@books.example/b?lfrom=12345"},
        LinkCase{"http://books.example/b#part", "http://books.example/b?lfrom=12345#part"},
        LinkCase{"http://books.example/b?x=1#p?lfrom=3", "http://books.example/b?x=1&lfrom=12345#p?lfrom=3"}));

INSTANTIATE_TEST_SUITE_P(
    OtherLinks, PartnerLinkTest,
    ::testing::Values(
        LinkCase{"http://notbooks.example/b", "http://notbooks.example/b"},
        LinkCase{"http://books.example.evil.test/b", "http://books.example.evil.test/b"},
        LinkCase{"http://other.test/?u=books.example", "http://other.test/?u=books.example"},
        LinkCase{"http://other.test/books.example/b", "http://other.test/books.example/b"},
        LinkCase{"http://books.example@other.test/b", "http://books.example@other.test/b"},
        LinkCase{"ftp://books.example/b", "ftp://books.example/b"},
        LinkCase{"mailto:shop@books.example", "mailto:shop@books.example"},
        LinkCase{"javascript:alert('books.example')", "javascript:alert('books.example')"},
        LinkCase{"Section3.xhtml#books.example", "Section3.xhtml#books.example"}));

TEST(PartnerLinkSettingsTest, LinksStayUnchangedWithoutBothSettings) {
    Testing::TestEnvironment env;
    const std::string url = "http://books.example/b?x=1";
    // The word "null" counts as no setting. An id such as 1&x=2 would put a parameter of its own
    // into the link, so it turns tagging off too.
    const std::pair<const char*, const char*> settings[] = {
        {"null", "null"}, {"books.example", "null"}, {"null", "12345"}, {"books.example", "12a45"},
        {"books.example", "1&x=2"}};
    for (const auto& [domain, id] : settings) {
        SetPartner(domain, id);
        EXPECT_EQ(AddPartnerParameter(url), url) << domain << " " << id;
    }
    // A valid pair tags the same link, which shows that the settings, not the link, kept it
    // unchanged above.
    SetPartner("books.example", "42");
    EXPECT_EQ(AddPartnerParameter(url), url + "&lfrom=42");
}

}  // namespace
}  // namespace Folionix
