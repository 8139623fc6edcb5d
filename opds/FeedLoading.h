#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "opds/OpdsFeed.h"
#include "platform/HttpClient.h"
#include "platform/Storage.h"
#include "platform/Task.h"
#include "platform/XmlDocument.h"

namespace Folionix {

// The address of the feed the engine answers itself from the catalog registry.
inline constexpr std::string_view RegistryFeedAddress = "lmr://opdssourcesregistry/";
// The id of the feed and entry that stand for an unreadable answer.
inline constexpr std::string_view NotAvailableId = "NOT AVAILABLE";

// The feed's document: the text parsed as XML, each undeclared namespace
// prefix declared on the root and parsed again (at most once per prefix, a
// few in all); the "NOT AVAILABLE" document for the address when the text
// stays unreadable, and then why in failure (when given). Never fails.
std::shared_ptr<XmlDocument> ParseFeedText(std::string_view text, std::string_view address,
                                           std::string* failure = nullptr);

// The text as a feed document without repair: XmlException for text that is
// not well-formed, for an undeclared prefix ("'p' is an undeclared prefix")
// and for a root that is neither "feed" nor "entry".
XmlDocument ParseFeedXml(std::string_view text);

// The longest feed answer read: catalog pages are far smaller, and a parsed
// feed takes many times its size in memory.
inline constexpr size_t MaxFeedBytes = size_t(16) * 1024 * 1024;

// The one-entry document of an unreadable feed at the address.
std::shared_ptr<XmlDocument> NotAvailableDocument(std::string_view address);

// The body of a feed answer as UTF-8: by its byte-order mark, else the
// charset of its Content-Type, else the encoding its XML declaration names,
// else UTF-8 (malformed bytes read as U+FFFD).
std::string FeedBodyText(const HttpResponse& response);

// Appends the entry that leads to the feed's next page; nothing for no link.
void AddNextFeedEntry(OpdsFeed& feed, const OpdsLink* link, std::string_view titleKey, std::string_view contentKey);

// The navigation feed of the current catalog registry (loaded from folder
// first when it is not yet): one entry per recommended source.
Task<std::shared_ptr<OpdsFeed>> BuildRegistryFeedAsync(StorageFolder folder);

// The feed at an http or https address when it answers with one, parsed
// without repair; none otherwise (error 90). Leaves Url::BaseAddress alone.
Task<std::shared_ptr<OpdsFeed>> ProbeFeedAsync(std::string address);

}  // namespace Folionix
