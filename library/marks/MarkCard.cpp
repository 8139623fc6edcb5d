#include "library/marks/MarkCard.h"

#include <atomic>

#include "foundation/JsonParser.h"
#include "foundation/JsonWriter.h"
#include "platform/AppEnvironment.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

// The time of the latest mark made in this process, in ticks.
std::atomic<int64_t> markStamp{0};

// Marks are told apart by their creation time at the grain "Marks.json"
// keeps it, whole milliseconds: the merge takes two marks at one place with
// equal times for one mark. Each mark made in this process gets a later
// time than the one before: the current time, or one millisecond after the
// previous mark when that is later. Only a run of marks faster than one a
// millisecond gets ahead of the clock, by a millisecond a mark, until the
// clock catches up. A clock set back by more than a second (or a previous
// mark stamped by another clock) starts again at the current time.
DateTime NextMarkTime(DateTime now) {
    constexpr int64_t grain = DateTime::TicksPerMillisecond;
    constexpr int64_t setBack = DateTime::TicksPerSecond;
    const int64_t current = now.Ticks() / grain * grain;
    int64_t stamp = markStamp.load();
    int64_t next = 0;
    do {
        next = stamp > current + setBack ? current : std::max(current, stamp + grain);
    } while (!markStamp.compare_exchange_weak(stamp, next));
    return DateTime::FromTicks(next);
}

std::optional<std::string> Trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string(Text::Trim(*text));
}

void WriteTextMember(JsonWriter& writer, std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    std::string_view text = Text::Trim(*value);
    if (text.empty()) return;
    writer.WriteKey(key);
    writer.WriteString(text);
}

bool Blank(const std::optional<std::string>& text) { return !text || Text::Trim(*text).empty(); }

}  // namespace

std::shared_ptr<MarkCard> MarkCard::Create(std::string location, std::optional<std::string> style,
                                           std::optional<std::string> quote, std::optional<std::string> note) {
    std::shared_ptr<MarkCard> mark(new MarkCard(std::move(location)));
    const DateTime now = AppEnvironment::Current().Clock().Now();
    mark->SetTime(NextMarkTime(now));
    if (quote) mark->quote_ = CleanQuote(*quote);
    mark->style_ = std::move(style);
    mark->note_ = Trimmed(note);
    mark->SetDateModified(now);
    return mark;
}

std::shared_ptr<MarkCard> MarkCard::CreateEmpty() { return std::shared_ptr<MarkCard>(new MarkCard(std::string())); }

std::string MarkCard::CleanQuote(std::string_view quote) {
    std::string_view text = Text::Trim(quote);
    std::string clean;
    clean.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        clean += text[i];
        if (text[i] != '\n') continue;
        while (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == ' ' || text[i + 1] == '\t')) ++i;
    }
    if (clean == DeletedQuote) return "(" + clean + ")";
    return clean;
}

bool MarkCard::IsBookmark() const {
    std::lock_guard lock(textsMutex_);
    return Blank(style_) && quote_ != DeletedQuote;
}

bool MarkCard::HasNote() const {
    std::lock_guard lock(textsMutex_);
    return !Blank(note_);
}

void MarkCard::MakeTombstone(DateTime now) {
    {
        std::lock_guard lock(textsMutex_);
        quote_ = std::string(DeletedQuote);
        note_.reset();
        style_.reset();
    }
    SetDateModified(now);
}

bool MarkCard::ReadJson(JsonParser& parser) {
    bool more = parser.ReadObjectStart();
    while (more) {
        std::optional<std::string> key = parser.ReadKey();
        if (key == "time") {
            SetTime(parser.ReadDate());
        } else if (key == "dm") {
            SetDateModified(parser.ReadDate());
        } else if (key == "bookref") {
            SetId(parser.ReadString().value_or(std::string()));
        } else if (key == "quote") {
            SetQuote(parser.ReadString());
        } else if (key == "style") {
            SetStyle(parser.ReadString());
        } else if (key == "note") {
            SetNote(parser.ReadString());
        } else {
            parser.SkipValue();
        }
        more = parser.ReadNextMember();
        if (more && parser.AtEnd()) throw JsonParserException("JSON: Unexpected end of file.");
    }
    parser.Expect('}');
    if (DateModified() < Time()) RestoreDateModified(Time());
    return true;
}

void MarkCard::WriteJson(JsonWriter& writer) const {
    writer.WriteObjectStart();
    writer.WriteDateMember("time", Time());
    writer.WriteDateMember("dm", DateModified());
    WriteTextMember(writer, "bookref", Id());
    std::lock_guard lock(textsMutex_);
    WriteTextMember(writer, "quote", quote_);
    WriteTextMember(writer, "style", style_);
    WriteTextMember(writer, "note", note_);
    writer.WriteObjectEnd();
}

std::optional<std::string> MarkCard::Quote() const {
    std::lock_guard lock(textsMutex_);
    return quote_;
}

void MarkCard::SetQuote(std::optional<std::string> quote) {
    std::lock_guard lock(textsMutex_);
    quote_ = std::move(quote);
}

std::optional<std::string> MarkCard::Style() const {
    std::lock_guard lock(textsMutex_);
    return style_;
}

void MarkCard::SetStyle(std::optional<std::string> style) {
    std::lock_guard lock(textsMutex_);
    style_ = std::move(style);
}

std::optional<std::string> MarkCard::Note() const {
    std::lock_guard lock(textsMutex_);
    return note_;
}

void MarkCard::SetNote(std::optional<std::string> note) {
    std::lock_guard lock(textsMutex_);
    note_ = std::move(note);
}

bool MarkCard::IsDeleted() const {
    std::lock_guard lock(textsMutex_);
    return quote_ == DeletedQuote;
}

}  // namespace Folionix
