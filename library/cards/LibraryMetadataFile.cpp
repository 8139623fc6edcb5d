/*
 * Writes the card index, the recently used list and the active card as one JSON object, and reads
 * them back. Reading cuts each card's value out of the text and gives it a parser of its own; a
 * card that comes through is registered and then checked for the recycle flag. The list resolves
 * its ids against the cards registered so far, so the cards have to stand before it in the text,
 * as the writer puts them. The active id is held back until the last member has been read.
 */
#include "library/cards/LibraryMetadataFile.h"

#include <atomic>
#include <optional>
#include <vector>

#include "foundation/Analytics.h"
#include "foundation/JsonParser.h"
#include "foundation/JsonWriter.h"
#include "library/cards/ABookCard.h"
#include "library/cards/LibraryState.h"
#include "library/package/BookPackage.h"
#include "platform/AppEnvironment.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr std::string_view kUnknownMemberAction = "e133";
constexpr size_t kUsualCardBytes = 256;

std::atomic<int64_t> recycledCount{0};

// A flagged card is counted at every read, but gets the category and a new modified date only when
// the category is missing, so a card saved with the category is not stamped again at the next
// read.
void ApplyRecycleRule(ABookCard& card) {
    if (!card.HasStatusFlag(ACard::WasInRecycleBin)) return;
    ++recycledCount;
    std::vector<SValue> categories = card.Categories().value_or(std::vector<SValue>());
    for (const SValue& category : categories)
        if (category.value == RecycledCategory) return;
    categories.push_back(SValue{std::string(RecycledCategory)});
    card.SetCategories(std::move(categories));
    card.SetDateModified(AppEnvironment::Current().Clock().Now());
}

// Reads one card from its own stretch of the file; none when the card is to
// be dropped (a member that could not be read, an id no card can have).
std::shared_ptr<ABookCard> ReadCard(const std::shared_ptr<ALibrary>& library, const std::optional<std::string>& id,
                                    std::string_view value) {
    if (!id) return nullptr;
    try {
        std::shared_ptr<ABookCard> card = ABookCard::CreateBookCard(library, *id);
        // Set before the JSON is read, so that a time the JSON itself sets is the one that stays.
        if (IsTimeKey(*id)) card->SetTime(TimeFromKey(*id));
        JsonParser parser(value);
        if (!card->ReadJson(parser)) return nullptr;
        return card;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The parser's positions are used as offsets into the text, so the parser must run over this same
// text from its beginning.
void ReadDataItems(JsonParser& parser, LibraryState& state, const std::shared_ptr<ALibrary>& library,
                   std::string_view text) {
    if (!parser.ReadObjectStart()) {
        parser.Expect('}');
        return;
    }
    do {
        std::optional<std::string> id = parser.ReadKey();
        const size_t start = parser.Position();
        // Moves past the whole value before the card is tried, so a card that fails still leaves
        // this parser at the end of its value.
        parser.SkipValue();
        const std::string_view value = text.substr(start, parser.Position() - start);
        if (std::shared_ptr<ABookCard> card = ReadCard(library, id, value)) {
            state.RegisterCard(card);
            ApplyRecycleRule(*card);
        }
    } while (parser.ReadNextMember());
    parser.Expect('}');
}

}  // namespace

void WriteLibraryMetadata(const LibraryState& state, JsonWriter& writer) {
    // ForEachCard and ActiveCard take this lock again, which the recursive mutex allows. Holding
    // it throughout keeps the three parts of the file in agreement.
    std::lock_guard lock(state.Lock());
    writer.WriteObjectStart();
    writer.WriteKey("dataItems");
    writer.WriteObjectStart();
    state.ForEachCard([&](const std::shared_ptr<ACard>& card) {
        writer.WriteKey(card->Id());
        card->WriteJson(writer);
    });
    writer.WriteObjectEnd();
    writer.WriteKey("mruList");
    writer.WriteArrayStart();
    for (const std::shared_ptr<ACard>& card : state.Mru().Cards()) {
        writer.WriteItemSeparator();
        writer.WriteString(card->Id());
    }
    writer.WriteArrayEnd();
    // No active card is written as null; an active card with a blank id leaves the member out.
    if (std::shared_ptr<ACard> active = state.ActiveCard()) {
        const std::string activeId = active->Id();
        std::string_view id = Text::Trim(activeId);
        if (!id.empty()) {
            writer.WriteKey("activeDataItemKey");
            writer.WriteString(id);
        }
    } else {
        writer.WriteKey("activeDataItemKey");
        writer.WriteRaw("null");
    }
    writer.WriteObjectEnd();
}

std::string WriteLibraryMetadataText(const LibraryState& state) {
    std::string text;
    // About what a card of title, authors, genres, series and dates takes:
    // the text then grows a few times at most instead of some twenty.
    text.reserve(state.CardCount() * kUsualCardBytes);
    JsonWriter writer(text);
    WriteLibraryMetadata(state, writer);
    // The writer appended to this text: it moves out instead of being copied.
    return text;
}

void ReadLibraryMetadata(LibraryState& state, const std::shared_ptr<ALibrary>& library, std::string_view text) {
    JsonParser parser(text);
    std::optional<std::string> activeKey;
    bool more = parser.ReadObjectStart();
    while (more) {
        std::optional<std::string> key = parser.ReadKey();
        if (key == "dataItems") {
            ReadDataItems(parser, state, library, text);
        } else if (key == "mruList") {
            std::vector<std::string> ids;
            parser.ReadStringList(ids);
            std::lock_guard lock(state.Lock());
            // Ids without a registered card are skipped. For a, b, c the moves run c, b, a and
            // leave a, b, c; of 25 known ids the first 20 stay, as the later ones are pushed off
            // the end.
            std::vector<std::shared_ptr<ACard>> cards;
            for (const std::string& id : ids)
                if (std::shared_ptr<ACard> card = state.FindCard(id)) cards.push_back(std::move(card));
            // The list keeps its order: the last one moved to the front goes first.
            for (auto it = cards.rbegin(); it != cards.rend(); ++it) state.Mru().MoveToFront(*it);
        } else if (key == "activeDataItemKey") {
            if (parser.Current() == 'n') {
                parser.ReadIdentifier();
                activeKey.reset();
            } else if (parser.Current() == '"') {
                activeKey = parser.ReadString();
            } else {
                throw JsonParserException("JSON null expected");
            }
        } else if (key == "debug") {
            parser.ReadString();
        } else {
            Analytics::LogAction(kUnknownMemberAction);
            parser.SkipValue();
        }
        more = parser.ReadNextMember();
        if (more && parser.AtEnd()) throw JsonParserException("JSON: Unexpected end of file.");
    }
    // Null, a missing member or an id without a card leaves the state's active card as it was.
    if (activeKey) {
        if (std::shared_ptr<ACard> card = state.FindCard(*activeKey)) state.SetActiveCard(std::move(card));
    }
    parser.Expect('}');
}

int64_t RecycledCardCount() { return recycledCount.load(); }

}  // namespace Folionix
