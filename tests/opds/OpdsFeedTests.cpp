/*
 * Checks how OpdsFeed turns a parsed Atom document into titles, entries, sorted links and
 * pictures, without any network. Small helpers wrap fragments of XML in a feed, parse them and
 * pass the document to the constructor together with an address. That address matters as much as
 * the XML, since relative links are completed from it and the default picture is chosen by it. Two
 * tests also change global state, the base address and the registry, to show which of the two a
 * feed takes notice of.
 */
#include <gtest/gtest.h>

#include "foundation/Analytics.h"
#include "opds/OpdsFeed.h"
#include "opds/OpdsRegistry.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TestData.h"
#include "tests/opds/OpdsTestFixture.h"

namespace Folionix {
namespace {

// The port and the /opds/ folder show how a link was resolved: "b.epub" must land in /opds/, while
// "/x" must land at the root of the same host and port.
constexpr const char* kFeedAddress = "http://127.0.0.1:8080/opds/root.xml";

// Parses with XmlDocument::Load and so makes none of the loader's prefix repairs: XML given here
// has to declare each prefix it uses.
std::shared_ptr<OpdsFeed> Build(const std::string& xml, const std::string& address = kFeedAddress) {
    return std::make_shared<OpdsFeed>(address, std::make_shared<XmlDocument>(XmlDocument::Load(xml)));
}

// Sets Atom as the default namespace, so the children can be written without a prefix.
std::string Feed(const std::string& children) {
    return "<feed xmlns='http://www.w3.org/2005/Atom'>" + children + "</feed>";
}

// The feed of one entry holding the given links.
std::shared_ptr<OpdsFeed> EntryWith(const std::string& links) { return Build(Feed("<entry>" + links + "</entry>")); }

// Adds nothing to its base, but gives these tests a suite name of their own and serves as the base
// of LinkSortingTest.
class OpdsFeedTest : public Testing::OpdsStateTest {};

TEST_F(OpdsFeedTest, ReadsTheFixtureAcquisitionFeed) {
    auto feed = Build(Testing::ReadFileBytes(Testing::TestDataFolder() / "opds" / "acquisition-page1.xml"),
                      "http://127.0.0.1:8080/opds/popular.xml");
    EXPECT_EQ(feed->Title, "Popular Books");
    EXPECT_EQ(feed->Id, "urn:small:popular");
    EXPECT_FALSE(feed->Updated.has_value());
    // The feed has a next link, yet no "More" entry appears here; that entry is added by the
    // loader and not by the constructor.
    ASSERT_EQ(feed->Entries.size(), 2u);
    EXPECT_TRUE(feed->HasAcquisitions);

    // The feed's own links: paging and a facet with its prefixed attributes.
    const OpdsLink* next = feed->FindLink("next");
    ASSERT_NE(next, nullptr);
    // A relative link is completed with the host, port and path of the feed, and its query is
    // kept.
    EXPECT_EQ(next->Href, "http://127.0.0.1:8080/opds/popular.xml?page=2&sort=new");
    ASSERT_EQ(feed->RelatedLinks.size(), 1u);
    EXPECT_EQ(feed->RelatedLinks[0].FacetGroup, "Language");
    // The active facet stays the text from the attribute, while the count beside it is turned into
    // a number.
    EXPECT_EQ(feed->RelatedLinks[0].ActiveFacet, "true");
    EXPECT_EQ(feed->RelatedLinks[0].Count, 42);
    EXPECT_EQ(feed->RelatedLinks[0].Title, "French");

    const OpdsEntry& moby = *feed->Entries[0];
    // An entry points back to the feed object that holds it, so the feed must still exist whenever
    // this pointer is followed.
    EXPECT_EQ(moby.Feed, feed.get());
    EXPECT_EQ(moby.Title, "Moby-Dick");
    ASSERT_TRUE(moby.Author.has_value());
    EXPECT_EQ(moby.Author->Name, "Herman Melville");
    EXPECT_EQ(moby.Author->Uri, "http://www.example.org/melville");
    EXPECT_EQ(moby.Publisher, "Harper & Brothers");
    EXPECT_EQ(moby.Issued, "1851");
    EXPECT_EQ(moby.Language, "en");
    EXPECT_FALSE(moby.Rights.has_value());
    EXPECT_EQ(moby.Summary, "The voyage of the Pequod.");
    ASSERT_TRUE(moby.Content.has_value());
    EXPECT_EQ(moby.Content->Type, "xhtml");
    // Markup inside xhtml content is reduced to its text.
    EXPECT_EQ(moby.Content->Text, "A whale of a tale.");
    ASSERT_EQ(moby.Categories.size(), 1u);
    EXPECT_EQ(moby.Categories[0].Label, "Classics");
    EXPECT_EQ(moby.Categories[0].Term, "FIC004000");
    ASSERT_EQ(moby.DownloadLinks.size(), 2u);
    EXPECT_EQ(moby.DownloadLinks[0].Href, "http://127.0.0.1:8080/books/1.epub");
    EXPECT_EQ(moby.DownloadLinks[1].Href, "http://127.0.0.1/books/1.fb2.zip");
    EXPECT_TRUE(moby.DownloadLinks[1].IsAcquisition && moby.DownloadLinks[1].IsLoadable);
    EXPECT_EQ(moby.Images.ByType().at("image/jpeg"), "http://127.0.0.1:8080/covers/1.jpg");
    EXPECT_EQ(moby.Thumbnails.ByType().at("image/jpeg"), "http://127.0.0.1:8080/covers/1-small.jpg");
    ASSERT_EQ(moby.RelatedLinks.size(), 1u);
    EXPECT_EQ(moby.RelatedLinks[0].Title, "alternate");
    EXPECT_EQ(moby.DefaultImage, "ms-appx-web:///images/catalogs/Books.jpg");

    // The second of two authors counts; dangerous addresses are dropped.
    const OpdsEntry& priced = *feed->Entries[1];
    ASSERT_TRUE(priced.Author.has_value());
    EXPECT_EQ(priced.Author->Name, "");
    EXPECT_EQ(priced.Author->Uri, "http://www.example.org/second");
    // The entry has acquisition links but nothing to download: the link that remains is an offer
    // to buy and goes into the other list.
    EXPECT_TRUE(priced.DownloadLinks.empty());
    ASSERT_EQ(priced.AcquisitionLinks.size(), 1u);
    const OpdsLink& buy = priced.AcquisitionLinks[0];
    EXPECT_EQ(buy.Title, "Buy");
    ASSERT_EQ(buy.Prices.size(), 1u);
    EXPECT_EQ(buy.Prices[0].CurrencyCode, "USD");
    EXPECT_DOUBLE_EQ(buy.Prices[0].Value, 4.99);
    EXPECT_TRUE(buy.IsAcquisition);
    // A buy link counts as an acquisition, but it does not lead straight to a file or feed, so it
    // is not loadable.
    EXPECT_FALSE(buy.IsLoadable);
}

TEST_F(OpdsFeedTest, ARootEntryIsTheFeedsOneEntry) {
    // The Atom names carry the prefix a here, so they have to be matched by namespace and not by
    // how they are spelled.
    auto feed = Build(
        "<a:entry xmlns:a='http://www.w3.org/2005/Atom'><a:id>urn:1</a:id><a:title>Single</a:title>"
        "<a:link rel='http://opds-spec.org/acquisition' href='1.epub' type='application/epub+zip'/></a:entry>");
    EXPECT_EQ(feed->Id, "urn:1");
    EXPECT_EQ(feed->Title, "Single");
    // The single element is read twice, once as the feed and once as its entry, which is why the
    // download link appears on both.
    EXPECT_EQ(feed->DownloadLinks.size(), 1u);
    ASSERT_EQ(feed->Entries.size(), 1u);
    EXPECT_EQ(feed->Entries[0]->Title, "Single");
    EXPECT_EQ(feed->Entries[0]->DownloadLinks.at(0).Href, "http://127.0.0.1:8080/opds/1.epub");
    EXPECT_TRUE(feed->HasAcquisitions);
}

TEST_F(OpdsFeedTest, MissingOrBlankTitlesAreUntitled) {
    EXPECT_EQ(Build(Feed(""))->Title, "Untitled");
    // Covers the three ways to have no title: only white space, an empty element, and no element
    // at all.
    auto feed = Build(Feed("<title> \n\t</title><entry><title/></entry><entry><id>x</id></entry>"));
    EXPECT_EQ(feed->Title, "Untitled");
    EXPECT_EQ(feed->Entries.at(0)->Title, "Untitled");
    EXPECT_EQ(feed->Entries.at(1)->Title, "Untitled");
    EXPECT_EQ(feed->Entries.at(1)->Summary, "");
    // A missing id is an absent value, whereas a missing summary, checked just above, reads as an
    // empty string.
    EXPECT_FALSE(feed->Entries.at(0)->Id.has_value());
    // Text is kept as written, not trimmed.
    EXPECT_EQ(Build(Feed("<title> A <b>B</b> </title>"))->Title, " A B ");
}

TEST_F(OpdsFeedTest, RelativeAddressesResolveAgainstTheFeedsOwnAddress) {
    // The base the script resolves against belongs to another feed.
    Url::SetBaseAddress(Url::TryParse("http://elsewhere.example/feed.xml"));
    // Four links go in and two come out. The blank href and the missing one are dropped, as
    // completing them would only give the feed's own address.
    auto feed = EntryWith(
        "<link rel='http://opds-spec.org/acquisition' href='b.epub' type='application/epub+zip'/>"
        "<link rel='http://opds-spec.org/acquisition' href='http://http//127.0.0.1:9/b.epub' type='application/epub+zip'/>"
        "<link rel='http://opds-spec.org/acquisition' href='   ' type='application/epub+zip'/>"
        "<link rel='http://opds-spec.org/acquisition' type='application/epub+zip'/>");
    const auto& links = feed->Entries.at(0)->DownloadLinks;
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].Href, "http://127.0.0.1:8080/opds/b.epub");
    EXPECT_EQ(links[1].Href, "http://127.0.0.1:9/b.epub");
}

TEST_F(OpdsFeedTest, OnlyCatalogAddressesSurviveAndPicturesMayBePackagePictures) {
    // Most of these links have a relation or type that would put them in a list, so the empty
    // lists below show that the address alone ruled them out.
    auto feed = EntryWith(
        "<link rel='http://opds-spec.org/acquisition' href='javascript:alert(1)' type='application/epub+zip'/>"
        "<link rel='http://opds-spec.org/acquisition' href='file:///etc/passwd' type='application/epub+zip'/>"
        "<link rel='http://opds-spec.org/acquisition' href='ms-appx:///x.epub' type='application/epub+zip'/>"
        "<link rel='related' href='ms-appx-web:///x.html' type='text/html'/>"
        "<link rel='related' href='data:text/html,x' type='text/html'/>"
        "<link href='lmr://opdssourcesregistry/' type='application/atom+xml'/>"
        "<link rel='http://opds-spec.org/image' href='ms-appx-web:///images/catalogs/Books.jpg'/>"
        "<link rel='http://opds-spec.org/image/thumbnail' href='file:///etc/passwd'/>");
    const OpdsEntry& entry = *feed->Entries.at(0);
    EXPECT_TRUE(entry.DownloadLinks.empty());
    EXPECT_TRUE(entry.RelatedLinks.empty());
    ASSERT_EQ(entry.NavigationLinks.size(), 1u);
    // The registry address counts as a catalog address although it is not http.
    EXPECT_EQ(entry.NavigationLinks[0].Href, "lmr://opdssourcesregistry/");
    // The same ms-appx-web scheme that got the related link dropped is accepted for a picture. A
    // picture without a type attribute is kept as well.
    EXPECT_EQ(entry.Images.ByType().at(""), "ms-appx-web:///images/catalogs/Books.jpg");
    EXPECT_TRUE(entry.Thumbnails.Empty());
}

TEST_F(OpdsFeedTest, ImageLinksFillTheSetsByTypeAndTheLaterWins) {
    // The first two pictures have no type and so share one key, although their relations differ.
    // The later one, /b.jpg, replaces /a.jpg, and with the PNG that leaves two pictures.
    auto feed = EntryWith(
        "<link rel='http://opds-spec.org/image' href='/a.jpg'/>"
        "<link rel='x-stanza-cover-image' href='/b.jpg'/>"
        "<link rel='http://opds-spec.org/image' href='/c.png' type='image/png'/>"
        "<link rel='x-stanza-cover-image-thumbnail' href='/t.png' type='image/png'/>");
    const OpdsEntry& entry = *feed->Entries.at(0);
    EXPECT_EQ(entry.Images.ByType().size(), 2u);
    EXPECT_EQ(entry.Images.ByType().at(""), "http://127.0.0.1:8080/b.jpg");
    EXPECT_EQ(entry.Images.ByType().at("image/png"), "http://127.0.0.1:8080/c.png");
    EXPECT_EQ(entry.Thumbnails.ByType().at("image/png"), "http://127.0.0.1:8080/t.png");
    // Picture links end in the picture sets only and are not listed a second time as links.
    EXPECT_TRUE(entry.RelatedLinks.empty() && entry.DownloadLinks.empty());
}

TEST_F(OpdsFeedTest, LinkTitlesAndNumbers) {
    // Without a title attribute a link is named after its relation: "related" stays as it is and
    // the buy relation becomes "Buy". A title of its own takes precedence.
    auto feed = EntryWith(
        "<link rel='related' href='/r'/>"
        "<link rel='http://opds-spec.org/acquisition/buy' href='/p'><price>12.50</price></link>"
        "<link rel='http://opds-spec.org/acquisition/buy' href='/q' title='Own title'><price>free</price></link>"
        "<link rel='x' href='/c' count='seven' thr:count='3' xmlns:thr='http://purl.org/syndication/thread/1.0'/>");
    const OpdsEntry& entry = *feed->Entries.at(0);
    ASSERT_EQ(entry.RelatedLinks.size(), 2u);
    EXPECT_EQ(entry.RelatedLinks[0].Title, "related");
    // Attributes are matched by local name in document order, so count='seven' is found before
    // thr:count='3' and the result is 0, not 3.
    EXPECT_EQ(entry.RelatedLinks[1].Count, 0) << "the first count attribute counts, and it is no number";
    ASSERT_EQ(entry.AcquisitionLinks.size(), 2u);
    EXPECT_EQ(entry.AcquisitionLinks[0].Title, "Buy");
    EXPECT_DOUBLE_EQ(entry.AcquisitionLinks[0].Prices.at(0).Value, 12.5);
    EXPECT_EQ(entry.AcquisitionLinks[1].Title, "Own title");
    // "free" is not a number, so the price is left out and not stored as zero; the link itself
    // stays.
    EXPECT_TRUE(entry.AcquisitionLinks[1].Prices.empty());
}

struct SortCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    const char* rel;
    const char* type;
    const char* list;  // "download", "acquisition", "navigation", "related"
    // The type expected on the stored link. It differs from the input only where the type is
    // rewritten, as application/pdf+zip becomes application/pdf.
    const char* normalizedType;
};

// The second base supplies GetParam for TEST_P, while the first keeps the same state handling as
// the plain tests.
class LinkSortingTest : public OpdsFeedTest, public ::testing::WithParamInterface<SortCase> {};

TEST_P(LinkSortingTest, SortsByRelationThenType) {
    const SortCase& c = GetParam();
    // An empty relation or type is written as an empty attribute; it is not left out.
    auto feed = EntryWith(std::string("<link href='/x' rel='") + c.rel + "' type='" + c.type + "'/>");
    const OpdsEntry& entry = *feed->Entries.at(0);
    const std::pair<const char*, const std::vector<OpdsLink>*> lists[] = {
        {"download", &entry.DownloadLinks},
        {"acquisition", &entry.AcquisitionLinks},
        {"navigation", &entry.NavigationLinks},
        {"related", &entry.RelatedLinks}};
    // Looks at all four lists in each case, so a link that landed in two of them, or in none,
    // fails.
    for (const auto& [name, list] : lists) {
        EXPECT_EQ(list->size(), std::string(name) == c.list ? 1u : 0u) << name;
        // The size check above does not stop the test, so this guard keeps front() from being
        // called on an empty list.
        if (std::string(name) == c.list && !list->empty()) {
            const OpdsLink& link = list->front();
            EXPECT_EQ(link.Type, c.normalizedType);
            // The flags follow from the list: download links are both acquisition and loadable,
            // acquisition links only the former, navigation links only the latter, and related
            // links neither.
            EXPECT_EQ(link.IsAcquisition, std::string(name) == "download" || std::string(name) == "acquisition");
            EXPECT_EQ(link.IsLoadable, std::string(name) == "download" || std::string(name) == "navigation");
            EXPECT_EQ(link.IsRelated, std::string(name) == "related");
        }
    }
    EXPECT_EQ(entry.HasAcquisitionLinks(), std::string(c.list) == "download" || std::string(c.list) == "acquisition");
}

// The relation is weighed before the type: an EPUB behind the buy relation is an acquisition, not
// a download. The type still matters for some relations, as "next" is navigation for an Atom feed
// but only related for a web page. Matching is exact, so "Application/EPUB+zip" is not recognised
// as a book and ends in the related list, as does a bare "pdf".
INSTANTIATE_TEST_SUITE_P(
    Links, LinkSortingTest,
    ::testing::Values(
        SortCase{"Acquisition", "http://opds-spec.org/acquisition", "text/html", "download", "text/html"},
        SortCase{"OpenAccess", "http://opds-spec.org/acquisition/open-access", "", "download", ""},
        SortCase{"BuyBeforeType", "http://opds-spec.org/acquisition/buy", "application/epub+zip", "acquisition",
                 "application/epub+zip"},
        SortCase{"NextNavigation", "next", "application/atom+xml;profile=opds-catalog;kind=acquisition", "navigation",
                 "application/atom+xml;profile=opds-catalog;kind=acquisition"},
        SortCase{"PlainAtom", "", "application/atom+xml", "navigation", "application/atom+xml"},
        SortCase{"BookType", "", "application/x-mobipocket-ebook", "download", "application/x-mobipocket-ebook"},
        SortCase{"PdfZip", "", "application/pdf+zip", "download", "application/pdf"},
        SortCase{"PdfWordFirst", "", "pdf", "related", "pdf"},
        SortCase{"TextType", "", "text", "download", "text"},
        SortCase{"AlternateEntry", "alternate", "application/atom+xml;type=entry;profile=opds-catalog", "navigation",
                 "application/atom+xml;type=entry;profile=opds-catalog"},
        SortCase{"AlternateEntryPlain", "alternate", "application/xml;type=entry", "acquisition",
                 "application/xml;type=entry"},
        SortCase{"NextHtml", "next", "text/html", "related", "text/html"},
        SortCase{"CaseCounts", "", "Application/EPUB+zip", "related", "Application/EPUB+zip"}),
    [](const ::testing::TestParamInfo<SortCase>& info) { return std::string(info.param.name); });

TEST_F(OpdsFeedTest, DefaultPictureIsTheLogoOfTheCatalogTheFeedBelongsTo) {
    // The registry has to be loaded before the change below, which edits the list that the load
    // left in place.
    env.Run(LoadOpdsRegistryAsync(StorageFolder(env.LocalFolder())));
    // The source without a valid address goes to the front, so a search through the list meets it
    // first and has to pass over it to reach the others.
    ChangeCurrentOpdsRegistry([](OpdsRegistry& registry) {
        registry.Sources.insert(registry.Sources.begin(),
                                OpdsSource{"Broken", "::no address::", std::nullopt, "", false, 0});
        registry.Sources.push_back(OpdsSource{"Local", "http://127.0.0.1:8080/opds", std::string("ms-appx-web:///x.png"),
                                              "", false, 0});
        registry.Sources.push_back(OpdsSource{"Bare", "http://bare.example/opds", std::nullopt, "", false, 0});
    });
    EXPECT_EQ(EntryWith("")->Entries.at(0)->DefaultImage, "ms-appx-web:///x.png");
    // The source matches but has no logo, so the general books picture is used.
    EXPECT_EQ(Build(Feed("<entry/>"), "http://bare.example/opds/new")->Entries.at(0)->DefaultImage,
              "ms-appx-web:///images/catalogs/Books.jpg");
    // None of the sources added above has this host, so its logo does not depend on them.
    EXPECT_EQ(Build(Feed("<entry/>"), "http://www.litres.ru/opds/new")->Entries.at(0)->DefaultImage,
              "ms-appx-web:///images/catalogs/LitRes.png");
    // A lower bound only: the invalid address is reported when a search meets it, and several
    // feeds are built here.
    EXPECT_GE(Testing::ActionCount("e15"), 1);
}

}  // namespace
}  // namespace Folionix
