#pragma once

// The values that cross the boundary between the page's script and the
// engine's script-visible classes.
//
// This sits in platform/ because the script host is a platform service: the
// page activates classes by name and calls their members through it. Every
// layer above (foundation/, library/, views/ ...) has script-visible classes
// that register themselves beside their own code, so the registry and its
// value type must lie below all of them; platform/ is the only layer that
// foundation/ may use. It knows no engine class.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Cancellation.h"

namespace Folionix {

class ScriptClass;
class ScriptAsyncOperation;

// A reference to an engine object held by the script side. Identity is the
// object's address: two references to one object are equal, whatever path
// handed them out.
struct ScriptObject {
    std::shared_ptr<void> instance;
    const ScriptClass* type = nullptr;

    bool operator==(const ScriptObject& other) const { return instance == other.instance && type == other.type; }
};

// What a failed member or operation tells the script side: a kind the page
// can branch on and a message for people.
//
// Kinds of the boundary itself: "unknownClass", "unknownMember",
// "wrongArguments". Kinds of a member's own failure: "argument" (an argument
// the member refused), "keyNotFound", "format", "invalidOperation",
// "canceled" and "error" for anything else.
struct ScriptError {
    std::string kind;
    std::string message;

    bool operator==(const ScriptError&) const = default;
};

// One value of the boundary: none, a boolean, a 32- or 64-bit integer, a
// double, a text, an array of values, an object reference or an
// asynchronous operation that completes later.
//
// Texts are UTF-8. Values are immutable once made and may be copied to and
// read from any thread; an object reference keeps its object alive.
class ScriptValue {
public:
    enum class Kind { None, Bool, Int32, Int64, Double, Text, Array, Object, Async };
    using Array = std::vector<ScriptValue>;

    ScriptValue() = default;  // none
    // Every construction and copy is out of line: GCC 12 sees the variant's
    // as reading uninitialised members when they are inlined under the
    // sanitizers; kept in one file, that false warning is silenced there alone.
    ScriptValue(const ScriptValue& other);
    ScriptValue(ScriptValue&& other) noexcept;
    ScriptValue& operator=(const ScriptValue& other);
    ScriptValue& operator=(ScriptValue&& other) noexcept;
    ~ScriptValue();

    static ScriptValue Bool(bool value);
    static ScriptValue Int32(int32_t value);
    static ScriptValue Int64(int64_t value);
    static ScriptValue Double(double value);
    static ScriptValue Text(std::string value);
    static ScriptValue MakeArray(Array values);
    // None for an empty reference.
    static ScriptValue Object(ScriptObject object);
    // None for no operation.
    static ScriptValue Async(std::shared_ptr<ScriptAsyncOperation> operation);

    Kind GetKind() const { return static_cast<Kind>(value_.index()); }
    bool IsNone() const { return GetKind() == Kind::None; }
    bool IsNumber() const;

    // Each accessor requires its kind (std::logic_error otherwise).
    bool AsBool() const;
    int32_t AsInt32() const;
    int64_t AsInt64() const;
    double AsDouble() const;
    const std::string& AsText() const;
    const Array& AsArray() const;
    const ScriptObject& AsObject() const;
    const std::shared_ptr<ScriptAsyncOperation>& AsAsync() const;

    // Any of the three number kinds as a double; none for other kinds.
    std::optional<double> NumberValue() const;

    bool operator==(const ScriptValue& other) const;

    // "none", "boolean", "number" (all three number kinds), "text", "array",
    // "object", "operation": the words of the boundary's error messages.
    static std::string_view DescribeKind(Kind kind);

private:
    using Storage = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, Array, ScriptObject,
                                 std::shared_ptr<ScriptAsyncOperation>>;
    explicit ScriptValue(Storage value);

    Storage value_;
};

// A member's answer at the boundary: a value or an error, never both.
struct ScriptResult {
    ScriptValue value;
    std::optional<ScriptError> error;

    static ScriptResult Ok(ScriptValue value) { return {std::move(value), std::nullopt}; }
    static ScriptResult Failed(std::string kind, std::string message) {
        return {ScriptValue(), ScriptError{std::move(kind), std::move(message)}};
    }
    bool IsOk() const { return !error; }
};

// An asynchronous operation as the script side awaits it (a promise): it
// completes once, with a value or an error, and may be cancelled. Cancelling
// asks the engine's work to stop through the operation's token and completes
// the operation at once with the kind "canceled", the way a cancelled promise
// is rejected; whatever the work answers later is dropped.
//
// Thread-safe. The completion callback runs on the thread that completes the
// operation (a pool thread, or the caller's when it is already complete),
// outside the operation's lock.
class ScriptAsyncOperation {
public:
    using Callback = std::function<void(const ScriptResult&)>;

    ScriptAsyncOperation() = default;
    ScriptAsyncOperation(const ScriptAsyncOperation&) = delete;
    ScriptAsyncOperation& operator=(const ScriptAsyncOperation&) = delete;

    // The token the engine's work watches.
    CancellationToken Token() const { return cancellation_.Token(); }

    // The first completion wins; answers whether this one did.
    bool Complete(ScriptResult result);
    void Cancel();

    // Sets the one callback (a later call replaces it); runs it at once when
    // the operation has already completed.
    void OnCompleted(Callback callback);

    bool IsDone() const;
    // The result once done; none before.
    std::optional<ScriptResult> Result() const;

private:
    mutable std::mutex mutex_;
    CancellationSource cancellation_;
    std::optional<ScriptResult> result_;
    Callback callback_;
};

}  // namespace Folionix
