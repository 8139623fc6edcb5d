/*
 * Turns a parsed Atom/OPDS document into a feed with its entries and links. The feed constructor
 * settles its base address and default picture, then walks the root's children, handing entries to
 * ReadOpdsEntry and links to ReadOpdsLink. Entries send their own links through ReadOpdsLink too,
 * so feed and entry links pass the same address check and sorting. Entries are read while the feed
 * is still under construction, so what they take from it must be ready before the walk starts. The
 * default picture comes from the shared catalog registry as it stands when the feed is built.
 */
#include "opds/OpdsFeed.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "foundation/Analytics.h"
#include "foundation/Resources.h"
#include "foundation/XmlHelpers.h"
#include "opds/OpdsRegistry.h"
#include "opds/Url.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr int32_t kErrorUnusableSourceAddress = 15;
constexpr std::string_view kDoubledScheme = "http://http//";

// Catalogs that serve the same book in many wrappings name them by these types.
constexpr std::string_view kBookTypes[] = {
    "application/epub+zip", "application/pdf",           "application/pdf+zip",
    "application/fb2+zip",  "application/html+zip",      "application/x-mobipocket-ebook",
    "application/rtf+zip",  "application/txt+zip",       "text"};

bool IsBlank(std::string_view text) { return Text::Trim(text).empty(); }

// The value of the attribute with the plain name, in no namespace; "" when absent.
const std::string& PlainAttribute(const XmlElement& element, std::string_view name) {
    // Static, so the reference returned for an absent attribute stays valid after the call;
    // callers keep it as a string_view.
    static const std::string none;
    for (const XmlAttribute& attribute : element.Attributes())
        if (attribute.name.namespaceUri.empty() && attribute.name.localName == name) return attribute.value;
    return none;
}

// The whole trimmed text must be a number. A leading plus is cut off first because from_chars does
// not accept one: "+4.99" gives 4.99, while "4,99" stops at the comma and gives none.
std::optional<double> ParseNumber(std::string_view text) {
    text = Text::Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan" without an error, so the finite check is what keeps
    // them out of the prices.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Answers 0 for text that is not wholly an int32: "12" gives 12, "1,200" gives 0, and "3000000000"
// overflows and gives 0 as well.
int32_t ParseCount(std::string_view text) {
    text = Text::Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

// Sets the three flags that ListOf reads; the first matching test decides, so their order matters.
// The two exact relations come before the prefix test, which would match them too and make them
// not loadable. An "alternate" link of type "application/atom+xml;type=entry" counts as an
// acquisition, but with ";profile=opds-catalog" added the earlier profile test makes it
// navigation.
void SortLink(OpdsLink& link) {
    using namespace OpdsRelations;
    auto set = [&](bool acquisition, bool loadable, bool related) {
        link.IsAcquisition = acquisition;
        link.IsLoadable = loadable;
        link.IsRelated = related;
    };
    if (link.Rel == Acquisition || link.Rel == OpenAccess) {
        set(true, true, false);
    } else if (link.Rel.starts_with(Acquisition)) {
        set(true, false, false);
    } else if (link.Type.find("profile=opds-catalog") != std::string::npos || link.Type == "application/atom+xml") {
        set(false, true, false);
    } else if (std::find(std::begin(kBookTypes), std::end(kBookTypes), link.Type) != std::end(kBookTypes)) {
        set(true, true, false);
    } else if (link.Rel == "alternate" && link.Type.find("type=entry") != std::string::npos) {
        set(true, false, false);
    } else {
        set(false, false, true);
    }
}

// Relies on SortLink having run: with all flags still false, a link would land among the
// navigation links.
std::vector<OpdsLink>& ListOf(const OpdsLink& link, OpdsLinkLists& lists) {
    if (link.IsRelated) return lists.RelatedLinks;
    if (link.IsAcquisition) return link.IsLoadable ? lists.DownloadLinks : lists.AcquisitionLinks;
    return lists.NavigationLinks;
}

std::string UntitledIfBlank(std::string title) {
    return IsBlank(title) ? GetResourceString("catalogview_untitled") : title;
}

OpdsAuthor ReadAuthor(const XmlElement& element) {
    OpdsAuthor author;
    if (const XmlElement* name = XmlHelpers::FindChildByLocalName(element, "name")) author.Name = name->Value();
    if (const XmlElement* uri = XmlHelpers::FindChildByLocalName(element, "uri")) author.Uri = uri->Value();
    if (const XmlElement* email = XmlHelpers::FindChildByLocalName(element, "email")) author.Email = email->Value();
    return author;
}

}  // namespace

// The returned pointer points into one of the vectors in lists, so a later link added to the same
// list may invalidate it. Use it before reading the next link.
const OpdsLink* ReadOpdsLink(const XmlElement& element, const std::optional<Url>& base, OpdsLinkLists& lists,
                             OpdsImage& images, OpdsImage& thumbnails) {
    std::string_view href = PlainAttribute(element, "href");
    if (IsBlank(href)) return nullptr;
    // Declared outside the if because href is only a view and goes on pointing at this string when
    // the address is built below.
    std::string repaired;
    if (href.starts_with(kDoubledScheme)) {
        repaired = "http://" + std::string(href.substr(kDoubledScheme.size()));
        href = repaired;
    }

    OpdsLink link;
    Url address(href, base);
    link.Type = PlainAttribute(element, "type");
    if (!IsBlank(link.Type)) {
        // Variants such as "application/x-pdf" are reduced to "application/pdf", which SortLink
        // knows as a book type. A type that begins with "pdf" is left as it is.
        size_t pdf = link.Type.find("pdf");
        if (pdf != std::string::npos && pdf > 0) link.Type = "application/pdf";
    }
    link.Title = PlainAttribute(element, "title");
    link.Rel = PlainAttribute(element, "rel");

    using namespace OpdsRelations;
    bool image = link.Rel == Image || link.Rel == StanzaImage;
    bool thumbnail = link.Rel == Thumbnail || link.Rel == StanzaThumbnail;
    // Pictures are only shown, so the app's own package pictures may be named;
    // anything else the page could request or launch must be a catalog address.
    if (!address.IsCatalogAddress() && !((image || thumbnail) && address.IsPackagePicture())) return nullptr;
    link.Href = address.AbsoluteUri();
    if (image) {
        // Image links go to the image sets and not to the lists, so title, prices and sorting are
        // skipped and the address can be moved out.
        images.Set(link.Type, std::move(link.Href));
        return nullptr;
    }
    if (thumbnail) {
        thumbnails.Set(link.Type, std::move(link.Href));
        return nullptr;
    }

    // These attributes are matched by local name in any namespace, which PlainAttribute would not
    // do for a prefixed one. The flags make the first match count even when its value is empty or
    // 0, so a later attribute of the same local name cannot replace it.
    bool facetGroupSeen = false, activeFacetSeen = false, countSeen = false;
    for (const XmlAttribute& attribute : element.Attributes()) {
        const std::string& name = attribute.name.localName;
        if (!facetGroupSeen && Text::EqualsIgnoreAsciiCase(name, "facetGroup")) {
            link.FacetGroup = attribute.value;
            facetGroupSeen = true;
        } else if (!activeFacetSeen && Text::EqualsIgnoreAsciiCase(name, "activeFacet")) {
            link.ActiveFacet = attribute.value;
            activeFacetSeen = true;
        } else if (!countSeen && name == "count") {
            link.Count = ParseCount(attribute.value);
            countSeen = true;
        }
    }
    // A price whose text is not a number is left out, so a link may end up with no prices although
    // it has price elements.
    for (const XmlElement& price : XmlHelpers::ChildrenByLocalName(element, "price")) {
        if (std::optional<double> value = ParseNumber(price.Value()))
            link.Prices.push_back({PlainAttribute(price, "currencycode"), *value});
    }
    // Has to follow the prices: a blank title becomes the paid-book text when a price was read,
    // otherwise the related-link text filled with the relation.
    if (IsBlank(link.Title)) {
        link.Title = link.Prices.empty() ? GetResourceString("catalogview_relatedLink", {link.Rel})
                                         : GetResourceString("catalogview_paidBook");
    }
    // The flags must be set before ListOf picks the list.
    SortLink(link);
    std::vector<OpdsLink>& list = ListOf(link, lists);
    list.push_back(std::move(link));
    return &list.back();
}

// The entry keeps plain pointers to feed and element. Holding document keeps the element alive,
// but nothing here keeps the feed alive, so the feed must outlive the entry's use of it. The feed
// may still be under construction, so take no more from it than its base address and default
// image, which are set by then.
std::unique_ptr<OpdsEntry> ReadOpdsEntry(const OpdsFeed& feed, const XmlElement& element,
                                         std::shared_ptr<const XmlDocument> document) {
    auto entry = std::make_unique<OpdsEntry>();
    entry->Feed = &feed;
    entry->Element = &element;
    entry->Document = std::move(document);
    std::optional<std::string> title, summary;
    // For a repeated child the last one wins, except that links and categories add up.
    for (const XmlElement& child : element.Elements()) {
        const std::string& name = child.LocalName();
        if (name == "id") entry->Id = child.Value();
        else if (name == "updated") entry->Updated = child.Value();
        else if (name == "title") title = child.Value();
        else if (name == "summary") summary = child.Value();
        else if (name == "publisher") entry->Publisher = child.Value();
        else if (name == "issued") entry->Issued = child.Value();
        else if (name == "language") entry->Language = child.Value();
        else if (name == "rights") entry->Rights = child.Value();
        else if (name == "link") ReadOpdsLink(child, feed.BaseUrl(), *entry, entry->Images, entry->Thumbnails);
        else if (name == "content") entry->Content = OpdsContent{PlainAttribute(child, "type"), child.Value()};
        else if (name == "author") entry->Author = ReadAuthor(child);
        else if (name == "contributor") entry->Contributor = ReadAuthor(child);
        else if (name == "category")
            entry->Categories.push_back(
                {PlainAttribute(child, "scheme"), PlainAttribute(child, "label"), PlainAttribute(child, "term")});
    }
    // Done after the loop so that a missing title and a blank one both get the untitled text.
    entry->Title = UntitledIfBlank(title.value_or(""));
    entry->Summary = summary.value_or("");
    entry->DefaultImage = feed.DefaultImage();
    return entry;
}

// Members are initialised in the order the class declares them, not the order written here.
// FeedUrl is declared before baseUrl_ and defaultImage_, so both are computed from the filled
// member; moving it below them in the class would make them read an unconstructed string.
OpdsFeed::OpdsFeed(std::string feedUrl, std::shared_ptr<const XmlDocument> document)
    : FeedUrl(std::move(feedUrl)),
      Document(std::move(document)),
      baseUrl_(Url::TryParse(FeedUrl)),
      defaultImage_(DefaultCatalogImage(FeedUrl)) {
    // Without a document or a root the feed has no entries or links and gets the untitled title.
    const XmlElement* root = Document ? Document->Root() : nullptr;
    if (root) {
        std::optional<std::string> title;
        for (const XmlElement& child : root->Elements()) {
            const std::string& name = child.LocalName();
            if (name == "id") Id = child.Value();
            else if (name == "title") title = child.Value();
            else if (name == "updated") Updated = child.Value();
            else if (name == "icon") Icon = child.Value();
            else if (name == "link") ReadOpdsLink(child, baseUrl_, *this, Images, Thumbnails);
            else if (name == "entry") {
                // The entry shares the feed's document, which keeps its element pointer valid.
                Entries.push_back(ReadOpdsEntry(*this, child, Document));
                if (Entries.back()->HasAcquisitionLinks()) HasAcquisitions = true;
            }
        }
        // A document may be a single entry instead of a feed. Its root is then read twice, once
        // above for the feed's own fields and once here as the one entry, so its title and links
        // appear in both.
        if (root->LocalName() == "entry") {
            Entries.push_back(ReadOpdsEntry(*this, *root, Document));
            if (Entries.back()->HasAcquisitionLinks()) HasAcquisitions = true;
        }
        Title = title.value_or("");
    }
    Title = UntitledIfBlank(std::move(Title));
}

// Searches the navigation links alone, in document order and by exact relation. A "next" link of
// type "text/html" is not found, because SortLink files it as related. The pointer holds until
// NavigationLinks changes.
const OpdsLink* OpdsFeed::FindLink(std::string_view relation) const {
    for (const OpdsLink& link : NavigationLinks)
        if (link.Rel == relation) return &link;
    return nullptr;
}

std::string DefaultCatalogImage(std::string_view feedAddress) {
    // This is a copy of the registry, so the walk below needs no lock and changes made meanwhile
    // do not disturb it.
    std::optional<OpdsRegistry> registry = CurrentOpdsRegistry();
    if (!registry) return std::string(DefaultCatalogPicture);
    for (const OpdsSource& source : registry->Sources) {
        std::optional<Url> address = Url::TryParse(source.Href);
        // One unusable source is logged and passed over, so it does not cost the feed a match
        // further down the list.
        if (!address || !address->IsCatalogAddress()) {
            Analytics::LogError(kErrorUnusableSourceAddress);
            continue;
        }
        if (!address->Host().empty() && feedAddress.find(address->Host()) != std::string_view::npos)
            return source.Logo ? *source.Logo : std::string(DefaultCatalogPicture);
    }
    return std::string(DefaultCatalogPicture);
}

}  // namespace Folionix
