#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opds/Url.h"
#include "platform/Storage.h"
#include "platform/Task.h"
#include "platform/XmlDocument.h"

namespace Folionix {

// The catalog model: an Atom/OPDS document read into feeds, entries and
// links. Reading is tolerant: elements are recognised by local name alone,
// unknown ones skipped, missing values empty, and nothing in a feed's
// content makes building fail. Built once and not changed afterwards, except
// that feed loading appends its next-page entry; a built feed may then be
// read from any thread.

namespace OpdsRelations {
inline constexpr std::string_view Acquisition = "http://opds-spec.org/acquisition";
inline constexpr std::string_view OpenAccess = "http://opds-spec.org/acquisition/open-access";
inline constexpr std::string_view Image = "http://opds-spec.org/image";
inline constexpr std::string_view Thumbnail = "http://opds-spec.org/image/thumbnail";
inline constexpr std::string_view StanzaImage = "x-stanza-cover-image";
inline constexpr std::string_view StanzaThumbnail = "x-stanza-cover-image-thumbnail";
}  // namespace OpdsRelations

inline constexpr std::string_view DefaultCatalogPicture = "ms-appx-web:///images/catalogs/Books.jpg";

struct OpdsPrice {
    std::string CurrencyCode;
    double Value = 0;
};

// Image addresses by media type ("" for a link without one); a later link of
// a type replaces the earlier.
class OpdsImage {
public:
    void Set(const std::string& mediaType, std::string address) { byType_[mediaType] = std::move(address); }
    const std::map<std::string, std::string>& ByType() const { return byType_; }
    bool Empty() const { return byType_.empty(); }

private:
    std::map<std::string, std::string> byType_;
};

struct OpdsContent {
    std::string Type;
    std::string Text;
};

struct OpdsAuthor {
    std::string Name;
    std::string Uri;
    std::string Email;
};

struct OpdsCategory {
    std::string Scheme;
    std::string Label;
    std::string Term;
};

struct OpdsLink {
    std::string Href;  // absolute; http, https or lmr
    std::string Type;
    std::string Rel;
    std::string Title;
    std::string FacetGroup;
    std::string ActiveFacet;
    int32_t Count = 0;
    std::vector<OpdsPrice> Prices;
    bool IsAcquisition = false;
    bool IsLoadable = false;
    bool IsRelated = false;
};

// The four lists a feed or an entry sorts its links into.
struct OpdsLinkLists {
    std::vector<OpdsLink> DownloadLinks;
    std::vector<OpdsLink> AcquisitionLinks;
    std::vector<OpdsLink> NavigationLinks;
    std::vector<OpdsLink> RelatedLinks;
};

class OpdsFeed;

struct OpdsEntry : OpdsLinkLists {
    const OpdsFeed* Feed = nullptr;
    const XmlElement* Element = nullptr;
    // The document Element lives in; a feed's own entries share its document.
    std::shared_ptr<const XmlDocument> Document;
    std::optional<std::string> Id;
    std::optional<std::string> Updated;
    std::string Title;
    OpdsImage Images;
    OpdsImage Thumbnails;
    std::string DefaultImage;
    std::optional<OpdsContent> Content;
    std::optional<OpdsAuthor> Author;
    std::optional<OpdsAuthor> Contributor;
    std::optional<std::string> Publisher;
    std::optional<std::string> Issued;
    std::optional<std::string> Language;
    std::optional<std::string> Rights;
    std::string Summary;
    std::vector<OpdsCategory> Categories;

    bool HasAcquisitionLinks() const { return !DownloadLinks.empty() || !AcquisitionLinks.empty(); }
};

class OpdsFeed : public OpdsLinkLists {
public:
    // Builds the feed of a parsed document; its links resolve against feedUrl
    // (absolute).
    OpdsFeed(std::string feedUrl, std::shared_ptr<const XmlDocument> document);
    OpdsFeed(const OpdsFeed&) = delete;
    OpdsFeed& operator=(const OpdsFeed&) = delete;

    // The feed at the address: "lmr://opdssourcesregistry/" is the catalog
    // registry's own feed (the registry loaded from folder first when it is
    // not yet); any other address is fetched without caches. An answer that
    // is no readable feed gives the one-entry "NOT AVAILABLE" feed; a failed
    // request, no address, or an address that is not http or https fails.
    // Sets Url::BaseAddress to the address.
    static Task<std::shared_ptr<OpdsFeed>> LoadAsync(StorageFolder folder, std::optional<std::string> address);

    std::string FeedUrl;
    std::optional<std::string> Id;
    std::optional<std::string> Updated;
    std::string Title;
    std::string Icon;
    std::vector<std::unique_ptr<OpdsEntry>> Entries;
    std::shared_ptr<const XmlDocument> Document;
    bool HasAcquisitions = false;
    OpdsImage Images;
    OpdsImage Thumbnails;
    // Why a fetched answer gave the "NOT AVAILABLE" feed (its status, or why
    // its text is no feed); empty for any other feed.
    std::string NotAvailableReason;

    // The first navigation link with the relation; none when there is none.
    const OpdsLink* FindLink(std::string_view relation) const;
    // The picture of an entry that brings none, for this feed's address.
    const std::string& DefaultImage() const { return defaultImage_; }
    // FeedUrl as an address, what the feed's links resolve against.
    const std::optional<Url>& BaseUrl() const { return baseUrl_; }

private:
    std::optional<Url> baseUrl_;
    std::string defaultImage_;
};

// An entry of the feed read from the element, which lives in document.
std::unique_ptr<OpdsEntry> ReadOpdsEntry(const OpdsFeed& feed, const XmlElement& element,
                                         std::shared_ptr<const XmlDocument> document);

// Reads one link element into the lists (or the image sets) and answers the
// link; none when it was dropped (no address, or an address that may not be
// requested) or was an image link. Relative addresses resolve against base.
const OpdsLink* ReadOpdsLink(const XmlElement& element, const std::optional<Url>& base, OpdsLinkLists& lists,
                             OpdsImage& images, OpdsImage& thumbnails);

// The picture for entries of a feed at the address: the logo of the first
// source of the current catalog registry whose host occurs in the address.
std::string DefaultCatalogImage(std::string_view feedAddress);

}  // namespace Folionix
