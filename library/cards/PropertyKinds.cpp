/*
 * Carries out what card properties do with their values: turning typed text into a stored value,
 * showing it, writing it to JSON and reading it back, ordering it and reducing it to a group key.
 * The kinds reach a card only through the virtual Get and Set, so they know nothing of its fields.
 * At a combine level Format goes through GroupKey, and so do WriteValue and Compare for dates,
 * which keeps headings, written keys and order in step. Each text property also gathers the texts
 * it has been told of; that list changes inside const methods and is guarded by a mutex.
 */
#include "library/cards/PropertyKinds.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "foundation/JsonParser.h"
#include "foundation/JsonWriter.h"
#include "library/cards/ABookCard.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

// Compared exactly, after trimming, by ANameProperty::Normalise. Without this exception the rule
// of the last blank would move its last word to the front, as it does for a person.
constexpr std::string_view kNameKeptAsIs = "Quilnova Software Lab";

// The first count characters as the stored keys count them, in UTF-16 code
// units: a character outside the basic plane counts two, and is never cut in
// half (a key that would end inside it takes it whole).
std::string FirstCharacters(std::string_view text, int count) {
    return std::string(text.substr(0, Text::Utf8OffsetOfUtf16(text, static_cast<size_t>(count))));
}

// Yields at least one part: an empty text gives one empty part, and "a,,b" gives "a", "" and "b".
// A text that holds the separator therefore has a second part, which ANameProperty reads without a
// test. The parts are views, so the text must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// No text, an empty text and a text of blanks all become none. The result is a copy because the
// trimmed view points into the argument.
std::optional<std::string> TrimmedOrNone(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = Text::Trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// None sorts before every text.
int CompareTexts(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Two nones are equal; a sort needs that for a consistent order.
    if (!a) return b ? -1 : 0;
    if (!b) return 1;
    return Text::CompareCulture(*a, *b);
}

// Compares instead of subtracting, since the difference of two 64-bit tick counts could overflow.
int CompareIntegers(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Allows blanks around the number and one leading plus, which from_chars itself refuses. " +42 "
// gives 42; "12a" gives none because characters are left over, and "2147483648" gives none because
// it is out of range.
std::optional<int32_t> ParseInt32(std::string_view text) {
    text = Text::Trim(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // With the plus removed, "+-5" would otherwise read as -5.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// These patterns serve both Format and PlainText, so changing one alters what the user sees and
// also what WriteValue writes.
std::string DateText(DateTime time) { return time.Format("yyyy/MM/dd"); }
std::string TimeText(DateTime time) { return time.Format("yyyy/MM/dd:HH:mm:ss"); }

// What a date text the user typed reads as; none when it reads as no date.
// The JSON date reader answers its reference date for a text it cannot read
// and throws for a field outside the calendar: neither is what the user meant,
// and an edit must not turn a typing slip into a date.
std::optional<DateTime> ReadTypedDate(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = Text::Trim(*text);
    if (trimmed.empty()) return std::nullopt;
    DateTime time;
    try {
        time = JsonParser::ParseDate(trimmed);
    } catch (const JsonParserException&) {
        // Only the reader's own exception means "no date"; other exceptions pass on to the caller.
        return std::nullopt;
    }
    if (time == JsonParser::ReferenceDate()) {
        // Unless the user typed that very date.
        std::string digits;
        for (char c : trimmed)
            if (c >= '0' && c <= '9') digits += c;
        // The typed text must spell out all fourteen digits, time and leading zeros included, to
        // count as the reference date; separators are ignored.
        if (digits != time.Format("yyyyMMddHHmmss")) return std::nullopt;
    }
    return time;
}

}  // namespace

// ---- Text kinds

void AStringTypeProperty::Replace(ABookCard& card, const GValue& oldValue, const GValue& newValue) const {
    if (Cardinality() == CardinalityEnum::Singular) {
        Set(card, newValue);
        return;
    }
    // Both the old and the new text are taken out of the list, then the new one goes to the end:
    // with "a", "b", "c", replacing "a" by "c" gives "b", "c". Taking out the new text keeps the
    // list free of repeats. An old value of none only adds, a new value of none only removes.
    const std::optional<std::string> oldText = oldValue.OptionalText();
    const std::optional<std::string> newText = newValue.OptionalText();
    std::vector<SValue> result;
    if (auto current = Get(card).OptionalValues()) {
        for (auto& item : *current) {
            if ((oldText && item.value == *oldText) || (newText && item.value == *newText)) continue;
            result.push_back(std::move(item));
        }
    }
    if (newText) result.push_back(SValue{*newText});
    // A list that has become empty is set as none, not as an array without items.
    Set(card, result.empty() ? GValue() : GValue(std::move(result)));
}

std::string AStringTypeProperty::Format(const GValue& value, CombineKindEnum kind) const {
    // At a level the base GroupKey turns none into question marks, so those are shown;
    // APathProperty leaves none as it is, which shows as the empty text.
    const GValue shown = IsCombineLevel(kind) ? GroupKey(value, kind) : value;
    return shown.IsText() ? shown.Text() : std::string();
}

void AStringTypeProperty::WriteJson(JsonWriter& writer, const ABookCard& card) const {
    const GValue value = Get(card);
    if (value.IsNone()) return;
    if (Cardinality() == CardinalityEnum::Multiple) {
        writer.WriteValuesProperty(Key(), value.Values());
        return;
    }
    WriteTextMember(writer, Key(), value.Text());
}

void AStringTypeProperty::WriteTextMember(JsonWriter& writer, std::string_view key, std::string_view text) {
    std::string_view trimmed = Text::Trim(text);
    // Must come before the key is written: a key without a value would spoil the JSON object.
    if (trimmed.empty()) return;
    writer.WriteKey(key);
    writer.WriteString(trimmed);
}

void AStringTypeProperty::WriteValue(JsonWriter& writer, const GValue& value, CombineKindEnum) const {
    writer.WriteItemSeparator();
    // None goes out as the empty string, which reads back as none.
    writer.WriteString(value.IsNone() ? std::string_view() : std::string_view(value.Text()));
}

GValue AStringTypeProperty::ReadValue(JsonParser& parser, CombineKindEnum) const {
    return GValue::FromText(parser.ReadString());
}

int AStringTypeProperty::Compare(const GValue& a, const GValue& b, CombineKindEnum) const {
    return CompareTexts(a.OptionalText(), b.OptionalText());
}

GValue AStringTypeProperty::GroupKey(const GValue& value, CombineKindEnum kind) const {
    const int depth = CombineLevelDepth(kind);
    if (depth == 0) return value;
    if (value.IsNone()) return GValue(std::string(depth, '?'));
    // Cut first and upper-cased afterwards, so the depth counts characters of the stored text:
    // "Dune" at Level3 gives "DUN".
    return GValue(Text::ToUpperCultureOneToOne(FirstCharacters(value.Text(), depth)));
}

// GroupKey for a value the caller gives up: below the levels the key is the value itself and is
// moved, not copied. This shortcut does not call GroupKey, so an override of GroupKey has to
// return the value unchanged at depth 0.
GValue AStringTypeProperty::TakeGroupKey(GValue&& value, CombineKindEnum kind) const {
    if (CombineLevelDepth(kind) == 0) return std::move(value);
    return GroupKey(value, kind);
}

void AStringTypeProperty::AddKnownValue(std::string_view text) const {
    std::lock_guard lock(knownValuesLock_);
    if (knownSet_.contains(text)) return;
    // The binary search needs the list sorted by this same comparison; inserting at the position
    // found keeps it so.
    auto position = std::lower_bound(
        knownValues_.begin(), knownValues_.end(), text,
        [](const std::string& known, std::string_view added) { return Text::CompareCulture(known, added) < 0; });
    // The culture may rank different texts equal; the list stays free of exact repeats.
    for (auto same = position; same != knownValues_.end() && Text::CompareCulture(*same, text) == 0; ++same)
        if (*same == text) return;
    // The list and the set change together under the lock and must hold the same texts, or the
    // quick test above would give wrong answers.
    knownValues_.insert(position, std::string(text));
    knownSet_.emplace(text);
}

// The lock is taken for each item, not for the whole array, so additions from other threads may
// come in between.
void AStringTypeProperty::AddKnownValues(const std::optional<std::vector<SValue>>& values) const {
    if (!values) return;
    for (const auto& item : *values) AddKnownValue(item.value);
}

std::vector<std::string> AStringTypeProperty::KnownValues() const {
    // The copy is made under the lock, so a caller can walk through it while other threads add
    // texts.
    std::lock_guard lock(knownValuesLock_);
    return knownValues_;
}

GValue AStringProperty::Normalise(const std::optional<std::string>& text) const {
    return GValue::FromText(TrimmedOrNone(text));
}

GValue APathProperty::Normalise(const std::optional<std::string>& text) const {
    const std::optional<std::string> trimmed = TrimmedOrNone(text);
    if (!trimmed) return GValue();
    std::string path;
    for (std::string_view segment : Split(*trimmed, '/')) {
        segment = Text::Trim(segment);
        // Skipping empty segments removes leading, trailing and doubled separators. A text such as
        // "/ /" leaves nothing and ends as none.
        if (segment.empty()) continue;
        if (!path.empty()) path += '/';
        path += segment;
    }
    return path.empty() ? GValue() : GValue(std::move(path));
}

GValue APathProperty::GroupKey(const GValue& value, CombineKindEnum kind) const {
    const int depth = CombineLevelDepth(kind);
    if (depth == 0 || value.IsNone()) return value;
    // Counts on a normalised path, since Split keeps empty segments: "a//b" at Level2 would give
    // "a/". Segments beyond the depth are left out, so "a/b/c" at Level2 gives "a/b". Unlike the
    // base kind, the case of the letters is kept.
    const std::vector<std::string_view> segments = Split(value.Text(), '/');
    std::string key;
    for (int i = 0; i < depth; ++i) {
        if (i > 0) key += '/';
        key += i < static_cast<int>(segments.size()) ? segments[i] : MiscLabel;
    }
    return GValue(std::move(key));
}

GValue ANameProperty::Normalise(const std::optional<std::string>& text) const {
    const std::optional<std::string> trimmed = TrimmedOrNone(text);
    if (!trimmed) return GValue();
    const std::string_view name = *trimmed;
    if (name == kNameKeptAsIs) return GValue(std::string(name));
    // The comma is tested before the blank so that a name already in sort form keeps its order: by
    // the rule of the blank, "Smith, John" would become "John, Smith,".
    if (name.find(',') != std::string_view::npos) {
        const std::vector<std::string_view> parts = Split(name, ',');
        const std::string_view last = Text::Trim(parts[0]);
        const std::string_view first = Text::Trim(parts[1]);
        if (last.empty() && first.empty()) return GValue();
        return GValue(std::string(last) + ", " + std::string(first));
    }
    // The last blank divides the name: in "John Ronald Smith" it is at index 11, leaving "Smith"
    // after it and "John Ronald" before it.
    const size_t blank = name.rfind(' ');
    if (blank != std::string_view::npos && blank > 0) {
        const std::string_view last = Text::Trim(name.substr(blank + 1));
        // Blanks before the last name belong to no name.
        const std::string_view first = Text::TrimEnd(name.substr(0, blank));
        return GValue(std::string(last) + ", " + std::string(first));
    }
    return GValue(std::string(name));
}

// ---- Numbers

GValue ANumberTypeProperty::Normalise(const std::optional<std::string>& text) const {
    if (!text) return GValue();
    if (auto number = ParseInt32(*text)) return GValue(*number);
    return GValue();
}

std::string ANumberTypeProperty::Format(const GValue& value, CombineKindEnum kind) const {
    // For AIntegerProperty the group key of none is 0, so at a level none shows as "0" and
    // otherwise as the empty text.
    const GValue shown = IsCombineLevel(kind) ? GroupKey(value, kind) : value;
    return shown.IsNone() ? std::string() : std::to_string(shown.Integer());
}

void ANumberTypeProperty::WriteJson(JsonWriter& writer, const ABookCard& card) const {
    const GValue value = Get(card);
    if (value.IsNone()) return;
    WriteNumberMember(writer, Key(), value.Integer());
}

void ANumberTypeProperty::WriteNumberMember(JsonWriter& writer, std::string_view key, int64_t value) {
    // Returns before the key is written, so a 0 leaves no trace in the object; negative values are
    // written.
    if (value == 0) return;
    writer.WriteKey(key);
    writer.WriteInteger(value);
}

void ANumberTypeProperty::WriteValue(JsonWriter& writer, const GValue& value, CombineKindEnum) const {
    writer.WriteItemSeparator();
    // An item is written even for none, as 0, and so it reads back as 0 and not as none.
    writer.WriteInteger(value.IsNone() ? 0 : value.Integer());
}

GValue ANumberTypeProperty::ReadValue(JsonParser& parser, CombineKindEnum) const {
    // The step through uint32_t keeps the low bits of a wider integer: 4294967295 gives -1.
    return GValue(static_cast<int32_t>(static_cast<uint32_t>(parser.ReadInteger())));
}

int ANumberTypeProperty::Compare(const GValue& a, const GValue& b, CombineKindEnum) const {
    if (a.IsNone()) return b.IsNone() ? 0 : -1;
    if (b.IsNone()) return 1;
    return CompareIntegers(a.Integer(), b.Integer());
}

// Codes have no nearness to round by, so a level leaves them alone; none stays none, unlike in
// AIntegerProperty.
GValue AEnumProperty::GroupKey(const GValue& value, CombineKindEnum) const { return value; }

GValue AIntegerProperty::GroupKey(const GValue& value, CombineKindEnum kind) const {
    // Indexed by level depth. Entry 0 only fills the place of depth 0, which returns before the
    // division.
    static constexpr float kSteps[] = {0.0f, 1000.0f, 100.0f, 10.0f};
    const int depth = CombineLevelDepth(kind);
    if (depth == 0) return value.IsNone() ? GValue(0) : value;
    if (value.IsNone()) return GValue(0);
    // 1250 at Level2 divides to 12.5 and gives 1200, 1350 divides to 13.5 and gives 1400, and 1251
    // gives 1300.
    const float step = kSteps[depth];
    // Single precision and ties to even, so that the keys match those that
    // stored folder paths hold; clamped so that the largest values keep a key
    // instead of overflowing.
    const double key = static_cast<double>(std::nearbyint(static_cast<float>(value.Integer()) / step)) * step;
    // 2147483647 at Level1 rounds to 2147484000, beyond 32 bits; converting that to int32_t would
    // be undefined, so it becomes 2147483647 again.
    const double clamped = std::clamp(key, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                      static_cast<double>(std::numeric_limits<int32_t>::max()));
    return GValue(static_cast<int32_t>(clamped));
}

// ---- Dates

void ADateTypeProperty::WriteJson(JsonWriter& writer, const ABookCard& card) const {
    const GValue value = Get(card);
    if (value.IsDate()) WriteTimeMember(writer, Key(), value.Date());
}

void ADateTypeProperty::WriteTimeMember(JsonWriter& writer, std::string_view key, DateTime time) {
    // Zero ticks is how a card says it has no date.
    if (time.Ticks() != 0) writer.WriteDateMember(key, time);
}

void ADateTypeProperty::WriteValue(JsonWriter& writer, const GValue& value, CombineKindEnum kind) const {
    writer.WriteItemSeparator();
    // At a level a date has become text here, so PlainText, where the date and time kinds differ,
    // is reached only for the other kinds.
    const GValue shown = IsCombineLevel(kind) ? GroupKey(value, kind) : value;
    if (shown.IsDate())
        writer.WriteString(PlainText(shown.Date()));
    else
        writer.WriteString(shown.IsNone() ? std::string_view() : std::string_view(shown.Text()));
}

GValue ADateTypeProperty::ReadValue(JsonParser& parser, CombineKindEnum kind) const {
    // A key such as "2014/5" names a month, not a point in time; it is refused before the parser
    // is touched.
    if (IsCombineLevel(kind))
        throw PropertyNotSupportedException("ADateProperty: group keys of property " + Key() + " cannot be read");
    return GValue(parser.ReadDate());
}

int ADateTypeProperty::Compare(const GValue& a, const GValue& b, CombineKindEnum kind) const {
    if (IsCombineLevel(kind))
        return CompareTexts(GroupKey(a, kind).OptionalText(), GroupKey(b, kind).OptionalText());
    if (a.IsNone()) return b.IsNone() ? 0 : -1;
    if (b.IsNone()) return 1;
    // The sorts of a whole library come here for every comparison.
    const auto* left = std::get_if<DateTime>(&a.value);
    const auto* right = std::get_if<DateTime>(&b.value);
    if (left && right) return CompareIntegers(left->Ticks(), right->Ticks());
    return CompareIntegers(a.Date().Ticks(), b.Date().Ticks());
}

GValue ADateTypeProperty::GroupKey(const GValue& value, CombineKindEnum kind) const {
    const int depth = CombineLevelDepth(kind);
    // A text is a group key already (a step of a stored folder path).
    if (depth == 0 || !value.IsDate()) return value;
    const DateTime time = value.Date();
    std::string key = std::to_string(time.Year());
    if (depth >= 2) key += "/" + std::to_string(time.Month());
    if (depth >= 3) key += "/" + std::to_string(time.Day());
    return GValue(std::move(key));
}

GValue ADateTypeProperty::TakeGroupKey(GValue&& value, CombineKindEnum kind) const {
    // The same test as in GroupKey: what that would return unchanged, a text included, is moved
    // instead.
    if (CombineLevelDepth(kind) == 0 || !value.IsDate()) return std::move(value);
    return GroupKey(value, kind);
}

GValue ADateProperty::Normalise(const std::optional<std::string>& text) const {
    // A time of day the user typed is dropped here, since DateText keeps only year, month and day.
    if (auto time = ReadTypedDate(text)) return GValue(DateText(*time));
    return GValue();
}

std::string ADateProperty::Format(const GValue& value, CombineKindEnum kind) const {
    const GValue shown = IsCombineLevel(kind) ? GroupKey(value, kind) : value;
    if (shown.IsNone()) return std::string();
    // A text, be it a group key or what Normalise answered, is shown as it is.
    return shown.IsDate() ? DateText(shown.Date()) : shown.Text();
}

std::string ADateProperty::PlainText(DateTime time) const { return DateText(time); }

GValue ATimeProperty::Normalise(const std::optional<std::string>& text) const {
    // Answers the date-time itself, not a text as ADateProperty does, so the time of day is kept.
    if (auto time = ReadTypedDate(text)) return GValue(*time);
    return GValue();
}

std::string ATimeProperty::Format(const GValue& value, CombineKindEnum kind) const {
    if (value.IsNone()) return std::string();
    const GValue shown = IsCombineLevel(kind) ? GroupKey(value, kind) : value;
    return shown.IsDate() ? TimeText(shown.Date()) : shown.Text();
}

std::string ATimeProperty::PlainText(DateTime time) const { return TimeText(time); }

}  // namespace Folionix
