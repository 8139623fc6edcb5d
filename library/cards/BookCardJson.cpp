// The card JSON of a book card: the content of "BookMetadata.json", a member
// of "dataItems" in "LibraryMetadata.json" and the cloud copy of the card.

#include "foundation/Analytics.h"
#include "foundation/JsonParser.h"
#include "foundation/JsonWriter.h"
#include "library/cards/ABookCard.h"
#include "library/cards/PropertyKinds.h"
#include "library/cards/PropertyRegistry.h"
#include "library/package/JsonValueKinds.h"

namespace Folionix {

namespace {

constexpr int32_t kErrorCardMalformed = 40;
constexpr int32_t kErrorCardUnknownKey = 161;
constexpr size_t kUsualMemberCount = 16;

using namespace JsonValueKinds;

int32_t Low32Bits(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// A value goes into the card only once the member is whole: followed by ","
// or "}". A number cut off by the end of the text would otherwise read as a
// smaller one.
void RequireMemberEnd(const JsonParser& parser) {
    if (parser.Current() != ',' && parser.Current() != '}') throw JsonParserException("JSON: Character '}' expected");
}

// Reads one member's value when it is of the kind expected and stores it. A
// value of another kind is passed over, and so is one that reads but does
// not convert (a date outside the calendar, a word that is no boolean), which
// the parser has consumed by then: either costs the member alone and counts
// error 40. Anything else wrong with the text reaches the caller.
template <typename Read, typename Store>
bool ReadValueOfKind(JsonParser& parser, bool isExpectedKind, Read read, Store store) {
    if (!isExpectedKind) {
        parser.SkipValue();
        Analytics::LogError(kErrorCardMalformed);
        return false;
    }
    decltype(read()) value{};
    try {
        value = read();
    } catch (const JsonParserException&) {
        // The value was read and did not convert when the member ends here.
        RequireMemberEnd(parser);
        Analytics::LogError(kErrorCardMalformed);
        return false;
    }
    RequireMemberEnd(parser);
    store(std::move(value));
    return true;
}

}  // namespace

bool ABookCard::ReadMember(JsonParser& parser, std::string_view key) {
    using TextSetter = void (ABookCard::*)(std::optional<std::string>);
    using ValuesSetter = void (ABookCard::*)(std::optional<std::vector<SValue>>);

    auto text = [&](TextSetter set) {
        return ReadValueOfKind(
            parser, AtString(parser), [&] { return parser.ReadString(); },
            [&](std::optional<std::string> v) { (this->*set)(std::move(v)); });
    };
    auto values = [&](ValuesSetter set) {
        return ReadValueOfKind(
            parser, AtArray(parser), [&] { return parser.ReadValues(); },
            [&](std::optional<std::vector<SValue>> v) { (this->*set)(std::move(v)); });
    };
    auto date = [&](auto store) {
        return ReadValueOfKind(parser, AtDate(parser), [&] { return parser.ReadDate(); }, store);
    };
    auto integer = [&](auto store) {
        return ReadValueOfKind(parser, AtNumber(parser), [&] { return parser.ReadInteger(); }, store);
    };
    auto flag = [&](uint32_t mask) { return integer([&](int64_t v) { SetStatusFlag(mask, v != 0); }); };

    if (key == "T") return text(&ABookCard::SetTitle);
    if (key == "t") return text(&ABookCard::SetSubtitle);
    if (key == "U") return text(&ABookCard::SetSourceUrl);
    if (key == "S") return text(&ABookCard::SetSeries);
    if (key == "I") return text(&ABookCard::SetCoverPageImage);
    if (key == "H") return text(&ABookCard::SetHashText);
    if (key == "D") return text(&ABookCard::SetDescription);
    if (key == "L") return text(&ABookCard::SetLanguage);
    if (key == "FP") return text(&ABookCard::SetFolderPathText);
    if (key == "A") return values(&ABookCard::SetAuthors);
    if (key == "C") return values(&ABookCard::SetCategories);
    if (key == "G") return values(&ABookCard::SetGenres);
    if (key == "K") return values(&ABookCard::SetKeywords);
    if (key == "P") return date([&](DateTime v) { SetDatePublished(v); });
    if (key == "O") return date([&](DateTime v) { SetLastTimeOpened(v); });
    if (key == "N") return integer([&](int64_t v) { SetSeriesNumber(Low32Bits(v)); });
    if (key == "p") return integer([&](int64_t v) { SetProgress(Low32Bits(v)); });
    if (key == "i") return integer([&](int64_t v) { SetCoverStamp(v); });
    if (key == "a") return flag(IsAvailableOffLine);
    if (key == "c") return flag(WasUploadedToCloud);
    if (key == "UnauthorizedBook") return flag(UnauthorizedBook);
    if (key == "iu") {
        return ReadValueOfKind(
            parser, AtBoolean(parser), [&] { return parser.ReadBoolean(); },
            [&](bool v) { SetStatusFlag(CoverPageImageNotUploaded, v); });
    }
    // The keys every card has.
    if (key == "V") return integer([](int64_t) {});
    if (key == "R") return date([&](DateTime) { SetStatusFlag(WasInRecycleBin, true); });
    if (key == "d") return date([&](DateTime v) { SetTime(v); });
    if (key == "dm") return date([&](DateTime v) { RestoreDateModified(v); });
    Analytics::LogError(kErrorCardUnknownKey);
    parser.SkipValue();
    return false;
}

CardReadOutcome ABookCard::ReadJsonMembers(JsonParser& parser) {
    CardReadOutcome outcome;
    SetStatusFlag(IsAvailableOffLine, true);
    try {
        bool more = parser.ReadObjectStart();
        outcome.objectStarted = true;
        bool everyMemberRead = true;
        if (more) {
            // Room for the keys a card has, so that a library of cards does
            // not grow each list step by step.
            outcome.keysRead.reserve(kUsualMemberCount);
            do {
                std::optional<std::string> key = parser.ReadKey();
                if (ReadMember(parser, key ? std::string_view(*key) : std::string_view())) {
                    ++outcome.membersRead;
                    outcome.keysRead.push_back(std::move(*key));
                } else
                    everyMemberRead = false;
            } while (parser.ReadNextMember());
        }
        parser.Expect('}');
        outcome.objectEnded = true;
        outcome.complete = everyMemberRead;
        RegisterValues();
    } catch (const JsonParserException&) {
        Analytics::LogError(kErrorCardMalformed);
    }
    return outcome;
}

bool ABookCard::ReadJson(JsonParser& parser) { return ReadJsonMembers(parser).complete; }

namespace {

// The members' keys, looked up in the registry once for the process: a
// library file writes every card.
struct CardJsonKeys {
    std::string_view timeLoaded, timeModified, title, datePublished, coverPageImage, authors, lastTimeOpened, hash,
        progress, folderPath, categories, description, genres, keywords, series, seriesNumber, sourceUrl, subtitle,
        language;
    const AProperty* flags[3];
};

const CardJsonKeys& TheCardJsonKeys() {
    using R = PropertyRegistry;
    static const CardJsonKeys keys{R::TimeLoaded().Key(),
                                   R::TimeModified().Key(),
                                   R::Title().Key(),
                                   R::DatePublished().Key(),
                                   R::CoverPageImage().Key(),
                                   R::Authors().Key(),
                                   R::LastTimeOpened().Key(),
                                   R::Hash().Key(),
                                   R::Progress().Key(),
                                   R::FolderPath().Key(),
                                   R::Categories().Key(),
                                   R::Description().Key(),
                                   R::Genres().Key(),
                                   R::Keywords().Key(),
                                   R::Series().Key(),
                                   R::SeriesNumber().Key(),
                                   R::SourceUrl().Key(),
                                   R::Subtitle().Key(),
                                   R::Language().Key(),
                                   {&R::IsAvailableOffLine(), &R::WasUploadedToCloud(), &R::UnauthorizedBook()}};
    return keys;
}

}  // namespace

void ABookCard::WriteJson(JsonWriter& writer) const {
    // Each member as its property writes it (the kinds' Write...Member), in
    // the order of the file, from the fields read in place under one hold of
    // the card lock: a library file writes every card, and a copy of every
    // value made saving cost several times the writing.
    const CardJsonKeys& keys = TheCardJsonKeys();
    const DateTime time = Time();
    const DateTime modified = DateModified();
    auto text = [&](std::string_view key, const std::optional<std::string>& value) {
        if (value) AStringTypeProperty::WriteTextMember(writer, key, *value);
    };
    writer.WriteObjectStart();
    ADateTypeProperty::WriteTimeMember(writer, keys.timeLoaded, time);
    ADateTypeProperty::WriteTimeMember(writer, keys.timeModified, modified);
    int64_t stamp = 0;
    {
        std::lock_guard lock(valuesMutex_);
        text(keys.title, title_);
        ADateTypeProperty::WriteTimeMember(writer, keys.datePublished, datePublished_);
        text(keys.coverPageImage, coverPageImage_);
        writer.WriteValuesProperty(keys.authors, authors_);
        ADateTypeProperty::WriteTimeMember(writer, keys.lastTimeOpened, lastTimeOpened_);
        text(keys.hash, hashText_);
        ANumberTypeProperty::WriteNumberMember(writer, keys.progress, progress_);
        text(keys.folderPath, folderPathText_);
        writer.WriteValuesProperty(keys.categories, categories_);
        text(keys.description, description_);
        writer.WriteValuesProperty(keys.genres, genres_);
        writer.WriteValuesProperty(keys.keywords, keywords_);
        text(keys.series, series_);
        ANumberTypeProperty::WriteNumberMember(writer, keys.seriesNumber, seriesNumber_);
        text(keys.sourceUrl, sourceUrl_);
        text(keys.subtitle, subtitle_);
        text(keys.language, language_);
        stamp = coverStamp_;
    }
    // The flags copy nothing: their properties write them, by their own rules.
    for (const AProperty* flag : keys.flags) flag->WriteJson(writer, *this);
    if (stamp != 0) {
        writer.WriteKey("i");
        writer.WriteInteger(stamp);
        if (HasStatusFlag(CoverPageImageNotUploaded)) {
            writer.WriteKey("iu");
            writer.WriteRaw("true");
        }
    }
    writer.WriteObjectEnd();
}

std::string ABookCard::ToJson() const {
    JsonWriter writer;
    WriteJson(writer);
    return writer.Text();
}

}  // namespace Folionix
