#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Scheduler.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

// One client of `folionix serve`: reads its requests (one JSON object a
// line), runs them against the script registry, and writes replies,
// completions of asynchronous operations and raised events, one JSON object a
// line. The README describes the protocol.
//
// Everything here runs on the interface thread: Handle is posted there by
// the reader, completions and events are brought back there before they are
// written, and only there are object ids given out. Events raised on other
// threads are queued in the order raised and written in that order; an
// event raised on the interface thread itself (during a call) is written at
// once, before the call's reply, as the page would see it.
//
// Keeps a reference to the thread: it must outlive the session's Close (or
// its end), since until then other threads post to it. End the session on
// the interface thread, or once that thread has ended: the work it left
// queued there then finds it gone and does nothing.
class ScriptSession {
public:
    using Output = std::function<void(std::string_view line)>;

    ScriptSession(InterfaceThreadScheduler& thread, Output output);
    ~ScriptSession();
    ScriptSession(const ScriptSession&) = delete;
    ScriptSession& operator=(const ScriptSession&) = delete;

    // One request line. Never throws: a bad request gets an error reply.
    void Handle(std::string_view line);

    // Operations whose completion is still to be written.
    size_t PendingOperations() const { return pending_.size(); }
    // Calls done once no operation is pending (at once when none is).
    void WhenIdle(std::function<void()> done);
    // Drops every subscription and stops writing events and completions.
    void Close();

private:
    struct Channel;
    struct Target {
        bool isStatic = false;
        std::string className;  // for statics
        ScriptObject object;    // for instances
        int64_t objectId = 0;
    };

    struct Request;
    // One handler for each "op" of a request, looked up by Handle.
    void HandleCreate(const Request& request);
    void HandleCallStatic(const Request& request);
    void HandleCall(const Request& request);
    void HandleGet(const Request& request);
    void HandlePut(const Request& request);
    void HandleSubscribe(const Request& request);
    void HandleUnsubscribe(const Request& request);
    void HandleRelease(const Request& request);
    void HandleCancel(const Request& request);

    void Reply(const std::string& id, const ScriptResult& result);
    void ReplyError(const std::string& id, std::string_view kind, const std::string& message);
    void WriteCompletion(const std::string& id, const ScriptResult& result);
    void DrainEvents();
    void CheckIdle();

    // The value as JSON, giving ids to the objects it holds.
    void WriteValue(std::string& out, const ScriptValue& value);
    int64_t IdOf(const ScriptObject& object);
    // The object of the id; a BadRequest for one released or never given out.
    ScriptObject FindObject(int64_t id) const;

    InterfaceThreadScheduler& thread_;
    Output output_;
    std::shared_ptr<Channel> channel_;

    std::map<int64_t, ScriptObject> objects_;
    std::map<std::pair<void*, const ScriptClass*>, int64_t> ids_;
    int64_t nextObjectId_ = 1;
    std::map<std::string, std::shared_ptr<ScriptAsyncOperation>> pending_;
    // Subscriptions by target and event, to drop them at the end.
    std::map<std::pair<std::string, std::string>, Target> subscriptions_;
    std::vector<std::function<void()>> idleWaiters_;
};

}  // namespace Folionix
