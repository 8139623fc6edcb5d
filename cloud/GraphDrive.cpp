/*
 * Turns operations on the folders and files of the cloud drive into Graph requests, and the JSON
 * answers back into items. An operation gets its path from DrivePaths, and where it sends data its
 * body from BuildGraphBody, then goes through SendAsync, which adds the token and waits out
 * throttling. SendAsync hands back failed answers as they are, so the body may be parsed only
 * after EnsureGraphSuccess. The session is the one state shared between operations; the rest lives
 * in each coroutine's frame, which is why handles and names are taken by value.
 */
#include "cloud/GraphDrive.h"

#include <unordered_set>

#include "cloud/DriveConventions.h"
#include "foundation/JsonParser.h"

namespace Folionix {

namespace {

constexpr std::string_view JsonContentType = "application/json; charset=utf-8";

// The path may stay relative, since GraphSession::AuthorizeAsync puts the base address in front of
// it.
HttpRequest JsonRequest(HttpMethod method, std::string path, const std::string& body) {
    HttpRequest request(method, std::move(path));
    request.SetBody(body);
    request.headers.Set("Content-Type", std::string(JsonContentType));
    return request;
}

// Reads one page of a listing into the list; answers the next page's link.
std::optional<std::string> ReadChildrenPage(std::string_view page, std::vector<OneDriveItem>& items,
                                            std::unordered_set<std::string>& ids) {
    JsonParser parser(page);
    std::optional<std::string> nextLink;
    if (parser.ReadObjectStart()) {
        do {
            std::optional<std::string> key = parser.ReadKey();
            // Members are matched by key, so the link may come before or after the items. Without
            // a link the answer stays empty, which ends the loop in GetFolderItemsAsync.
            if (key == "@odata.nextLink") {
                nextLink = parser.ReadString();
            } else if (key == "value") {
                if (parser.ReadArrayStart()) {
                    do {
                        OneDriveItem item = ParseDriveItem(parser);
                        // The ids are shared by all pages of one listing, so the first copy of an
                        // item wins and keeps its place. The id is copied into the set before the
                        // item is moved away.
                        if (ids.insert(item.id).second) items.push_back(std::move(item));
                    } while (parser.ReadNextMember());
                }
                parser.Expect(']');
            } else if (key == "error") {
                // An answer with a success status can still carry an error object. This throws, so
                // the items read so far are never returned as a complete listing.
                ThrowGraphError(parser);
            } else {
                parser.SkipValue();
            }
        } while (parser.ReadNextMember());
    }
    parser.Expect('}');
    return nextLink;
}

}  // namespace

GraphDrive::GraphDrive(std::shared_ptr<GraphSession> session) : session_(std::move(session)) {
    if (!session_) throw std::invalid_argument("A drive needs a Graph session");
}

// Sends until the answer is not a throttled one or ThrottledRetryDelay allows no further attempt,
// and returns that last answer whatever its status. Authorization is repeated on each pass, so a
// token that ran out during a wait is replaced before the next one.
Task<GraphDrive::Exchange> GraphDrive::SendAsync(HttpRequest request, CancellationToken cancellation) {
    // A streamed body cannot be sent twice: such a request is not retried here.
    const bool replayable = !request.bodySource;
    Exchange exchange;
    for (int attempt = 1;; ++attempt) {
        // A replayable request is copied because the next attempt needs it again; one with a
        // streamed body is moved, and the loop then ends after its first pass.
        Task<HttpRequest> authorizing = session_->AuthorizeAsync(replayable ? HttpRequest(request) : std::move(request));
        HttpRequest authorized = co_await authorizing;
        // Taken before the request is moved into the client, and only with method and address, so
        // the Authorization header does not reach failure texts.
        exchange.request = HttpRequest(authorized.method, authorized.url);
        Task<HttpResponse> sent = session_->Http().SendAsync(std::move(authorized), cancellation);
        exchange.response = co_await sent;
        std::optional<std::chrono::seconds> wait;
        if (replayable) wait = ThrottledRetryDelay(exchange.response, attempt);
        if (!wait) break;
        Task<void> waited = WaitBeforeRetryAsync(*wait, cancellation);
        co_await waited;
    }
    co_return exchange;
}

// Callers built on this, such as GetItemAsync and GetFolderItemsAsync, report their HTTP failures
// under the name GetTextAsync.
Task<std::string> GraphDrive::GetTextAsync(std::string path, CancellationToken cancellation) {
    Exchange exchange = co_await SendAsync(HttpRequest(HttpMethod::Get, std::move(path)), cancellation);
    EnsureGraphSuccess("GetTextAsync", exchange.request, exchange.response);
    co_return exchange.response.BodyText();
}

Task<std::vector<OneDriveItem>> GraphDrive::GetFolderItemsAsync(std::string folderHandle,
                                                               CancellationToken cancellation) {
    std::vector<OneDriveItem> items;
    std::unordered_set<std::string> ids;
    std::unordered_set<std::string> pagesRead;
    // The first page is a path made from the handle; later ones are the links Graph sends, which
    // ResolveAddress leaves as they are when they start with the base address.
    std::optional<std::string> page = DrivePaths::FirstChildrenPage(folderHandle);
    while (page) {
        // A drive that links back to a page already read would keep the
        // listing going for ever.
        if (!pagesRead.insert(*page).second)
            throw LibraryException("The cloud drive's listing of a folder does not end: a page links back to an earlier one");
        std::string text = co_await GetTextAsync(*page, cancellation);
        page = ReadChildrenPage(text, items, ids);
    }
    co_return items;
}

Task<std::optional<OneDriveItem>> GraphDrive::GetFolderItemByNameAsync(std::string folderHandle, std::string name,
                                                                       CancellationToken cancellation) {
    Exchange exchange =
        co_await SendAsync(HttpRequest(HttpMethod::Get, DrivePaths::ChildByName(folderHandle, name)), cancellation);
    // Has to come before EnsureGraphSuccess, which would throw NotFound for it. A missing parent
    // folder that gives a 404 reads the same as a missing child.
    if (exchange.response.statusCode == 404) co_return std::nullopt;
    EnsureGraphSuccess("GetFolderItemByNameAsync", exchange.request, exchange.response);
    co_return ParseDriveItem(exchange.response.BodyText());
}

Task<OneDriveItem> GraphDrive::GetItemAsync(std::string folderHandle, CancellationToken cancellation) {
    std::string text = co_await GetTextAsync(DrivePaths::Folder(folderHandle), cancellation);
    co_return ParseDriveItem(text);
}

Task<OneDriveItem> GraphDrive::CreateFolderAsync(std::string parentHandle, std::string name,
                                                 CancellationToken cancellation) {
    // The 'fail' behavior makes Graph refuse a name already taken instead of renaming or
    // replacing, and that refusal surfaces as a LibraryException. The empty braces of 'folder' are
    // no placeholder and are copied unchanged.
    std::string body =
        BuildGraphBody("{ 'name':'{0}', 'folder':{}, '@microsoft.graph.conflictBehavior':'fail' }", {name});
    Exchange exchange =
        co_await SendAsync(JsonRequest(HttpMethod::Post, DrivePaths::Children(parentHandle), body), cancellation);
    EnsureGraphSuccess("CreateFolderAsync", exchange.request, exchange.response);
    co_return ParseDriveItem(exchange.response.BodyText());
}

Task<OneDriveItem> GraphDrive::ChangeFolderPropertyAsync(std::string folderHandle, std::string property,
                                                         std::string value, CancellationToken cancellation) {
    // Both the property name and the value are filled in and escaped: "name" and "Box" give {
    // "name":"Box", ... }. The value is always sent as a JSON string, so this does not suit
    // numeric or object properties.
    std::string body =
        BuildGraphBody("{ '{0}':'{1}', '@microsoft.graph.conflictBehavior':'fail' }", {property, value});
    Exchange exchange =
        co_await SendAsync(JsonRequest(HttpMethod::Patch, DrivePaths::Folder(folderHandle), body), cancellation);
    EnsureGraphSuccess("ChangeFolderPropertyAsync", exchange.request, exchange.response);
    co_return ParseDriveItem(exchange.response.BodyText());
}

Task<OneDriveItem> GraphDrive::TouchFolderAsync(std::string folderHandle, std::string description, DateTime utcNow,
                                                CancellationToken cancellation) {
    // Description and date travel in one PATCH, so no other device can see the one changed without
    // the other.
    std::string body = BuildGraphBody(
        "{ 'description':'{0}', 'fileSystemInfo':{ 'lastModifiedDateTime':'{1}' }, "
        "'@microsoft.graph.conflictBehavior':'fail' }",
        {description, FormatGraphTime(utcNow)});
    Exchange exchange =
        co_await SendAsync(JsonRequest(HttpMethod::Patch, DrivePaths::Folder(folderHandle), body), cancellation);
    EnsureGraphSuccess("ChangeFolderPropertyAsync", exchange.request, exchange.response);
    co_return ParseDriveItem(exchange.response.BodyText());
}

// A folder that is already gone is a failure here too: the 404 is thrown as NotFound, and a caller
// that does not mind has to catch it.
Task<void> GraphDrive::DeleteFolderAsync(std::string folderHandle, CancellationToken cancellation) {
    Exchange exchange =
        co_await SendAsync(HttpRequest(HttpMethod::Delete, DrivePaths::Folder(folderHandle)), cancellation);
    EnsureGraphSuccess("DeleteFolderAsync", exchange.request, exchange.response);
}

Task<void> GraphDrive::DeleteFileAsync(std::string fileHandle, CancellationToken cancellation) {
    Exchange exchange = co_await SendAsync(HttpRequest(HttpMethod::Delete, DrivePaths::File(fileHandle)), cancellation);
    EnsureGraphSuccess("DeleteFileAsync", exchange.request, exchange.response);
}

}  // namespace Folionix
