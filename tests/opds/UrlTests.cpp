/*
 * Checks how a text, alone or joined to a base, becomes an absolute address, and what happens when
 * it cannot. Parsing that may fail gives no value, while constructing a Url falls back to the
 * registry address and counts errors, or throws if the parser library cannot be loaded. The base
 * address, the action counters and the choice of library are shared by the whole process, so the
 * tests that touch them set them up first, and the base and the library are put back afterwards.
 */
#include <gtest/gtest.h>

#include "foundation/Analytics.h"
#include "opds/Url.h"
#include "platform/HttpClient.h"
#include "platform/SharedLibrary.h"
#include "tests/support/ActionCounts.h"

namespace Folionix {
namespace {

// One text with its optional base, the expected absolute form, and whether that form counts as a
// catalog address. In the cases below that holds for http, https and lmr.
struct UrlCase {
    const char* text;
    const char* base;  // nullptr: none
    const char* absolute;
    bool catalogAddress;
};

class UrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlTest, MakesTheAbsoluteForm) {
    const UrlCase& c = GetParam();
    // A null base must stay null here: passing it on as a text would be undefined behaviour.
    std::optional<Url> base = c.base ? Url::TryParse(c.base) : std::nullopt;
    Url url(c.text, base);
    EXPECT_EQ(url.AbsoluteUri(), c.absolute) << c.text;
    EXPECT_EQ(url.IsCatalogAddress(), c.catalogAddress) << c.text;
}

// Relative texts replace what follows the last slash of the base path. For "a/./b/../c" against
// "/x/", the single dot drops out and "b" cancels with "..", leaving "/x/a/c". Spaces and
// non-ASCII bytes are percent-encoded with lower-case digits, while an existing "%41" stays as it
// is. An empty query and the default port 80 disappear, but port 8080 and the user part stay.
INSTANTIATE_TEST_SUITE_P(
    Addresses, UrlTest,
    ::testing::Values(
        UrlCase{"b.epub", "http://127.0.0.1:5/feed/x.xml?a=1", "http://127.0.0.1:5/feed/b.epub", true},
        UrlCase{"../c d.epub", "http://127.0.0.1:5/feed/x.xml", "http://127.0.0.1:5/c%20d.epub", true},
        UrlCase{"/abs?q=1&r=2", "https://h.org/a/b", "https://h.org/abs?q=1&r=2", true},
        UrlCase{"covers/1-small.jpg?size=s&x=%41", "http://u:p@h.org:8080/dir/x.xml?a=1",
                "http://u:p@h.org:8080/dir/covers/1-small.jpg?size=s&x=%41", true},
        UrlCase{"a/./b/../c", "https://h.org/x/", "https://h.org/x/a/c", true},
        UrlCase{"q?", "https://h.org/a", "https://h.org/q", true},
        UrlCase{"?page=2", "https://h.org/a?page=1", "https://h.org/a?page=2", true},
        UrlCase{"\xD0\xBA.epub", "https://h.org/a/", "https://h.org/a/%d0%ba.epub", true},
        UrlCase{"//other.org/x", "https://h.org/a/b", "https://other.org/x", true},
        UrlCase{"LMR://OpdsSourcesRegistry/", nullptr, "lmr://opdssourcesregistry/", true},
        UrlCase{"HTTP://Www.Example.ORG", nullptr, "http://www.example.org/", true},
        UrlCase{"  http://h.org:80/a/../b\n", nullptr, "http://h.org/b", true},
        // Other schemes are kept, never requested.
        UrlCase{"javascript:alert(1)", "http://h.org/", "javascript:alert(1)", false},
        UrlCase{"JavaScript:alert( 1 )", "http://h.org/", "javascript:alert(%201%20)", false},
        UrlCase{"file:///etc/passwd", "http://h.org/", "file:///etc/passwd", false},
        UrlCase{"ms-appx:///Assets/x.png", "http://h.org/", "ms-appx:///Assets/x.png", false},
        UrlCase{"MS-APPX-WEB:///images/catalogs/Books.jpg", nullptr, "ms-appx-web:///images/catalogs/Books.jpg",
                false}));

// "e5" counts a text that could not be read as an address by itself, "e6" the fall back to the
// registry address. The second text raises "e5" to 2 but leaves "e6" at 1, because joining it to
// the base succeeds.
TEST(UrlFallbackTest, UnreadableTextsEndAtTheRegistryAddressWithErrorsFiveAndSix) {
    Analytics::Reset();
    Url relative("books/1.epub", std::nullopt);
    EXPECT_EQ(relative.AbsoluteUri(), "lmr://opdssourcesregistry/");
    EXPECT_EQ(Testing::ActionCount("e5"), 1);
    EXPECT_EQ(Testing::ActionCount("e6"), 1);

    // A text that starts like an address but is none is read against the base.
    Url almost("httpdocs/1.epub", Url::TryParse("http://h.org/opds/"));
    EXPECT_EQ(almost.AbsoluteUri(), "http://h.org/opds/httpdocs/1.epub");
    EXPECT_EQ(Testing::ActionCount("e5"), 2);
    EXPECT_EQ(Testing::ActionCount("e6"), 1);

    // TryParse does not fall back as the constructor does: a relative text without a base, or a
    // control character in the address, gives no value.
    EXPECT_FALSE(Url::TryParse("books/1.epub").has_value());
    EXPECT_FALSE(Url::TryParse("http://h.org/\x01").has_value());
}

class UrlWithoutItsParserTest : public ::testing::Test {
protected:
    // Also runs when an assertion ends the test early, so later tests in the process get a working
    // parser again.
    void TearDown() override { ReplaceSystemLibraryForTesting(SystemLibrary::Curl, ""); }
};

// Without libcurl a text that needs its parser reads as no address, and a
// Url that must hold one says why, as a request would; what needs no
// parser (a kept scheme, a plain reference joined to a parsed base) still
// reads.
TEST_F(UrlWithoutItsParserTest, AddressesThatNeedTheParserFailWithTheLoadersReason) {
    // Parsed while the library is still available, because the joins further down need a finished
    // base.
    const std::optional<Url> base = Url::TryParse("http://h.org/opds/root.xml");
    ASSERT_TRUE(base.has_value());
    constexpr const char* missing = "libfolionix-missing.so.0";
    ReplaceSystemLibraryForTesting(SystemLibrary::Curl, missing);

    EXPECT_FALSE(Url::TryParse("http://h.org/a").has_value());
    // The ".." segment has to be resolved, so this reference needs the parser even though its base
    // is parsed; "b.epub" below does not.
    EXPECT_FALSE(Url::TryParse("../up.epub", base).has_value());
    EXPECT_EQ(Url("b.epub", base).AbsoluteUri(), "http://h.org/opds/b.epub");
    EXPECT_EQ(Url("javascript:alert(1)", base).AbsoluteUri(), "javascript:alert(1)");
    // Cleared here so that the zero checked after the exception covers this one construction.
    Analytics::Reset();
    try {
        Url url("http://h.org/a", std::nullopt);
        FAIL() << "read " << url.AbsoluteUri() << " without the parser";
    } catch (const HttpRequestException& error) {
        EXPECT_EQ(error.ErrorKind(), HttpRequestException::Kind::Failed);
        // The message must name the library that could not be loaded, so that the cause can be
        // seen from the exception alone.
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
    }
    EXPECT_EQ(Testing::ActionCount("e5"), 0) << "the text is not at fault";

    // The earlier failure must not stick: once the library is back, the same text parses.
    ReplaceSystemLibraryForTesting(SystemLibrary::Curl, "");
    EXPECT_EQ(Url("http://h.org/a", std::nullopt).AbsoluteUri(), "http://h.org/a");
}

TEST(UrlBaseAddressTest, NormalizingWithTheFlagSetsTheBaseTheScriptResolvesAgainst) {
    Url::SetBaseAddress(std::nullopt);
    // Without a text, or with an empty one, there is no result and the base stays unset, even
    // though the flag asks for it.
    EXPECT_EQ(NormalizeCatalogUrl(std::nullopt, true), std::nullopt);
    EXPECT_EQ(NormalizeCatalogUrl(std::string(), true), std::nullopt);
    EXPECT_FALSE(Url::BaseAddress().has_value());

    EXPECT_EQ(NormalizeCatalogUrl(std::string("HTTP://Cat.Example/opds/root.xml"), true),
              "http://cat.example/opds/root.xml");
    ASSERT_TRUE(Url::BaseAddress().has_value());
    // With no base given, the constructor uses the one just set: "new.xml" takes the place of
    // "root.xml" in "/opds/root.xml".
    EXPECT_EQ(Url("new.xml").AbsoluteUri(), "http://cat.example/opds/new.xml");

    // Without the flag the base stays.
    EXPECT_EQ(NormalizeCatalogUrl(std::string("http://other.example/"), false), "http://other.example/");
    EXPECT_EQ(Url::BaseAddress()->AbsoluteUri(), "http://cat.example/opds/root.xml");
    Url::SetBaseAddress(std::nullopt);
}

}  // namespace
}  // namespace Folionix
