/*
 * Maps class names to script-visible members and carries out what a script asks of them. A request
 * finds its class by name or takes it from the target object, looks up the member on the static or
 * the instance side, and runs it inside a guard that turns exceptions into a failed result.
 * Registration works the other way: mistakes there throw std::logic_error. The mutex covers the
 * lookups in the class tables but not the members of a class, so a class should be complete before
 * scripts use it.
 */
#include "platform/script/ScriptRegistry.h"

#include <typeinfo>

#include "platform/FormatException.h"

namespace Folionix {

namespace {

constexpr std::string_view Prefix = "Folionix.";

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Lists the argument counts for an error message: 0, 1 and 3 give "0, 1 or 3", and a single count
// stands alone.
std::string ArityText(const ScriptClass::Overloads& overloads) {
    std::string text;
    size_t index = 0;
    for (const auto& [arity, function] : overloads.byArity) {
        if (index > 0) text += index + 1 == overloads.byArity.size() ? " or " : ", ";
        text += std::to_string(arity);
        ++index;
    }
    return text;
}

// Runs a member at the boundary: every error becomes the result's error.
template <typename Body>
ScriptResult Guarded(const std::string& what, Body&& body) {
    try {
        return ScriptResult::Ok(body());
    } catch (const ScriptArgumentError& error) {
        // Caught apart from the rest because the member's name is known here, while ErrorOf sees
        // nothing but the exception.
        return ScriptResult::Failed("wrongArguments", what + ": " + error.what());
    } catch (...) {
        return {ScriptValue(), ScriptRegistry::ErrorOf(std::current_exception())};
    }
}

// Overloads are told apart by the number of arguments alone; their kinds are left to the function
// itself. self is null for constructors and static methods.
ScriptResult Invoke(const ScriptClass& type, const ScriptClass::Overloads& overloads, const std::string& what,
                    void* self, std::span<const ScriptValue> arguments) {
    auto found = overloads.byArity.find(arguments.size());
    if (found == overloads.byArity.end())
        return ScriptResult::Failed("wrongArguments", what + " takes " + ArityText(overloads) + " arguments, not " +
                                                          std::to_string(arguments.size()));
    return Guarded(what, [&] { return found->second(self, arguments); });
}

ScriptResult UnknownClass(std::string_view name) {
    return ScriptResult::Failed("unknownClass", "No script-visible class " + Quoted(name));
}

ScriptResult UnknownMember(const ScriptClass& type, std::string_view kind, std::string_view name) {
    return ScriptResult::Failed("unknownMember", type.Name() + " has no " + std::string(kind) + " " + Quoted(name));
}

ScriptResult NotAnObject() { return ScriptResult::Failed("wrongArguments", "The target is not an object"); }

}  // namespace

namespace detail {

// wanted is the start of the sentence, to which the kind actually given is added.
void ThrowWrongKind(std::string_view wanted, const ScriptValue& value) {
    throw ScriptArgumentError(std::string(wanted) + ", not " + std::string(ScriptValue::DescribeKind(value.GetKind())));
}

// A missing class is a mistake in registration and not in the script's arguments, hence a
// logic_error, which ErrorOf reports as "invalidOperation".
const ScriptClass& ScriptClassOfType(std::type_index type) {
    const ScriptClass* found = ScriptRegistry::Global().FindByType(type);
    if (!found) throw std::logic_error(std::string("No script-visible class for the type ") + type.name());
    return *found;
}

// Accepts a value that holds a whole number and answers it as a double, leaving the conversion to
// the caller.
double IntegralNumber(const ScriptValue& value, double low, double high, std::string_view wanted) {
    std::optional<double> number = value.NumberValue();
    if (!number) ThrowWrongKind(wanted, value);
    // An Int32 is whole by nature and skips the tests below, the range included.
    if (value.GetKind() == ScriptValue::Kind::Int32) return *number;
    // Both bounds are allowed. With 0 and 10, the value 10.0 passes, while 2.5 fails because trunc
    // gives 2; NaN and infinities are stopped by the first test.
    if (!std::isfinite(*number) || std::trunc(*number) != *number || *number < low || *number > high)
        throw ScriptArgumentError(std::string(wanted) + ", not a number outside its range or with a fraction");
    return *number;
}

}  // namespace detail

// Instance members are at index 0 and static ones at index 1, here and in the lookups below. Null
// means there is no such member on that side.
const ScriptClass::Overloads* ScriptClass::FindMethod(std::string_view name, bool isStatic) const {
    auto& methods = methods_[isStatic ? 1 : 0];
    auto found = methods.find(name);
    return found == methods.end() ? nullptr : &found->second;
}

const ScriptClass::Property* ScriptClass::FindProperty(std::string_view name, bool isStatic) const {
    auto& properties = properties_[isStatic ? 1 : 0];
    auto found = properties.find(name);
    return found == properties.end() ? nullptr : &found->second;
}

const ScriptClass::Event* ScriptClass::FindEvent(std::string_view name, bool isStatic) const {
    auto& events = events_[isStatic ? 1 : 0];
    auto found = events.find(name);
    return found == events.end() ? nullptr : &found->second;
}

// Within one side a name belongs to one kind of member. A method may meet a method of the same
// name, because overloads share it, but not a property or an event. The static and the instance
// side do not clash.
void ScriptClass::CheckNewMember(std::string_view name, bool isStatic, bool isMethod) const {
    if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z'))
        throw std::logic_error(name_ + ": script member names begin with a lower-case letter: " + Quoted(name));
    int side = isStatic ? 1 : 0;
    bool taken = (!isMethod && methods_[side].contains(name)) || properties_[side].contains(name) ||
                 events_[side].contains(name);
    if (taken) throw std::logic_error(name_ + ": the member " + Quoted(name) + " is given twice");
}

// Two constructors with the same argument count could not be told apart by Invoke, so the second
// is refused.
void ScriptClass::AddFactory(size_t arity, Function function) {
    if (!factories_.byArity.emplace(arity, std::move(function)).second)
        throw std::logic_error(name_ + ": two constructors take " + std::to_string(arity) + " arguments");
}

void ScriptClass::AddMethod(std::string_view name, bool isStatic, size_t arity, Function function) {
    CheckNewMember(name, isStatic, true);
    // The first overload of a name creates its entry and later ones join it: "open" may exist with
    // 1 and with 2 arguments, but not twice with 1.
    auto& overloads = methods_[isStatic ? 1 : 0][std::string(name)];
    if (!overloads.byArity.emplace(arity, std::move(function)).second)
        throw std::logic_error(name_ + ": the method " + Quoted(name) + " is given twice with " +
                               std::to_string(arity) + " arguments");
}

void ScriptClass::AddProperty(std::string_view name, bool isStatic, Property property) {
    CheckNewMember(name, isStatic, false);
    // The insertion cannot meet an existing name, as CheckNewMember has just ruled that out.
    properties_[isStatic ? 1 : 0].emplace(std::string(name), std::move(property));
}

void ScriptClass::AddEvent(std::string_view name, bool isStatic, Event event) {
    CheckNewMember(name, isStatic, false);
    events_[isStatic ? 1 : 0].emplace(std::string(name), std::move(event));
}

// Lowers just the first letter, and just A to Z: "GetName" becomes "getName", "URLFor" becomes
// "uRLFor". Other names are left alone, and CheckNewMember refuses those that still do not begin
// with a to z.
std::string ScriptMemberName(std::string_view cppName) {
    std::string name(cppName);
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return name;
}

ScriptRegistry& ScriptRegistry::Global() {
    static ScriptRegistry* registry = new ScriptRegistry();  // never destroyed: registrations outlive static destructors
    return *registry;
}

// Answers the class of that name and makes it when it is new, so several registrations can add to
// one class. The short name gets the prefix here, whereas Find expects the full name.
ScriptClass& ScriptRegistry::Define(std::string_view shortName, std::optional<std::type_index> type) {
    std::string name = std::string(Prefix) + std::string(shortName);
    std::lock_guard lock(mutex_);
    auto found = classes_.find(name);
    // The class lives behind a unique_ptr, so its address stays the same while the map grows;
    // byType_ relies on that.
    if (found == classes_.end()) found = classes_.emplace(name, std::make_unique<ScriptClass>(name)).first;
    ScriptClass* scriptClass = found->second.get();
    if (type) {
        // emplace leaves an existing entry alone. Giving the same type and class again is
        // harmless, but a type can belong to one class only, or FindByType would have no clear
        // answer.
        auto [known, added] = byType_.emplace(*type, scriptClass);
        if (!added && known->second != scriptClass)
            throw std::logic_error(name + ": the type is already the class " + known->second->Name());
    }
    return *scriptClass;
}

// The lock ends with the lookup, and the caller uses the class without it.
const ScriptClass* ScriptRegistry::Find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto found = classes_.find(name);
    return found == classes_.end() ? nullptr : found->second.get();
}

// Matches the exact type: an object of a derived type is not found under its base class.
const ScriptClass* ScriptRegistry::FindByType(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto found = byType_.find(type);
    return found == byType_.end() ? nullptr : found->second;
}

// Copies the names under the lock, so the caller can go through them while classes are still being
// added.
std::vector<std::string> ScriptRegistry::ClassNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, type] : classes_) names.push_back(name);
    return names;
}

ScriptResult ScriptRegistry::Create(std::string_view className, std::span<const ScriptValue> arguments) const {
    const ScriptClass* type = Find(className);
    if (!type) return UnknownClass(className);
    const ScriptClass::Overloads* factories = type->Factories();
    // A class may be known to scripts without being constructible, for instance when its objects
    // come from other calls.
    if (!factories)
        return ScriptResult::Failed("unknownMember", type->Name() + " has no constructor the script can call");
    return Invoke(*type, *factories, "The constructor of " + type->Name(), nullptr, arguments);
}

ScriptResult ScriptRegistry::CallStatic(std::string_view className, std::string_view member,
                                        std::span<const ScriptValue> arguments) const {
    const ScriptClass* type = Find(className);
    if (!type) return UnknownClass(className);
    const ScriptClass::Overloads* method = type->FindMethod(member, true);
    if (!method) return UnknownMember(*type, "static method", member);
    return Invoke(*type, *method, type->Name() + "." + std::string(member), nullptr, arguments);
}

ScriptResult ScriptRegistry::Call(const ScriptObject& target, std::string_view member,
                                  std::span<const ScriptValue> arguments) const {
    // The target carries its class, so no lookup by name and no lock is needed. Both parts must be
    // set before either is used.
    if (!target.type || !target.instance) return NotAnObject();
    const ScriptClass::Overloads* method = target.type->FindMethod(member, false);
    if (!method) return UnknownMember(*target.type, "method", member);
    // The function gets a bare pointer, so target must keep the instance alive until the call
    // returns.
    return Invoke(*target.type, *method, target.type->Name() + "." + std::string(member), target.instance.get(),
                  arguments);
}

ScriptResult ScriptRegistry::GetStatic(std::string_view className, std::string_view property) const {
    const ScriptClass* type = Find(className);
    if (!type) return UnknownClass(className);
    const ScriptClass::Property* found = type->FindProperty(property, true);
    if (!found) return UnknownMember(*type, "static property", property);
    // Getters are foreign code that may throw, so they run in the guard just as methods do.
    return Guarded(type->Name() + "." + std::string(property), [&] { return found->get(nullptr); });
}

ScriptResult ScriptRegistry::Get(const ScriptObject& target, std::string_view property) const {
    if (!target.type || !target.instance) return NotAnObject();
    const ScriptClass::Property* found = target.type->FindProperty(property, false);
    if (!found) return UnknownMember(*target.type, "property", property);
    return Guarded(target.type->Name() + "." + std::string(property),
                   [&] { return found->get(target.instance.get()); });
}

ScriptResult ScriptRegistry::PutStatic(std::string_view className, std::string_view property,
                                       const ScriptValue& value) const {
    const ScriptClass* type = Find(className);
    if (!type) return UnknownClass(className);
    const ScriptClass::Property* found = type->FindProperty(property, true);
    if (!found) return UnknownMember(*type, "static property", property);
    // A property without a setter is read-only. The script is told there is no writable property
    // of that name, which differs from the message for an unknown one.
    if (!found->put) return UnknownMember(*type, "writable static property", property);
    return Guarded(type->Name() + "." + std::string(property), [&] {
        found->put(nullptr, value);
        // A successful write has nothing to answer, so the result holds an empty value.
        return ScriptValue();
    });
}

ScriptResult ScriptRegistry::Put(const ScriptObject& target, std::string_view property,
                                 const ScriptValue& value) const {
    if (!target.type || !target.instance) return NotAnObject();
    const ScriptClass::Property* found = target.type->FindProperty(property, false);
    if (!found) return UnknownMember(*target.type, "property", property);
    // Tested before the guard, since calling an empty setter would give a less telling error.
    if (!found->put) return UnknownMember(*target.type, "writable property", property);
    return Guarded(target.type->Name() + "." + std::string(property), [&] {
        found->put(target.instance.get(), value);
        return ScriptValue();
    });
}

ScriptResult ScriptRegistry::SubscribeStatic(std::string_view className, std::string_view event,
                                             ScriptEventHandler handler) const {
    const ScriptClass* type = Find(className);
    if (!type) return UnknownClass(className);
    const ScriptClass::Event* found = type->FindEvent(event, true);
    if (!found) return UnknownMember(*type, "static event", event);
    return Guarded(type->Name() + "." + std::string(event), [&] {
        // The handler is moved on only once the event has been found; the guard runs its body a
        // single time.
        found->subscribe(nullptr, std::move(handler));
        return ScriptValue();
    });
}

ScriptResult ScriptRegistry::Subscribe(const ScriptObject& target, std::string_view event,
                                       ScriptEventHandler handler) const {
    if (!target.type || !target.instance) return NotAnObject();
    const ScriptClass::Event* found = target.type->FindEvent(event, false);
    if (!found) return UnknownMember(*target.type, "event", event);
    return Guarded(target.type->Name() + "." + std::string(event), [&] {
        found->subscribe(target.instance.get(), std::move(handler));
        return ScriptValue();
    });
}

// Takes no handler: what is to be removed is known by the event alone, or for an object by the
// event and the instance.
ScriptResult ScriptRegistry::UnsubscribeStatic(std::string_view className, std::string_view event) const {
    const ScriptClass* type = Find(className);
    if (!type) return UnknownClass(className);
    const ScriptClass::Event* found = type->FindEvent(event, true);
    if (!found) return UnknownMember(*type, "static event", event);
    return Guarded(type->Name() + "." + std::string(event), [&] {
        found->unsubscribe(nullptr);
        return ScriptValue();
    });
}

ScriptResult ScriptRegistry::Unsubscribe(const ScriptObject& target, std::string_view event) const {
    if (!target.type || !target.instance) return NotAnObject();
    const ScriptClass::Event* found = target.type->FindEvent(event, false);
    if (!found) return UnknownMember(*target.type, "event", event);
    return Guarded(target.type->Name() + "." + std::string(event), [&] {
        found->unsubscribe(target.instance.get());
        return ScriptValue();
    });
}

// Sorts an exception into the short codes a script can test. The pointer must not be null, since
// rethrowing a null one is undefined.
ScriptError ScriptRegistry::ErrorOf(std::exception_ptr error) {
    try {
        // Rethrowing is the way to reach the type of a stored exception. The first handler that
        // fits wins, so derived types stand before their bases: std::invalid_argument and
        // std::out_of_range are logic_errors and would otherwise be reported as
        // "invalidOperation".
        std::rethrow_exception(error);
    } catch (const ScriptArgumentError& e) {
        return {"wrongArguments", e.what()};
    } catch (const OperationCanceledException& e) {
        return {"canceled", e.what()};
    } catch (const FormatException& e) {
        return {"format", e.what()};
    } catch (const std::invalid_argument& e) {
        return {"argument", e.what()};
    } catch (const std::out_of_range& e) {
        // This is what the at() of a standard map throws for a missing key, but an index past the
        // end of a vector arrives here too.
        return {"keyNotFound", e.what()};
    } catch (const std::bad_cast& e) {
        return {"invalidCast", e.what()};
    } catch (const std::logic_error& e) {
        return {"invalidOperation", e.what()};
    } catch (const std::exception& e) {
        return {"error", e.what()};
    } catch (...) {
        // Reached by thrown values that do not derive from std::exception, which carry no message
        // to pass on.
        return {"error", "Unknown error"};
    }
}

}  // namespace Folionix
