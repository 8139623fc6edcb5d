#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackServer.h"

namespace Folionix::Testing {

// A Graph-compatible drive on 127.0.0.1 at a free port: the subset of the
// drive's REST interface that the cloud code uses, over an in-memory tree of
// folders and files, with Graph's own error bodies.
//
//   GET    me/drive                                   the drive with its quota
//   GET    me/drive/root, me/drive/items/{id}        an item
//   GET    {folder}:/{name}                          an item by name, 404 itemNotFound
//   GET    {folder}/children?$top=N                  a page, "@odata.nextLink" to the next
//   POST   {folder}/children                         create a folder (conflict "fail" -> 409)
//   PATCH  me/drive/items/{id}                       "name" / "description" / "fileSystemInfo"
//   DELETE me/drive/items/{id}                       204
//   GET    me/drive/items/{id}/content               the bytes
//   PUT    {folder}:/{name}:/content                 simple upload, 201 new / 200 replaced
//   POST   {folder}:/{name}:/createUploadSession     {"uploadUrl": ...} (conflict "rename")
//   PUT    {uploadUrl}                               a chunk: 202 nextExpectedRanges, last 201 item
//
// where {folder} is me/drive/root or me/drive/items/{id}. Every request but a
// chunk must carry "Authorization: Bearer <token>" with an accepted token, or
// it is answered 401. Faults can be injected per route. Every request is
// recorded before it is answered. Thread-safe; the server runs on its own
// threads from construction to destruction.
//
// As strict as the drive where the engine depends on it:
// - names: a name holding " * : < > ? / \ |, beginning or ending with a
//   space, ending with a dot or reserved (CON, NUL, COM1, desktop.ini, ...)
//   is refused with 400; names are matched without regard to case, and a
//   file replaced under another case keeps the name it had;
// - dates: "lastModifiedDateTime" moves on every change the drive makes,
//   "fileSystemInfo.lastModifiedDateTime" holds what the client sent (the
//   time of the upload or creation when it sent none);
// - upload sessions read the documented body, {"item":{...}} (anything else
//   is not read: a name conflict then replaces), and take chunks whose size is
//   a multiple of 320 KiB, the last one excepted;
// - a quota, when set, refuses uploads beyond it with 507; a request limit,
//   when set, answers the requests beyond it in one second 429 with
//   "Retry-After"; tokens may expire.
class GraphFake {
public:
    using Handler = LoopbackServer::Handler;

    // One stored item.
    struct Item {
        std::string id;
        std::string name;
        std::string parentId;  // empty for the root
        bool isFolder = false;
        std::string content;   // a file's bytes
        std::string description;
        std::chrono::system_clock::time_point created;
        // "lastModifiedDateTime": the drive's own, moved by every change.
        std::chrono::system_clock::time_point modified;
        // "fileSystemInfo.lastModifiedDateTime": what the client said.
        std::chrono::system_clock::time_point fileSystemModified;
    };

    // A fault for the requests of a route: the answer is replaced by the
    // status and body (a body with an "error" member makes a 2xx fail too),
    // after a delay, or the connection is cut in the middle of the answer.
    struct Fault {
        int status = 0;            // 0: the route's own answer (after the delay)
        std::string body;          // empty with a status: Graph's error body for the status
        httplib::Headers headers;  // added to the answer (e.g. "Retry-After")
        std::chrono::milliseconds delay{0};
        bool cutConnection = false;
        int times = -1;            // how many requests it hits; -1: all

        // An answer of that status (and body; Graph's error body for none).
        static Fault Status(int status, std::string body = {}, httplib::Headers headers = {}) {
            Fault fault;
            fault.status = status;
            fault.body = std::move(body);
            fault.headers = std::move(headers);
            return fault;
        }
        static Fault CutConnection() {
            Fault fault;
            fault.cutConnection = true;
            return fault;
        }
        // Only the next n requests of the route.
        Fault Times(int n) && {
            times = n;
            return std::move(*this);
        }
    };

    GraphFake();
    ~GraphFake();
    GraphFake(const GraphFake&) = delete;
    GraphFake& operator=(const GraphFake&) = delete;

    int Port() const;
    // "http://127.0.0.1:<port>/v1.0/": the base address the session is given.
    std::string BaseAddress() const;
    // "http://127.0.0.1:<port>" followed by the path.
    std::string Url(const std::string& path) const;
    static constexpr std::string_view RootId = "ROOT";

    // ---- Tokens: "test-token" is accepted until revoked.
    static constexpr std::string_view TestToken = "test-token";
    // With a lifetime the token expires that long after now on the drive's
    // clock (see FollowClock); answered 401 "InvalidAuthenticationToken" after.
    void AcceptToken(const std::string& token, std::optional<std::chrono::seconds> lifetime = std::nullopt);
    void RevokeToken(const std::string& token);
    // A new token, accepted for the lifetime.
    std::string IssueToken(std::chrono::seconds lifetime);
    // Also accepts every token the predicate takes (an identity provider's
    // fake that issues them); called under the fake's lock.
    void AcceptTokensWhere(std::function<bool(const std::string&)> accepts);
    // Every token accepted from now on has this lifetime (none: no expiry).
    void SetTokenLifetime(std::optional<std::chrono::seconds> lifetime);

    // ---- The drive's content
    std::string AddFolder(const std::string& parentId, const std::string& name);
    std::string AddFile(const std::string& parentId, const std::string& name, std::string content);
    std::optional<Item> Find(const std::string& id) const;
    std::optional<Item> FindChild(const std::string& parentId, const std::string& name) const;
    std::vector<Item> Children(const std::string& parentId) const;
    void SetModified(const std::string& id, std::chrono::system_clock::time_point when);
    // As the user renames an item on the drive's own site.
    void Rename(const std::string& id, const std::string& name);
    // The drive's size and what is left now; uploads use up what is left,
    // and one that does not fit is refused with 507 "quotaLimitReached".
    void SetQuota(int64_t total, int64_t remaining);
    // More than that many requests within one second of the clock are
    // answered 429 "activityLimitReached" with "Retry-After: 1". The clock
    // is the callers' (a virtual one in tests that wait on virtual time).
    // The requests it throttles are answered before anything else and are
    // not in the request log; they are counted here.
    void LimitRequests(int perSecond, std::function<std::chrono::system_clock::time_point()> clock);
    int ThrottledRequests() const;
    // The drive's clock keeps up with this one (as a real drive's with the
    // time of the devices that use it); still one second on per change.
    void FollowClock(std::function<std::chrono::system_clock::time_point()> now);
    // Lists this item again on the next page of its folder's listings (Graph
    // may repeat an item whose folder changes while it is paged).
    void RepeatOnNextPage(const std::string& id);

    // ---- Faults. A route is a method and a path relative to the base
    // ("DELETE", "me/drive/items/X"); a path ending in "*" is a prefix. The
    // upload session's chunks are the path "up/*".
    void InjectFault(const std::string& method, const std::string& path, Fault fault);
    void ClearFaults();

    // ---- More endpoints on the same server (e.g. an identity provider's):
    // exact paths, taking precedence over the drive.
    void On(const std::string& method, const std::string& path, Handler handler);

    // ---- The request log
    std::vector<RecordedRequest> Requests() const;
    // Requests whose method is that and whose path (without the base and the
    // query) begins with the prefix.
    std::vector<RecordedRequest> Requests(const std::string& method, const std::string& pathPrefix) const;
    void ClearRequests();

private:
    void Dispatch(const httplib::Request& request, httplib::Response& response);
    // The answers below run under the state's lock.
    void AnswerDrive(const httplib::Request& request, const std::string& relative, httplib::Response& response);
    void AnswerChildren(const httplib::Request& request, const std::string& id, httplib::Response& response);
    void AnswerChunk(const httplib::Request& request, const std::string& sessionId, httplib::Response& response);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Folionix::Testing
