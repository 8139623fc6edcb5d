/*
 * Answers JSON requests by calling the ScriptRegistry and writes each reply, completion and event
 * as one line through the output callback. Handle parses a request and picks the handler for its
 * "op"; the handler reads its fields through Request and answers through Reply, or throws, which
 * Handle turns into an error reply. Engine objects go out as ids and come back as {"$obj":id}.
 * Events and results of asynchronous operations arrive through the Channel, which brings them to
 * the interface thread. The session's own maps have no lock, so the session must be used on that
 * thread only.
 */
#include "host/ScriptSession.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <iterator>
#include <optional>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "foundation/JsonWriter.h"

namespace Folionix {

namespace {

using Json = rapidjson::Value;

// Request values nest no deeper than this: deeper arrays are refused, never
// walked by recursion.
constexpr int MaxDepth = 64;

// Ends the handling of a request from any depth of reading it; Handle copies kind and message into
// the error reply.
class BadRequest : public std::runtime_error {
public:
    BadRequest(std::string kind, const std::string& message) : std::runtime_error(message), kind(std::move(kind)) {}
    std::string kind;
};

std::string Quote(std::string_view text) {
    std::string out = "\"";
    JsonWriter::AppendEscaped(out, text);
    out += '"';
    return out;
}

// JSON has no infinity or NaN, so these become null. to_chars writes the shortest text that reads
// back as the same double, whatever the locale; that takes at most 24 characters, so the buffer
// always suffices.
std::string NumberText(double value) {
    if (!std::isfinite(value)) return "null";
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The request's id as it is echoed: a number or a text, "null" when absent.
std::string IdText(const Json& request) {
    if (!request.IsObject()) return "null";
    auto found = request.FindMember("id");
    if (found == request.MemberEnd() || found->value.IsNull()) return "null";
    const Json& id = found->value;
    // The quotes stay part of the id, so the number 7 and the text "7" are different keys in
    // pending_, and a reply can take in the id as it is.
    if (id.IsString()) return Quote(std::string_view(id.GetString(), id.GetStringLength()));
    if (id.IsInt64()) return std::to_string(id.GetInt64());
    // Reached by whole numbers above the int64 range, which would lose digits as a double.
    if (id.IsUint64()) return std::to_string(id.GetUint64());
    if (id.IsNumber()) return NumberText(id.GetDouble());
    throw BadRequest("malformedRequest", "The request's \"id\" must be a number or a text");
}

const Json* Member(const Json& request, const char* name) {
    auto found = request.FindMember(name);
    return found == request.MemberEnd() ? nullptr : &found->value;
}

std::string TextMember(const Json& request, const char* name) {
    const Json* value = Member(request, name);
    if (!value) throw BadRequest("malformedRequest", "The request has no \"" + std::string(name) + "\"");
    if (!value->IsString())
        throw BadRequest("malformedRequest", "The request's \"" + std::string(name) + "\" must be a text");
    // The length is passed along so that a text holding a NUL character is not cut short there.
    return std::string(value->GetString(), value->GetStringLength());
}

}  // namespace

// The part of the session that other threads reach: the queue of raised
// events and the way back to the interface thread. Shared with every
// handler, completion callback and piece of work posted for the session, so
// that it outlives the session's end; the work finds the session gone then.
struct ScriptSession::Channel : std::enable_shared_from_this<Channel> {
    struct Event {
        std::string target;  // "\"object\":3" or "\"class\":\"Folionix.Html\""
        std::string name;
        ScriptValue argument;
    };

    // Guards closed, events and session; thread is set before the channel is shared and does not
    // change afterwards.
    std::mutex mutex;
    // Set by Close, while session is cleared only by the destructor. In between, nothing more is
    // queued, but work posted earlier still finds the session.
    bool closed = false;
    std::deque<Event> events;
    InterfaceThreadScheduler* thread = nullptr;
    // None once the session has ended.
    ScriptSession* session = nullptr;

    // May be called on any thread. On the interface thread the event is written before this
    // returns; from another thread it is queued and a drain is posted.
    void Raise(std::string target, std::string name, ScriptValue argument) {
        ScriptSession* here = nullptr;
        {
            std::lock_guard lock(mutex);
            if (closed) return;
            events.push_back({std::move(target), std::move(name), std::move(argument)});
            if (thread->IsInterfaceThread()) {
                here = session;
            } else {
                // Posting under the lock keeps the drains in the order of the raises.
                thread->Post([self = shared_from_this()] {
                    if (ScriptSession* owner = self->Session()) owner->DrainEvents();
                });
            }
        }
        // Outside the lock, because DrainEvents takes the same mutex. If a worker has queued A and
        // B is raised here, this drain writes A, then B, and the worker's posted drain finds the
        // queue empty.
        if (here) here->DrainEvents();
    }

    void Complete(std::string id, ScriptResult result) {
        std::lock_guard lock(mutex);
        if (closed) return;
        // Posted even from the interface thread, so a completion is not written in the middle of
        // the request being handled. Post must only queue: running the work on the spot would lock
        // the mutex again in Session.
        thread->Post([self = shared_from_this(), id = std::move(id), result = std::move(result)] {
            if (ScriptSession* owner = self->Session()) owner->WriteCompletion(id, result);
        });
    }

    // The pointer is used after the lock is released, so call this on the interface thread, and
    // destroy the session on that thread too.
    ScriptSession* Session() {
        std::lock_guard lock(mutex);
        return session;
    }
};

ScriptSession::ScriptSession(InterfaceThreadScheduler& thread, Output output)
    : thread_(thread), output_(std::move(output)), channel_(std::make_shared<Channel>()) {
    channel_->thread = &thread_;
    channel_->session = this;
}

ScriptSession::~ScriptSession() {
    // Close stops new events and completions first; clearing session then makes work that is still
    // queued do nothing.
    Close();
    std::lock_guard lock(channel_->mutex);
    channel_->session = nullptr;
}

// Does not cancel pending operations. One that completes after this stays in pending_ and its
// result is dropped, so a WhenIdle waiter would not be called for it: wait for idle before
// closing.
void ScriptSession::Close() {
    for (auto& [key, target] : subscriptions_) {
        if (target.isStatic)
            ScriptRegistry::Global().UnsubscribeStatic(target.className, key.second);
        else
            ScriptRegistry::Global().Unsubscribe(target.object, key.second);
    }
    subscriptions_.clear();
    // Taken only after the unsubscribing, which calls out to the registry; an event raised during
    // those calls needs this mutex in Raise.
    std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
    channel_->events.clear();
}

// Calls done before returning when nothing is pending, otherwise right after the last completion
// has been written.
void ScriptSession::WhenIdle(std::function<void()> done) {
    idleWaiters_.push_back(std::move(done));
    CheckIdle();
}

void ScriptSession::CheckIdle() {
    if (!pending_.empty()) return;
    // Moved out before the calls, so a waiter may call WhenIdle again without changing the list
    // being walked.
    auto waiters = std::move(idleWaiters_);
    idleWaiters_.clear();
    for (auto& waiter : waiters) waiter();
}

ScriptObject ScriptSession::FindObject(int64_t id) const {
    auto found = objects_.find(id);
    if (found != objects_.end()) return found->second;
    // Ids count up and are not reused, so a missing id below the next one was given out once. With
    // nextObjectId_ at 5, a missing 3 was released, while 5, 0 and -1 are unknown.
    if (id > 0 && id < nextObjectId_)
        throw BadRequest("releasedObject", "The object " + std::to_string(id) + " was released");
    throw BadRequest("unknownObject", "No object " + std::to_string(id));
}

// Gives an object the same id each time it is written. The type is part of the key, so one
// instance seen as two types gets two ids.
int64_t ScriptSession::IdOf(const ScriptObject& object) {
    auto key = std::make_pair(object.instance.get(), object.type);
    auto found = ids_.find(key);
    if (found != ids_.end()) return found->second;
    int64_t id = nextObjectId_++;
    // The two maps change together, here and in HandleRelease; an entry left only in ids_ would
    // hand out an id that FindObject refuses.
    objects_.emplace(id, object);
    ids_.emplace(key, id);
    return id;
}

void ScriptSession::WriteValue(std::string& out, const ScriptValue& value) {
    switch (value.GetKind()) {
        case ScriptValue::Kind::None: out += "null"; return;
        case ScriptValue::Kind::Bool: out += value.AsBool() ? "true" : "false"; return;
        case ScriptValue::Kind::Int32: out += std::to_string(value.AsInt32()); return;
        case ScriptValue::Kind::Int64: out += std::to_string(value.AsInt64()); return;
        case ScriptValue::Kind::Double: out += NumberText(value.AsDouble()); return;
        case ScriptValue::Kind::Text: out += Quote(value.AsText()); return;
        case ScriptValue::Kind::Array: {
            out += '[';
            bool first = true;
            for (const ScriptValue& item : value.AsArray()) {
                if (!first) out += ',';
                first = false;
                WriteValue(out, item);
            }
            out += ']';
            return;
        }
        case ScriptValue::Kind::Object:
            // Writing an object also registers it, and the entry stays until the client releases
            // the id.
            out += "{\"$obj\":" + std::to_string(IdOf(value.AsObject())) + "}";
            return;
        case ScriptValue::Kind::Async:
            // Only a member's own answer is followed up; one inside another
            // value has no request to be tagged with.
            out += "null";
            return;
    }
}

// The id is JSON text already and goes in unquoted; kind and message are plain text and are quoted
// here.
void ScriptSession::ReplyError(const std::string& id, std::string_view kind, const std::string& message) {
    output_("{\"id\":" + id + ",\"error\":{\"kind\":" + Quote(kind) + ",\"message\":" + Quote(message) + "}}");
}

void ScriptSession::Reply(const std::string& id, const ScriptResult& result) {
    if (result.error) {
        ReplyError(id, result.error->kind, result.error->message);
        return;
    }
    if (result.value.GetKind() == ScriptValue::Kind::Async) {
        std::shared_ptr<ScriptAsyncOperation> operation = result.value.AsAsync();
        // The entry and the "$async" line come before OnCompleted, so that even an operation that
        // is already done finds its entry, and its completion follows the reply.
        pending_[id] = operation;
        output_("{\"id\":" + id + ",\"ok\":{\"$async\":" + id + "}}");
        // A weak reference, so that a long operation does not keep the channel alive; once the
        // channel is gone, the result is dropped.
        std::weak_ptr<Channel> channel = channel_;
        operation->OnCompleted([channel, id](const ScriptResult& done) {
            if (auto open = channel.lock()) open->Complete(id, done);
        });
        return;
    }
    std::string line = "{\"id\":" + id + ",\"ok\":";
    WriteValue(line, result.value);
    line += '}';
    output_(line);
}

void ScriptSession::WriteCompletion(const std::string& id, const ScriptResult& result) {
    // Erasing the entry decides whether a line is written, so an operation is completed once at
    // most. From here on the id may be used by a new request.
    if (pending_.erase(id) == 0) return;
    std::string line = "{\"completed\":" + id;
    if (result.error) {
        line += ",\"error\":{\"kind\":" + Quote(result.error->kind) + ",\"message\":" + Quote(result.error->message) +
                "}}";
    } else {
        line += ",\"ok\":";
        WriteValue(line, result.value);
        line += '}';
    }
    output_(line);
    // Last, so that the waiters run with the final completion already written.
    CheckIdle();
}

void ScriptSession::DrainEvents() {
    for (;;) {
        Channel::Event event;
        {
            std::lock_guard lock(channel_->mutex);
            // Checked anew for each event, since Close may come between two of them. The lock is
            // held only to take the event out: writing it may run code that raises another, which
            // needs the mutex.
            if (channel_->closed || channel_->events.empty()) return;
            event = std::move(channel_->events.front());
            channel_->events.pop_front();
        }
        std::string line = "{\"event\":" + Quote(event.name) + "," + event.target + ",\"arg\":";
        WriteValue(line, event.argument);
        line += '}';
        output_(line);
    }
}

// One parsed request, with the readings of its fields that the handlers
// share. Each reading throws a BadRequest for a field missing or of the
// wrong kind.
struct ScriptSession::Request {
    // These refer to locals of Handle, so a handler must copy whatever it keeps beyond its own
    // return, as the event handler in HandleSubscribe does.
    const ScriptSession& session;
    const Json& json;
    const std::string& id;

    std::string Text(const char* name) const { return TextMember(json, name); }
    const Json* Field(const char* name) const { return Member(json, name); }

    // A JSON value as the boundary sees it.
    ScriptValue ValueOf(const Json& value, int depth = 1) const {
        // Each argument starts at depth 1 and its items are one deeper, so a number inside 63
        // arrays passes and one inside 64 is refused.
        if (depth > MaxDepth) throw BadRequest("wrongArguments", "An argument is nested too deep");
        if (value.IsNull()) return ScriptValue();
        if (value.IsBool()) return ScriptValue::Bool(value.GetBool());
        // The narrowest kind that fits is taken: 5 becomes an Int32, 3000000000 an Int64 and 1.5 a
        // Double. Whole numbers beyond the int64 range become a Double too.
        if (value.IsInt()) return ScriptValue::Int32(value.GetInt());
        if (value.IsInt64()) return ScriptValue::Int64(value.GetInt64());
        if (value.IsNumber()) return ScriptValue::Double(value.GetDouble());
        if (value.IsString()) return ScriptValue::Text(std::string(value.GetString(), value.GetStringLength()));
        if (value.IsArray()) {
            ScriptValue::Array items;
            for (const Json& item : value.GetArray()) items.push_back(ValueOf(item, depth + 1));
            return ScriptValue::MakeArray(std::move(items));
        }
        // Only a JSON object can get this far, which Member requires. The count rules out extra
        // fields, as in {"$obj":3,"x":1}.
        const Json* reference = Member(value, "$obj");
        if (value.MemberCount() != 1 || !reference || !reference->IsInt64())
            throw BadRequest("wrongArguments", "A JSON object stands only for an engine object: {\"$obj\":id}");
        return ScriptValue::Object(session.FindObject(reference->GetInt64()));
    }

    std::vector<ScriptValue> Arguments() const {
        std::vector<ScriptValue> values;
        const Json* list = Field("args");
        // No "args" means a call without arguments; an "args" of null is refused by the next
        // check.
        if (!list) return values;
        if (!list->IsArray()) throw BadRequest("malformedRequest", "The request's \"args\" must be an array");
        for (const Json& item : list->GetArray()) values.push_back(ValueOf(item));
        return values;
    }

    std::pair<int64_t, ScriptObject> ObjectTarget() const {
        const Json* reference = Field("object");
        if (!reference || !reference->IsInt64())
            throw BadRequest("malformedRequest", "The request's \"object\" must be an object id");
        return {reference->GetInt64(), session.FindObject(reference->GetInt64())};
    }

    // Static members name the class, instance members the object.
    Target On() const {
        Target found;
        // With both fields given, the object wins; with neither, the error is the one about
        // "object".
        if (Field("class") && !Field("object")) {
            found.isStatic = true;
            found.className = Text("class");
        } else {
            std::tie(found.objectId, found.object) = ObjectTarget();
        }
        return found;
    }

    // The target of an event and the event, with the target as its events name it.
    struct EventOf {
        Target on;
        std::string event;
        std::string where;
    };
    EventOf Event() const {
        EventOf found{On(), Text("event"), {}};
        // Serves as a piece of the event line and as part of the key in subscriptions_, so
        // subscribing and unsubscribing must both get it from here.
        found.where = found.on.isStatic ? "\"class\":" + Quote(found.on.className)
                                        : "\"object\":" + std::to_string(found.on.objectId);
        return found;
    }
};

void ScriptSession::Handle(std::string_view line) {
    using Handler = void (ScriptSession::*)(const Request&);
    static constexpr std::pair<std::string_view, Handler> handlers[] = {
        {"create", &ScriptSession::HandleCreate},
        {"callStatic", &ScriptSession::HandleCallStatic},
        {"call", &ScriptSession::HandleCall},
        {"get", &ScriptSession::HandleGet},
        {"put", &ScriptSession::HandlePut},
        {"subscribe", &ScriptSession::HandleSubscribe},
        {"unsubscribe", &ScriptSession::HandleUnsubscribe},
        {"release", &ScriptSession::HandleRelease},
        {"cancel", &ScriptSession::HandleCancel},
    };
    // Stands until the request's own id has been read, so a line that is not JSON is still
    // answered, with the id null.
    std::string id = "null";
    try {
        rapidjson::Document json;
        // The iterative parser keeps its state off the call stack, so deep nesting cannot overflow
        // it before ValueOf checks the depth. Text that is not valid UTF-8 is a parse error.
        json.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(line.data(), line.size());
        if (json.HasParseError())
            throw BadRequest("malformedRequest", std::string("Not JSON: ") +
                                                     rapidjson::GetParseError_En(json.GetParseError()) +
                                                     " (at character " + std::to_string(json.GetErrorOffset()) +
                                                     ")");
        if (!json.IsObject()) throw BadRequest("malformedRequest", "A request is a JSON object");
        // Read before "op", so that a missing or unknown operation is reported under the request's
        // id.
        id = IdText(json);
        const Request request{*this, json, id};
        const std::string op = request.Text("op");
        // A second operation under the same id would replace the first in pending_, and their
        // completions could not be told apart. Requests without an id share "null", so while one
        // of them is pending the others are refused.
        if (pending_.contains(id))
            throw BadRequest("malformedRequest", "The id " + id + " belongs to an operation still pending");
        auto found = std::ranges::find(handlers, std::string_view(op), &std::pair<std::string_view, Handler>::first);
        if (found == std::end(handlers)) throw BadRequest("unknownOperation", "No operation " + Quote(op));
        (this->*found->second)(request);
    } catch (const BadRequest& error) {
        ReplyError(id, error.kind, error.what());
    } catch (...) {
        // Whatever else is thrown becomes an error reply too, so one failing request does not end
        // the session.
        ScriptError error = ScriptRegistry::ErrorOf(std::current_exception());
        ReplyError(id, error.kind, error.message);
    }
}

void ScriptSession::HandleCreate(const Request& request) {
    // Read ahead of the class name, so that of two mistakes the one in the arguments is reported.
    std::vector<ScriptValue> values = request.Arguments();
    Reply(request.id, ScriptRegistry::Global().Create(request.Text("class"), values));
}

void ScriptSession::HandleCallStatic(const Request& request) {
    std::vector<ScriptValue> values = request.Arguments();
    // A request missing both is answered for the member.
    std::string member = request.Text("member");
    std::string className = request.Text("class");
    Reply(request.id, ScriptRegistry::Global().CallStatic(className, member, values));
}

void ScriptSession::HandleCall(const Request& request) {
    // Looked up first, so a call on a released object is answered as such even if its arguments
    // are wrong as well.
    auto [objectId, object] = request.ObjectTarget();
    std::vector<ScriptValue> values = request.Arguments();
    Reply(request.id, ScriptRegistry::Global().Call(object, request.Text("member"), values));
}

void ScriptSession::HandleGet(const Request& request) {
    const ScriptRegistry& registry = ScriptRegistry::Global();
    Target on = request.On();
    std::string member = request.Text("member");
    Reply(request.id, on.isStatic ? registry.GetStatic(on.className, member) : registry.Get(on.object, member));
}

void ScriptSession::HandlePut(const Request& request) {
    const ScriptRegistry& registry = ScriptRegistry::Global();
    Target on = request.On();
    std::string member = request.Text("member");
    const Json* json = request.Field("value");
    // Only an absent field is refused; "value":null is a value and puts None.
    if (!json) throw BadRequest("malformedRequest", "The request has no \"value\"");
    ScriptValue value = request.ValueOf(*json);
    Reply(request.id,
          on.isStatic ? registry.PutStatic(on.className, member, value) : registry.Put(on.object, member, value));
}

void ScriptSession::HandleSubscribe(const Request& request) {
    const ScriptRegistry& registry = ScriptRegistry::Global();
    auto [on, event, where] = request.Event();
    std::weak_ptr<Channel> channel = channel_;
    // Holds copies and a weak channel, because the registry may keep the handler longer than this
    // request or the session lasts.
    ScriptEventHandler handler = [channel, where, event](const ScriptValue& argument) {
        if (auto open = channel.lock()) open->Raise(where, event, argument);
    };
    ScriptResult result = on.isStatic ? registry.SubscribeStatic(on.className, event, std::move(handler))
                                      : registry.Subscribe(on.object, event, std::move(handler));
    // Recorded only once the registry has accepted it, so that Close undoes just the subscriptions
    // that were made.
    if (result.IsOk()) subscriptions_[{where, event}] = on;
    Reply(request.id, result);
}

void ScriptSession::HandleUnsubscribe(const Request& request) {
    const ScriptRegistry& registry = ScriptRegistry::Global();
    auto [on, event, where] = request.Event();
    ScriptResult result =
        on.isStatic ? registry.UnsubscribeStatic(on.className, event) : registry.Unsubscribe(on.object, event);
    // If the registry refuses, the entry stays and Close tries again.
    if (result.IsOk()) subscriptions_.erase({where, event});
    Reply(request.id, result);
}

void ScriptSession::HandleRelease(const Request& request) {
    auto [objectId, object] = request.ObjectTarget();
    // The local object is a copy, so the key for ids_ can still be built once this entry is gone.
    // Subscriptions stay and go on naming the old id; the same instance gets a new id when it is
    // next written.
    objects_.erase(objectId);
    ids_.erase({object.instance.get(), object.type});
    Reply(request.id, ScriptResult::Ok(ScriptValue()));
}

void ScriptSession::HandleCancel(const Request& request) {
    const Json* operation = request.Field("operation");
    if (!operation) throw BadRequest("malformedRequest", "The request has no \"operation\"");
    // The operation's tag is spelt as the id of the request that started it.
    rapidjson::Document tag;
    // Wrapped as {"id":...} so that IdText spells it exactly as it spelt the key: 7 finds the
    // request with id 7, not the one with id "7".
    tag.SetObject().AddMember("id", rapidjson::Value(*operation, tag.GetAllocator()), tag.GetAllocator());
    auto found = pending_.find(IdText(tag));
    if (found == pending_.end())
        throw BadRequest("unknownOperation", "No pending operation of the request " + IdText(tag));
    // A reference of its own keeps the operation alive through the calls below, whatever happens
    // to its entry in pending_.
    std::shared_ptr<ScriptAsyncOperation> pendingOperation = found->second;
    Reply(request.id, ScriptResult::Ok(ScriptValue()));
    // After the reply, so that events raised by cancelling are written behind it. The entry stays
    // in pending_ until the operation's completion is written.
    pendingOperation->Cancel();
}

}  // namespace Folionix
