#include "host/ScriptSession.h"

#include <charconv>
#include <cmath>
#include <deque>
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
    if (id.IsString()) return Quote(std::string_view(id.GetString(), id.GetStringLength()));
    if (id.IsInt64()) return std::to_string(id.GetInt64());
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

    std::mutex mutex;
    bool closed = false;
    std::deque<Event> events;
    InterfaceThreadScheduler* thread = nullptr;
    // None once the session has ended.
    ScriptSession* session = nullptr;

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
        if (here) here->DrainEvents();
    }

    void Complete(std::string id, ScriptResult result) {
        std::lock_guard lock(mutex);
        if (closed) return;
        thread->Post([self = shared_from_this(), id = std::move(id), result = std::move(result)] {
            if (ScriptSession* owner = self->Session()) owner->WriteCompletion(id, result);
        });
    }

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
    Close();
    std::lock_guard lock(channel_->mutex);
    channel_->session = nullptr;
}

void ScriptSession::Close() {
    for (auto& [key, target] : subscriptions_) {
        if (target.isStatic)
            ScriptRegistry::Global().UnsubscribeStatic(target.className, key.second);
        else
            ScriptRegistry::Global().Unsubscribe(target.object, key.second);
    }
    subscriptions_.clear();
    std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
    channel_->events.clear();
}

void ScriptSession::WhenIdle(std::function<void()> done) {
    idleWaiters_.push_back(std::move(done));
    CheckIdle();
}

void ScriptSession::CheckIdle() {
    if (!pending_.empty()) return;
    auto waiters = std::move(idleWaiters_);
    idleWaiters_.clear();
    for (auto& waiter : waiters) waiter();
}

ScriptObject ScriptSession::FindObject(int64_t id) const {
    auto found = objects_.find(id);
    if (found != objects_.end()) return found->second;
    if (id > 0 && id < nextObjectId_)
        throw BadRequest("releasedObject", "The object " + std::to_string(id) + " was released");
    throw BadRequest("unknownObject", "No object " + std::to_string(id));
}

int64_t ScriptSession::IdOf(const ScriptObject& object) {
    auto key = std::make_pair(object.instance.get(), object.type);
    auto found = ids_.find(key);
    if (found != ids_.end()) return found->second;
    int64_t id = nextObjectId_++;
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
            out += "{\"$obj\":" + std::to_string(IdOf(value.AsObject())) + "}";
            return;
        case ScriptValue::Kind::Async:
            // Only a member's own answer is followed up; one inside another
            // value has no request to be tagged with.
            out += "null";
            return;
    }
}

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
        pending_[id] = operation;
        output_("{\"id\":" + id + ",\"ok\":{\"$async\":" + id + "}}");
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
    CheckIdle();
}

void ScriptSession::DrainEvents() {
    for (;;) {
        Channel::Event event;
        {
            std::lock_guard lock(channel_->mutex);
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

void ScriptSession::Handle(std::string_view line) {
    std::string id = "null";
    try {
        rapidjson::Document request;
        request.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(line.data(),
                                                                                              line.size());
        if (request.HasParseError())
            throw BadRequest("malformedRequest", std::string("Not JSON: ") +
                                                     rapidjson::GetParseError_En(request.GetParseError()) +
                                                     " (at character " + std::to_string(request.GetErrorOffset()) +
                                                     ")");
        if (!request.IsObject()) throw BadRequest("malformedRequest", "A request is a JSON object");
        id = IdText(request);
        const std::string op = TextMember(request, "op");

        // A JSON value as the boundary sees it.
        std::function<ScriptValue(const Json&, int)> toValue = [&](const Json& json, int depth) -> ScriptValue {
            if (depth > MaxDepth) throw BadRequest("wrongArguments", "An argument is nested too deep");
            if (json.IsNull()) return ScriptValue();
            if (json.IsBool()) return ScriptValue::Bool(json.GetBool());
            if (json.IsInt()) return ScriptValue::Int32(json.GetInt());
            if (json.IsInt64()) return ScriptValue::Int64(json.GetInt64());
            if (json.IsNumber()) return ScriptValue::Double(json.GetDouble());
            if (json.IsString()) return ScriptValue::Text(std::string(json.GetString(), json.GetStringLength()));
            if (json.IsArray()) {
                ScriptValue::Array items;
                for (const Json& item : json.GetArray()) items.push_back(toValue(item, depth + 1));
                return ScriptValue::MakeArray(std::move(items));
            }
            const Json* reference = Member(json, "$obj");
            if (json.MemberCount() != 1 || !reference || !reference->IsInt64())
                throw BadRequest("wrongArguments", "A JSON object stands only for an engine object: {\"$obj\":id}");
            return ScriptValue::Object(FindObject(reference->GetInt64()));
        };
        auto arguments = [&]() {
            std::vector<ScriptValue> values;
            const Json* list = Member(request, "args");
            if (!list) return values;
            if (!list->IsArray()) throw BadRequest("malformedRequest", "The request's \"args\" must be an array");
            for (const Json& item : list->GetArray()) values.push_back(toValue(item, 1));
            return values;
        };
        auto objectTarget = [&]() -> std::pair<int64_t, ScriptObject> {
            const Json* reference = Member(request, "object");
            if (!reference || !reference->IsInt64())
                throw BadRequest("malformedRequest", "The request's \"object\" must be an object id");
            return {reference->GetInt64(), FindObject(reference->GetInt64())};
        };
        // Static members name the class, instance members the object.
        auto target = [&]() {
            Target found;
            if (Member(request, "class") && !Member(request, "object")) {
                found.isStatic = true;
                found.className = TextMember(request, "class");
            } else {
                std::tie(found.objectId, found.object) = objectTarget();
            }
            return found;
        };
        const ScriptRegistry& registry = ScriptRegistry::Global();
        if (pending_.contains(id))
            throw BadRequest("malformedRequest", "The id " + id + " belongs to an operation still pending");

        if (op == "create") {
            std::vector<ScriptValue> values = arguments();
            Reply(id, registry.Create(TextMember(request, "class"), values));
        } else if (op == "callStatic") {
            std::vector<ScriptValue> values = arguments();
            Reply(id, registry.CallStatic(TextMember(request, "class"), TextMember(request, "member"), values));
        } else if (op == "call") {
            auto [objectId, object] = objectTarget();
            std::vector<ScriptValue> values = arguments();
            Reply(id, registry.Call(object, TextMember(request, "member"), values));
        } else if (op == "get") {
            Target on = target();
            std::string member = TextMember(request, "member");
            Reply(id, on.isStatic ? registry.GetStatic(on.className, member) : registry.Get(on.object, member));
        } else if (op == "put") {
            Target on = target();
            std::string member = TextMember(request, "member");
            const Json* json = Member(request, "value");
            if (!json) throw BadRequest("malformedRequest", "The request has no \"value\"");
            ScriptValue value = toValue(*json, 1);
            Reply(id, on.isStatic ? registry.PutStatic(on.className, member, value)
                                  : registry.Put(on.object, member, value));
        } else if (op == "subscribe" || op == "unsubscribe") {
            Target on = target();
            std::string event = TextMember(request, "event");
            std::string where = on.isStatic ? "\"class\":" + Quote(on.className)
                                            : "\"object\":" + std::to_string(on.objectId);
            ScriptResult result;
            if (op == "subscribe") {
                std::weak_ptr<Channel> channel = channel_;
                ScriptEventHandler handler = [channel, where, event](const ScriptValue& argument) {
                    if (auto open = channel.lock()) open->Raise(where, event, argument);
                };
                result = on.isStatic ? registry.SubscribeStatic(on.className, event, std::move(handler))
                                     : registry.Subscribe(on.object, event, std::move(handler));
                if (result.IsOk()) subscriptions_[{where, event}] = on;
            } else {
                result = on.isStatic ? registry.UnsubscribeStatic(on.className, event)
                                     : registry.Unsubscribe(on.object, event);
                if (result.IsOk()) subscriptions_.erase({where, event});
            }
            Reply(id, result);
        } else if (op == "release") {
            auto [objectId, object] = objectTarget();
            objects_.erase(objectId);
            ids_.erase({object.instance.get(), object.type});
            Reply(id, ScriptResult::Ok(ScriptValue()));
        } else if (op == "cancel") {
            const Json* operation = Member(request, "operation");
            if (!operation) throw BadRequest("malformedRequest", "The request has no \"operation\"");
            rapidjson::Document tag;
            tag.SetObject().AddMember("id", rapidjson::Value(*operation, tag.GetAllocator()), tag.GetAllocator());
            auto found = pending_.find(IdText(tag));
            if (found == pending_.end())
                throw BadRequest("unknownOperation", "No pending operation of the request " + IdText(tag));
            std::shared_ptr<ScriptAsyncOperation> pendingOperation = found->second;
            Reply(id, ScriptResult::Ok(ScriptValue()));
            pendingOperation->Cancel();
        } else {
            throw BadRequest("unknownOperation", "No operation " + Quote(op));
        }
    } catch (const BadRequest& error) {
        ReplyError(id, error.kind, error.what());
    } catch (...) {
        ScriptError error = ScriptRegistry::ErrorOf(std::current_exception());
        ReplyError(id, error.kind, error.message);
    }
}

}  // namespace Folionix
