/*
 * Drives the script registry through a small probe class that is registered during static
 * initialisation and then reached by name, as a script would reach it. Arguments go in as
 * ScriptValue lists, and a ScriptResult comes back with a value or with an error's kind and
 * message. The asynchronous tests steer their work through the probe's static pending completion,
 * which echoLater replaces when it starts and failLater merely reuses. The registry and the
 * probe's static members outlive a single test, so a handler left in them would too.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FormatException.h"
#include "platform/Task.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {
namespace {

// A class of the test's own, registered as the engine's classes are.
class RegistryProbe {
public:
    explicit RegistryProbe(std::string name) : name_(std::move(name)) {}
    static std::shared_ptr<RegistryProbe> Create() { return std::make_shared<RegistryProbe>("unnamed"); }
    static std::shared_ptr<RegistryProbe> CreateNamed(std::string_view name) {
        return std::make_shared<RegistryProbe>(std::string(name));
    }

    const std::string& Name() const { return name_; }
    int32_t Count() const { return count_; }
    void SetCount(int32_t count) { count_ = count; }
    std::optional<std::string> Note() const { return note_; }
    void SetNote(std::optional<std::string> note) { note_ = std::move(note); }

    // The sum is computed in 64 bits because b is 64 bits wide, so 2 + 2^40 does not overflow.
    int64_t Add(int32_t a, int64_t b) const { return a + b; }
    double Half(double value) const { return value / 2; }
    // The separator follows the last part too: "a" and "b" give "a;b;".
    std::string Join(const std::vector<std::string>& parts) const {
        std::string joined;
        for (const auto& part : parts) joined += part + ";";
        return joined;
    }
    std::string Echo(std::string_view text) const { return std::string(text); }
    // Without another probe it returns this one, through self_. The factory without arguments sets
    // self_; a probe made by CreateNamed leaves it empty and would return null here.
    std::shared_ptr<RegistryProbe> Self(const std::shared_ptr<RegistryProbe>& other) {
        return other ? other : self_.lock();
    }
    // An absent result that is not a text, to set against Note, whose absence scripts see as an
    // empty text.
    std::optional<std::vector<std::string>> Missing() const { return std::nullopt; }

    // The page's one handler of "changed".
    ScriptEventHandler changed;
    // Weak, since a shared pointer to itself would keep the probe alive for ever.
    std::weak_ptr<RegistryProbe> self_;

    static inline ScriptEventHandler tick;
    // What the running operation waits for; a test finishes the work by setting its result. Empty
    // until EchoLater has run once, and replaced on each run.
    static inline std::optional<Completion<std::string>> pending;
    // The token handed to the latest EchoLater, kept so that a test can see whether cancelling
    // reached the work.
    static inline std::optional<CancellationToken> seenToken;

private:
    std::string name_;
    int32_t count_ = 0;
    std::optional<std::string> note_;
};

// Reads the text after the operation has suspended: the registry must keep
// the argument alive until then.
Task<std::string> EchoLater(std::string_view text, CancellationToken token) {
    // The tests look at the token and the completion right after the call returns, so both must be
    // set before the first suspension.
    RegistryProbe::seenToken = token;
    RegistryProbe::pending.emplace();
    std::string suffix = co_await RegistryProbe::pending->GetTask();
    // The first read of text. A string_view owns nothing, so characters freed during the wait
    // would be gone by now.
    co_return std::string(text) + suffix;
}

// Makes no completion of its own, so an EchoLater call must have come first. Scripts see the
// std::out_of_range as an error of kind "keyNotFound".
Task<void> FailLater() {
    co_await RegistryProbe::pending->GetTask();
    throw std::out_of_range("No such key");
}

// The variable exists so that its initialiser runs the registration before main starts the tests.
// The registry puts "Folionix." before the name given here.
[[maybe_unused]] const bool registered =
    RegisterScriptClass<RegistryProbe>("Test.RegistryProbe", [](ScriptClassBuilder<RegistryProbe>& c) {
        // The two factories are told apart by argument count, none or one. self_ is set here
        // because a constructor has no shared pointer to its own object yet.
        c.Factory([] {
            auto probe = RegistryProbe::Create();
            probe->self_ = probe;
            return probe;
        });
        c.Factory(&RegistryProbe::CreateNamed);
        // Without a setter the property is read-only, and Put reports it as an unknown member.
        c.Property("name", &RegistryProbe::Name);
        c.Property("count", &RegistryProbe::Count, &RegistryProbe::SetCount);
        c.Property("note", &RegistryProbe::Note, &RegistryProbe::SetNote);
        c.Property("missing", &RegistryProbe::Missing);
        c.Method("add", &RegistryProbe::Add);
        c.Method("half", &RegistryProbe::Half);
        c.Method("join", &RegistryProbe::Join);
        c.Method("echo", &RegistryProbe::Echo);
        // A second "echo" is accepted because it takes two texts where the first takes one. The
        // probe reference in front is the target and does not count as an argument.
        c.Method("echo", [](RegistryProbe&, std::string_view a, std::string_view b) { return std::string(a).append(b); });
        c.Method("self", &RegistryProbe::Self);
        // One exception type per error kind: std::invalid_argument becomes "argument",
        // FormatException "format" and the plain std::runtime_error "error". The exception's text
        // becomes the message.
        c.Method("fail", [](RegistryProbe&, int32_t which) {
            if (which == 1) throw std::invalid_argument("Bad level");
            if (which == 2) throw FormatException("Not a number");
            throw std::runtime_error("Disk full");
        });
        c.Method("raise", [](RegistryProbe& probe, std::string text) {
            // With no handler set, raising does nothing; the events test relies on this after it
            // has unsubscribed.
            if (probe.changed) probe.changed(ScriptValue::Text(text));
        });
        // Subscribing assigns the single handler, so a second subscription replaces the first;
        // unsubscribing empties it.
        c.Event(
            "changed", [](RegistryProbe& probe, ScriptEventHandler handler) { probe.changed = std::move(handler); },
            [](RegistryProbe& probe) { probe.changed = nullptr; });
        // Scripts pass the text alone. The CancellationToken parameter is filled in by the
        // registry, and cancelling the operation signals it.
        c.StaticMethod("echoLater", &EchoLater);
        c.StaticMethod("failLater", &FailLater);
        // A static property calls its function when read, while a constant holds a fixed value.
        // GetStatic reaches both.
        c.StaticProperty("version", [] { return int32_t{7}; });
        c.Constant("ascending", int32_t{1});
        c.StaticEvent(
            "tick", [](ScriptEventHandler handler) { RegistryProbe::tick = std::move(handler); },
            [] { RegistryProbe::tick = nullptr; });
    });

// The full script name, with the prefix that registration adds.
constexpr std::string_view Probe = "Folionix.Test.RegistryProbe";

ScriptRegistry& Registry() { return ScriptRegistry::Global(); }

ScriptObject CreateProbe(std::vector<ScriptValue> arguments = {}) {
    ScriptResult created = Registry().Create(Probe, arguments);
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and
    // cannot stand in a function that returns one.
    EXPECT_TRUE(created.IsOk()) << (created.error ? created.error->message : "");
    return created.value.AsObject();
}

ScriptValue Text(std::string text) { return ScriptValue::Text(std::move(text)); }

TEST(ScriptRegistryTest, CreatesObjectsAndReachesTheirMembersByTheirScriptNames) {
    ScriptObject named = CreateProbe({Text("shelf")});
    EXPECT_EQ(Registry().Get(named, "name").value, Text("shelf"));
    ScriptObject unnamed = CreateProbe();
    EXPECT_EQ(Registry().Get(unnamed, "name").value, Text("unnamed"));

    EXPECT_TRUE(Registry().Put(named, "count", ScriptValue::Int32(4)).IsOk());
    EXPECT_EQ(Registry().Get(named, "count").value, ScriptValue::Int32(4));
    // 2^40 does not fit in 32 bits, so this shows that the second argument and the result keep
    // their full width.
    EXPECT_EQ(Registry().Call(named, "add", std::vector{ScriptValue::Int32(2), ScriptValue::Int64(1LL << 40)}).value,
              ScriptValue::Int64((1LL << 40) + 2));
    EXPECT_EQ(Registry().Call(named, "join", std::vector{ScriptValue::MakeArray({Text("a"), Text("b")})}).value,
              Text("a;b;"));
    // Overloads by argument count.
    EXPECT_EQ(Registry().Call(named, "echo", std::vector{Text("x"), Text("y")}).value, Text("xy"));
    EXPECT_EQ(Registry().GetStatic(Probe, "version").value, ScriptValue::Int32(7));
    EXPECT_EQ(Registry().GetStatic(Probe, "ascending").value, ScriptValue::Int32(1));
}

TEST(ScriptRegistryTest, ObjectReferencesKeepTheirIdentity) {
    ScriptObject probe = CreateProbe();
    // None at an object parameter arrives as a null pointer, which makes Self return the probe it
    // was called on.
    ScriptResult self = Registry().Call(probe, "self", std::vector{ScriptValue()});
    ASSERT_TRUE(self.IsOk());
    EXPECT_EQ(self.value.AsObject(), probe);
    ScriptObject other = CreateProbe();
    EXPECT_EQ(Registry().Call(probe, "self", std::vector{ScriptValue::Object(other)}).value.AsObject(), other);
    // Guards the checks above: they would also pass if the comparison held for any two objects.
    EXPECT_FALSE(other == probe);
}

TEST(ScriptRegistryTest, NoneAndTextsFollowTheScriptSidesConventions) {
    ScriptObject probe = CreateProbe();
    // None at a text parameter arrives as "null"; an optional text takes "null" as none.
    EXPECT_EQ(Registry().Call(probe, "echo", std::vector{ScriptValue()}).value, Text("null"));
    // The text "null" is stored as no note at all, so the read below gives an empty text and
    // neither "null" nor none.
    ASSERT_TRUE(Registry().Put(probe, "note", Text("null")).IsOk());
    // A text result is never none.
    EXPECT_EQ(Registry().Get(probe, "note").value, Text(""));
    ASSERT_TRUE(Registry().Put(probe, "note", Text("kept")).IsOk());
    EXPECT_EQ(Registry().Get(probe, "note").value, Text("kept"));
    // Other optional results are none when absent.
    EXPECT_TRUE(Registry().Get(probe, "missing").value.IsNone());
}

// One call on a fresh probe. A row with an expected value must succeed; otherwise message has to
// match the error exactly.
struct ArgumentCase {
    const char* member;
    std::vector<ScriptValue> arguments;
    std::optional<ScriptValue> expected;  // none: refused as wrong arguments
    const char* message = "";
};

class ScriptArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ScriptArgumentTest, ConvertsOrRefusesByKind) {
    const ArgumentCase& test = GetParam();
    ScriptResult result = Registry().Call(CreateProbe(), test.member, test.arguments);
    if (test.expected) {
        ASSERT_TRUE(result.IsOk()) << result.error->message;
        EXPECT_EQ(result.value, *test.expected);
    } else {
        // Fatal, since the lines below dereference the error, which a successful result does not
        // have.
        ASSERT_FALSE(result.IsOk());
        EXPECT_EQ(result.error->kind, "wrongArguments");
        EXPECT_EQ(result.error->message, test.message);
    }
}

// A double passes as an integer when it is whole and in range: 3.0 + 4 gives 7, while 1.5 is
// refused, as is 2^40 for a 32-bit parameter. An integer widens to a double, so half of 3 is 1.5.
// Booleans are not numbers, and numbers do not become texts. A bad array element is reported under
// the position of the array: the false inside join's list counts as argument 1.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ScriptArgumentTest,
    ::testing::Values(
        ArgumentCase{"add", {ScriptValue::Double(3.0), ScriptValue::Int32(4)}, ScriptValue::Int64(7)},
        ArgumentCase{"add", {ScriptValue::Int64(5), ScriptValue::Double(-2.0)}, ScriptValue::Int64(3)},
        ArgumentCase{"half", {ScriptValue::Int32(3)}, ScriptValue::Double(1.5)},
        ArgumentCase{"add",
                     {ScriptValue::Double(1.5), ScriptValue::Int32(1)},
                     std::nullopt,
                     "Folionix.Test.RegistryProbe.add: argument 1 must be a 32-bit integer, not a number outside its "
                     "range or with a fraction"},
        ArgumentCase{"add",
                     {ScriptValue::Int64(1LL << 40), ScriptValue::Int32(1)},
                     std::nullopt,
                     "Folionix.Test.RegistryProbe.add: argument 1 must be a 32-bit integer, not a number outside its "
                     "range or with a fraction"},
        ArgumentCase{"add",
                     {ScriptValue::Int32(1), Text("2")},
                     std::nullopt,
                     "Folionix.Test.RegistryProbe.add: argument 2 must be a 64-bit integer, not text"},
        ArgumentCase{"half",
                     {ScriptValue::Bool(true)},
                     std::nullopt,
                     "Folionix.Test.RegistryProbe.half: argument 1 must be a number, not boolean"},
        ArgumentCase{"echo",
                     {ScriptValue::Int32(1)},
                     std::nullopt,
                     "Folionix.Test.RegistryProbe.echo: argument 1 must be a text, not number"},
        ArgumentCase{"join",
                     {ScriptValue::MakeArray({Text("a"), ScriptValue::Bool(false)})},
                     std::nullopt,
                     "Folionix.Test.RegistryProbe.join: argument 1 must be a text, not boolean"},
        ArgumentCase{"self",
                     {Text("me")},
                     std::nullopt,
                     "Folionix.Test.RegistryProbe.self: argument 1 must be a Folionix.Test.RegistryProbe, not text"},
        ArgumentCase{"add",
                     {ScriptValue::Int32(1)},
                     std::nullopt,
                     "Folionix.Test.RegistryProbe.add takes 2 arguments, not 1"},
        ArgumentCase{"echo",
                     {},
                     std::nullopt,
                     "Folionix.Test.RegistryProbe.echo takes 1 or 2 arguments, not 0"}));

TEST(ScriptRegistryTest, UnknownNamesAndFailuresBecomeErrorsNamingTheProblem) {
    ScriptObject probe = CreateProbe();
    struct Case {
        ScriptResult result;
        const char* kind;
        const char* message;
    };
    // The calls run while the array is built; the loop only checks the results. Names are matched
    // by case, so "Add" is unknown, and by kind of member: "add" is no static method, and the
    // static event "tick" cannot be subscribed to on an object.
    const Case cases[] = {
        {Registry().Create("Folionix.Nothing", {}), "unknownClass", "No script-visible class \"Folionix.Nothing\""},
        {Registry().CallStatic(Probe, "add", {}), "unknownMember",
         "Folionix.Test.RegistryProbe has no static method \"add\""},
        {Registry().Call(probe, "Add", {}), "unknownMember", "Folionix.Test.RegistryProbe has no method \"Add\""},
        {Registry().Put(probe, "name", Text("x")), "unknownMember",
         "Folionix.Test.RegistryProbe has no writable property \"name\""},
        {Registry().Subscribe(probe, "tick", nullptr), "unknownMember",
         "Folionix.Test.RegistryProbe has no event \"tick\""},
        {Registry().Create(Probe, std::vector{Text("a"), Text("b")}), "wrongArguments",
         "The constructor of Folionix.Test.RegistryProbe takes 0 or 1 arguments, not 2"},
        {Registry().Call(probe, "fail", std::vector{ScriptValue::Int32(1)}), "argument", "Bad level"},
        {Registry().Call(probe, "fail", std::vector{ScriptValue::Int32(2)}), "format", "Not a number"},
        {Registry().Call(probe, "fail", std::vector{ScriptValue::Int32(3)}), "error", "Disk full"},
    };
    for (const Case& test : cases) {
        ASSERT_TRUE(test.result.error) << test.message;
        EXPECT_EQ(test.result.error->kind, test.kind);
        EXPECT_EQ(test.result.error->message, test.message);
    }
}

TEST(ScriptRegistryTest, AsynchronousMembersCompleteLaterAndKeepTheirArgumentsAlive) {
    // Sixty-four characters are more than common std::string implementations keep inside the
    // object, so clearing the list really frees the memory that a dangling view would read.
    std::vector<ScriptValue> arguments{Text(std::string(64, 'a'))};
    ScriptResult started = Registry().CallStatic(Probe, "echoLater", arguments);
    arguments.clear();  // the caller's copy is gone before the operation reads it
    ASSERT_TRUE(started.IsOk());
    ASSERT_EQ(started.value.GetKind(), ScriptValue::Kind::Async);
    std::shared_ptr<ScriptAsyncOperation> operation = started.value.AsAsync();
    std::optional<ScriptResult> completion;
    operation->OnCompleted([&](const ScriptResult& result) { completion = result; });
    EXPECT_FALSE(completion);

    // The next line already expects the completion, so setting the result has to resume the
    // coroutine and run the handler before it returns.
    RegistryProbe::pending->TrySetResult("!");
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->value, Text(std::string(64, 'a') + "!"));

    // Waits on the completion that echoLater left behind, which has already been answered with
    // "!". The outcome is read through Result this time, without a handler.
    ScriptResult failing = Registry().CallStatic(Probe, "failLater", {});
    RegistryProbe::pending->TrySetResult("");
    ASSERT_TRUE(failing.value.AsAsync()->Result());
    EXPECT_EQ(failing.value.AsAsync()->Result()->error, (ScriptError{"keyNotFound", "No such key"}));
}

TEST(ScriptRegistryTest, CancellingAnOperationRejectsItAtOnceAndSignalsTheWork) {
    ScriptResult started = Registry().CallStatic(Probe, "echoLater", std::vector{Text("x")});
    std::shared_ptr<ScriptAsyncOperation> operation = started.value.AsAsync();
    std::vector<ScriptResult> completions;
    // A list rather than a single value, so that a second completion would be noticed.
    operation->OnCompleted([&](const ScriptResult& result) { completions.push_back(result); });
    ASSERT_TRUE(RegistryProbe::seenToken);
    EXPECT_FALSE(RegistryProbe::seenToken->IsCancellationRequested());

    // The work is still suspended on pending at this point, so the "canceled" completion comes
    // from Cancel itself and does not wait for the coroutine to react.
    operation->Cancel();
    EXPECT_TRUE(RegistryProbe::seenToken->IsCancellationRequested());
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].error, (ScriptError{"canceled", "Canceled"}));

    // The work's own answer afterwards is dropped.
    RegistryProbe::pending->TrySetResult("late");
    EXPECT_EQ(completions.size(), 1u);
}

TEST(ScriptRegistryTest, EventsKeepOneHandlerPerTarget) {
    ScriptObject probe = CreateProbe();
    std::vector<std::string> first, second;
    ASSERT_TRUE(Registry()
                    .Subscribe(probe, "changed", [&](const ScriptValue& value) { first.push_back(value.AsText()); })
                    .IsOk());
    // Of the three raises, "a" reaches the first handler, "b" the second, which has replaced it,
    // and "c" none.
    Registry().Call(probe, "raise", std::vector{Text("a")});
    ASSERT_TRUE(Registry()
                    .Subscribe(probe, "changed", [&](const ScriptValue& value) { second.push_back(value.AsText()); })
                    .IsOk());
    Registry().Call(probe, "raise", std::vector{Text("b")});
    ASSERT_TRUE(Registry().Unsubscribe(probe, "changed").IsOk());
    Registry().Call(probe, "raise", std::vector{Text("c")});
    EXPECT_EQ(first, std::vector<std::string>{"a"});
    EXPECT_EQ(second, std::vector<std::string>{"b"});

    int ticks = 0;
    ASSERT_TRUE(Registry().SubscribeStatic(Probe, "tick", [&](const ScriptValue&) { ++ticks; }).IsOk());
    // Called directly, since the probe has no script member that raises tick.
    RegistryProbe::tick(ScriptValue());
    // The handler refers to the local ticks while RegistryProbe::tick is static, so it must be
    // removed before the test ends.
    ASSERT_TRUE(Registry().UnsubscribeStatic(Probe, "tick").IsOk());
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(RegistryProbe::tick);
}

TEST(ScriptRegistryTest, RegistrationRefusesNamesThePageCannotCallAndMembersGivenTwice) {
    ScriptClass& type = Registry().Define("Test.Refusals", std::nullopt);
    ScriptClassBuilder<void> builder(type);
    // Refused for its capital first letter; the registered member names start in lower case.
    EXPECT_THROW(builder.StaticMethod("Upper", [] {}), std::logic_error);
    builder.StaticMethod("once", [] {});
    // Methods and properties share one set of names, so a property cannot reuse a method's.
    EXPECT_THROW(builder.StaticProperty("once", [] { return 1; }), std::logic_error);
    // Unlike the two forms of "echo", this one takes the same number of arguments as the first, so
    // a call could not choose between them.
    EXPECT_THROW(builder.StaticMethod("once", [] {}), std::logic_error);
    // A class may be declared in parts.
    RegisterScriptClass<void>("Test.Refusals", [](ScriptClassBuilder<void>& c) { c.StaticMethod("later", [] {}); });
    EXPECT_TRUE(Registry().CallStatic("Folionix.Test.Refusals", "later", {}).IsOk());
    // The second declaration added "later" without discarding what the first had registered.
    EXPECT_TRUE(Registry().CallStatic("Folionix.Test.Refusals", "once", {}).IsOk());
}

}  // namespace
}  // namespace Folionix
