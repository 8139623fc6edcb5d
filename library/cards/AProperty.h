#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "library/cards/CombineKindEnum.h"
#include "library/cards/GValue.h"
#include "library/cards/SortOrderEnum.h"

// A card property: a named, typed attribute of a book card. The card JSON, the
// grouping and sorting of the card tree, the folder path, the user's edits and
// their undo records all reach card values through these objects.
//
// Contract with the cards: a concrete property's Get and Set read and write the
// field of ABookCard (or ACard) that the registry names, through the card's
// public accessors named after the field (Title() / SetTitle(...)): texts as
// std::optional<std::string>, value arrays as std::optional<std::vector<SValue>>,
// integers as int32_t, dates as DateTime, flags through ACard::StatusFlagsEnum.
// A card writes its JSON members by calling each property's WriteJson in the
// card file's member order.
namespace Folionix {

class ABookCard;
class JsonParser;
class JsonWriter;

enum class CardinalityEnum : int32_t {
    Singular = 0,  // one value
    Multiple = 1,  // a value array
};

// Raised by an operation that a property does not offer: setting a value the
// engine maintains itself, replacing inside a multi-valued non-text property,
// reading a date group key.
class PropertyNotSupportedException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The settings a concrete property is created with.
struct PropertySettings {
    std::string key;
    std::optional<std::string> nameResourceKey;
    std::vector<CombineKindEnum> combineKinds;  // in order of preference; never empty
    std::vector<SortOrderEnum> sortOrders;      // the first is the default
    CardinalityEnum cardinality = CardinalityEnum::Singular;
    bool isReadOnly = false;
    GValue defaultValue;
};

// Property objects are created once, by the registry, and never change
// afterwards (except the known values of the text kinds, which have a lock of
// their own); every operation may be called from any thread.
class AProperty {
public:
    // Added to NameResourceKey for the label of a missing value
    // ("pr_authors_undef"); the resources are keyed by it.
    static constexpr std::string_view UndefinedSuffix = "_undef";

    virtual ~AProperty() = default;
    AProperty(const AProperty&) = delete;
    AProperty& operator=(const AProperty&) = delete;

    // The short key ("T", "A", "dm", "UnauthorizedBook" ...): unique in the
    // registry and the member name in the card JSON.
    const std::string& Key() const { return key_; }
    // The resource key of the display name ("pr_title"); related texts add
    // suffixes such as UndefinedSuffix.
    const std::optional<std::string>& NameResourceKey() const { return nameResourceKey_; }
    // 1 when the first combine kind is not None, else 0.
    int32_t CanGroup() const { return canGroup_; }
    const std::vector<CombineKindEnum>& CombineKinds() const { return combineKinds_; }
    const std::vector<SortOrderEnum>& SortOrders() const { return sortOrders_; }
    CardinalityEnum Cardinality() const { return cardinality_; }
    const GValue& DefaultValue() const { return defaultValue_; }
    // Further properties named with this one; empty for most.
    const std::vector<const AProperty*>& RelatedProperties() const { return relatedProperties_; }
    // True for values the engine maintains itself.
    bool IsReadOnly() const { return isReadOnly_; }

    // The card's value: none, a text, an integer, a date-time, or (Multiple) a value array.
    virtual GValue Get(const ABookCard& card) const = 0;
    // Stores the value into the card. Throws PropertyNotSupportedException for
    // values the engine maintains itself; a value of the wrong type throws
    // std::invalid_argument.
    virtual void Set(ABookCard& card, const GValue& value) const = 0;
    // Replaces one value by another. For a multi-valued text property the old
    // value and any copy of the new one are dropped and the new one is
    // appended; the card's other values keep their order.
    virtual void Replace(ABookCard& card, const GValue& oldValue, const GValue& newValue) const;
    // The value of the text the user typed; none when the text gives no value.
    virtual GValue Normalise(const std::optional<std::string>& text) const = 0;
    // The display text of a value; a combine level shows the group key.
    // Callers that want the plain text pass Unique.
    virtual std::string Format(const GValue& value, CombineKindEnum kind) const = 0;
    // Writes the card's value as a member of the card JSON (or nothing).
    virtual void WriteJson(JsonWriter& writer, const ABookCard& card) const = 0;
    // Writes one value as an array element (folder paths).
    virtual void WriteValue(JsonWriter& writer, const GValue& value, CombineKindEnum kind) const = 0;
    // Reads one value written by WriteValue.
    virtual GValue ReadValue(JsonParser& parser, CombineKindEnum kind) const = 0;
    // Negative, 0 or positive as a sorts before, with or after b.
    virtual int Compare(const GValue& a, const GValue& b, CombineKindEnum kind) const = 0;
    // The key under which a card with that (single) value is grouped at a
    // level with that combine kind.
    virtual GValue GroupKey(const GValue& value, CombineKindEnum kind) const = 0;
    // GroupKey of a value the caller no longer needs: where the value is its
    // own key it moves into the key instead of being copied (filing a whole
    // library asks this for every value of every card).
    virtual GValue TakeGroupKey(GValue&& value, CombineKindEnum kind) const { return GroupKey(value, kind); }

protected:
    explicit AProperty(PropertySettings settings);

private:
    friend class PropertyRegistry;  // links the related properties once, while it builds them

    std::string key_;
    std::optional<std::string> nameResourceKey_;
    int32_t canGroup_ = 0;
    std::vector<CombineKindEnum> combineKinds_;
    std::vector<SortOrderEnum> sortOrders_;
    CardinalityEnum cardinality_;
    GValue defaultValue_;
    std::vector<const AProperty*> relatedProperties_;
    bool isReadOnly_ = false;
};

}  // namespace Folionix
