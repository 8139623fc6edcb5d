/*
 * Defines the concrete card properties and the one table that holds them. Class templates tie a
 * kind of property to a getter and setter of the card at compile time, and each concrete class
 * adds its key and other settings. The table builds them as members, lists their addresses in
 * order, links some to related properties and indexes them by key. Instance creates it on first
 * use, and the lookups and named accessors hand out references into it, valid until static objects
 * are destroyed at exit. Reading or setting a value then runs through the virtual Get and Set to
 * the card, except where Set throws or does nothing.
 */
#include "library/cards/PropertyRegistry.h"

#include <array>
#include <unordered_map>

#include "foundation/JsonParser.h"
#include "foundation/JsonWriter.h"
#include "library/cards/ABookCard.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

using Combine = CombineKindEnum;
using Sort = SortOrderEnum;
constexpr auto Singular = CardinalityEnum::Singular;
constexpr auto Multiple = CardinalityEnum::Multiple;

// Only gathers the arguments. The read-only mark is recorded here but not enforced: what a change
// does is decided by the Set of each class. Progress and Language carry the mark and their Set
// still writes to the card, while the flags and engine times refuse. A default value that is left
// out is none.
PropertySettings Settings(std::string key, std::optional<std::string> nameResourceKey,
                          std::vector<CombineKindEnum> combineKinds, std::vector<SortOrderEnum> sortOrders,
                          CardinalityEnum cardinality, bool isReadOnly, GValue defaultValue = GValue()) {
    return PropertySettings{
        std::move(key), std::move(nameResourceKey), std::move(combineKinds), std::move(sortOrders), cardinality,
        isReadOnly,     std::move(defaultValue)};
}

// Throws instead of ignoring the call, so that an attempt to change such a value does not pass
// unnoticed; the message names the key.
[[noreturn]] void Refuse(const AProperty& property) {
    throw PropertyNotSupportedException("The value of property " + property.Key() +
                                        " is maintained by the engine and cannot be set");
}

// Gives 1 or 0 and never none, so code that reads a flag can ask for Integer() without a test.
GValue FlagValue(const ABookCard& card, uint32_t flag) { return GValue(card.HasStatusFlag(flag) ? 1 : 0); }

// A text property stored in one optional text field of the card.
template <class Kind, auto Getter, auto Setter>
class TextFieldProperty : public Kind {
public:
    // Getter and Setter are pointers to members of the card given as template arguments, so the
    // object stores nothing about its field, and a mismatch with the card's methods shows up when
    // compiling.
    explicit TextFieldProperty(PropertySettings settings) : Kind(std::move(settings)) {}
    GValue Get(const ABookCard& card) const override { return GValue::FromText((card.*Getter)()); }
    void Set(ABookCard& card, const GValue& value) const override { (card.*Setter)(value.OptionalText()); }
};

// A multi-valued text property stored in one value array of the card.
template <class Kind, auto Getter, auto Setter>
class ValuesFieldProperty : public Kind {
public:
    explicit ValuesFieldProperty(PropertySettings settings) : Kind(std::move(settings)) {}
    GValue Get(const ABookCard& card) const override { return GValue::FromValues((card.*Getter)()); }
    // Values() is asked only when there is a value; none reaches the card as no array at all.
    void Set(ABookCard& card, const GValue& value) const override {
        (card.*Setter)(value.IsNone() ? std::nullopt : std::optional(value.Values()));
    }
};

// A value the engine maintains through the card's status flags.
template <uint32_t Flag>
class FlagProperty : public AEnumProperty {
public:
    // The flag is part of the type, and reading tests the card's current status, so the property
    // keeps no copy that could go stale.
    explicit FlagProperty(PropertySettings settings) : AEnumProperty(std::move(settings)) {}
    GValue Get(const ABookCard& card) const override { return FlagValue(card, Flag); }
    void Set(ABookCard&, const GValue&) const override { Refuse(*this); }
};

// A time the engine maintains.
template <auto Getter>
class ReadOnlyTimeProperty : public ATimeProperty {
public:
    explicit ReadOnlyTimeProperty(PropertySettings settings) : ATimeProperty(std::move(settings)) {}
    // Getter may belong to the base class ACard, as with Time and DateModified; a pointer to a
    // base member can be used on an ABookCard. The result is wrapped as it comes, so a card
    // without the time gives the zero date, which WriteJson leaves out.
    GValue Get(const ABookCard& card) const override { return GValue((card.*Getter)()); }
    void Set(ABookCard&, const GValue&) const override { Refuse(*this); }
};

// A value no card field holds: reads as none, setting it changes nothing.
class FieldlessTextProperty : public AStringProperty {
public:
    // Unlike the engine's values, setting one of these raises no exception: the value is dropped
    // and Get goes on answering none. The inherited WriteJson therefore writes nothing for it.
    explicit FieldlessTextProperty(PropertySettings settings) : AStringProperty(std::move(settings)) {}
    GValue Get(const ABookCard&) const override { return GValue(); }
    void Set(ABookCard&, const GValue&) const override {}
};

// Presents the card's Id as a property, so that it can be looked up, shown and compared like the
// others. Set refuses, so a card cannot get another Id this way.
class KeyProperty : public AStringProperty {
public:
    KeyProperty()
        : AStringProperty(Settings("key", std::nullopt, {Combine::None}, {Sort::Ascending}, Singular, true)) {}
    GValue Get(const ABookCard& card) const override { return GValue(card.Id()); }
    void Set(ABookCard&, const GValue&) const override { Refuse(*this); }
};

// As a path kind it normalises " Fiction / Crime " to "Fiction/Crime". Its settings offer only
// Unique, although GroupKey would also answer the levels by cutting the path after one, two or
// three segments.
class GenresProperty : public ValuesFieldProperty<APathProperty, &ABookCard::Genres, &ABookCard::SetGenres> {
public:
    GenresProperty()
        : ValuesFieldProperty(Settings("G", "pr_genres", {Combine::Unique}, {Sort::Ascending}, Multiple, false)) {}
};

// Works like the genres but on an array of its own in the card. Its key "C" differs only in case
// from the "c" of WasUploadedToCloud.
class CategoriesProperty
    : public ValuesFieldProperty<APathProperty, &ABookCard::Categories, &ABookCard::SetCategories> {
public:
    CategoriesProperty()
        : ValuesFieldProperty(
              Settings("C", "pr_categories", {Combine::Unique}, {Sort::Ascending}, Multiple, false)) {}
};

// Plain texts, not paths: a slash in a keyword is an ordinary character, and Normalise only trims
// the ends.
class KeywordsProperty
    : public ValuesFieldProperty<AStringProperty, &ABookCard::Keywords, &ABookCard::SetKeywords> {
public:
    KeywordsProperty()
        : ValuesFieldProperty(Settings("K", std::nullopt, {Combine::Unique}, {Sort::Ascending}, Multiple, false)) {
    }
};

class IsAvailableOffLineProperty : public FlagProperty<ACard::IsAvailableOffLine> {
public:
    IsAvailableOffLineProperty()
        : FlagProperty(
              Settings("a", "pr_availableOffLine", {Combine::Unique}, {Sort::Descending}, Singular, true)) {}
    // A card on the device is the usual case and writes nothing: "a":0 marks
    // a card whose package is not here.
    void WriteJson(JsonWriter& writer, const ABookCard& card) const override {
        const GValue value = Get(card);
        if (value.Integer() == 1) return;
        // Get gives 1 or 0, so only 0 arrives here. It is written directly because
        // WriteNumberMember leaves out a 0, the very value that has to be recorded.
        writer.WriteKey(Key());
        writer.WriteInteger(value.Integer());
    }
};

// Keeps the inherited WriteJson, so 1 is written and 0 left out, the reverse of
// IsAvailableOffLine.
class WasUploadedToCloudProperty : public FlagProperty<ACard::WasUploadedToCloud> {
public:
    WasUploadedToCloudProperty()
        : FlagProperty(Settings("c", std::nullopt, {Combine::Unique}, {Sort::Descending, Sort::Ascending},
                                Singular, true)) {}
};

// The whole word is the key, both for Find and as the member name in the JSON; as with the other
// flags, only a value of 1 is written.
class UnauthorizedBookProperty : public FlagProperty<ACard::UnauthorizedBook> {
public:
    UnauthorizedBookProperty()
        : FlagProperty(Settings("UnauthorizedBook", std::nullopt, {Combine::Unique},
                                {Sort::Descending, Sort::Ascending}, Singular, true)) {}
};

// Names are normalised to their sort form, so Level1 groups by the last name: "John Smith" becomes
// "Smith, John" and falls under "S". Unique keeps each full name as its own group.
class AuthorsProperty : public ValuesFieldProperty<ANameProperty, &ABookCard::Authors, &ABookCard::SetAuthors> {
public:
    AuthorsProperty()
        : ValuesFieldProperty(Settings("A", "pr_authors", {Combine::Unique, Combine::Level1}, {Sort::Ascending},
                                       Multiple, false)) {}
};

// Its link to the authors is not part of these settings; the constructor of the table adds it once
// both objects exist.
class SeriesProperty : public TextFieldProperty<AStringProperty, &ABookCard::Series, &ABookCard::SetSeries> {
public:
    SeriesProperty()
        : TextFieldProperty(Settings("S", "pr_series", {Combine::Unique}, {Sort::Ascending, Sort::Descending},
                                     Singular, false)) {}
};

class SeriesNumberProperty : public AIntegerProperty {
public:
    SeriesNumberProperty()
        : AIntegerProperty(Settings("N", "pr_seriesNumber", {Combine::None}, {Sort::Ascending, Sort::Descending},
                                    Singular, false)) {}
    // Never answers none: a card without a number reads as 0. After Set, none and 0 can no longer
    // be told apart, and WriteJson leaves out both.
    GValue Get(const ABookCard& card) const override { return GValue(card.SeriesNumber()); }
    // None means no number, which the card keeps as 0.
    void Set(ABookCard& card, const GValue& value) const override {
        card.SetSeriesNumber(value.IsNone() ? 0 : value.Integer());
    }
};

// The only combine kind offered is Level1, so titles group by their upper-cased first character:
// "Dune" goes under "D", and a title that reads as none goes under "?".
class TitleProperty : public TextFieldProperty<AStringProperty, &ABookCard::Title, &ABookCard::SetTitle> {
public:
    TitleProperty()
        : TextFieldProperty(Settings("T", "pr_title", {Combine::Level1}, {Sort::Ascending}, Singular, false)) {}
};

// Groups like the title. Its key is the lower-case "t", so the case of a key must be kept wherever
// it is stored or looked up.
class SubtitleProperty : public TextFieldProperty<AStringProperty, &ABookCard::Subtitle, &ABookCard::SetSubtitle> {
public:
    SubtitleProperty()
        : TextFieldProperty(Settings("t", std::nullopt, {Combine::Level1}, {Sort::Ascending}, Singular, false)) {}
};

// Offers Level1 grouping by first character, like the title, although the text is free; there is
// no Unique kind that would make a group of each whole description.
class DescriptionProperty
    : public TextFieldProperty<AStringProperty, &ABookCard::Description, &ABookCard::SetDescription> {
public:
    DescriptionProperty()
        : TextFieldProperty(Settings("D", std::nullopt, {Combine::Level1}, {Sort::Ascending}, Singular, false)) {}
};

class DatePublishedProperty : public ADateProperty {
public:
    // The default value is parsed while the table is being built, so the JSON date reader already
    // runs at the first use of the registry.
    DatePublishedProperty()
        : ADateProperty(Settings("P", "pr_datePublished", {Combine::None}, {Sort::Ascending, Sort::Descending},
                                 Singular, false, GValue(JsonParser::ParseDate("1000/01/01")))) {}
    // Wraps the card's date even when it is the zero date, so the answer is never none; the zero
    // date is held back only on writing, by WriteTimeMember.
    GValue Get(const ABookCard& card) const override { return GValue(card.DatePublished()); }
    // None means no date, which the card keeps as the zero date.
    void Set(ABookCard& card, const GValue& value) const override {
        // A value that came through Normalise is a text such as "2014/01/01", so Date() is asked
        // here of texts as well as of date-times.
        card.SetDatePublished(value.IsNone() ? DateTime() : value.Date());
    }
};

class SourceUrlProperty
    : public TextFieldProperty<AStringProperty, &ABookCard::SourceUrl, &ABookCard::SetSourceUrl> {
public:
    SourceUrlProperty()
        : TextFieldProperty(Settings("U", std::nullopt, {Combine::None}, {Sort::Ascending}, Singular, false)) {}
};

// Descending is listed first, which for a time means the newest card first; the other two engine
// times list their orders the same way.
class TimeLoadedProperty : public ReadOnlyTimeProperty<&ACard::Time> {
public:
    TimeLoadedProperty()
        : ReadOnlyTimeProperty(Settings("d", "pr_timeLoaded", {Combine::None}, {Sort::Descending, Sort::Ascending},
                                        Singular, true)) {}
};

// The key has two letters, and "d" alone is the time loaded, so keys have to be compared whole and
// not by their first character.
class TimeModifiedProperty : public ReadOnlyTimeProperty<&ACard::DateModified> {
public:
    TimeModifiedProperty()
        : ReadOnlyTimeProperty(Settings("dm", std::nullopt, {Combine::None}, {Sort::Descending, Sort::Ascending},
                                        Singular, true)) {}
};

// The default is the reference date of the JSON reader, but it sits only in the settings: Get
// still answers what the card holds.
class LastTimeOpenedProperty : public ReadOnlyTimeProperty<&ABookCard::LastTimeOpened> {
public:
    LastTimeOpenedProperty()
        : ReadOnlyTimeProperty(Settings("O", std::nullopt, {Combine::None}, {Sort::Descending, Sort::Ascending},
                                        Singular, true, GValue(JsonParser::ReferenceDate()))) {}
};

// An ordinary text field of the card that can be set; Normalise trims it, and nothing here
// computes the hash or compares it with the book.
class HashProperty : public TextFieldProperty<AStringProperty, &ABookCard::HashText, &ABookCard::SetHashText> {
public:
    HashProperty()
        : TextFieldProperty(Settings("H", std::nullopt, {Combine::None}, {Sort::Ascending}, Singular, false)) {}
};

class ProgressProperty : public AIntegerProperty {
public:
    ProgressProperty()
        : AIntegerProperty(
              Settings("p", std::nullopt, {Combine::None}, {Sort::Descending, Sort::Ascending}, Singular, true)) {}
    // Always a number. A progress of 0 is left out by the inherited WriteJson, so in the JSON it
    // looks the same as no entry.
    GValue Get(const ABookCard& card) const override { return GValue(card.Progress()); }
    // Throws std::invalid_argument for none: the progress always has a value.
    void Set(ABookCard& card, const GValue& value) const override { card.SetProgress(value.Integer()); }
};

// Can be read but not set: Get takes the text from the card, and Set throws as for the other
// values the engine maintains.
class CoverPageImageProperty : public AStringProperty {
public:
    CoverPageImageProperty()
        : AStringProperty(Settings("I", std::nullopt, {Combine::None}, {Sort::Ascending}, Singular, true)) {}
    GValue Get(const ABookCard& card) const override { return GValue::FromText(card.CoverPageImage()); }
    void Set(ABookCard&, const GValue&) const override { Refuse(*this); }
};

// Marked read-only in its settings, yet Set comes from TextFieldProperty and does write the card's
// field.
class LanguageProperty : public TextFieldProperty<AStringProperty, &ABookCard::Language, &ABookCard::SetLanguage> {
public:
    LanguageProperty()
        : TextFieldProperty(Settings("L", std::nullopt, {Combine::Unique}, {Sort::Ascending}, Singular, true)) {}
};

// No card field stands behind it, so its use lies in Normalise, which maps a typed text to one of
// the known names, and in Format.
class PackageFormatProperty : public FieldlessTextProperty {
public:
    PackageFormatProperty()
        : FieldlessTextProperty(
              Settings("f", std::nullopt, {Combine::Unique}, {Sort::Ascending}, Singular, true)) {}

    // The first known format named in the text: "epub 3" gives "EPUB". The
    // order matters: "MOBI.8" is found as "MOBI".
    GValue Normalise(const std::optional<std::string>& text) const override {
        static constexpr std::array<std::string_view, 6> kFormats = {"EPUB",   "FB2", "MOBI",
                                                                     "MOBI.8", "PDF", "TEXT"};
        if (!text) return GValue();
        // Invariant upper case: format names are ASCII tokens, not words of a language.
        const std::string upper = Text::ToUpperInvariant(Text::Trim(*text));
        if (upper.empty()) return GValue();
        // The order of the table decides, not the order in the text: "pdf from epub" gives "EPUB".
        // A text that names no known format ends as none.
        for (std::string_view format : kFormats)
            if (upper.find(format) != std::string::npos) return GValue(format);
        return GValue();
    }
    // Shows the whole name for every combine kind; the inherited Format would cut "EPUB" to "E" at
    // Level1.
    std::string Format(const GValue& value, CombineKindEnum) const override {
        return value.IsText() ? value.Text() : std::string();
    }
};

// Reads as none for every card and is separate from Language, which does have a field; the keys
// "l" and "L" differ only in case.
class SourceLanguageProperty : public FieldlessTextProperty {
public:
    SourceLanguageProperty()
        : FieldlessTextProperty(
              Settings("l", std::nullopt, {Combine::Unique}, {Sort::Ascending}, Singular, true)) {}
};

class SizeProperty : public AIntegerProperty {
public:
    SizeProperty()
        : AIntegerProperty(
              Settings("s", std::nullopt, {Combine::None}, {Sort::Descending, Sort::Ascending}, Singular, true)) {}
    // The constant 0 is what WriteNumberMember leaves out, so no size reaches the card's JSON, and
    // Set has nothing to change.
    GValue Get(const ABookCard&) const override { return GValue(0); }
    void Set(ABookCard&, const GValue&) const override {}
};

// A plain text kind despite its name: the path is only trimmed at its ends, and its separators and
// steps stay as they are, where APathProperty would tidy each segment.
class FolderPathProperty
    : public TextFieldProperty<AStringProperty, &ABookCard::FolderPathText, &ABookCard::SetFolderPathText> {
public:
    FolderPathProperty()
        : TextFieldProperty(Settings("FP", std::nullopt, {Combine::Unique}, {Sort::Ascending}, Singular, false)) {}
};

}  // namespace

// The objects in registration order; built once by Instance().
struct PropertyRegistry::Table {
    // Members are built in the order of declaration, so the properties are complete before their
    // addresses go into the array below. Since the array points at members of the same object, the
    // table has to stay where it was built.
    KeyProperty key;
    GenresProperty genres;
    CategoriesProperty categories;
    KeywordsProperty keywords;
    IsAvailableOffLineProperty isAvailableOffLine;
    WasUploadedToCloudProperty wasUploadedToCloud;
    UnauthorizedBookProperty unauthorizedBook;
    AuthorsProperty authors;
    SeriesProperty series;
    SeriesNumberProperty seriesNumber;
    TitleProperty title;
    SubtitleProperty subtitle;
    DescriptionProperty description;
    DatePublishedProperty datePublished;
    SourceUrlProperty sourceUrl;
    TimeLoadedProperty timeLoaded;
    TimeModifiedProperty timeModified;
    LastTimeOpenedProperty lastTimeOpened;
    HashProperty hash;
    ProgressProperty progress;
    CoverPageImageProperty coverPageImage;
    LanguageProperty language;
    PackageFormatProperty packageFormat;
    SourceLanguageProperty sourceLanguage;
    SizeProperty size;
    FolderPathProperty folderPath;

    // The count must match the members above. A new property needs a member, an entry in the
    // initialiser and a higher count: too low a count does not compile, while too high a one
    // leaves a null pointer at the end, which the constructor's loop would follow.
    std::array<const AProperty*, 26> all;
    // The keys are views, so the text behind each Key() has to live unchanged as long as the
    // table. Lookup is exact and heeds case: "S" is the series and "s" the size.
    std::unordered_map<std::string_view, const AProperty*> byKey;

    Table()
        : all{&key,
              &genres,
              &categories,
              &keywords,
              &isAvailableOffLine,
              &wasUploadedToCloud,
              &unauthorizedBook,
              &authors,
              &series,
              &seriesNumber,
              &title,
              &subtitle,
              &description,
              &datePublished,
              &sourceUrl,
              &timeLoaded,
              &timeModified,
              &lastTimeOpened,
              &hash,
              &progress,
              &coverPageImage,
              &language,
              &packageFormat,
              &sourceLanguage,
              &size,
              &folderPath} {
        // Links between properties need the addresses of their neighbours, so they are set here,
        // after all members exist and before Instance hands the table out as const.
        seriesNumber.relatedProperties_ = {&series, &title, &subtitle};
        series.relatedProperties_ = {&authors};
        // Should two properties share a key, the later one would win the lookup while both stayed
        // in the array, so every key has to be unique.
        for (const AProperty* property : all) byKey.insert_or_assign(property->Key(), property);
    }
};

const PropertyRegistry::Table& PropertyRegistry::Instance() {
    // A local static is built at the first call, once even when several threads arrive together,
    // so the registry does not depend on the order in which other static objects are set up.
    static const Table table;
    return table;
}

// Answers a null pointer for an unknown key, so callers have to test the result.
const AProperty* PropertyRegistry::Find(std::string_view key) {
    const Table& table = Instance();
    auto found = table.byKey.find(key);
    return found == table.byKey.end() ? nullptr : found->second;
}

// For keys that are expected to exist: an unknown one throws std::out_of_range with the key in the
// message. Where a key may be missing, Find answers without an exception.
const AProperty& PropertyRegistry::Get(std::string_view key) {
    if (const AProperty* property = Find(key)) return *property;
    throw std::out_of_range("No card property is registered under the key \"" + std::string(key) + "\"");
}

// The span looks straight into the table, in registration order, and stays valid as long as the
// table does.
std::span<const AProperty* const> PropertyRegistry::All() { return Instance().all; }

// The accessors answer the kind, because the concrete classes are local to this source file. They
// refer to the same objects as Find and All, so known values added by one route are seen by the
// others.
const AStringProperty& PropertyRegistry::Key() { return Instance().key; }
const APathProperty& PropertyRegistry::Genres() { return Instance().genres; }
const APathProperty& PropertyRegistry::Categories() { return Instance().categories; }
const AStringProperty& PropertyRegistry::Keywords() { return Instance().keywords; }
const AEnumProperty& PropertyRegistry::IsAvailableOffLine() { return Instance().isAvailableOffLine; }
const AEnumProperty& PropertyRegistry::WasUploadedToCloud() { return Instance().wasUploadedToCloud; }
const AEnumProperty& PropertyRegistry::UnauthorizedBook() { return Instance().unauthorizedBook; }
const ANameProperty& PropertyRegistry::Authors() { return Instance().authors; }
const AStringProperty& PropertyRegistry::Series() { return Instance().series; }
const AIntegerProperty& PropertyRegistry::SeriesNumber() { return Instance().seriesNumber; }
const AStringProperty& PropertyRegistry::Title() { return Instance().title; }
const AStringProperty& PropertyRegistry::Subtitle() { return Instance().subtitle; }
const AStringProperty& PropertyRegistry::Description() { return Instance().description; }
const ADateProperty& PropertyRegistry::DatePublished() { return Instance().datePublished; }
const AStringProperty& PropertyRegistry::SourceUrl() { return Instance().sourceUrl; }
const ATimeProperty& PropertyRegistry::TimeLoaded() { return Instance().timeLoaded; }
const ATimeProperty& PropertyRegistry::TimeModified() { return Instance().timeModified; }
const ATimeProperty& PropertyRegistry::LastTimeOpened() { return Instance().lastTimeOpened; }
const AStringProperty& PropertyRegistry::Hash() { return Instance().hash; }
const AIntegerProperty& PropertyRegistry::Progress() { return Instance().progress; }
const AStringProperty& PropertyRegistry::CoverPageImage() { return Instance().coverPageImage; }
const AStringProperty& PropertyRegistry::Language() { return Instance().language; }
// Normalise and Format are virtual, so the rules for format names apply through this general
// reference too.
const AStringProperty& PropertyRegistry::PackageFormat() { return Instance().packageFormat; }
const AStringProperty& PropertyRegistry::SourceLanguage() { return Instance().sourceLanguage; }
const AIntegerProperty& PropertyRegistry::Size() { return Instance().size; }
const AStringProperty& PropertyRegistry::FolderPath() { return Instance().folderPath; }

}  // namespace Folionix
