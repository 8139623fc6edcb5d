// See the copy constructor's declaration.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "platform/script/ScriptValue.h"

#include <stdexcept>

namespace Folionix {

namespace {

// The accessors call this before std::get, so a wrong read ends in a logic_error that names both
// kinds, not in std::bad_variant_access. The three number kinds share one word: AsInt32 on a
// Double says "of kind number read as number".
[[noreturn]] void ThrowKind(ScriptValue::Kind wanted, ScriptValue::Kind actual) {
    throw std::logic_error("A script value of kind " + std::string(ScriptValue::DescribeKind(actual)) +
                           " read as " + std::string(ScriptValue::DescribeKind(wanted)));
}

}  // namespace

ScriptValue::ScriptValue(Storage value) : value_(std::move(value)) {}
ScriptValue::ScriptValue(const ScriptValue& other) = default;
ScriptValue::ScriptValue(ScriptValue&& other) noexcept = default;
ScriptValue& ScriptValue::operator=(const ScriptValue& other) = default;
ScriptValue& ScriptValue::operator=(ScriptValue&& other) noexcept = default;
ScriptValue::~ScriptValue() = default;

// The index given to in_place_index is the numeric value of the Kind, because GetKind casts the
// variant's index straight to the enum: Int64 is alternative 3 and Kind::Int64 is 3. A new or
// moved kind has to change the enum, Storage, these factories and the std::get calls together.
ScriptValue ScriptValue::Bool(bool value) { return ScriptValue(Storage(std::in_place_index<1>, value)); }
ScriptValue ScriptValue::Int32(int32_t value) { return ScriptValue(Storage(std::in_place_index<2>, value)); }
ScriptValue ScriptValue::Int64(int64_t value) { return ScriptValue(Storage(std::in_place_index<3>, value)); }
ScriptValue ScriptValue::Double(double value) { return ScriptValue(Storage(std::in_place_index<4>, value)); }
ScriptValue ScriptValue::Text(std::string value) {
    return ScriptValue(Storage(std::in_place_index<5>, std::move(value)));
}
ScriptValue ScriptValue::MakeArray(Array values) {
    return ScriptValue(Storage(std::in_place_index<6>, std::move(values)));
}

ScriptValue ScriptValue::Object(ScriptObject object) {
    // Only the instance is tested, so a reference with a type but no instance becomes none as
    // well.
    if (!object.instance) return ScriptValue();
    return ScriptValue(Storage(std::in_place_index<7>, std::move(object)));
}

ScriptValue ScriptValue::Async(std::shared_ptr<ScriptAsyncOperation> operation) {
    if (!operation) return ScriptValue();
    return ScriptValue(Storage(std::in_place_index<8>, std::move(operation)));
}

// The variant compares the alternative first, so Int32(1), Int64(1) and Double(1.0) all differ
// from one another. Arrays compare element by element, operations by pointer, and a NaN double is
// unequal even to itself.
bool ScriptValue::operator==(const ScriptValue& other) const { return value_ == other.value_; }

bool ScriptValue::IsNumber() const {
    Kind kind = GetKind();
    return kind == Kind::Int32 || kind == Kind::Int64 || kind == Kind::Double;
}

bool ScriptValue::AsBool() const {
    if (GetKind() != Kind::Bool) ThrowKind(Kind::Bool, GetKind());
    return std::get<1>(value_);
}

int32_t ScriptValue::AsInt32() const {
    if (GetKind() != Kind::Int32) ThrowKind(Kind::Int32, GetKind());
    return std::get<2>(value_);
}

int64_t ScriptValue::AsInt64() const {
    if (GetKind() != Kind::Int64) ThrowKind(Kind::Int64, GetKind());
    return std::get<3>(value_);
}

double ScriptValue::AsDouble() const {
    if (GetKind() != Kind::Double) ThrowKind(Kind::Double, GetKind());
    return std::get<4>(value_);
}

// The reference points into this value's own storage, so it ends with the value or with the next
// assignment to it.
const std::string& ScriptValue::AsText() const {
    if (GetKind() != Kind::Text) ThrowKind(Kind::Text, GetKind());
    return std::get<5>(value_);
}

const ScriptValue::Array& ScriptValue::AsArray() const {
    if (GetKind() != Kind::Array) ThrowKind(Kind::Array, GetKind());
    return std::get<6>(value_);
}

const ScriptObject& ScriptValue::AsObject() const {
    if (GetKind() != Kind::Object) ThrowKind(Kind::Object, GetKind());
    return std::get<7>(value_);
}

const std::shared_ptr<ScriptAsyncOperation>& ScriptValue::AsAsync() const {
    if (GetKind() != Kind::Async) ThrowKind(Kind::Async, GetKind());
    return std::get<8>(value_);
}

std::optional<double> ScriptValue::NumberValue() const {
    switch (GetKind()) {
        case Kind::Int32: return static_cast<double>(std::get<2>(value_));
        // A double holds whole numbers exactly only up to 2^53, so a larger Int64 may be rounded:
        // 9007199254740993 becomes 9007199254740992.
        case Kind::Int64: return static_cast<double>(std::get<3>(value_));
        case Kind::Double: return std::get<4>(value_);
        default: return std::nullopt;
    }
}

std::string_view ScriptValue::DescribeKind(Kind kind) {
    switch (kind) {
        case Kind::None: return "none";
        case Kind::Bool: return "boolean";
        case Kind::Int32:
        case Kind::Int64:
        case Kind::Double: return "number";
        case Kind::Text: return "text";
        case Kind::Array: return "array";
        case Kind::Object: return "object";
        case Kind::Async: return "operation";
    }
    return "value";
}

bool ScriptAsyncOperation::Complete(ScriptResult result) {
    Callback callback;
    {
        std::lock_guard lock(mutex_);
        // result_ is set at most once, which is what makes the first completion win.
        if (result_) return false;
        result_ = std::move(result);
        callback = callback_;
    }
    // The callback runs after the lock is released, so it may itself call IsDone, Result or
    // OnCompleted, which take the same non-recursive mutex. Reading result_ unlocked works because
    // it is never assigned again once set.
    if (callback) callback(*result_);
    return true;
}

void ScriptAsyncOperation::Cancel() {
    // The work sees the token first, so that it stops before anything reads
    // the completion.
    cancellation_.Cancel();
    // After an earlier completion this changes nothing and the first result stays, though the
    // token has been cancelled all the same.
    Complete(ScriptResult::Failed("canceled", "Canceled"));
}

void ScriptAsyncOperation::OnCompleted(Callback callback) {
    std::optional<ScriptResult> done;
    {
        std::lock_guard lock(mutex_);
        // Storing the callback and copying the result under one lock leaves no gap for a
        // completion on another thread: either it came first and done holds its result, or it
        // comes later and finds callback_.
        callback_ = callback;
        done = result_;
    }
    if (done && callback) callback(*done);
}

bool ScriptAsyncOperation::IsDone() const {
    std::lock_guard lock(mutex_);
    return result_.has_value();
}

std::optional<ScriptResult> ScriptAsyncOperation::Result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

}  // namespace Folionix
