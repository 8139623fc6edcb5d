/*
 * Turns the card tree's query, current folder, scroll position and opened keys into JSON text and
 * back. A folder's path is gathered by climbing from the group to the root, and the writer puts
 * the rules before that path. The order matters on reading, because a path value is parsed with
 * the combine kind of the rule at the same depth. The reader fills a state that starts from the
 * caller's query, skips members it does not know, and checks the finished query last. Text it
 * refuses ends in an exception, so the caller never gets a half-read state.
 */
#include "library/tree/FolderTreeFile.h"

#include <algorithm>
#include <climits>

#include "foundation/JsonParser.h"
#include "foundation/JsonWriter.h"
#include "library/cards/PropertyRegistry.h"
#include "library/tree/CardTreeNodes.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

// Writer and reader share these names. A renamed one makes the reader skip that member in files
// already saved, and the state then keeps its starting value for it.
constexpr std::string_view kRules = "f_rules";
constexpr std::string_view kPath = "f_currentFolderPath";
constexpr std::string_view kFirstVisible = "f_firstVisible";
constexpr std::string_view kOpened = "f_opened";

[[noreturn]] void Fail(const char* message) { throw JsonParserException(message); }

// Any order but Ascending is written as "descending", and any grouping but GroupAll as
// "noGrouping". The combine kind goes out as its number, so renumbering CombineKindEnum would
// change the meaning of saved files.
void WriteRule(JsonWriter& writer, const QueryRule& rule) {
    writer.WriteItemSeparator();
    writer.WriteObjectStart();
    std::string key(Text::Trim(rule.Property().Key()));
    if (!key.empty()) {
        writer.WriteKey("property");
        writer.WriteString(key);
    }
    writer.WriteKey("sort");
    writer.WriteString(rule.SortOrder() == SortOrderEnum::Ascending ? "ascending" : "descending");
    writer.WriteKey("grouping");
    writer.WriteString(rule.GroupingKind() == GroupingKindEnum::GroupAll ? "groupAll" : "noGrouping");
    writer.WriteKey("combine");
    writer.WriteInteger(static_cast<int64_t>(rule.CombineKind()));
    writer.WriteObjectEnd();
}

// Members may come in any order, and unknown ones are skipped. Only the property is required: a
// rule without the other members gets SortOrderEnum::None, no grouping and CombineKindEnum::None.
// A null where a sort order or grouping is expected matches neither word and fails like a wrong
// word.
QueryRulePtr ReadRule(JsonParser& parser) {
    const AProperty* property = nullptr;
    SortOrderEnum sort = SortOrderEnum::None;
    GroupingKindEnum grouping = GroupingKindEnum::Disabled;
    CombineKindEnum combine = CombineKindEnum::None;
    if (parser.ReadObjectStart()) {
        do {
            if (parser.AtEnd()) Fail("JSON: Unexpected end of file.");
            std::optional<std::string> key = parser.ReadKey();
            if (key == "property") {
                std::optional<std::string> text = parser.ReadString();
                if (!text) Fail("JSON: Missing property in query rule");
                property = PropertyRegistry::Find(*text);
                if (!property) Fail("JSON: Unexpected property in query rule");
            } else if (key == "sort") {
                std::optional<std::string> text = parser.ReadString();
                if (text == "ascending")
                    sort = SortOrderEnum::Ascending;
                else if (text == "descending")
                    sort = SortOrderEnum::Descending;
                else
                    Fail("JSON: Unexpected value for sort order");
            } else if (key == "grouping") {
                std::optional<std::string> text = parser.ReadString();
                if (text == "noGrouping")
                    grouping = GroupingKindEnum::Disabled;
                else if (text == "groupAll")
                    grouping = GroupingKindEnum::GroupAll;
                else
                    Fail("JSON: Unexpected value for grouping kind");
            } else if (key == "combine") {
                // Taken as written: the members put any kind on any level (a
                // grouping level of a property that has no kinds left gets
                // None), and every key function reads an unknown kind as the
                // whole value. Only a number the field cannot hold is refused.
                int64_t value = parser.ReadInteger();
                if (value < INT32_MIN || value > INT32_MAX) Fail("JSON: Unexpected value for combine kind");
                combine = static_cast<CombineKindEnum>(static_cast<int32_t>(value));
            } else {
                parser.SkipValue();
            }
        } while (parser.ReadNextMember());
    }
    parser.Expect('}');
    if (!property) Fail("JSON: Missing property in query rule");
    return std::make_shared<const QueryRule>(*property, sort, grouping, combine);
}

Query ReadRules(JsonParser& parser) {
    Query query;
    if (parser.ReadArrayStart()) {
        do {
            query.Rules.push_back(ReadRule(parser));
        } while (parser.ReadNextMember());
    }
    parser.Expect(']');
    return query;
}

FolderPath ReadPath(JsonParser& parser, const Query& query) {
    FolderPath path;
    if (parser.ReadArrayStart()) {
        // Counts the steps read so far, which is also the depth of the rule that belongs to the
        // next step.
        size_t index = 0;
        do {
            if (parser.ReadArrayStart()) {
                std::optional<std::string> key = parser.ReadString();
                const AProperty* property = key ? PropertyRegistry::Find(*key) : nullptr;
                if (!property) Fail("JSON: Unexpected property in folder path");
                parser.Expect(',');
                SPropertyValue step{property, GValue()};
                // A lower-case letter can only begin a bare word here, and null is the one
                // accepted; it leaves the step's value none, as for a keyless group.
                if (parser.Current() >= 'a' && parser.Current() <= 'z') {
                    if (parser.ReadIdentifier() != "null") Fail("JSON null expected");
                } else {
                    // The value's form depends on the combine kind, so a step with a value needs a
                    // rule at its depth: with two rules, a third step that has a value is refused.
                    if (index >= query.Rules.size()) Fail("JSON: Folder path longer than the query");
                    step.GroupingValue = property->ReadValue(parser, query.Rules[index]->CombineKind());
                }
                path.push_back(std::move(step));
            }
            parser.Expect(']');
            ++index;
        } while (parser.ReadNextMember());
    }
    parser.Expect(']');
    return path;
}

}  // namespace

// Each step joins the parent's property with the child's key, since a group's own rule describes
// its children and not itself. With a root ruled by category, a group "Cats" ruled by year and a
// group 2020 below it, the climb collects year 2020, then category "Cats", and the reversal puts
// "Cats" first.
FolderPath GetFolderPath(const CardGroup& group) {
    FolderPath path;
    const CardGroup* child = &group;
    for (std::shared_ptr<CardGroup> parent = group.Parent(); parent; parent = parent->Parent()) {
        path.push_back(SPropertyValue{&parent->Rule()->Property(), child->Key()});
        child = parent.get();
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::string WriteFolderTreeText(const Query& query, const FolderPath& path, int32_t firstVisible,
                                const std::set<std::string>& openedKeys) {
    JsonWriter writer;
    writer.WriteObjectStart();
    writer.WriteKey(kRules);
    writer.WriteArrayStart();
    for (const QueryRulePtr& rule : query.Rules) WriteRule(writer, *rule);
    writer.WriteArrayEnd();
    writer.WriteKey(kPath);
    writer.WriteArrayStart();
    for (size_t i = 0; i < path.size(); ++i) {
        const SPropertyValue& step = path[i];
        writer.WriteItemSeparator();
        writer.WriteArrayStart();
        writer.WriteItemSeparator();
        writer.WriteString(step.Property->Key());
        if (step.GroupingValue.IsNone()) {
            writer.WriteItemSeparator();
            writer.WriteRaw("null");
        } else {
            // Must match the kind the reader takes from the same rule. A step deeper than the
            // rules has none to ask and is written as Unique.
            const CombineKindEnum kind = i < query.Rules.size() ? query.Rules[i]->CombineKind() : CombineKindEnum::Unique;
            step.Property->WriteValue(writer, step.GroupingValue, kind);
        }
        writer.WriteArrayEnd();
    }
    writer.WriteArrayEnd();
    if (firstVisible > 0) {
        writer.WriteKey(kFirstVisible);
        writer.WriteInteger(firstVisible);
    }
    if (!openedKeys.empty()) {
        writer.WriteKey(kOpened);
        writer.WriteArrayStart();
        for (const std::string& key : openedKeys) {
            writer.WriteItemSeparator();
            writer.WriteString(key);
        }
        writer.WriteArrayEnd();
    }
    writer.WriteObjectEnd();
    return writer.Text();
}

FolderTreeState ReadFolderTreeText(std::string_view text, const Query& initial) {
    // Holds the outcome for text that lacks these members: the caller's query, no path, position 0
    // and no opened keys.
    FolderTreeState state{initial.Clone(), std::nullopt, 0, std::nullopt};
    JsonParser parser(text);
    if (parser.ReadObjectStart()) {
        do {
            if (parser.AtEnd()) Fail("JSON: Unexpected end of file.");
            std::optional<std::string> key = parser.ReadKey();
            if (key == kRules) {
                state.query = ReadRules(parser);
            } else if (key == kPath) {
                // Uses the query as it stands at this moment, so the rules must come before the
                // path in the text; otherwise the values are read by the initial query's kinds.
                state.path = ReadPath(parser, state.query);
            } else if (key == kFirstVisible) {
                int64_t value = parser.ReadInteger();
                // A position out of range falls back to the start instead of refusing the file:
                // both -5 and 3000000000 become 0.
                state.firstVisible = value < 0 || value > INT32_MAX ? 0 : static_cast<int32_t>(value);
            } else if (key == kOpened) {
                std::vector<std::string> keys;
                parser.ReadStringList(keys);
                // An empty list still sets the member, which keeps "nothing opened" apart from a
                // file that does not say. Repeated keys collapse in the set.
                state.openedKeys = std::set<std::string>(keys.begin(), keys.end());
            } else {
                parser.SkipValue();
            }
        } while (parser.ReadNextMember());
    }
    parser.Expect('}');
    // Must come before the next check, since back() needs at least one rule.
    if (state.query.Rules.empty()) Fail("JSON: Query without rules");
    // The deepest level must hold the cards: a grouping last rule has nowhere to file them.
    if (state.query.Rules.back()->Groups()) Fail("JSON: Grouping last rule in query");
    return state;
}

}  // namespace Folionix
