/*
 * Fetches catalog addresses and turns the answers into feeds, with two paths of different
 * strictness. OpdsFeed::LoadAsync serves the page: it builds the registry feed locally or
 * downloads one, decodes the bytes, repairs undeclared prefixes and, if the text still does not
 * parse, substitutes a "not available" feed carrying the reason. ProbeFeedAsync only answers
 * whether an address gives a feed: it parses once without repairs and returns null on failure.
 * Locally made feeds are built as Atom documents, so they pass through the same OpdsFeed reading
 * as downloaded ones. LoadAsync also sets the process's base address before it loads.
 */
#include "opds/FeedLoading.h"

#include <set>
#include <stdexcept>

#include "foundation/Analytics.h"
#include "foundation/Resources.h"
#include "library/package/BookDownloads.h"
#include "opds/OpdsRegistry.h"
#include "opds/Url.h"
#include "platform/AppEnvironment.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr int32_t kErrorNextEntry = 11;
constexpr int32_t kErrorUnreadableFeed = 89;
constexpr int32_t kErrorProbeFailed = 90;
constexpr std::string_view kAtom = "http://www.w3.org/2005/Atom";
constexpr std::string_view kWrongRoot = "feed tag is epxpected as a root for OPDS feed";
// ParseFeedXml writes this text into its exception and UndeclaredPrefixOf looks for it there, so
// the repair depends on both using the same constant.
constexpr std::string_view kUndeclaredPrefix = "' is an undeclared prefix";
constexpr std::string_view kUnknownSchema = "Unknown Xml Schema";
constexpr std::string_view kNextEntryId = "NEXT_SIBLING_FEED";
constexpr std::string_view kNextPicture = "ms-appx-web:///images/catalogs/buttonNextSiblingFeed.png";
constexpr std::string_view kNavigationType = "application/atom+xml;profile=opds-catalog;kind=navigation";
// A repair that does not cure its prefix is not tried again; feeds that lack
// more declarations than this are not worth the parses.
constexpr size_t kMaxPrefixRepairs = 8;

XmlElement& AppendTextElement(XmlElement& parent, std::string_view name, std::string_view text) {
    XmlElement& element = parent.AppendElement(XmlName(kAtom, name));
    // An empty text leaves the element in place without a text node.
    if (!text.empty()) element.AppendText(std::string(text));
    return element;
}

void AppendContent(XmlElement& parent, std::string_view text) {
    AppendTextElement(parent, "content", text).SetAttribute(XmlName("type"), "text");
}

void AppendLink(XmlElement& parent, std::string_view href, std::optional<std::string_view> rel, std::string_view type) {
    XmlElement& link = parent.AppendElement(XmlName(kAtom, "link"));
    link.SetAttribute(XmlName("href"), std::string(href));
    if (rel) link.SetAttribute(XmlName("rel"), std::string(*rel));
    link.SetAttribute(XmlName("type"), std::string(type));
}

std::unique_ptr<XmlElement> NewAtomElement(std::string_view name) {
    return std::make_unique<XmlElement>(XmlName(kAtom, name));
}

// The prefix a parse failure names as undeclared; none for other failures.
std::optional<std::string> UndeclaredPrefixOf(std::string_view message) {
    if (message.find(kUndeclaredPrefix) == std::string_view::npos) return std::nullopt;
    size_t first = message.find('\'');
    if (first == std::string_view::npos) return std::nullopt;
    size_t second = message.find('\'', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return std::string(message.substr(first + 1, second - first - 1));
}

bool StartsAt(std::string_view text, size_t at, std::string_view what) { return text.substr(at, what.size()) == what; }

// Where a declaration goes into the root's start tag: before its closing ">"
// (or "/>"), found past the XML declaration, processing instructions,
// comments and a document type declaration, and outside quoted attribute
// values; npos when there is no such tag.
size_t RootStartTagEnd(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        i = text.find('<', i);
        if (i == std::string_view::npos) return i;
        if (StartsAt(text, i, "<?")) {
            i = text.find("?>", i + 2);
            if (i == std::string_view::npos) return i;
            i += 2;
        } else if (StartsAt(text, i, "<!--")) {
            i = text.find("-->", i + 4);
            if (i == std::string_view::npos) return i;
            i += 3;
        } else if (StartsAt(text, i, "<!")) {
            size_t close = text.find('>', i);
            size_t subset = text.find('[', i);
            // An internal subset in brackets may hold declarations with their own ">", so when "["
            // comes before the first ">", the search for the closing one restarts after "]". A "["
            // further on belongs to later text and is ignored.
            if (subset != std::string_view::npos && subset < close) {
                subset = text.find(']', subset);
                if (subset == std::string_view::npos) return subset;
                close = text.find('>', subset);
            }
            if (close == std::string_view::npos) return close;
            i = close + 1;
        } else {
            char quote = 0;
            for (size_t j = i + 1; j < text.size(); ++j) {
                char c = text[j];
                // Inside a quoted value only the same quote character counts, so a ">" or the
                // other kind of quote there does not end the tag.
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    // In a self-closed tag the attribute has to go before the slash: if ">" is at
                    // 6 and "/" at 5, the result is 5.
                    return j > i + 1 && text[j - 1] == '/' ? j - 1 : j;
                }
            }
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

// The encoding named by an XML declaration at the start of the text; "" without one.
std::string DeclaredEncoding(std::string_view text) {
    if (!text.starts_with("<?xml")) return {};
    std::string_view declaration = text.substr(0, text.find("?>"));
    size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return {};
    at = declaration.find_first_of("\"'", at);
    if (at == std::string_view::npos) return {};
    // The value ends at the same kind of quote that opened it; encoding="windows-1251" gives
    // windows-1251.
    size_t end = declaration.find(declaration[at], at + 1);
    if (end == std::string_view::npos) return {};
    return std::string(Text::Trim(declaration.substr(at + 1, end - at - 1)));
}

std::string CharsetOf(const HttpResponse& response) {
    std::optional<std::string> contentType = response.headers.Find("Content-Type");
    if (!contentType) return {};
    std::string lower = Text::AsciiToLower(*contentType);
    size_t at = lower.find("charset=");
    if (at == std::string::npos) return {};
    // The position was found in the lower-cased copy but applies to the original, since ASCII
    // lowering keeps the length. From text/xml; charset="UTF-8"; x=1 the steps below leave UTF-8.
    std::string_view value = std::string_view(*contentType).substr(at + 8);
    value = value.substr(0, value.find(';'));
    value = Text::Trim(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
    return std::string(Text::Trim(value));
}

std::string DecodeAs(std::string_view bytes, const std::string& encoding) {
    if (encoding.empty() || Text::EqualsIgnoreAsciiCase(encoding, "utf-8") ||
        Text::EqualsIgnoreAsciiCase(encoding, "utf8")) {
        if (Text::IsValidUtf8(bytes)) return std::string(bytes);
        return Text::DecodeCodePage(bytes, "utf-8");
    }
    try {
        return Text::DecodeCodePage(bytes, encoding.c_str());
    } catch (const std::invalid_argument&) {
        // A charset nobody knows: the feed may still be UTF-8, as most are.
        return DecodeAs(bytes, "");
    }
}

std::shared_ptr<XmlDocument> BuildRegistryDocument(const OpdsRegistry& registry) {
    auto root = NewAtomElement("feed");
    AppendTextElement(*root, "id", "BOOK SOURCES");
    AppendTextElement(*root, "title", GetResourceString("catalogview_title"));
    AppendContent(*root, GetResourceString("catalogview_subtitle"));
    for (const OpdsSource& source : registry.Sources) {
        // Skipped sources leave no gap, so an entry's position in this feed may differ from its
        // source's position in the registry.
        if (source.NotRecommended) continue;
        XmlElement& entry = root->AppendElement(XmlName(kAtom, "entry"));
        AppendTextElement(entry, "title", source.Title);
        AppendTextElement(entry, "id", source.Href);
        AppendTextElement(entry, "summary", "");
        AppendLink(entry, source.Href, std::nullopt, kNavigationType);
        // The type is given as JPEG whatever the logo is. Pictures are looked up by type, and this
        // is one of the types FirstKnownImage knows.
        AppendLink(entry, source.Logo.value_or(std::string(DefaultCatalogPicture)), OpdsRelations::Image,
                   "image/jpeg");
        AppendContent(entry, source.Description);
    }
    return std::make_shared<XmlDocument>(std::move(root));
}

// Why an answer gave the not-available feed: an unsuccessful status says
// more than the complaint about its text (an error page is seldom XML).
std::string NotAFeedReason(const HttpResponse& response, std::string_view failure) {
    std::string reason;
    // An unsuccessful status returns early, for instance "HTTP status 404 Not Found", and the
    // parser's complaint is dropped.
    if (!response.IsSuccessStatusCode()) {
        reason = "HTTP status " + std::to_string(response.statusCode);
        if (!response.reasonPhrase.empty()) reason += " " + response.reasonPhrase;
        return reason;
    }
    reason = "The answer is not a feed";
    if (std::optional<std::string> type = response.headers.Find("Content-Type"); type && !type->empty())
        reason += " (" + *type + ")";
    if (!failure.empty()) reason += ": " + std::string(failure);
    return reason;
}

}  // namespace

XmlDocument ParseFeedXml(std::string_view text) {
    XmlDocument document = XmlDocument::Load(text);
    // Loading alone does not fail on an undeclared prefix; it is turned into an exception here.
    // Only the first is reported, so ParseFeedText cures one prefix a round.
    if (document.HasUndeclaredPrefixes()) {
        const XmlDocument::UndeclaredPrefix& first = document.UndeclaredPrefixes().front();
        throw XmlException("'" + first.prefix + std::string(kUndeclaredPrefix) + ". Line " +
                               std::to_string(first.line) + ", position " + std::to_string(first.column) + ".",
                           first.line, first.column);
    }
    const XmlElement* root = document.Root();
    // Only the local name is compared, so the root may be in any namespace, and a lone entry
    // passes as well as a feed.
    if (!root || (root->LocalName() != "feed" && root->LocalName() != "entry"))
        throw XmlException(std::string(kWrongRoot));
    return document;
}

std::shared_ptr<XmlDocument> NotAvailableDocument(std::string_view address) {
    std::string title = GetResourceString("catalogview_notAvailableTitle");
    std::string description = GetResourceString("catalogview_notAvailableDescription");
    auto root = NewAtomElement("feed");
    root->SetAttribute(XmlName(XmlNamespaces::Xml, "lang"), "en");
    // LoadAsync recognises this document by its feed id, so the id must stay the one it compares
    // with.
    AppendTextElement(*root, "id", NotAvailableId);
    AppendTextElement(*root, "title", title);
    AppendContent(*root, description);
    XmlElement& entry = root->AppendElement(XmlName(kAtom, "entry"));
    AppendTextElement(entry, "title", title);
    AppendTextElement(entry, "id", NotAvailableId);
    AppendContent(entry, "URL: " + std::string(address));
    AppendTextElement(entry, "summary", description);
    return std::make_shared<XmlDocument>(std::move(root));
}

std::shared_ptr<XmlDocument> ParseFeedText(std::string_view text, std::string_view address,
                                           std::string* lastFailure) {
    std::string repairedText;
    std::string_view current = text;
    // Prefixes already declared by a repair. They end the loop: each round must add a new one, and
    // after eight the next failure is final, which makes nine parses at most.
    std::set<std::string> repaired;
    std::string failure;
    for (;;) {
        try {
            return std::make_shared<XmlDocument>(ParseFeedXml(current));
        } catch (const XmlException& error) {
            failure = error.what();
        }
        Analytics::LogError(kErrorUnreadableFeed);
        std::optional<std::string> prefix = UndeclaredPrefixOf(failure);
        // The name must be a valid XML name without a colon, as it is written into the tag. A
        // failed insert means that declaring this prefix did not help, so another try would not
        // either.
        if (!prefix || !IsXmlNcName(*prefix) || repaired.size() >= kMaxPrefixRepairs ||
            !repaired.insert(*prefix).second)
            break;
        size_t at = RootStartTagEnd(current);
        if (at == std::string_view::npos) break;
        // Built in a separate string because current may be a view of repairedText, which must not
        // change while it is being copied. A missing "dc" adds xmlns:dc="Unknown Xml Schema" to
        // the root tag.
        std::string next;
        next.reserve(current.size() + prefix->size() + 40);
        next.append(current.substr(0, at));
        next.append(" xmlns:").append(*prefix).append("=\"").append(kUnknownSchema).append("\"");
        next.append(current.substr(at));
        repairedText = std::move(next);
        current = repairedText;
    }
    // Written only on failure; after a successful parse, even a repaired one, the caller's string
    // stays as it was.
    if (lastFailure) *lastFailure = std::move(failure);
    return NotAvailableDocument(address);
}

std::string FeedBodyText(const HttpResponse& response) {
    std::string_view bytes(reinterpret_cast<const char*>(response.body.data()), response.body.size());
    // A byte order mark outranks the charset of the header, which outranks the encoding in the XML
    // declaration. The mark is cut off, so it does not reach the parser as text.
    if (bytes.starts_with("\xEF\xBB\xBF")) return DecodeAs(bytes.substr(3), "utf-8");
    if (bytes.starts_with("\xFF\xFE")) return DecodeAs(bytes.substr(2), "utf-16le");
    if (bytes.starts_with("\xFE\xFF")) return DecodeAs(bytes.substr(2), "utf-16be");
    std::string encoding = CharsetOf(response);
    if (encoding.empty()) encoding = DeclaredEncoding(bytes);
    return DecodeAs(bytes, encoding);
}

// The answer's bytes go as soon as they are decoded: only the text is held
// while the document is parsed; the status and headers stay.
std::string TakeFeedText(HttpResponse& response) {
    std::string text = FeedBodyText(response);
    // Swapping with an empty vector gives up the memory; clear() would keep the capacity.
    std::vector<uint8_t>().swap(response.body);
    return text;
}

void AddNextFeedEntry(OpdsFeed& feed, const OpdsLink* link, std::string_view titleKey, std::string_view contentKey) {
    if (!link) return;
    // The extra entry is a convenience: if building it fails, the error is logged and the feed
    // stays usable without it.
    try {
        auto root = NewAtomElement("entry");
        AppendTextElement(*root, "title", GetResourceString(titleKey));
        AppendTextElement(*root, "id", kNextEntryId);
        AppendTextElement(*root, "summary", "");
        AppendLink(*root, link->Href, std::nullopt, link->Type);
        AppendLink(*root, kNextPicture, OpdsRelations::Image, "image/png");
        AppendContent(*root, GetResourceString(contentKey));
        auto document = std::make_shared<XmlDocument>(std::move(root));
        // Taken before the call, because the order in which arguments are evaluated is not fixed
        // and the document is moved in the same call.
        const XmlElement& element = *document->Root();
        // Appended at the end, so the positions of the feed's own entries do not shift.
        feed.Entries.push_back(ReadOpdsEntry(feed, element, std::move(document)));
    } catch (const std::exception&) {
        Analytics::LogError(kErrorNextEntry);
    }
}

Task<std::shared_ptr<OpdsFeed>> BuildRegistryFeedAsync(StorageFolder folder) {
    co_await LoadOpdsRegistryAsync(std::move(folder));
    // A copy, so the document is built from one state of the registry.
    std::optional<OpdsRegistry> registry = CurrentOpdsRegistry();
    if (!registry) throw std::logic_error("The catalog registry is not loaded");
    co_return std::make_shared<OpdsFeed>(std::string(RegistryFeedAddress), BuildRegistryDocument(*registry));
}

Task<std::shared_ptr<OpdsFeed>> OpdsFeed::LoadAsync(StorageFolder folder, std::optional<std::string> address) {
    // The text "null" counts as no address, like a missing or empty one.
    if (!address || address->empty() || *address == "null") throw std::invalid_argument("No catalog address");
    Url url(*address);
    // Only catalog addresses become the base or reach a request.
    if (!url.IsCatalogAddress())
        throw HttpRequestException(HttpRequestException::Kind::Failed, "Not a catalog address: " + url.AbsoluteUri());
    const std::string& normalized = url.AbsoluteUri();
    bool registry = normalized == RegistryFeedAddress;
    // In this scheme only the registry's address has a feed; any other is refused before the base
    // address changes.
    if (!registry && url.Scheme() == "lmr")
        throw HttpRequestException(HttpRequestException::Kind::Failed, "No feed at " + normalized);
    // Set before the download, so the new base remains even if the request then fails. Failures of
    // the request itself go on to the caller; only an answer that does not parse becomes the "not
    // available" feed.
    Url::SetBaseAddress(url);
    if (registry) co_return co_await BuildRegistryFeedAsync(std::move(folder));

    HttpResponse response = co_await GetNoCacheAsync(normalized, {}, MaxFeedBytes);
    std::string failure;
    std::shared_ptr<XmlDocument> document = ParseFeedText(TakeFeedText(response), normalized, &failure);
    auto feed = std::make_shared<OpdsFeed>(normalized, std::move(document));
    // The status is consulted only here: an answer with an error status whose text parses as a
    // feed is shown like any other.
    if (feed->Id == NotAvailableId) feed->NotAvailableReason = NotAFeedReason(response, failure);
    AddNextFeedEntry(*feed, feed->FindLink("next"), "catalogview_nextfeed_title", "catalogview_nextfeed_content");
    co_return feed;
}

// The address is taken by value, so the coroutine owns it while it is suspended. Exceptions of the
// steps below end as a null result and one logged error, and the base address is left alone.
Task<std::shared_ptr<OpdsFeed>> ProbeFeedAsync(std::string address) {
    std::shared_ptr<OpdsFeed> feed;
    try {
        std::optional<Url> url = Url::TryParse(address);
        // Narrower than LoadAsync, which also accepts the registry's address: only web addresses
        // can be probed.
        if (!url || (url->Scheme() != "http" && url->Scheme() != "https"))
            throw std::invalid_argument("Not a catalog address");
        HttpResponse response = co_await GetNoCacheAsync(url->AbsoluteUri(), {}, MaxFeedBytes);
        // No repair here: a feed with an undeclared prefix fails the probe although LoadAsync may
        // be able to show it.
        auto document = std::make_shared<XmlDocument>(ParseFeedXml(TakeFeedText(response)));
        feed = std::make_shared<OpdsFeed>(url->AbsoluteUri(), std::move(document));
    } catch (const std::exception&) {
        feed.reset();
    }
    if (!feed) Analytics::LogError(kErrorProbeFailed);
    co_return feed;
}

}  // namespace Folionix
