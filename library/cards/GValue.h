#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/SValue.h"
#include "platform/DateTime.h"

namespace Folionix {

// The loosely typed value of a card property, handed between the cards, the
// property objects, the card tree and the script side: none, a text, a 32-bit
// integer, a date-time, or the value array of a multi-valued property (distinct
// texts in their stored order). None and the empty text are different values.
// A small value: copy it freely.
struct GValue {
    using Variant = std::variant<std::monostate, std::string, int32_t, DateTime, std::vector<SValue>>;

    Variant value;

    GValue() = default;
    GValue(std::monostate) {}
    GValue(std::string text) : value(std::move(text)) {}
    GValue(std::string_view text) : value(std::string(text)) {}
    GValue(const char* text) : value(std::string(text)) {}
    GValue(int32_t number) : value(number) {}
    GValue(DateTime time) : value(time) {}
    GValue(std::vector<SValue> values) : value(std::move(values)) {}

    // None for none, else the text. Taken by value: a card's getter hands
    // over its copy, which moves in.
    static GValue FromText(std::optional<std::string> text);
    // None for none, else the array (also when it is empty).
    static GValue FromValues(std::optional<std::vector<SValue>> values);
    // The texts trimmed, the empty ones dropped, as an array; none when no
    // text is left (what the user typed into a list field).
    static GValue FromTrimmedTexts(const std::optional<std::vector<std::string>>& texts);

    bool IsNone() const { return std::holds_alternative<std::monostate>(value); }
    bool IsText() const { return std::holds_alternative<std::string>(value); }
    bool IsInteger() const { return std::holds_alternative<int32_t>(value); }
    bool IsDate() const { return std::holds_alternative<DateTime>(value); }
    bool IsValues() const { return std::holds_alternative<std::vector<SValue>>(value); }

    // Each throws std::invalid_argument when the value holds another type: a
    // value of the wrong type is a fault of the caller.
    const std::string& Text() const;
    int32_t Integer() const;
    DateTime Date() const;
    const std::vector<SValue>& Values() const;

    // None when the value is none; throws std::invalid_argument for a non-text.
    std::optional<std::string> OptionalText() const;
    // None when the value is none or an empty array; throws for another type.
    std::optional<std::vector<SValue>> OptionalValues() const;

    // The text form the script side sees: "Undefined" for none, a text as it
    // stands, an integer in decimal, a date-time as its tick count, and
    // "Unexpected" for anything else.
    std::string ToString() const;

    // Exact comparison: same type and same content (texts ordinal).
    friend bool operator==(const GValue& a, const GValue& b);
};

// GoogleTest prints values through this.
void PrintTo(const GValue& value, std::ostream* os);

}  // namespace Folionix
