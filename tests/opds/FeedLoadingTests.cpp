#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/Analytics.h"
#include "opds/FeedLoading.h"
#include "opds/OpdsRegistry.h"
#include "platform/Text.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestData.h"
#include "tests/opds/OpdsTestFixture.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using Testing::LoopbackServer;

// The type is more than a header for the server: the last test expects it word for word inside
// NotAvailableReason.
constexpr const char* kAtomType = "application/atom+xml;profile=opds-catalog";

std::string Fixture(const std::string& name) {
    return Testing::ReadFileBytes(Testing::TestDataFolder() / "opds" / name);
}

// GoogleTest builds a new object of this class for each test, so request counts start at zero and
// answers registered by one test are unknown to the next.
class FeedLoadingTest : public Testing::OpdsStateTest {
protected:
    // Runs the asynchronous load to completion and lets its exceptions through, which the
    // EXPECT_THROW checks below depend on.
    std::shared_ptr<OpdsFeed> Load(const std::string& address) {
        return env.Run(OpdsFeed::LoadAsync(StorageFolder(env.LocalFolder()), address));
    }
    // Registering a path a second time replaces its answer; the paging test serves two different
    // pages under /popular.xml this way.
    void ServeFixture(const std::string& path, const std::string& name) {
        server.Respond(path, 200, Fixture(name), kAtomType);
    }

    LoopbackServer server;
};

TEST_F(FeedLoadingTest, EveryRequestBypassesCachesAndSetsTheBase) {
    ServeFixture("/opds", "navigation.xml");
    std::shared_ptr<OpdsFeed> feed = Load(server.Url("/opds"));
    // One load costs exactly one request. The check is fatal because LastRequest below needs a
    // recorded request.
    ASSERT_EQ(server.RequestCount(), 1u);
    Testing::RecordedRequest request = server.LastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
    // A date this far back makes a server that honours the condition treat the feed as changed, so
    // it sends the whole body and not a 304 without one.
    EXPECT_EQ(request.Header("If-Modified-Since"), "Mon, 27 Mar 1972 00:00:00 GMT");
    ASSERT_TRUE(Url::BaseAddress().has_value());
    // After a load the global base is the address of the feed itself, with its last path segment
    // kept.
    EXPECT_EQ(Url::BaseAddress()->AbsoluteUri(), server.Url("/opds"));

    // The navigation feed.
    EXPECT_EQ(feed->FeedUrl, server.Url("/opds"));
    EXPECT_EQ(feed->Title, "Small Library");
    EXPECT_EQ(feed->Icon, "/favicon.ico");
    EXPECT_FALSE(feed->HasAcquisitions);
    EXPECT_EQ(feed->NavigationLinks.size(), 2u);
    ASSERT_EQ(feed->Entries.size(), 3u) << "no next page, no entry added";
    EXPECT_EQ(feed->Entries[0]->NavigationLinks.at(0).Href, server.Url("/popular.xml"));
    EXPECT_EQ(feed->Entries[1]->NavigationLinks.at(0).Href, server.Url("/opds/authors"));
    EXPECT_EQ(feed->Entries[2]->Title, "Untitled");
    EXPECT_FALSE(feed->Entries[2]->HasAcquisitionLinks());
}

TEST_F(FeedLoadingTest, APageWithANextLinkEndsWithTheNextPageEntry) {
    ServeFixture("/popular.xml", "acquisition-page1.xml");
    std::shared_ptr<OpdsFeed> feed = Load(server.Url("/popular.xml"));
    // The fixture itself has two entries, as OpdsFeedTests.cpp shows by building it without the
    // loader. The third is added during the load because the page has a next link.
    ASSERT_EQ(feed->Entries.size(), 3u);
    // This reference points into an entry held by feed, so feed has to stay alive until the second
    // load has read the link.
    const OpdsEntry& next = *feed->Entries.back();
    EXPECT_EQ(next.Id, "NEXT_SIBLING_FEED");
    EXPECT_EQ(next.Title, "More");
    EXPECT_EQ(next.Summary, "");
    ASSERT_TRUE(next.Content.has_value());
    EXPECT_EQ(next.Content->Text, "The next page of this catalog");
    ASSERT_EQ(next.NavigationLinks.size(), 1u);
    EXPECT_EQ(next.NavigationLinks[0].Href, server.Url("/popular.xml?page=2&sort=new"));
    EXPECT_EQ(next.Images.ByType().at("image/png"), "ms-appx-web:///images/catalogs/buttonNextSiblingFeed.png");

    // Following it: the second page has a "next" that is a web page, not a feed.
    ServeFixture("/popular.xml", "acquisition-page2.xml");
    // The server picks its answer by path alone: the query in this address still reaches the
    // answer registered for /popular.xml, and the next line checks that the query was sent.
    std::shared_ptr<OpdsFeed> second = Load(next.NavigationLinks[0].Href);
    EXPECT_EQ(server.LastRequest().target, "/popular.xml?page=2&sort=new");
    ASSERT_EQ(second->Entries.size(), 1u);
    EXPECT_EQ(second->Entries[0]->DownloadLinks.at(0).Type, "application/pdf");
    // The link to a web page is not reported as a next page, which is why the single entry above
    // is not followed by a "More" entry.
    EXPECT_EQ(second->FindLink("next"), nullptr);
}

TEST_F(FeedLoadingTest, UndeclaredPrefixesAreDeclaredOneRepairEach) {
    ServeFixture("/undeclared", "undeclared-prefix.xml");
    std::shared_ptr<OpdsFeed> feed = Load(server.Url("/undeclared"));
    EXPECT_EQ(feed->Title, "Undeclared <Prefixes>");
    // Each repair cures one prefix and is counted once under e89, so two undeclared prefixes give
    // a count of 2.
    EXPECT_EQ(Testing::ActionCount("e89"), 2) << "opds, then dc";
    ASSERT_EQ(feed->RelatedLinks.size(), 1u);
    EXPECT_EQ(feed->RelatedLinks[0].FacetGroup, "Order");
    ASSERT_EQ(feed->Entries.size(), 1u);
    EXPECT_EQ(feed->Entries[0]->Issued, "2010");
    EXPECT_EQ(feed->Entries[0]->DownloadLinks.at(0).Href, server.Url("/b/1/fb2"));

    // The repair stays visible in the parsed document: the root now carries an xmlns:opds
    // attribute whose value is a placeholder and not a real namespace address.
    const XmlElement* root = feed->Document->Root();
    ASSERT_NE(root, nullptr);
    const std::string* declared = root->AttributeValue(XmlName(XmlNamespaces::Xmlns, "opds"));
    ASSERT_NE(declared, nullptr);
    EXPECT_EQ(*declared, "Unknown Xml Schema");
}

TEST_F(FeedLoadingTest, RepairsAreBounded) {
    // A declaration that cannot cure its prefix is not tried again.
    std::string text = "<feed xmlns='http://www.w3.org/2005/Atom'><title>x</title>";
    // Adds elements with the prefixes p0 to p11, none of them declared, so twelve separate repairs
    // would be needed to make this text parse.
    for (int i = 0; i < 12; ++i) text += "<p" + std::to_string(i) + ":x/>";
    text += "</feed>";
    std::shared_ptr<XmlDocument> document = ParseFeedText(text, "http://h.org/");
    OpdsFeed feed("http://h.org/", document);
    EXPECT_EQ(feed.Id, "NOT AVAILABLE");
    // The count stops at 9, below the twelve prefixes. This shows that the loader gave up at a
    // limit, and the feed above is therefore the not-available one.
    EXPECT_EQ(Testing::ActionCount("e89"), 9);

    // The declaration goes into the root's start tag, whatever comes before it.
    Analytics::Reset();
    // The text holds a ">" in the comment, in the DOCTYPE and inside the title attribute, all
    // before the root's start tag ends. A repair that simply looked for the first ">" would put
    // the declaration in the wrong place.
    std::string commented =
        "<?xml version='1.0'?><!-- a > b --><!DOCTYPE feed [<!ENTITY e 'x'>]>"
        "<feed xmlns='http://www.w3.org/2005/Atom' title='a>b'><id>&e;</id><p:x/></feed>";
    // The id is written as the entity e, so getting "x" also proves that the DOCTYPE still works
    // after the repair.
    EXPECT_EQ(OpdsFeed("http://h.org/", ParseFeedText(commented, "http://h.org/")).Id, "x");
    // The count was reset above; otherwise the nine from the first half would be included here.
    EXPECT_EQ(Testing::ActionCount("e89"), 1);
}

TEST_F(FeedLoadingTest, AnErrorPageGivesTheNotAvailableFeed) {
    // This body is well-formed XML, so it is refused for its root element and not for a syntax
    // error. The 404 status does not make the load throw either.
    server.Respond("/x", 404, "<html><body>Not found</body></html>", "text/html");
    std::shared_ptr<OpdsFeed> feed = Load(server.Url("/x?a=1&b=2"));
    EXPECT_EQ(feed->Id, "NOT AVAILABLE");
    EXPECT_EQ(feed->Title, "Catalog not available");
    ASSERT_EQ(feed->Entries.size(), 1u);
    const OpdsEntry& entry = *feed->Entries[0];
    EXPECT_EQ(entry.Id, "NOT AVAILABLE");
    EXPECT_EQ(entry.Title, "Catalog not available");
    EXPECT_EQ(entry.Summary, "The catalog could not be read. Check its address or try again later.");
    ASSERT_TRUE(entry.Content.has_value());
    EXPECT_EQ(entry.Content->Type, "text");
    // The "&" between a=1 and b=2 has to come back unchanged, although the address has passed
    // through the text of an XML feed.
    EXPECT_EQ(entry.Content->Text, "URL: " + server.Url("/x?a=1&b=2"));
    EXPECT_EQ(Testing::ActionCount("e89"), 1);
    const XmlElement* root = feed->Document->Root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(*root->AttributeValue(XmlName(XmlNamespaces::Xml, "lang")), "en");

    // Not XML at all, and XML of another kind.
    server.Respond("/text", 200, "just text", "text/plain");
    EXPECT_EQ(Load(server.Url("/text"))->Id, "NOT AVAILABLE");
    // This one parses without error, but its root is neither a feed nor an entry.
    server.Respond("/rss", 200, "<rss version='2.0'><channel/></rss>", "application/rss+xml");
    EXPECT_EQ(Load(server.Url("/rss"))->Id, "NOT AVAILABLE");
}

TEST_F(FeedLoadingTest, TheRegistryAddressIsAnsweredWithoutARequest) {
    // The address is recognised whatever its letter case and with or without the final slash, and
    // FeedUrl comes back in one normal form for all three.
    for (const char* address : {"lmr://opdssourcesregistry/", "LMR://OpdsSourcesRegistry/", "lmr://OPDSSOURCESREGISTRY"}) {
        std::shared_ptr<OpdsFeed> feed = Load(address);
        EXPECT_EQ(feed->FeedUrl, "lmr://opdssourcesregistry/");
        EXPECT_EQ(feed->Id, "BOOK SOURCES");
        EXPECT_EQ(feed->Title, "Catalogs");
        EXPECT_EQ(feed->Entries.size(), 18u);
    }
    EXPECT_EQ(server.RequestCount(), 0u);
    // Reading the registry as a feed must not write the registry file as a side effect.
    EXPECT_FALSE(fs::exists(env.LocalFolder() / "OpdsRegistry.json"));
}

TEST_F(FeedLoadingTest, TheRegistryFeedHoldsOneNavigationEntryPerRecommendedSource) {
    env.Run(LoadOpdsRegistryAsync(StorageFolder(env.LocalFolder())));
    // Replaces the whole list with three sources: one with markup characters in its name, address
    // and description, one whose flag is true, and one with its own logo.
    ChangeCurrentOpdsRegistry([&](OpdsRegistry& registry) {
        registry.Sources = {
            OpdsSource{"Tom & Jerry's <Books>", server.Url("/opds?a=1&b=2"), std::nullopt, "Cartoons & more", false, 0},
            OpdsSource{"Hidden", "http://hidden.example/", std::nullopt, "", true, 0},
            OpdsSource{"Own logo", "http://logo.example/", std::string("ms-appx-web:///images/catalogs/Legimi.png"),
                       "", false, 0},
        };
    });
    std::shared_ptr<OpdsFeed> feed = Load("lmr://opdssourcesregistry/");
    // Two of three remain, because the source with the true flag is left out.
    ASSERT_EQ(feed->Entries.size(), 2u);
    const OpdsEntry& first = *feed->Entries[0];
    EXPECT_EQ(first.Title, "Tom & Jerry's <Books>");
    // The source's address serves twice, as the id of the entry and as the target of its
    // navigation link.
    EXPECT_EQ(first.Id, server.Url("/opds?a=1&b=2"));
    EXPECT_EQ(first.Summary, "");
    EXPECT_EQ(first.Content->Text, "Cartoons & more");
    ASSERT_EQ(first.NavigationLinks.size(), 1u);
    EXPECT_EQ(first.NavigationLinks[0].Href, server.Url("/opds?a=1&b=2"));
    EXPECT_EQ(first.NavigationLinks[0].Type, "application/atom+xml;profile=opds-catalog;kind=navigation");
    EXPECT_EQ(first.Images.ByType().at("image/jpeg"), "ms-appx-web:///images/catalogs/Books.jpg");
    // Both pictures are filed under image/jpeg, even this PNG: the key does not follow the file's
    // extension. The entry before it has no logo and gets the general books picture.
    EXPECT_EQ(feed->Entries[1]->Images.ByType().at("image/jpeg"), "ms-appx-web:///images/catalogs/Legimi.png");
    // Left out of the feed, kept in the registry.
    EXPECT_EQ(CurrentOpdsRegistry()->Sources.size(), 3u);
}

TEST_F(FeedLoadingTest, ARootEntryDocumentIsAOneEntryFeed) {
    // The root is an entry with no feed around it, and its link is relative, so the address of the
    // answer must be used to complete it.
    server.Respond("/one", 200,
                   "<entry xmlns='http://www.w3.org/2005/Atom'><title>One</title>"
                   "<link rel='http://opds-spec.org/acquisition' href='/1.epub' type='application/epub+zip'/></entry>",
                   "application/atom+xml;type=entry");
    std::shared_ptr<OpdsFeed> feed = Load(server.Url("/one"));
    ASSERT_EQ(feed->Entries.size(), 1u);
    EXPECT_EQ(feed->Entries[0]->Title, "One");
    EXPECT_EQ(feed->Entries[0]->DownloadLinks.at(0).Href, server.Url("/1.epub"));
}

TEST_F(FeedLoadingTest, AddressesThatAreNoCatalogsFailBeforeAnyRequest) {
    // The last address shares its scheme with the registry address but names something else, so
    // the scheme alone is not enough to be accepted.
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "ms-appx:///x.xml", "lmr://books/1"}) {
        EXPECT_THROW(Load(address), HttpRequestException) << address;
    }
    // LoadAsync is called directly because Load takes a string and cannot pass on a missing
    // address. The word "null" counts as missing too, hence the same exception type on the next
    // line.
    EXPECT_THROW(env.Run(OpdsFeed::LoadAsync(StorageFolder(env.LocalFolder()), std::nullopt)), std::invalid_argument);
    EXPECT_THROW(Load("null"), std::invalid_argument);
    EXPECT_EQ(server.RequestCount(), 0u);
    // Since the address is refused before anything is sent, the base address is not set either.
    EXPECT_FALSE(Url::BaseAddress().has_value());
}

TEST_F(FeedLoadingTest, AFailedRequestFailsTheLoad) {
    std::string address;
    {
        // The inner block ends this server before the load starts, so the address names a port
        // that was just given up.
        LoopbackServer gone;
        address = gone.Url("/opds");
    }
    // Getting no answer throws, while an unusable answer, such as the 404 page above, gives the
    // not-available feed.
    EXPECT_THROW(Load(address), HttpRequestException);
}

TEST_F(FeedLoadingTest, TheAnswersCharacterSetDecodesTheFeed) {
    std::string title = "\xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB8";  // Книги
    std::string feed = "<feed xmlns='http://www.w3.org/2005/Atom'><title>" + title + "</title></feed>";
    // Only the header names the character set here. The text has no XML declaration, so ignoring
    // the header would garble the title.
    server.Respond("/header", 200, Text::EncodeCodePage(feed, "windows-1251"),
                   "application/atom+xml; charset=windows-1251");
    // The reverse case: the header is silent and the XML declaration names the encoding.
    server.Respond("/declared", 200,
                   "<?xml version='1.0' encoding='koi8-r'?>" + Text::EncodeCodePage(feed, "koi8-r"),
                   "application/atom+xml");
    // Neither place names an encoding, and the byte FF can never occur in UTF-8. It is expected to
    // become the replacement character, EF BF BD, without making the feed unreadable.
    server.Respond("/broken", 200, "<feed xmlns='http://www.w3.org/2005/Atom'><title>A\xFF</title></feed>",
                   "application/atom+xml");
    EXPECT_EQ(Load(server.Url("/header"))->Title, title);
    EXPECT_EQ(Load(server.Url("/declared"))->Title, title);
    EXPECT_EQ(Load(server.Url("/broken"))->Title, "A\xEF\xBF\xBD");
}

TEST_F(FeedLoadingTest, AProbeAnswersTheFeedOrNoneAndLeavesTheBaseAlone) {
    ServeFixture("/opds", "navigation.xml");
    ServeFixture("/undeclared", "undeclared-prefix.xml");
    server.Respond("/page", 200, "<html/>", "text/html");
    // Sets a base on another host first, so that a probe that changed it, or resolved links
    // against it, would be noticed.
    Url::SetBaseAddress(Url::TryParse("http://previous.example/feed/"));

    std::shared_ptr<OpdsFeed> feed = env.Run(ProbeFeedAsync(server.Url("/opds")));
    ASSERT_NE(feed, nullptr);
    EXPECT_EQ(feed->Title, "Small Library");
    EXPECT_EQ(feed->Entries.at(0)->NavigationLinks.at(0).Href, server.Url("/popular.xml"));
    EXPECT_EQ(Url::BaseAddress()->AbsoluteUri(), "http://previous.example/feed/");

    EXPECT_EQ(env.Run(ProbeFeedAsync(server.Url("/page"))), nullptr);
    // Load repairs this same fixture and gives a feed; a probe answers null.
    EXPECT_EQ(env.Run(ProbeFeedAsync(server.Url("/undeclared"))), nullptr) << "a probe makes no repair";
    EXPECT_EQ(env.Run(ProbeFeedAsync("file:///etc/passwd")), nullptr);
    // The web page, the undeclared prefixes and the file address each count once under e90; the
    // successful probe adds nothing.
    EXPECT_EQ(Testing::ActionCount("e90"), 3);
    // Four probes but three requests, as the file address is refused before anything is sent.
    EXPECT_EQ(server.RequestCount(), 3u);
}

TEST_F(FeedLoadingTest, EveryCorpusFeedParsesWithoutACrash) {
    fs::path folder = Testing::CorpusFolder() / "opds";
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no corpus folder " << folder;
    size_t feeds = 0;
    for (const fs::directory_entry& file : fs::recursive_directory_iterator(folder)) {
        if (!file.is_regular_file()) continue;
        std::string text = Testing::ReadFileBytes(file.path());
        std::string address = "http://corpus.example/" + file.path().filename().string();
        OpdsFeed feed(address, ParseFeedText(text, address));
        // This holds for files that are no feed as well, because the not-available feed has a
        // title of its own.
        EXPECT_FALSE(feed.Title.empty()) << file.path();
        std::string extension = file.path().extension().string();
        // JSON files only have to get through the parser and yield a titled feed. They are not
        // counted, so a folder with nothing else fails the last check.
        if (extension == ".json") continue;
        // Every Atom file of the corpus is a readable feed.
        EXPECT_NE(feed.Id, "NOT AVAILABLE") << file.path();
        // The picture sets are left out of this check because they may hold package addresses,
        // which the link lists must not.
        for (const auto& entry : feed.Entries)
            for (const auto* list : {&entry->DownloadLinks, &entry->AcquisitionLinks, &entry->NavigationLinks,
                                     &entry->RelatedLinks})
                for (const OpdsLink& link : *list) EXPECT_TRUE(Url::TryParse(link.Href)->IsCatalogAddress()) << link.Href;
        ++feeds;
    }
    EXPECT_GT(feeds, 0u);
}

// A feed cut before its end is no feed: the page gets the not-available
// feed that names the address, never a part of the cut one, and the loader
// says which XML error the cut met.
TEST_F(FeedLoadingTest, EveryPrefixOfAFeedGivesTheNotAvailableFeedAndItsReason) {
    const std::string text = Fixture("acquisition-page1.xml");
    // The uncut feed is the yardstick. It needs more than one entry, so that a cut could leave a
    // partial feed to be mistaken for a result.
    const OpdsFeed whole("http://h.org/", ParseFeedText(text, "http://h.org/"));
    ASSERT_EQ(whole.Id, "urn:small:popular");
    ASSERT_GT(whole.Entries.size(), 1u);
    // The offset just past the closing tag: from here on the text holds the complete root element.
    const size_t rootEnd = text.rfind("</feed>") + std::string_view("</feed>").size();
    // Cuts at 0, 7, 14 and so on, so empty text is covered as well and the cuts fall inside tags
    // as well as between them.
    for (size_t length = 0; length < text.size(); length += 7) {
        SCOPED_TRACE(length);
        std::string failure;
        OpdsFeed feed("http://h.org/",
                      ParseFeedText(std::string_view(text).substr(0, length), "http://h.org/", &failure));
        EXPECT_FALSE(feed.Title.empty());
        if (length >= rootEnd) {
            EXPECT_EQ(feed.Id, whole.Id);  // only the line end after the root is missing
            continue;
        }
        EXPECT_EQ(feed.Id, "NOT AVAILABLE");
        EXPECT_FALSE(failure.empty());
        ASSERT_EQ(feed.Entries.size(), 1u);
        ASSERT_TRUE(feed.Entries[0]->Content.has_value());
        EXPECT_EQ(feed.Entries[0]->Content->Text, "URL: http://h.org/");
    }

    // "<entry>" is 7 characters long, so the cut falls 13 characters after the first entry's start
    // tag and leaves both entry and feed open.
    const std::string cut = text.substr(0, text.find("<entry>") + 20);
    std::string failure;
    // Called only for its error text; the document is dropped. The load below must meet the same
    // error in the same bytes.
    ParseFeedText(cut, "http://h.org/", &failure);
    server.Respond("/cut.xml", 200, cut, kAtomType);
    std::shared_ptr<OpdsFeed> loaded = Load(server.Url("/cut.xml"));
    EXPECT_EQ(loaded->Id, "NOT AVAILABLE");
    // The reason joins the answer's content type and the parser's message, so the message itself
    // must not depend on the feed's address, which differs between the two calls.
    EXPECT_EQ(loaded->NotAvailableReason, std::string("The answer is not a feed (") + kAtomType + "): " + failure);
}

}  // namespace
}  // namespace Folionix
