#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "library/cards/AProperty.h"

// The kinds of card properties. Each kind performs Normalise, Format, the JSON
// operations, Compare and GroupKey; the concrete properties of the registry
// add Get and Set. Texts sort by the culture-sensitive comparison of the
// user's current culture (Text::CompareCulture) and their group keys are
// upper-cased by it; equality of texts stays exact.
namespace Folionix {

// Text values (one text, or an array of distinct texts for Multiple).
class AStringTypeProperty : public AProperty {
public:
    // Singular: Set(new). Multiple: see AProperty::Replace.
    void Replace(ABookCard& card, const GValue& oldValue, const GValue& newValue) const override;
    std::string Format(const GValue& value, CombineKindEnum kind) const override;
    void WriteJson(JsonWriter& writer, const ABookCard& card) const override;
    void WriteValue(JsonWriter& writer, const GValue& value, CombineKindEnum kind) const override;
    GValue ReadValue(JsonParser& parser, CombineKindEnum kind) const override;
    // None sorts before every text; the combine kind plays no part.
    int Compare(const GValue& a, const GValue& b, CombineKindEnum kind) const override;
    // Levels 1 to 3: the first 1, 2 or 3 characters upper-cased by the current
    // culture; "?", "??" or "???" for none. Other kinds: the value unchanged.
    GValue GroupKey(const GValue& value, CombineKindEnum kind) const override;
    // Every kind of text is its own key below the combine levels.
    GValue TakeGroupKey(GValue&& value, CombineKindEnum kind) const override;

    // The distinct texts the cards have held, sorted by the culture; texts are
    // never removed. Thread-safe.
    void AddKnownValue(std::string_view text) const;
    void AddKnownValues(const std::optional<std::vector<SValue>>& values) const;
    // A copy of the list.
    std::vector<std::string> KnownValues() const;

    // What WriteJson writes for a singular text: the key and the trimmed
    // text, nothing for a blank text.
    static void WriteTextMember(JsonWriter& writer, std::string_view key, std::string_view text);

protected:
    using AProperty::AProperty;

private:
    mutable std::mutex knownValuesLock_;
    mutable std::vector<std::string> knownValues_;
    // The same texts, for the exact test every card's every value asks on
    // load: a culture-sensitive search is left for the texts not seen yet.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    mutable std::unordered_set<std::string, TextHash, std::equal_to<>> knownSet_;
};

// Plain text: Normalise trims; a blank text is none.
class AStringProperty : public AStringTypeProperty {
public:
    GValue Normalise(const std::optional<std::string>& text) const override;

protected:
    using AStringTypeProperty::AStringTypeProperty;
};

// A path of segments joined by "/" (the genres' category paths).
class APathProperty : public AStringTypeProperty {
public:
    // Segments trimmed, empty ones dropped: " a / b //c " gives "a/b/c".
    GValue Normalise(const std::optional<std::string>& text) const override;
    // Level1: the first segment; Level2 and Level3: the first two or three,
    // missing ones filled with MiscLabel ("Fiction" at Level3 gives
    // "Fiction/Misc/Misc"). None stays none.
    GValue GroupKey(const GValue& value, CombineKindEnum kind) const override;

    // Fills the segments a path is missing at a deeper level.
    static constexpr std::string_view MiscLabel = "Misc";

protected:
    using AStringTypeProperty::AStringTypeProperty;
};

// A person's name in its sort form: "Smith, John Ronald".
class ANameProperty : public AStringTypeProperty {
public:
    // "John Ronald Smith" and "Smith , John Ronald" give "Smith, John Ronald";
    // a single word stays as it is.
    GValue Normalise(const std::optional<std::string>& text) const override;

protected:
    using AStringTypeProperty::AStringTypeProperty;
};

// Shared by the enumeration and integer kinds: 32-bit values.
class ANumberTypeProperty : public AProperty {
public:
    // A decimal integer text gives the integer; any other text gives none.
    GValue Normalise(const std::optional<std::string>& text) const override;
    // The integer in decimal, the empty text for none; levels show the group key.
    std::string Format(const GValue& value, CombineKindEnum kind) const override;
    // The key with the decimal value when the value is not 0.
    void WriteJson(JsonWriter& writer, const ABookCard& card) const override;
    static void WriteNumberMember(JsonWriter& writer, std::string_view key, int64_t value);
    void WriteValue(JsonWriter& writer, const GValue& value, CombineKindEnum kind) const override;
    // The low 32 bits of the integer read.
    GValue ReadValue(JsonParser& parser, CombineKindEnum kind) const override;
    int Compare(const GValue& a, const GValue& b, CombineKindEnum kind) const override;

protected:
    using AProperty::AProperty;
};

// Small integer codes (the card's flags as 0 or 1). Group keys are the values.
class AEnumProperty : public ANumberTypeProperty {
public:
    GValue GroupKey(const GValue& value, CombineKindEnum kind) const override;

protected:
    using ANumberTypeProperty::ANumberTypeProperty;
};

// Integers. Levels 1 to 3 group by the nearest multiple of 1000, 100 or 10
// (halves to the even multiple: 45 gives 40, 55 gives 60).
class AIntegerProperty : public ANumberTypeProperty {
public:
    GValue GroupKey(const GValue& value, CombineKindEnum kind) const override;

protected:
    using ANumberTypeProperty::ANumberTypeProperty;
};

// Shared by the date and time kinds: date-time values. A card answers the
// zero date, not none, when it holds no date; the zero date is not written.
class ADateTypeProperty : public AProperty {
public:
    // Written with WriteDateMember when the tick count is not 0.
    void WriteJson(JsonWriter& writer, const ABookCard& card) const override;
    static void WriteTimeMember(JsonWriter& writer, std::string_view key, DateTime time);
    // None and Unique: the quoted date text; levels: the group key text.
    void WriteValue(JsonWriter& writer, const GValue& value, CombineKindEnum kind) const override;
    // None and Unique: a quoted date text or a millisecond count. A level
    // throws PropertyNotSupportedException.
    GValue ReadValue(JsonParser& parser, CombineKindEnum kind) const override;
    // Levels compare the group keys as texts (so "2014/10" sorts before
    // "2014/5"); other kinds the date-times in time order.
    int Compare(const GValue& a, const GValue& b, CombineKindEnum kind) const override;
    // Level1: "2014"; Level2: "2014/5"; Level3: "2014/5/7" (no leading zeros).
    // Other kinds: the value unchanged.
    GValue GroupKey(const GValue& value, CombineKindEnum kind) const override;
    GValue TakeGroupKey(GValue&& value, CombineKindEnum kind) const override;

protected:
    using AProperty::AProperty;
    // The plain text of a date-time: "2014/05/07" or "2014/05/07:12:00:30".
    virtual std::string PlainText(DateTime time) const = 0;
};

// A calendar date, edited as a text: Normalise answers "2014/01/01" for "2014".
class ADateProperty : public ADateTypeProperty {
public:
    // The date text "yyyy/MM/dd" of what the text reads as; none for a text
    // that is empty or reads as no date.
    GValue Normalise(const std::optional<std::string>& text) const override;
    // "yyyy/MM/dd"; the empty text for none.
    std::string Format(const GValue& value, CombineKindEnum kind) const override;

protected:
    using ADateTypeProperty::ADateTypeProperty;
    std::string PlainText(DateTime time) const override;
};

// A point in time.
class ATimeProperty : public ADateTypeProperty {
public:
    // The date-time the text reads as; none for a text that is empty or reads
    // as no date.
    GValue Normalise(const std::optional<std::string>& text) const override;
    // "yyyy/MM/dd:HH:mm:ss"; the empty text for none.
    std::string Format(const GValue& value, CombineKindEnum kind) const override;

protected:
    using ADateTypeProperty::ADateTypeProperty;
    std::string PlainText(DateTime time) const override;
};

}  // namespace Folionix
