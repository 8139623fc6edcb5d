#pragma once

// The registry of script-visible classes: what the page reaches by the name
// "Folionix." followed by a class name. Each class declares its members
// beside its own code, in one table (member name as the page calls it, then
// the C++ member it reaches), and registers it at start-up:
//
//     [[maybe_unused]] const bool registered = RegisterScriptClass<LmzNews>("LmzNews", [](auto& c) {
//         c.Factory(&LmzNews::Create);
//         c.StaticProperty("current", &LmzNews::Current);
//         c.Property("td", &LmzNews::Td);
//     });
//
// The registry knows no class; the host knows only the registry. Values are
// converted between ScriptValue and C++ types in one place (ScriptConvert
// below), and so are errors (ScriptRegistry::ErrorOf): a call at the
// boundary never throws, it answers a ScriptResult. See ScriptValue.h for why
// this lies in platform/.

#include <any>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/Cancellation.h"
#include "platform/Task.h"
#include "platform/script/ScriptValue.h"

namespace Folionix {

// An argument of the wrong kind or count, found at the boundary before the
// member runs; it becomes the error kind "wrongArguments".
class ScriptArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Receives one raised event's argument, on the raising thread.
using ScriptEventHandler = std::function<void(const ScriptValue& argument)>;

// One script-visible class: its factories, static and instance members,
// properties and events. Members are found by the name the page uses (lower
// case first); methods and factories may be given once per argument count.
// Built during start-up by its registration, read-only afterwards.
class ScriptClass {
public:
    // self is the instance (none for statics); the arguments are those of the
    // call; the token is the operation's when the member answers one.
    using Function = std::function<ScriptValue(void* self, std::span<const ScriptValue> arguments)>;
    using Getter = std::function<ScriptValue(void* self)>;
    using Setter = std::function<void(void* self, const ScriptValue& value)>;
    using Subscribe = std::function<void(void* self, ScriptEventHandler handler)>;
    using Unsubscribe = std::function<void(void* self)>;

    struct Overloads {
        std::map<size_t, Function> byArity;
    };
    struct Property {
        Getter get;
        Setter put;
    };
    struct Event {
        Subscribe subscribe;
        Unsubscribe unsubscribe;
    };

    // "Folionix." and the class name.
    const std::string& Name() const { return name_; }

    const Overloads* Factories() const { return factories_.byArity.empty() ? nullptr : &factories_; }
    const Overloads* FindMethod(std::string_view name, bool isStatic) const;
    const Property* FindProperty(std::string_view name, bool isStatic) const;
    const Event* FindEvent(std::string_view name, bool isStatic) const;

    // For the registration's builder.
    void AddFactory(size_t arity, Function function);
    void AddMethod(std::string_view name, bool isStatic, size_t arity, Function function);
    void AddProperty(std::string_view name, bool isStatic, Property property);
    void AddEvent(std::string_view name, bool isStatic, Event event);

    explicit ScriptClass(std::string name) : name_(std::move(name)) {}

private:
    // A member name is lower case first and unique among the class's members
    // of its side (static or instance), overloads of a method apart.
    void CheckNewMember(std::string_view name, bool isStatic, bool isMethod) const;

    std::string name_;
    Overloads factories_;
    std::map<std::string, Overloads, std::less<>> methods_[2];
    std::map<std::string, Property, std::less<>> properties_[2];
    std::map<std::string, Event, std::less<>> events_[2];
};

// All script-visible classes by name. Classes register themselves while the
// program starts (static initialisation, one thread); afterwards every
// operation may be called from any thread, though the host calls them on its
// interface thread as the page would.
class ScriptRegistry {
public:
    static ScriptRegistry& Global();

    // The class of the name ("Folionix.X"), made on first use: a class may be
    // registered in parts, by more than one file, as long as no member is
    // given twice. The type is the C++ type its instances have (none for a
    // static class); one type has one class.
    ScriptClass& Define(std::string_view shortName, std::optional<std::type_index> type);

    const ScriptClass* Find(std::string_view name) const;
    const ScriptClass* FindByType(std::type_index type) const;
    std::vector<std::string> ClassNames() const;

    // ---- The boundary: each answers a value or an error and never throws.

    ScriptResult Create(std::string_view className, std::span<const ScriptValue> arguments) const;
    ScriptResult CallStatic(std::string_view className, std::string_view member,
                            std::span<const ScriptValue> arguments) const;
    ScriptResult Call(const ScriptObject& target, std::string_view member, std::span<const ScriptValue> arguments) const;
    ScriptResult GetStatic(std::string_view className, std::string_view property) const;
    ScriptResult Get(const ScriptObject& target, std::string_view property) const;
    ScriptResult PutStatic(std::string_view className, std::string_view property, const ScriptValue& value) const;
    ScriptResult Put(const ScriptObject& target, std::string_view property, const ScriptValue& value) const;
    // The page keeps one handler per event and target: subscribing again
    // replaces the handler, unsubscribing removes whatever is there.
    ScriptResult SubscribeStatic(std::string_view className, std::string_view event, ScriptEventHandler handler) const;
    ScriptResult Subscribe(const ScriptObject& target, std::string_view event, ScriptEventHandler handler) const;
    ScriptResult UnsubscribeStatic(std::string_view className, std::string_view event) const;
    ScriptResult Unsubscribe(const ScriptObject& target, std::string_view event) const;

    // The one place where an engine error becomes what the script side sees.
    static ScriptError ErrorOf(std::exception_ptr error);

private:
    ScriptRegistry() = default;

    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<ScriptClass>, std::less<>> classes_;
    std::map<std::type_index, ScriptClass*> byType_;
};

// ---- Conversions between C++ values and ScriptValue

template <typename T>
struct ScriptConvert;

namespace detail {

template <typename T>
struct IsTask : std::false_type {};
template <typename T>
struct IsTask<Task<T>> : std::true_type {
    using Result = T;
};

template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {
    using Element = T;
};

[[noreturn]] void ThrowWrongKind(std::string_view wanted, const ScriptValue& value);
const ScriptClass& ScriptClassOfType(std::type_index type);
double IntegralNumber(const ScriptValue& value, double low, double high, std::string_view wanted);

}  // namespace detail

template <>
struct ScriptConvert<ScriptValue> {
    static const ScriptValue& From(const ScriptValue& value) { return value; }
    static ScriptValue To(ScriptValue value) { return value; }
};

template <>
struct ScriptConvert<bool> {
    static bool From(const ScriptValue& value) {
        if (value.GetKind() != ScriptValue::Kind::Bool) detail::ThrowWrongKind("a boolean", value);
        return value.AsBool();
    }
    static ScriptValue To(bool value) { return ScriptValue::Bool(value); }
};

template <>
struct ScriptConvert<int32_t> {
    static int32_t From(const ScriptValue& value) {
        return static_cast<int32_t>(detail::IntegralNumber(value, std::numeric_limits<int32_t>::min(),
                                                           std::numeric_limits<int32_t>::max(), "a 32-bit integer"));
    }
    static ScriptValue To(int32_t value) { return ScriptValue::Int32(value); }
};

template <>
struct ScriptConvert<int64_t> {
    static int64_t From(const ScriptValue& value) {
        if (value.GetKind() == ScriptValue::Kind::Int64) return value.AsInt64();
        if (value.GetKind() == ScriptValue::Kind::Int32) return value.AsInt32();
        // Doubles beyond 2^63 do not convert; the bounds keep the cast defined.
        return static_cast<int64_t>(detail::IntegralNumber(value, -9223372036854775808.0, 9223372036854774784.0,
                                                           "a 64-bit integer"));
    }
    static ScriptValue To(int64_t value) { return ScriptValue::Int64(value); }
};

template <>
struct ScriptConvert<double> {
    static double From(const ScriptValue& value) {
        auto number = value.NumberValue();
        if (!number) detail::ThrowWrongKind("a number", value);
        return *number;
    }
    static ScriptValue To(double value) { return ScriptValue::Double(value); }
};

template <>
struct ScriptConvert<float> {
    static float From(const ScriptValue& value) { return static_cast<float>(ScriptConvert<double>::From(value)); }
    static ScriptValue To(float value) { return ScriptValue::Double(value); }
};

// A text argument: none arrives as the text "null", as the script side's
// null does at a text parameter; members that take "null" for none say so.
// A text result is never none.
template <>
struct ScriptConvert<std::string> {
    static constexpr std::string_view NullText = "null";
    static std::string_view View(const ScriptValue& value) {
        if (value.IsNone()) return NullText;
        if (value.GetKind() != ScriptValue::Kind::Text) detail::ThrowWrongKind("a text", value);
        return value.AsText();
    }
    static std::string From(const ScriptValue& value) { return std::string(View(value)); }
    static ScriptValue To(std::string value) { return ScriptValue::Text(std::move(value)); }
};

template <>
struct ScriptConvert<std::string_view> {
    // Points into the argument, which the binding keeps alive for the whole call.
    static std::string_view From(const ScriptValue& value) { return ScriptConvert<std::string>::View(value); }
    static ScriptValue To(std::string_view value) { return ScriptValue::Text(std::string(value)); }
};

template <>
struct ScriptConvert<const char*> {
    static ScriptValue To(const char* value) { return ScriptValue::Text(value ? value : ""); }
};

template <typename E>
    requires std::is_enum_v<E>
struct ScriptConvert<E> {
    static E From(const ScriptValue& value) { return static_cast<E>(ScriptConvert<int32_t>::From(value)); }
    static ScriptValue To(E value) { return ScriptValue::Int32(static_cast<int32_t>(value)); }
};

// Optional texts: none and "null" are none; as a result none is "".
template <>
struct ScriptConvert<std::optional<std::string>> {
    static std::optional<std::string> From(const ScriptValue& value) {
        std::string_view text = ScriptConvert<std::string>::View(value);
        if (text == ScriptConvert<std::string>::NullText) return std::nullopt;
        return std::string(text);
    }
    static ScriptValue To(const std::optional<std::string>& value) { return ScriptValue::Text(value.value_or("")); }
};

template <>
struct ScriptConvert<std::optional<std::string_view>> {
    static std::optional<std::string_view> From(const ScriptValue& value) {
        std::string_view text = ScriptConvert<std::string>::View(value);
        if (text == ScriptConvert<std::string>::NullText) return std::nullopt;
        return text;
    }
    static ScriptValue To(std::optional<std::string_view> value) {
        return ScriptValue::Text(std::string(value.value_or("")));
    }
};

// Other optionals: none both ways.
template <typename T>
struct ScriptConvert<std::optional<T>> {
    static std::optional<T> From(const ScriptValue& value) {
        if (value.IsNone()) return std::nullopt;
        return ScriptConvert<T>::From(value);
    }
    static ScriptValue To(const std::optional<T>& value) {
        if (!value) return ScriptValue();
        return ScriptConvert<T>::To(*value);
    }
};

template <typename T>
struct ScriptConvert<std::vector<T>> {
    static std::vector<T> From(const ScriptValue& value) {
        if (value.GetKind() != ScriptValue::Kind::Array) detail::ThrowWrongKind("an array", value);
        std::vector<T> items;
        items.reserve(value.AsArray().size());
        for (const ScriptValue& item : value.AsArray()) items.push_back(T(ScriptConvert<T>::From(item)));
        return items;
    }
    static ScriptValue To(const std::vector<T>& values) {
        ScriptValue::Array items;
        items.reserve(values.size());
        for (const T& item : values) items.push_back(ScriptConvert<T>::To(item));
        return ScriptValue::MakeArray(std::move(items));
    }
};

// An engine object: the class registered for its type. None is no object.
template <typename T>
struct ScriptConvert<std::shared_ptr<T>> {
    using Plain = std::remove_const_t<T>;
    static std::shared_ptr<T> From(const ScriptValue& value) {
        if (value.IsNone()) return nullptr;
        const ScriptClass& type = detail::ScriptClassOfType(typeid(Plain));
        if (value.GetKind() != ScriptValue::Kind::Object || value.AsObject().type != &type)
            detail::ThrowWrongKind("a " + type.Name(), value);
        return std::static_pointer_cast<Plain>(value.AsObject().instance);
    }
    static ScriptValue To(const std::shared_ptr<T>& object) {
        if (!object) return ScriptValue();
        const ScriptClass& type = detail::ScriptClassOfType(typeid(Plain));
        return ScriptValue::Object(
            ScriptObject{std::static_pointer_cast<void>(std::const_pointer_cast<Plain>(object)), &type});
    }
};

// An asynchronous result: the task's value once it completes, or its error
// through ScriptRegistry::ErrorOf. keepAlive (the call's arguments) lives
// until then, since the task may read them after the call has returned.
template <typename T>
struct ScriptConvert<Task<T>> {
    static ScriptValue To(Task<T> task, std::shared_ptr<ScriptAsyncOperation> operation,
                          std::shared_ptr<void> keepAlive) {
        task.OnDone([task, operation, keepAlive] {
            ScriptResult result;
            try {
                if constexpr (std::is_void_v<T>) {
                    task.Result();
                } else {
                    result.value = ScriptConvert<std::decay_t<T>>::To(task.Result());
                }
            } catch (...) {
                result.error = ScriptRegistry::ErrorOf(std::current_exception());
            }
            operation->Complete(std::move(result));
        });
        return ScriptValue::Async(std::move(operation));
    }
};

// ---- Binding of C++ functions

namespace detail {

template <typename F>
struct Signature : Signature<decltype(&std::decay_t<F>::operator())> {};
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
    using Result = R;
    using Arguments = std::tuple<A...>;
};
template <typename R, typename... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...)> {
    using Result = R;
    using Arguments = std::tuple<A...>;
    using Class = C;
};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const> : Signature<R (C::*)(A...)> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (C::*)(A...)> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (C::*)(A...)> {};

template <typename A>
using Stored = std::conditional_t<std::is_same_v<std::decay_t<A>, const char*>, std::string, std::decay_t<A>>;

template <typename A>
constexpr bool IsToken = std::is_same_v<std::decay_t<A>, CancellationToken>;

template <typename Tuple>
struct ScriptArity;
template <typename... A>
struct ScriptArity<std::tuple<A...>> {
    static constexpr size_t value = (0 + ... + (IsToken<A> ? 0 : 1));
};

// The arguments of one call, converted and kept together with the values
// they were converted from (texts passed as views point into those).
template <typename... A>
struct CallState {
    std::vector<ScriptValue> values;
    std::tuple<Stored<A>...> arguments;
};

template <typename Tuple>
struct StateOf;
template <typename... A>
struct StateOf<std::tuple<A...>> {
    using Type = CallState<A...>;
};

template <typename A>
Stored<A> ConvertArgument(const std::vector<ScriptValue>& values, size_t& next, const CancellationToken& token) {
    if constexpr (IsToken<A>) {
        return token;
    } else {
        size_t index = next++;
        try {
            return Stored<A>(ScriptConvert<Stored<A>>::From(values[index]));
        } catch (const ScriptArgumentError& error) {
            throw ScriptArgumentError("argument " + std::to_string(index + 1) + " must be " + error.what());
        }
    }
}

template <typename... A>
std::tuple<Stored<A>...> ConvertArguments(const std::vector<ScriptValue>& values, const CancellationToken& token,
                                          std::tuple<A...>*) {
    [[maybe_unused]] size_t next = 0;
    // Braced initialisation converts left to right.
    return std::tuple<Stored<A>...>{ConvertArgument<A>(values, next, token)...};
}

// Calls invoke(arguments...) and converts its answer, keeping the arguments
// alive until an asynchronous answer completes.
template <typename Result, typename Arguments, typename Invoke>
ScriptValue CallWithArguments(std::span<const ScriptValue> values, Invoke&& invoke) {
    using State = typename StateOf<Arguments>::Type;
    auto state = std::make_shared<State>();
    state->values.assign(values.begin(), values.end());
    std::shared_ptr<ScriptAsyncOperation> operation;
    CancellationToken token;
    if constexpr (IsTask<std::decay_t<Result>>::value) {
        operation = std::make_shared<ScriptAsyncOperation>();
        token = operation->Token();
    }
    state->arguments = ConvertArguments(state->values, token, static_cast<Arguments*>(nullptr));
    if constexpr (std::is_void_v<Result>) {
        std::apply(invoke, state->arguments);
        return ScriptValue();
    } else if constexpr (IsTask<std::decay_t<Result>>::value) {
        return ScriptConvert<std::decay_t<Result>>::To(std::apply(invoke, state->arguments), std::move(operation),
                                                       state);
    } else {
        return ScriptConvert<std::decay_t<Result>>::To(std::apply(invoke, state->arguments));
    }
}

template <typename F>
ScriptClass::Function BindStatic(F function) {
    using Sig = Signature<std::conditional_t<std::is_function_v<F>, F*, F>>;
    return [function](void*, std::span<const ScriptValue> values) {
        return CallWithArguments<typename Sig::Result, typename Sig::Arguments>(
            values, [&function](auto&... arguments) -> decltype(auto) { return std::invoke(function, arguments...); });
    };
}

template <typename Tuple>
struct DropFirst;
template <typename First, typename... Rest>
struct DropFirst<std::tuple<First, Rest...>> {
    using Type = std::tuple<Rest...>;
};

// A member function of T, or a callable that takes T& first.
template <typename T, typename F>
ScriptClass::Function BindInstance(F function) {
    using Sig = Signature<F>;
    if constexpr (std::is_member_function_pointer_v<F>) {
        return [function](void* self, std::span<const ScriptValue> values) {
            T& object = *static_cast<T*>(self);
            return CallWithArguments<typename Sig::Result, typename Sig::Arguments>(
                values, [&](auto&... arguments) -> decltype(auto) { return (object.*function)(arguments...); });
        };
    } else {
        return [function](void* self, std::span<const ScriptValue> values) {
            T& object = *static_cast<T*>(self);
            return CallWithArguments<typename Sig::Result, typename DropFirst<typename Sig::Arguments>::Type>(
                values, [&](auto&... arguments) -> decltype(auto) { return function(object, arguments...); });
        };
    }
}

template <typename F>
constexpr size_t StaticArity() {
    using Sig = Signature<std::conditional_t<std::is_function_v<F>, F*, F>>;
    return ScriptArity<typename Sig::Arguments>::value;
}

template <typename F>
constexpr size_t InstanceArity() {
    using Sig = Signature<F>;
    if constexpr (std::is_member_function_pointer_v<F>)
        return ScriptArity<typename Sig::Arguments>::value;
    else
        return ScriptArity<typename DropFirst<typename Sig::Arguments>::Type>::value;
}

}  // namespace detail

// The registration's view of one class. T is the C++ type of its instances
// (void for a static class).
template <typename T>
class ScriptClassBuilder {
public:
    explicit ScriptClassBuilder(ScriptClass& type) : type_(type) {}

    // A constructor: a function answering std::shared_ptr<T>.
    template <typename F>
    ScriptClassBuilder& Factory(F function) {
        type_.AddFactory(detail::StaticArity<F>(), detail::BindStatic(std::move(function)));
        return *this;
    }
    template <typename F>
    ScriptClassBuilder& StaticMethod(std::string_view name, F function) {
        type_.AddMethod(name, true, detail::StaticArity<F>(), detail::BindStatic(std::move(function)));
        return *this;
    }
    // A member function of T, or a callable taking T& first.
    template <typename F>
    ScriptClassBuilder& Method(std::string_view name, F function) {
        static_assert(!std::is_void_v<T>, "A static class has no instance methods");
        type_.AddMethod(name, false, detail::InstanceArity<F>(), detail::BindInstance<T>(std::move(function)));
        return *this;
    }
    // A read-only property, or one with a setter taking the value.
    template <typename G>
    ScriptClassBuilder& Property(std::string_view name, G getter) {
        type_.AddProperty(name, false, {Getter(std::move(getter)), nullptr});
        return *this;
    }
    template <typename G, typename S>
    ScriptClassBuilder& Property(std::string_view name, G getter, S setter) {
        type_.AddProperty(name, false, {Getter(std::move(getter)), Setter(std::move(setter))});
        return *this;
    }
    template <typename G>
    ScriptClassBuilder& StaticProperty(std::string_view name, G getter) {
        type_.AddProperty(name, true, {StaticGetter(std::move(getter)), nullptr});
        return *this;
    }
    template <typename G, typename S>
    ScriptClassBuilder& StaticProperty(std::string_view name, G getter, S setter) {
        type_.AddProperty(name, true, {StaticGetter(std::move(getter)), StaticSetter(std::move(setter))});
        return *this;
    }
    // A fixed value, such as a member of an enumeration.
    template <typename V>
    ScriptClassBuilder& Constant(std::string_view name, V value) {
        ScriptValue fixed = ScriptConvert<V>::To(value);
        type_.AddProperty(name, true, {[fixed](void*) { return fixed; }, nullptr});
        return *this;
    }
    // subscribe(handler) keeps the page's one handler of the event, replacing
    // an earlier one; unsubscribe() drops it.
    ScriptClassBuilder& StaticEvent(std::string_view name, std::function<void(ScriptEventHandler)> subscribe,
                                    std::function<void()> unsubscribe) {
        type_.AddEvent(name, true,
                       {[subscribe](void*, ScriptEventHandler handler) { subscribe(std::move(handler)); },
                        [unsubscribe](void*) { unsubscribe(); }});
        return *this;
    }
    template <typename U = T>
    ScriptClassBuilder& Event(std::string_view name,
                              std::type_identity_t<std::function<void(U&, ScriptEventHandler)>> subscribe,
                              std::type_identity_t<std::function<void(U&)>> unsubscribe) {
        static_assert(!std::is_void_v<T>, "A static class has no instance events");
        type_.AddEvent(name, false,
                       {[subscribe](void* self, ScriptEventHandler handler) {
                            subscribe(*static_cast<U*>(self), std::move(handler));
                        },
                        [unsubscribe](void* self) { unsubscribe(*static_cast<U*>(self)); }});
        return *this;
    }

private:
    template <typename G>
    static ScriptClass::Getter Getter(G getter) {
        ScriptClass::Function call = detail::BindInstance<T>(std::move(getter));
        return [call](void* self) { return call(self, {}); };
    }
    template <typename S>
    static ScriptClass::Setter Setter(S setter) {
        static_assert(detail::InstanceArity<S>() == 1, "A setter takes the value");
        ScriptClass::Function call = detail::BindInstance<T>(std::move(setter));
        return [call](void* self, const ScriptValue& value) { call(self, std::span<const ScriptValue>(&value, 1)); };
    }
    template <typename G>
    static ScriptClass::Getter StaticGetter(G getter) {
        ScriptClass::Function call = detail::BindStatic(std::move(getter));
        return [call](void*) { return call(nullptr, {}); };
    }
    template <typename S>
    static ScriptClass::Setter StaticSetter(S setter) {
        static_assert(detail::StaticArity<S>() == 1, "A setter takes the value");
        ScriptClass::Function call = detail::BindStatic(std::move(setter));
        return [call](void*, const ScriptValue& value) { call(nullptr, std::span<const ScriptValue>(&value, 1)); };
    }

    ScriptClass& type_;
};

// The name the page calls a C++ member by: its first letter in lower case.
std::string ScriptMemberName(std::string_view cppName);

// Registers (or extends) the class "Folionix." + shortName with the members
// the function declares. Answers true, for use as a static initialiser.
template <typename T>
bool RegisterScriptClass(std::string_view shortName, const std::function<void(ScriptClassBuilder<T>&)>& declare) {
    std::optional<std::type_index> type;
    if constexpr (!std::is_void_v<T>) type = std::type_index(typeid(T));
    ScriptClassBuilder<T> builder(ScriptRegistry::Global().Define(shortName, type));
    declare(builder);
    return true;
}

}  // namespace Folionix
