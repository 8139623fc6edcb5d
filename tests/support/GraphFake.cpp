#include "tests/support/GraphFake.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>
#include <set>
#include <stdexcept>

#include "foundation/JsonParser.h"
#include "foundation/JsonWriter.h"

namespace Folionix::Testing {

namespace {

// Ends in a slash, so what remains after cutting it off is a relative path: "/v1.0/me/drive"
// becomes "me/drive".
constexpr std::string_view Base = "/v1.0/";
constexpr std::string_view UploadPrefix = "/up/";
// Children per page when the request carries no $top.
constexpr int DefaultPageSize = 200;
// Upload session fragments are whole multiples of this, the last excepted.
constexpr int64_t FragmentUnit = 320 * 1024;

// Returns the text as a complete JSON string, quotes included; the bodies below are put together
// from such pieces.
std::string Quote(std::string_view text) {
    std::string out = "\"";
    JsonWriter::AppendEscaped(out, text);
    out += '"';
    return out;
}

std::string FormatTime(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    // The time is written in UTC, as the closing Z says; fractions of a second are lost.
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Reads a UTC time such as "2014-11-01T12:00:00.123Z". The fraction is skipped, and anything but a
// Z at the end gives nullopt, so times with an offset like "+01:00" are not taken.
std::optional<std::chrono::system_clock::time_point> ParseTime(const std::string& text) {
    std::tm parts{};
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6)
        return std::nullopt;
    // %n stored how many characters the six numbers used up, and it does not count towards the 6
    // that sscanf returns.
    std::string_view rest(text.c_str() + consumed);
    if (rest.starts_with('.')) {
        rest.remove_prefix(1);
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
    }
    if (rest != "Z") return std::nullopt;
    // tm counts years from 1900 and months from 0, so 2014-11 is held as 114 and 10. timegm then
    // reads the parts as UTC, whatever the machine's time zone.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(timegm(&parts));
}

// Folds ASCII letters only; the other bytes, among them those of UTF-8 sequences, stay as they
// are. Names that differ in the case of an accented letter are therefore different names here.
std::string FoldCase(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// What the drive takes as an item's name.
bool IsAcceptedName(std::string_view name) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ' || name.back() == '.') return false;
    if (name.find_first_of("\"*:<>?/\\|") != std::string_view::npos) return false;
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative and
    // pass for control characters.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    // The reserved names are compared in lower case, so "CON" and "Com1" are refused like "con"
    // and "com1".
    const std::string folded = FoldCase(name);
    static const std::set<std::string> reserved = {".lock", "con", "prn", "aux", "nul", "desktop.ini"};
    if (reserved.count(folded)) return false;
    // Exactly four characters, the last a digit: "com1" is refused, "com10" and "comx" are
    // accepted.
    if (folded.size() == 4 && (folded.starts_with("com") || folded.starts_with("lpt")) && folded[3] >= '0' &&
        folded[3] <= '9')
        return false;
    return !folded.starts_with("~$") && folded.find("_vti_") == std::string::npos;
}

// Answers -1 for a character that is no hex digit, which DecodedPath uses to tell a real escape
// from a plain percent sign.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a request target, percent-decoding undone, without the query.
std::string DecodedPath(const std::string& target) {
    std::string_view raw(target);
    // The query is cut before decoding, so an escaped question mark (%3F) stays part of the path.
    raw = raw.substr(0, raw.find('?'));
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        // Both digits must exist and be valid, or the percent sign is copied as it is. For "%20"
        // the value is 2 * 16 + 0 = 32, a space.
        if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 && HexValue(raw[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return out;
}

// The inner error is constant, so the same code and message always give the same bytes.
std::string ErrorBody(std::string_view code, std::string_view message) {
    return "{\"error\":{\"code\":" + Quote(code) + ",\"message\":" + Quote(message) +
           ",\"innerError\":{\"date\":\"2014-11-01T12:00:00\",\"request-id\":\"00000000-0000-0000-0000-000000000000\"}}}";
}

// Graph's error body for a status.
std::string DefaultErrorBody(int status) {
    // A status that is not listed, 500 for instance, gets the general error.
    switch (status) {
        case 400: return ErrorBody("invalidRequest", "Invalid request");
        case 401: return ErrorBody("InvalidAuthenticationToken", "Access token has expired or is not yet valid.");
        case 403: return ErrorBody("accessDenied", "Access denied");
        case 404: return ErrorBody("itemNotFound", "The resource could not be found.");
        case 409: return ErrorBody("nameAlreadyExists", "The specified item name already exists.");
        case 416: return ErrorBody("invalidRange", "The uploaded fragment does not fit the expected range.");
        case 429: return ErrorBody("activityLimitReached", "The request has been throttled");
        case 503: return ErrorBody("serviceNotAvailable", "Service Unavailable");
        case 507: return ErrorBody("quotaLimitReached", "Insufficient Storage");
        default: return ErrorBody("generalException", "An unspecified error has occurred.");
    }
}

void AnswerError(httplib::Response& response, int status) {
    response.status = status;
    response.set_content(DefaultErrorBody(status), "application/json");
}

void AnswerJson(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "application/json");
}

// Flattens an object into the map by calling itself for each nested object with a longer prefix.
// {"item":{"name":"a"}} gives "item" with an empty text and "item/name" with "a".
void ReadObjectMembers(JsonParser& parser, const std::string& prefix, std::map<std::string, std::string>& members) {
    if (parser.ReadObjectStart()) {
        do {
            std::optional<std::string> key = parser.ReadKey();
            if (!key) {
                parser.SkipValue();
                // In a do-while loop, continue goes on to the condition, so ReadNextMember still
                // moves the parser to the next member.
                continue;
            }
            const std::string path = prefix + *key;
            if (parser.Current() == U'"') {
                members[path] = parser.ReadString().value_or(std::string());
            } else if (parser.Current() == U'{') {
                members[path] = std::string();
                ReadObjectMembers(parser, path + "/", members);
            } else {
                // Numbers, booleans, nulls and arrays leave just their key; callers can ask
                // whether the member was sent but not what it held.
                members[path] = std::string();
                parser.SkipValue();
            }
        } while (parser.ReadNextMember());
    }
    parser.Expect('}');
}

// The text of a string member at the body's top level exactly as sent: the
// engine's parser trims strings, and the spaces around a name matter here.
std::optional<std::string> RawStringMember(const std::string& body, std::string_view key) {
    // The key is compared together with its quotes, so "name" does not match the start of
    // "nameSuffix".
    const std::string quoted = "\"" + std::string(key) + "\"";
    int depth = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '{') ++depth;
        if (c == '}') --depth;
        if (c != '"') continue;
        // Depth 1 is inside the outermost braces; a member of the same name in a nested object is
        // passed over.
        const bool match = depth == 1 && body.compare(i, quoted.size(), quoted) == 0;
        // Finds the closing quote. A backslash is skipped along with the character after it, so an
        // escaped quote does not end the string.
        size_t end = i + 1;
        while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
        if (!match) {
            // Jumps over the whole string, so that braces inside a text never change the depth.
            i = end;
            continue;
        }
        size_t at = body.find_first_not_of(" \t\r\n", end + 1);
        if (at == std::string::npos || body[at] != ':') return std::nullopt;
        at = body.find_first_not_of(" \t\r\n", at + 1);
        if (at == std::string::npos || body[at] != '"') return std::nullopt;
        std::string value;
        for (size_t j = at + 1; j < body.size(); ++j) {
            if (body[j] == '"') return value;
            // A plain character is taken as it is, spaces included, which is the point of not
            // using the parser.
            if (body[j] != '\\' || j + 1 >= body.size()) {
                value += body[j];
                continue;
            }
            char escaped = body[++j];
            switch (escaped) {
                case 'n': value += '\n'; break;
                case 't': value += '\t'; break;
                case 'r': value += '\r'; break;
                case 'b': value += '\b'; break;
                case 'f': value += '\f'; break;
                // The escape becomes a question mark and its four hex digits are skipped.
                case 'u': value += '?'; j += 4; break;  // no name the tests use needs more
                default: value += escaped;
            }
        }
        // The body ended before the closing quote.
        return std::nullopt;
    }
    return std::nullopt;
}

// The members of a small JSON request body ("name", "description", ...);
// an object's members are under its key and a slash ("fileSystemInfo/
// lastModifiedDateTime"), the object itself ("folder") an empty text.
std::map<std::string, std::string> ReadBodyMembers(const std::string& body) {
    std::map<std::string, std::string> members;
    // A request without a body counts as one without members; the parser is not asked about it.
    if (body.empty()) return members;
    // A malformed body can throw JsonParserException, which the callers turn into a 400.
    JsonParser parser(body);
    ReadObjectMembers(parser, "", members);
    return members;
}

// Reads a header such as "bytes 0-99/250" into 0, 99 and 250. Only the form is checked here;
// whether the numbers fit together is for AnswerChunk to decide. The outputs may be partly written
// when the answer is false.
bool ParseRange(std::string_view header, int64_t& first, int64_t& last, int64_t& total) {
    if (!header.starts_with("bytes ")) return false;
    header.remove_prefix(6);
    size_t dash = header.find('-');
    size_t slash = header.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return false;
    auto number = [](std::string_view text, int64_t& value) {
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be used up, so "12x" and an unknown total written as "*" are
        // refused.
        return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
    };
    return number(header.substr(0, dash), first) && number(header.substr(dash + 1, slash - dash - 1), last) &&
           number(header.substr(slash + 1), total);
}

}  // namespace

// Everything the server threads and the test share. The fields declared from the mutex on are
// touched under it once the server runs, and the methods do not lock, so the caller must hold it.
// The mutex is not recursive: a method that holds it must not call a public one that locks.
struct GraphFake::State {
    // A fault with the requests it is meant for: the path is relative to the base and may end in
    // '*' to match a prefix.
    struct FaultEntry {
        std::string method;
        std::string path;
        Fault fault;
    };
    // An upload under way: where the file will go, and the bytes received so far.
    struct UploadSession {
        std::string parentId;
        std::string name;
        std::string behaviour;
        std::string data;
        // -1 until the first accepted fragment names the total; later fragments must repeat it.
        int64_t total = -1;
    };

    httplib::Server server;
    int port = -1;
    std::thread thread;
    // Atomic because the server thread sets it while the constructor polls it without the mutex.
    std::atomic<bool> loopEnded{false};

    mutable std::mutex mutex;
    std::vector<RecordedRequest> requests;
    std::map<std::string, Item> items;
    // Accepted tokens and when each expires (none: never).
    std::map<std::string, std::optional<std::chrono::system_clock::time_point>> tokens{{"test-token", std::nullopt}};
    // Lifetime for tokens accepted without one of their own; none means they do not expire.
    std::optional<std::chrono::seconds> tokenLifetime;
    // A further test for tokens, asked before the map is looked at.
    std::function<bool(const std::string&)> acceptsToken;
    int nextToken = 1;
    // Requests counted in the current second of the limit's clock.
    int limitPerSecond = 0;
    std::function<std::chrono::system_clock::time_point()> limitClock;
    // The second being counted, in the limit clock's time.
    std::chrono::system_clock::time_point limitWindow;
    int limitCount = 0;
    int throttled = 0;
    // Ids of items that a listing shows a second time on the following page.
    std::set<std::string> repeated;
    std::vector<FaultEntry> faults;
    // Keyed by method and full decoded path, the leading "/v1.0/" included.
    std::map<std::pair<std::string, std::string>, Handler> extraRoutes;
    std::map<std::string, UploadSession> sessions;
    // The quota's total and the most the stored files may take.
    std::optional<std::pair<int64_t, int64_t>> quota;
    int nextId = 1;
    int nextSession = 1;
    // The drive's own clock: every change moves it one second on, so that
    // times compared in whole seconds always see a change.
    std::chrono::system_clock::time_point clock =
        std::chrono::system_clock::from_time_t(1414843200);  // 2014-11-01T12:00:00Z

    // The clock the drive follows, if one is set. It is called with the mutex held, so it must not
    // call the fake's locking methods.
    std::function<std::chrono::system_clock::time_point()> follow;

    std::chrono::system_clock::time_point Tick() {
        clock += std::chrono::seconds(1);
        // The later of the two wins, so time never runs back when the followed clock stands still:
        // changes in the same second still get times one second apart.
        if (follow) clock = std::max(clock, follow());
        return clock;
    }
    // Reads the time without moving it on, so that checking a token does not count as a change to
    // the drive.
    std::chrono::system_clock::time_point Now() const { return follow ? std::max(clock, follow()) : clock; }

    bool IsTokenAccepted(const std::string& token) const {
        if (acceptsToken && acceptsToken(token)) return true;
        auto it = tokens.find(token);
        // The expiry moment itself is already too late: a token valid for 60 seconds from 12:00:00
        // is refused at 12:01:00.
        return it != tokens.end() && (!it->second || Now() < *it->second);
    }
    void Accept(const std::string& token, std::optional<std::chrono::seconds> lifetime) {
        // The lifetime given with the token comes before the default set by SetTokenLifetime.
        if (!lifetime) lifetime = tokenLifetime;
        // Expiry is measured on the drive's clock. Accepting a known token again replaces its
        // expiry.
        tokens[token] = lifetime ? std::optional(Now() + *lifetime) : std::nullopt;
    }

    // Counts the request; answers whether it is over the limit.
    bool OverLimit() {
        // Without a positive limit and a clock there is no limit, and nothing is counted.
        if (limitPerSecond <= 0 || !limitClock) return false;
        auto window = std::chrono::floor<std::chrono::seconds>(limitClock());
        // A new second starts the count afresh. With a limit of 2, the third request of one second
        // is over it, and the first of the next second passes again.
        if (window != limitWindow) {
            limitWindow = window;
            limitCount = 0;
        }
        return ++limitCount > limitPerSecond;
    }

    // The root's size is the sum of all files reachable below it, so the used space is worked out
    // anew on each call and needs no running total.
    int64_t Used() const { return Size(items.at(std::string(RootId))); }
    // Whether the stored files may grow by that many bytes.
    bool Fits(int64_t growth) const { return !quota || growth <= 0 || Used() + growth <= quota->second; }

    // The padded number makes ids sort in the order of creation, up to ITEM9999. An id is not used
    // again after its item is removed.
    std::string NewId() {
        char text[16];
        std::snprintf(text, sizeof text, "ITEM%04d", nextId++);
        return text;
    }

    // Makes no check of the parent, the name, duplicates or the quota; request handlers do the
    // checks they need before coming here.
    std::string Add(const std::string& parentId, const std::string& name, bool isFolder, std::string content) {
        Item item;
        item.id = NewId();
        item.name = name;
        item.parentId = parentId;
        item.isFolder = isFolder;
        item.content = std::move(content);
        item.created = item.modified = item.fileSystemModified = Tick();
        // Copied first, because the item is moved from on the next line and the id must still
        // serve as the key and the result.
        std::string id = item.id;
        items[id] = std::move(item);
        return id;
    }

    // Finds a child by name regardless of ASCII case, so "Book.txt" finds "book.txt". The pointer
    // leads into the map: it stays valid while other items come and go, but not after this one is
    // removed.
    const Item* Child(const std::string& parentId, const std::string& name) const {
        const std::string folded = FoldCase(name);
        for (const auto& [id, item] : items)
            if (item.parentId == parentId && id != RootId && FoldCase(item.name) == folded) return &item;
        return nullptr;
    }

    // The root is left out whatever its parentId holds, so that it never counts as a child and the
    // recursion in Size and Remove cannot come back to it.
    std::vector<const Item*> ChildrenOf(const std::string& parentId) const {
        std::vector<const Item*> children;
        for (const auto& [id, item] : items)
            if (item.parentId == parentId && id != RootId) children.push_back(&item);
        return children;
    }

    // "/drive/root:" followed by the item's folder path.
    std::string PathOf(const std::string& id) const {
        std::vector<std::string> names;
        // Climbs from the item to the root, gathering names from the inside out; they are joined
        // in reverse below. A folder B inside A gives "/drive/root:/A/B", and the root itself just
        // "/drive/root:". A parent that no longer exists ends the climb.
        for (std::string at = id; at != RootId;) {
            auto it = items.find(at);
            if (it == items.end()) break;
            names.push_back(it->second.name);
            at = it->second.parentId;
        }
        std::string path = "/drive/root:";
        for (auto name = names.rbegin(); name != names.rend(); ++name) path += "/" + *name;
        return path;
    }

    int64_t Size(const Item& item) const {
        if (!item.isFolder) return static_cast<int64_t>(item.content.size());
        // A folder's size is that of all files below it, at any depth; an empty folder has 0.
        int64_t size = 0;
        for (const Item* child : ChildrenOf(item.id)) size += Size(*child);
        return size;
    }

    // Writes the item as the drive describes it. lastModifiedDateTime appears twice on purpose:
    // the outer one is the drive's time of the last change, the one in fileSystemInfo is the time
    // a client may set with PATCH.
    std::string ItemJson(const Item& item) const {
        std::string json = "{\"id\":" + Quote(item.id) + ",\"name\":" + Quote(item.name) +
                           ",\"size\":" + std::to_string(Size(item)) +
                           ",\"createdDateTime\":" + Quote(FormatTime(item.created)) +
                           ",\"lastModifiedDateTime\":" + Quote(FormatTime(item.modified));
        // An empty description is left out rather than sent as an empty text.
        if (!item.description.empty()) json += ",\"description\":" + Quote(item.description);
        if (item.id != RootId)
            json += ",\"parentReference\":{\"driveId\":\"fake-drive\",\"id\":" + Quote(item.parentId) +
                    ",\"path\":" + Quote(PathOf(item.parentId)) + "}";
        json += ",\"fileSystemInfo\":{\"createdDateTime\":" + Quote(FormatTime(item.created)) +
                ",\"lastModifiedDateTime\":" + Quote(FormatTime(item.fileSystemModified)) + "}";
        if (item.isFolder)
            json += ",\"folder\":{\"childCount\":" + std::to_string(ChildrenOf(item.id).size()) + "}";
        else
            json += ",\"file\":{\"mimeType\":\"application/octet-stream\"}";
        return json + "}";
    }

    void Remove(const std::string& id) {
        // The id is copied because Remove takes a reference, and the string inside the child would
        // be destroyed by the erase that uses it. ChildrenOf returns a separate list, so erasing
        // does not disturb this loop.
        for (const Item* child : ChildrenOf(id)) Remove(std::string(child->id));
        items.erase(id);
    }

    // A free name for "rename" conflicts: "name 1.ext", "name 2.ext", ...
    std::string FreeName(const std::string& parentId, const std::string& name) const {
        if (!Child(parentId, name)) return name;
        size_t dot = name.rfind('.');
        // Only the last dot starts the extension, and a leading one does not: "a.b.txt" leads to
        // "a.b 1.txt", ".notes" to ".notes 1".
        std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
        for (int i = 1;; ++i) {
            std::string candidate = stem + " " + std::to_string(i) + extension;
            if (!Child(parentId, candidate)) return candidate;
        }
    }

    // Stores a file's bytes under the name; answers the status (201 new, 200
    // replaced, 409 a folder of that name, 507 beyond the quota). A replaced
    // file keeps its name, whatever the case of the one asked for.
    int Store(const std::string& parentId, const std::string& name, std::string content, std::string& id) {
        // The id is written only for 200 and 201; with the other statuses nothing is stored and
        // the caller's id stays as it was.
        if (const Item* existing = Child(parentId, name)) {
            Item& item = items[existing->id];
            if (item.isFolder) return 409;
            // Only the growth counts against the quota: replacing 80 bytes by 100 needs 20 free
            // ones, and a smaller file always fits.
            if (!Fits(static_cast<int64_t>(content.size()) - static_cast<int64_t>(item.content.size()))) return 507;
            item.content = std::move(content);
            item.modified = item.fileSystemModified = Tick();
            id = item.id;
            return 200;
        }
        if (!Fits(static_cast<int64_t>(content.size()))) return 507;
        id = Add(parentId, name, false, std::move(content));
        return 201;
    }
};

GraphFake::GraphFake() : state_(std::make_unique<State>()) {
    Item root;
    root.id = std::string(RootId);
    root.name = "root";
    root.isFolder = true;
    // The root takes the clock's start without a tick, so every item added later is newer than it.
    root.created = root.modified = root.fileSystemModified = state_->clock;
    state_->items[root.id] = root;

    auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
        Dispatch(request, response);
    };
    // One pattern for all paths: the routing is done in Dispatch, which therefore sees unknown
    // paths as well and can record them.
    const std::string all = ".*";
    state_->server.Get(all, dispatch);
    state_->server.Post(all, dispatch);
    state_->server.Put(all, dispatch);
    state_->server.Patch(all, dispatch);
    state_->server.Delete(all, dispatch);
    // Each connection serves a single request and is then closed.
    state_->server.set_keep_alive_max_count(1);
    // The port is bound here and not in the thread, so it is known when the constructor returns
    // and a failure can be thrown to the test.
    state_->port = state_->server.bind_to_any_port("127.0.0.1");
    if (state_->port <= 0) throw std::runtime_error("GraphFake: cannot bind to 127.0.0.1");
    state_->thread = std::thread([this] {
        state_->server.listen_after_bind();
        // Set when listening ends, so that the wait below finishes even if the server failed to
        // run.
        state_->loopEnded = true;
    });
    // stop() is lost on a server whose loop has not started yet.
    while (!state_->server.is_running() && !state_->loopEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

GraphFake::~GraphFake() {
    state_->server.stop();
    // The thread uses the state, so it must have ended before the state is destroyed.
    if (state_->thread.joinable()) state_->thread.join();
}

int GraphFake::Port() const { return state_->port; }
// Expects the path to begin with a slash.
std::string GraphFake::Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(state_->port) + path; }
std::string GraphFake::BaseAddress() const { return Url(std::string(Base)); }

void GraphFake::AcceptToken(const std::string& token, std::optional<std::chrono::seconds> lifetime) {
    std::lock_guard lock(state_->mutex);
    state_->Accept(token, lifetime);
}

// Makes up a new token and accepts it at once, as a sign-in service would. The number grows with
// each call, so no two issued tokens are alike.
std::string GraphFake::IssueToken(std::chrono::seconds lifetime) {
    std::lock_guard lock(state_->mutex);
    std::string token = "issued-token-" + std::to_string(state_->nextToken++);
    state_->Accept(token, lifetime);
    return token;
}

void GraphFake::AcceptTokensWhere(std::function<bool(const std::string&)> accepts) {
    std::lock_guard lock(state_->mutex);
    // The function runs under the mutex while a request is answered, so it must not call the
    // fake's locking methods.
    state_->acceptsToken = std::move(accepts);
}

int GraphFake::ThrottledRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->throttled;
}

void GraphFake::SetTokenLifetime(std::optional<std::chrono::seconds> lifetime) {
    std::lock_guard lock(state_->mutex);
    // Holds for tokens accepted from now on; those already accepted keep their expiry.
    state_->tokenLifetime = lifetime;
}

void GraphFake::LimitRequests(int perSecond, std::function<std::chrono::system_clock::time_point()> clock) {
    std::lock_guard lock(state_->mutex);
    state_->limitPerSecond = perSecond;
    state_->limitClock = std::move(clock);
    // The new limit starts from zero, even in the middle of a second.
    state_->limitCount = 0;
}

void GraphFake::RevokeToken(const std::string& token) {
    std::lock_guard lock(state_->mutex);
    // A token that the function given to AcceptTokensWhere approves is still accepted after this.
    state_->tokens.erase(token);
}

std::string GraphFake::AddFolder(const std::string& parentId, const std::string& name) {
    std::lock_guard lock(state_->mutex);
    return state_->Add(parentId, name, true, {});
}

std::string GraphFake::AddFile(const std::string& parentId, const std::string& name, std::string content) {
    std::lock_guard lock(state_->mutex);
    return state_->Add(parentId, name, false, std::move(content));
}

std::optional<GraphFake::Item> GraphFake::Find(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->items.find(id);
    if (it == state_->items.end()) return std::nullopt;
    // Returns a copy, a snapshot that later requests do not change.
    return it->second;
}

std::optional<GraphFake::Item> GraphFake::FindChild(const std::string& parentId, const std::string& name) const {
    std::lock_guard lock(state_->mutex);
    const Item* item = state_->Child(parentId, name);
    if (!item) return std::nullopt;
    return *item;
}

std::vector<GraphFake::Item> GraphFake::Children(const std::string& parentId) const {
    std::lock_guard lock(state_->mutex);
    std::vector<Item> children;
    for (const Item* item : state_->ChildrenOf(parentId)) children.push_back(*item);
    return children;
}

void GraphFake::Rename(const std::string& id, const std::string& name) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->items.find(id);
    if (it == state_->items.end()) throw std::invalid_argument("GraphFake: no item " + id);
    // The name goes in without the checks a PATCH would make. Only the drive's own time moves; the
    // file system time stays, as with a rename by PATCH that sends no time.
    it->second.name = name;
    it->second.modified = state_->Tick();
}

void GraphFake::SetModified(const std::string& id, std::chrono::system_clock::time_point when) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->items.find(id);
    if (it == state_->items.end()) throw std::invalid_argument("GraphFake: no item " + id);
    // Sets both times directly, without a tick, so an item can be made older than it is.
    it->second.modified = it->second.fileSystemModified = when;
}

void GraphFake::SetQuota(int64_t total, int64_t remaining) {
    std::lock_guard lock(state_->mutex);
    // Keeps the most that may be stored, not the rest: with 100 bytes used and 50 remaining the
    // limit is 150, and deleting 30 bytes later leaves 80 free.
    state_->quota = {total, state_->Used() + remaining};
}

void GraphFake::FollowClock(std::function<std::chrono::system_clock::time_point()> now) {
    std::lock_guard lock(state_->mutex);
    state_->follow = std::move(now);
    // From now on the drive's time is the devices', also when that lies
    // before the drive's own start (a world east of Greenwich).
    if (state_->follow) state_->clock = state_->follow();
}

void GraphFake::RepeatOnNextPage(const std::string& id) {
    std::lock_guard lock(state_->mutex);
    state_->repeated.insert(id);
}

void GraphFake::InjectFault(const std::string& method, const std::string& path, Fault fault) {
    std::lock_guard lock(state_->mutex);
    // Faults are tried in the order they were added, and the first that matches is used.
    state_->faults.push_back({method, path, std::move(fault)});
}

void GraphFake::ClearFaults() {
    std::lock_guard lock(state_->mutex);
    state_->faults.clear();
}

void GraphFake::On(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(state_->mutex);
    // The path is the full decoded one without a query. A second handler for the same method and
    // path replaces the first.
    state_->extraRoutes[{method, path}] = std::move(handler);
}

std::vector<RecordedRequest> GraphFake::Requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<RecordedRequest> GraphFake::Requests(const std::string& method, const std::string& pathPrefix) const {
    std::vector<RecordedRequest> matching;
    // Requests() locks and returns a copy, so this method must not lock itself and may move the
    // entries out.
    for (RecordedRequest& request : Requests()) {
        std::string_view path(request.path);
        // The prefix is compared with the path after "/v1.0/"; a path outside it, such as
        // "/up/s1", is compared as "up/s1".
        if (path.starts_with(Base)) path.remove_prefix(Base.size());
        else if (path.starts_with("/")) path.remove_prefix(1);
        if (request.method == method && path.starts_with(pathPrefix)) matching.push_back(std::move(request));
    }
    return matching;
}

void GraphFake::ClearRequests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

// ---- Answers

void GraphFake::Dispatch(const httplib::Request& request, httplib::Response& response) {
    // Decoded once here, so routes, faults, records and answers all compare the same text.
    const std::string path = DecodedPath(request.target);
    Handler extra;
    std::optional<Fault> fault;
    std::string relative;
    {
        // Under the lock only the decisions are made. The route's handler and the fault are copied
        // out and run after it is released, so a handler may call the fake's methods and a delay
        // does not hold up other requests.
        std::lock_guard lock(state_->mutex);
        if (auto it = state_->extraRoutes.find({request.method, path}); it != state_->extraRoutes.end()) extra = it->second;
        // A test's own route is neither limited nor counted. A throttled request is counted but
        // not recorded, and it uses up no fault.
        if (!extra && state_->OverLimit()) {
            ++state_->throttled;
            response.set_header("Retry-After", "1");
            AnswerError(response, 429);
            return;
        }
        // Recorded before the answer is worked out, so refused requests show up too.
        state_->requests.push_back(RecordedRequest{request.method, path, request.target, request.headers, request.body});
        std::string_view rest(path);
        if (rest.starts_with(Base)) rest.remove_prefix(Base.size());
        else if (rest.starts_with("/")) rest.remove_prefix(1);
        relative = std::string(rest);
        for (auto& entry : state_->faults) {
            // 0 times means the fault is used up; a negative number is never counted down, so such
            // a fault stays until ClearFaults.
            if (entry.method != request.method || entry.fault.times == 0) continue;
            bool prefix = entry.path.ends_with('*');
            std::string_view pattern(entry.path);
            if (prefix ? !relative.starts_with(pattern.substr(0, pattern.size() - 1)) : relative != pattern) continue;
            if (entry.fault.times > 0) --entry.fault.times;
            fault = entry.fault;
            break;
        }
    }
    if (extra) {
        extra(request, response);
        return;
    }
    if (fault) {
        // A fault with neither a status nor a cut connection just delays the request and adds
        // headers; the normal answer follows below.
        if (fault->delay.count() > 0) std::this_thread::sleep_for(fault->delay);
        for (const auto& [name, value] : fault->headers) response.set_header(name, value);
        if (fault->cutConnection) {
            // Promises a body it never finishes: the client sees the
            // connection end in the middle of the answer.
            response.status = 200;
            response.set_content_provider(
                1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset == 0) {
                        // The answer announces 1000 bytes, but these 10 are all that is sent;
                        // returning false on the next call ends it there.
                        sink.write("{\"value\":[", 10);
                        return true;
                    }
                    return false;
                });
            return;
        }
        if (fault->status != 0) {
            AnswerJson(response, fault->status, fault->body.empty() ? DefaultErrorBody(fault->status) : fault->body);
            return;
        }
    }
    // Held until the answer is complete, so each request sees and changes the drive as one step.
    // BaseAddress and Url may be called from here on because they do not lock.
    std::lock_guard lock(state_->mutex);
    // Uploads come before the token check, since they are made without a bearer token. The query
    // is already gone, so what follows the prefix is the session id.
    if (path.starts_with(UploadPrefix)) {
        AnswerChunk(request, path.substr(UploadPrefix.size()), response);
        return;
    }
    if (!path.starts_with(Base)) {
        AnswerError(response, 400);
        return;
    }
    std::string authorization = request.get_header_value("Authorization");
    // The token starts after the 7 characters of "Bearer ".
    if (!authorization.starts_with("Bearer ") || !state_->IsTokenAccepted(authorization.substr(7))) {
        AnswerError(response, 401);
        return;
    }
    AnswerDrive(request, relative, response);
}

// Takes the relative path apart from the left: first the item, by root or id, then either a path
// of names below it or an action on the item itself. A method that does not suit the address gets
// a 400.
void GraphFake::AnswerDrive(const httplib::Request& request, const std::string& relative, httplib::Response& response) {
    State& s = *state_;
    const std::string& method = request.method;
    if (relative == "me/drive") {
        if (method != "GET") return AnswerError(response, 400);
        int64_t used = s.Used();
        int64_t total = s.quota ? s.quota->first : int64_t(5) * 1024 * 1024 * 1024;
        // Never below zero: AddFile does not look at the quota, so a test can store more than the
        // limit.
        int64_t remaining = s.quota ? std::max<int64_t>(s.quota->second - used, 0) : total - used;
        AnswerJson(response, 200,
                   "{\"id\":\"fake-drive\",\"driveType\":\"personal\",\"quota\":{\"deleted\":0,\"remaining\":" +
                       std::to_string(remaining) + ",\"state\":\"normal\",\"total\":" + std::to_string(total) +
                       ",\"used\":" + std::to_string(used) + "}}");
        return;
    }
    // The item addressed: me/drive/root or me/drive/items/{id}, then the rest.
    std::string_view rest(relative);
    std::string id;
    if (rest.starts_with("me/drive/root")) {
        id = std::string(RootId);
        rest.remove_prefix(13);
    } else if (rest.starts_with("me/drive/items/")) {
        rest.remove_prefix(15);
        // The id ends at the first slash or colon. "me/drive/items/ITEM0003:/a.txt:/content" gives
        // ITEM0003 and leaves ":/a.txt:/content".
        size_t end = rest.find_first_of("/:");
        id = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    } else {
        return AnswerError(response, 400);
    }
    if (!s.items.count(id)) return AnswerError(response, 404);

    // {item}:/{name}[:/content | :/createUploadSession | :]
    if (rest.starts_with(":/")) {
        rest.remove_prefix(2);
        std::string_view action;
        for (std::string_view suffix : {std::string_view(":/content"), std::string_view(":/createUploadSession")})
            if (rest.ends_with(suffix)) {
                // The action points into the literal and not into rest, so it stays valid when
                // rest is cut: ":/content" becomes "content".
                action = suffix.substr(2);
                rest.remove_suffix(suffix.size());
            }
        // The form that ends in a bare colon addresses the item itself, the same as without it.
        if (rest.ends_with(':')) rest.remove_suffix(1);
        // A path of names below the item; the last one is the target.
        std::string parentId = id;
        std::string name;
        // Walks down one name at a time. For "A/B/c.txt", A and B must be existing folders, or the
        // answer is 404, since none are created on the way; c.txt stays in name and need not exist
        // yet.
        while (true) {
            size_t slash = rest.find('/');
            name = std::string(rest.substr(0, slash));
            if (!IsAcceptedName(name)) return AnswerError(response, 400);
            if (slash == std::string_view::npos) break;
            const Item* folder = s.Child(parentId, name);
            if (!folder || !folder->isFolder) return AnswerError(response, 404);
            parentId = folder->id;
            rest.remove_prefix(slash + 1);
        }
        if (action == "content") {
            if (method != "PUT") return AnswerError(response, 400);
            std::string storedId;
            // The body is the file itself; Store decides between creating and replacing.
            int status = s.Store(parentId, name, request.body, storedId);
            if (status >= 400) return AnswerError(response, status);
            return AnswerJson(response, status, s.ItemJson(s.items.at(storedId)));
        }
        if (action == "createUploadSession") {
            if (method != "POST") return AnswerError(response, 400);
            std::map<std::string, std::string> body;
            try {
                body = ReadBodyMembers(request.body);
            } catch (const JsonParserException&) {
                return AnswerError(response, 400);
            }
            // Only the item's own annotation is read; a file of that name is
            // replaced without one.
            std::string behaviour = "replace";
            // The key is the path ReadBodyMembers makes of a nested member: the annotation inside
            // "item".
            if (auto it = body.find("item/@microsoft.graph.conflictBehavior"); it != body.end()) behaviour = it->second;
            if (behaviour != "replace" && behaviour != "rename" && behaviour != "fail") return AnswerError(response, 400);
            // Checked now to refuse early, and again in AnswerChunk, because such a file may
            // appear while the upload is running.
            if (behaviour == "fail" && s.Child(parentId, name)) return AnswerError(response, 409);
            std::string sessionId = "s" + std::to_string(s.nextSession++);
            // Nothing is visible in the drive until the last fragment has arrived.
            s.sessions[sessionId] = {parentId, name, behaviour, {}, -1};
            // The query stands for the session's pre-authentication, which
            // must never show in a log or a message.
            return AnswerJson(response, 200,
                              "{\"uploadUrl\":" + Quote(Url("/up/" + sessionId + "?tempauth=SESSION-SECRET")) +
                                  ",\"expirationDateTime\":\"2014-11-02T12:00:00Z\",\"nextExpectedRanges\":[\"0-\"]}");
        }
        if (method != "GET") return AnswerError(response, 400);
        // Without an action the address means the item of that name, found regardless of ASCII
        // case.
        const Item* child = s.Child(parentId, name);
        if (!child) return AnswerError(response, 404);
        return AnswerJson(response, 200, s.ItemJson(*child));
    }

    // The id was looked up above, so at() cannot throw.
    Item& item = s.items.at(id);
    if (rest == "/children") {
        if (!item.isFolder) return AnswerError(response, 400);
        if (method == "GET") return AnswerChildren(request, id, response);
        if (method != "POST") return AnswerError(response, 400);
        std::map<std::string, std::string> body;
        try {
            body = ReadBodyMembers(request.body);
        } catch (const JsonParserException&) {
            return AnswerError(response, 400);
        }
        // Taken from the raw body because the parser trims: " A" must be refused and not quietly
        // become "A". A missing name becomes empty and is refused as well.
        std::string name = RawStringMember(request.body, "name").value_or("");
        if (!IsAcceptedName(name) || !body.count("folder")) return AnswerError(response, 400);
        std::string behaviour = body.count("@microsoft.graph.conflictBehavior") ? body["@microsoft.graph.conflictBehavior"]
                                                                                 : "fail";
        // "replace" removes the old item with everything in it, and the new folder gets a new id.
        // Any other value than "fail" and "replace" is treated as "rename".
        if (const Item* existing = s.Child(id, name)) {
            if (behaviour == "fail") return AnswerError(response, 409);
            if (behaviour == "replace")
                s.Remove(std::string(existing->id));
            else
                name = s.FreeName(id, name);
        }
        std::string created = s.Add(id, name, true, {});
        return AnswerJson(response, 201, s.ItemJson(s.items.at(created)));
    }
    if (rest == "/content") {
        if (method != "GET") return AnswerError(response, 400);
        if (item.isFolder) return AnswerError(response, 404);
        response.status = 200;
        response.set_content(item.content, "application/octet-stream");
        return;
    }
    if (!rest.empty()) return AnswerError(response, 400);

    if (method == "GET") return AnswerJson(response, 200, s.ItemJson(item));
    if (method == "DELETE") {
        // The root must stay: Used() and the paths rely on it being there.
        if (id == RootId) return AnswerError(response, 403);
        // This destroys the item that the reference above stands for, so it must not be used after
        // this line; id is a copy of its own.
        s.Remove(id);
        response.status = 204;
        return;
    }
    if (method == "PATCH") {
        std::map<std::string, std::string> body;
        try {
            body = ReadBodyMembers(request.body);
        } catch (const JsonParserException&) {
            return AnswerError(response, 400);
        }
        // The time is read and checked before anything is changed, and so is the name, so a
        // refused PATCH leaves the item as it was.
        std::optional<std::chrono::system_clock::time_point> clientTime;
        if (auto sent = body.find("fileSystemInfo/lastModifiedDateTime"); sent != body.end()) {
            clientTime = ParseTime(sent->second);
            if (!clientTime) return AnswerError(response, 400);
        }
        if (auto name = body.find("name"); name != body.end()) {
            // The parsed name is trimmed, so it is replaced by the one exactly as sent before it
            // is checked.
            name->second = RawStringMember(request.body, "name").value_or("");
            if (!IsAcceptedName(name->second)) return AnswerError(response, 400);
            const Item* sibling = s.Child(item.parentId, name->second);
            // The item may find itself here, which allows a rename that changes only the case,
            // from "book.txt" to "Book.txt".
            if (sibling && sibling->id != id) return AnswerError(response, 409);
            item.name = name->second;
        }
        // An empty text clears the description, and ItemJson then leaves it out.
        if (auto description = body.find("description"); description != body.end()) item.description = description->second;
        if (clientTime) item.fileSystemModified = *clientTime;
        // The drive's own time moves with every accepted PATCH, while the file system time changes
        // only when the client sent one.
        item.modified = s.Tick();
        return AnswerJson(response, 200, s.ItemJson(item));
    }
    AnswerError(response, 400);
}

void GraphFake::AnswerChildren(const httplib::Request& request, const std::string& id, httplib::Response& response) {
    State& s = *state_;
    // Reads a whole number from the query. from_chars leaves the value alone when the text is no
    // number, so the fallback applies then too.
    auto number = [&](const char* name, int fallback) {
        if (!request.has_param(name)) return fallback;
        int value = fallback;
        std::string text = request.get_param_value(name);
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    };
    // At least 1, since a page of none would have a next link that leads back to itself.
    int top = std::clamp(number("$top", DefaultPageSize), 1, 1000);
    int skip = std::max(number("$skiptoken", 0), 0);
    std::vector<const Item*> children = s.ChildrenOf(id);
    // Pages are cut by position, so the order must be the same for each request.
    std::sort(children.begin(), children.end(), [](const Item* a, const Item* b) { return a->id < b->id; });
    // With pages of 2 and a skip of 2, the loop below looks at children 0 and 1, the page before.
    // The repeated ones come on top of the page's own, so it can hold more than 2.
    std::vector<const Item*> page;
    // An item marked to repeat shows again at the top of the next page.
    for (int i = std::max(skip - top, 0); i < skip && i < static_cast<int>(children.size()); ++i)
        if (s.repeated.count(children[i]->id)) page.push_back(children[i]);
    for (int i = skip; i < skip + top && i < static_cast<int>(children.size()); ++i) page.push_back(children[i]);
    std::string json = "{\"value\":[";
    for (size_t i = 0; i < page.size(); ++i) json += (i ? "," : "") + s.ItemJson(*page[i]);
    json += "]";
    // With 5 children and pages of 2, the links lead to skips 2 and 4; at 4 the sum is 6, not
    // below 5, so the last page has no link.
    if (skip + top < static_cast<int>(children.size())) {
        std::string folder = id == RootId ? "me/drive/root" : "me/drive/items/" + id;
        json += ",\"@odata.nextLink\":" + Quote(BaseAddress() + folder + "/children?$top=" + std::to_string(top) +
                                                "&$skiptoken=" + std::to_string(skip + top));
    }
    AnswerJson(response, 200, json + "}");
}

// Takes one fragment of an upload and, once the last byte is in, turns the session into a file.
// Fragments must arrive in order and without gaps. A refused fragment changes nothing, so the
// client can send the right one to the same session.
void GraphFake::AnswerChunk(const httplib::Request& request, const std::string& sessionId, httplib::Response& response) {
    State& s = *state_;
    auto it = s.sessions.find(sessionId);
    if (request.method != "PUT") return AnswerError(response, 400);
    if (it == s.sessions.end()) return AnswerError(response, 404);
    // The session's address is its authorisation; a bearer token is refused.
    if (request.has_header("Authorization")) return AnswerError(response, 401);
    State::UploadSession& session = it->second;
    int64_t first = 0, last = 0, total = 0;
    // The fragment must begin where the data so far ends, stay below the total, be as long as its
    // range says and name the same total as before. After 327680 bytes of 327690, only a range
    // starting at 327680 fits, such as "bytes 327680-327689/327690" with 10 bytes.
    if (!ParseRange(request.get_header_value("Content-Range"), first, last, total) || total <= 0 ||
        first != static_cast<int64_t>(session.data.size()) || last < first || last >= total ||
        last - first + 1 != static_cast<int64_t>(request.body.size()) ||
        (session.total >= 0 && session.total != total))
        return AnswerError(response, 416);
    // Only the fragment that reaches the total may have an odd length; the others must be
    // multiples of 327680 bytes.
    if (last + 1 < total && (last - first + 1) % FragmentUnit != 0) return AnswerError(response, 400);
    session.total = total;
    session.data += request.body;
    if (static_cast<int64_t>(session.data.size()) < total) {
        return AnswerJson(response, 202,
                          "{\"expirationDateTime\":\"2014-11-02T12:00:00Z\",\"nextExpectedRanges\":[\"" +
                              std::to_string(session.data.size()) + "-\"]}");
    }
    // Moved out before the erase, which would destroy the session that the reference stands for.
    // The session is over from here on, even when the answer is an error.
    const State::UploadSession done = std::move(session);
    s.sessions.erase(it);
    // The folder may have been deleted while the upload was running.
    if (!s.items.count(done.parentId)) return AnswerError(response, 404);
    const Item* existing = s.Child(done.parentId, done.name);
    if (existing && done.behaviour == "fail") return AnswerError(response, 409);
    std::string storedId;
    int status = 201;
    if (existing && done.behaviour == "rename") {
        // Renaming keeps the old file, so the whole size counts as growth.
        if (!s.Fits(static_cast<int64_t>(done.data.size()))) return AnswerError(response, 507);
        storedId = s.Add(done.parentId, s.FreeName(done.parentId, done.name), false, done.data);
    } else {
        // Covers replacing and also a name that is still free, whatever the behaviour asked for;
        // Store checks the quota itself.
        status = s.Store(done.parentId, done.name, done.data, storedId);
        if (status >= 400) return AnswerError(response, status);
    }
    AnswerJson(response, status, s.ItemJson(s.items.at(storedId)));
}

}  // namespace Folionix::Testing
