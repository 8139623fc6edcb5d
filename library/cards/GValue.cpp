/*
 * Makes, reads and prints the loosely typed property value. The factories turn absent input into
 * the none state. The typed readers return the held alternative or throw through one shared
 * helper, and the optional readers test for none first, so that only a wrong type reaches that
 * throw.
 */
#include "library/cards/GValue.h"

#include <ostream>
#include <stdexcept>
#include <utility>

#include "platform/Text.h"

namespace Folionix {

namespace {

[[noreturn]] void ThrowWrongType(const char* expected) {
    throw std::invalid_argument(std::string("GValue: ") + expected + " expected");
}

}  // namespace

GValue GValue::FromText(std::optional<std::string> text) { return text ? GValue(std::move(*text)) : GValue(); }

// The texts " a ", "  " and "b" become the array "a", "b"; a lone "  " becomes none rather than an
// empty array. Order and duplicates stay as given.
GValue GValue::FromTrimmedTexts(const std::optional<std::vector<std::string>>& texts) {
    std::vector<SValue> values;
    if (texts) {
        for (const std::string& text : *texts) {
            std::string trimmed(Text::Trim(text));
            if (!trimmed.empty()) values.push_back(SValue{std::move(trimmed)});
        }
    }
    if (values.empty()) return GValue();
    return GValue(std::move(values));
}

GValue GValue::FromValues(std::optional<std::vector<SValue>> values) {
    return values ? GValue(std::move(*values)) : GValue();
}

const std::string& GValue::Text() const {
    if (auto* text = std::get_if<std::string>(&value)) return *text;
    ThrowWrongType("text");
}

int32_t GValue::Integer() const {
    if (auto* number = std::get_if<int32_t>(&value)) return *number;
    ThrowWrongType("integer");
}

DateTime GValue::Date() const {
    if (auto* time = std::get_if<DateTime>(&value)) return *time;
    ThrowWrongType("date-time");
}

const std::vector<SValue>& GValue::Values() const {
    if (auto* values = std::get_if<std::vector<SValue>>(&value)) return *values;
    ThrowWrongType("value array");
}

std::optional<std::string> GValue::OptionalText() const {
    if (IsNone()) return std::nullopt;
    return Text();
}

std::optional<std::vector<SValue>> GValue::OptionalValues() const {
    if (IsNone()) return std::nullopt;
    const auto& values = Values();
    // An empty array reads as none here, while Values() hands it out as it is.
    if (values.empty()) return std::nullopt;
    return values;
}

std::string GValue::ToString() const {
    if (IsNone()) return "Undefined";
    if (auto* text = std::get_if<std::string>(&value)) return *text;
    if (auto* number = std::get_if<int32_t>(&value)) return std::to_string(*number);
    if (auto* time = std::get_if<DateTime>(&value)) return std::to_string(time->Ticks());
    return "Unexpected";
}

// The variant compares the held type before the content, so none differs from the empty text and
// the integer 5 from the text "5".
bool operator==(const GValue& a, const GValue& b) { return a.value == b.value; }

void PrintTo(const GValue& value, std::ostream* os) {
    if (value.IsValues()) {
        *os << '[';
        // Empty before the first item, so the texts a and b print as ["a", "b"].
        const char* separator = "";
        for (const auto& item : value.Values()) {
            *os << separator << '"' << item.value << '"';
            separator = ", ";
        }
        *os << ']';
    } else if (value.IsText()) {
        *os << '"' << value.Text() << '"';
    } else if (value.IsDate()) {
        *os << value.Date().ToString();
    } else {
        *os << value.ToString();
    }
}

}  // namespace Folionix
