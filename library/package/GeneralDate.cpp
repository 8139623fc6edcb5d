/*
 * Reads a numeric date, year first, with an optional time and zone, and answers none for other
 * forms. ParseGeneralDate moves a DateReader once from left to right over the trimmed text; each
 * piece must fit before the next is tried, and nothing may be left over at the end.
 */
#include "library/package/GeneralDate.h"

#include <stdexcept>

#include "platform/Text.h"

namespace Folionix {

namespace {

// A cursor over the text. A failed Number may already have moved it, so callers give up instead of
// trying another form. The text itself must outlive the reader.
class DateReader {
public:
    explicit DateReader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
    void Skip() { ++pos_; }

    // Between minDigits and maxDigits decimal digits.
    std::optional<int> Number(size_t minDigits, size_t maxDigits) {
        size_t start = pos_;
        int value = 0;
        while (!AtEnd() && pos_ - start < maxDigits && Peek() >= '0' && Peek() <= '9') {
            value = value * 10 + (Peek() - '0');
            ++pos_;
        }
        if (pos_ - start < minDigits) return std::nullopt;
        // A longer run of digits is refused, not split: "20101-2-3" does not read as the year
        // 2010.
        if (!AtEnd() && Peek() >= '0' && Peek() <= '9') return std::nullopt;
        return value;
    }

    bool Accept(char c) {
        if (Peek() != c) return false;
        ++pos_;
        return true;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// "Z", "+hh", "+hh:mm" or "+hhmm" (or "-"): accepted and dropped.
bool SkipZone(DateReader& reader) {
    // The offset is not applied: "2010-03-05T23:30+02:00" stays 23:30 on the 5th.
    if (reader.Accept('Z') || reader.Accept('z')) return reader.AtEnd();
    if (reader.Peek() != '+' && reader.Peek() != '-') return false;
    reader.Skip();
    if (!reader.Number(2, 2)) return false;
    if (reader.AtEnd()) return true;
    reader.Accept(':');
    return reader.Number(2, 2).has_value() && reader.AtEnd();
}

}  // namespace

std::optional<DateTime> ParseGeneralDate(std::string_view text) {
    DateReader reader(Text::Trim(text));
    std::optional<int> year = reader.Number(4, 4);
    if (!year) return std::nullopt;
    char separator = reader.Peek();
    if (separator != '-' && separator != '/' && separator != '.') return std::nullopt;
    reader.Skip();
    std::optional<int> month = reader.Number(1, 2);
    // The separator must be the same both times, so "2010-3/5" is refused.
    if (!month || !reader.Accept(separator)) return std::nullopt;
    std::optional<int> day = reader.Number(1, 2);
    if (!day) return std::nullopt;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    if (!reader.AtEnd()) {
        if (!reader.Accept('T') && !reader.Accept(' ')) return std::nullopt;
        std::optional<int> h = reader.Number(1, 2);
        if (!h || !reader.Accept(':')) return std::nullopt;
        std::optional<int> m = reader.Number(2, 2);
        if (!m) return std::nullopt;
        hour = *h;
        minute = *m;
        if (reader.Accept(':')) {
            std::optional<int> s = reader.Number(2, 2);
            if (!s) return std::nullopt;
            second = *s;
            if (reader.Accept('.')) {
                if (!IsDigitChar(reader.Peek())) return std::nullopt;
                // Digits count 100, 10 and 1, then 0: ".5" gives 500 and ".1234" gives 123, the
                // further digits being read but without effect.
                int scale = 100;
                while (IsDigitChar(reader.Peek())) {
                    millisecond += (reader.Peek() - '0') * scale;
                    scale /= 10;
                    reader.Skip();
                }
            }
        }
        if (!reader.AtEnd() && !SkipZone(reader)) return std::nullopt;
    }
    try {
        // No ranges are checked above; a month of 13 gets this far and relies on the constructor's
        // std::out_of_range to become none.
        return DateTime(*year, *month, *day, hour, minute, second, millisecond);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

}  // namespace Folionix
