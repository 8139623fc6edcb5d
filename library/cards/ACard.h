#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/DateTime.h"

namespace Folionix {

class CardWrap;
class JsonParser;
class JsonWriter;

// The library's record of one item: a book (ABookCard) or a reading mark
// (MarkCard). Cards are shared between the user-interface thread and library
// requests on the thread pool: the id, the two times and the status flags are
// safe to read and change from any thread; DateModified only ever moves
// forward, so concurrent stamps settle on the latest one.
class ACard : public std::enable_shared_from_this<ACard> {
public:
    // A bit set; the values are those of the card files and the script side.
    enum StatusFlagsEnum : uint32_t {
        Empty = 0,
        IsAvailableOffLine = 0x01,
        WasInRecycleBin = 0x02,
        IsFoundOnDevice = 0x04,
        IsFoundOnCloud = 0x08,
        WasUploadedToCloud = 0x10,
        UnauthorizedBook = 0x20,
        CoverPageImageNotUploaded = 0x40,
        SyncError_SaveBookCard = 0x100,
        SyncError_UploadBook = 0x200,
        SyncError_DownloadBook = 0x400,
        SyncError_SyncMarks = 0x800,
        SyncError_SyncBookCard = 0x1000,
        SyncError_UpdateBookCard = 0x2000,
        SyncErrors = 0x3F00,
    };

    virtual ~ACard() = default;
    ACard(const ACard&) = delete;
    ACard& operator=(const ACard&) = delete;

    // The card's script-visible wrapper. The wrapper holds the card; the card
    // holds its wrapper weakly and answers the same one while anyone keeps it.
    std::shared_ptr<CardWrap> Wrap();

    std::string Id() const;
    // Only the card index (LibraryState) and UpdateFrom change a registered
    // card's id.
    void SetId(std::string id);

    // Time loaded (book cards) or the mark's time (marks).
    DateTime Time() const { return DateTime::FromTicks(time_.load()); }
    // Stores the time cut to whole milliseconds.
    void SetTime(DateTime time);

    DateTime DateModified() const { return DateTime::FromTicks(dateModified_.load()); }
    // Cuts the time to whole milliseconds and stores it when it is later than
    // the stored one; answers whether it was stored.
    bool SetDateModified(DateTime time);
    // The card's date modified against a time, both cut to whole seconds and
    // then to whole steps of that many seconds: positive when the card is
    // newer, 0 within the same step.
    int64_t CompareDateModified(DateTime time, int64_t granularitySeconds) const;
    // Stores the time as it stands, also an earlier one: the date a card file
    // holds, taken as read.
    void RestoreDateModified(DateTime time);

    uint32_t StatusFlags() const { return statusFlags_.load(); }
    // True when any flag of the mask is set.
    bool HasStatusFlag(uint32_t mask) const { return (statusFlags_.load() & mask) != 0; }
    void SetStatusFlag(uint32_t mask, bool on);
    void SetUnauthorizedBook(bool on) { SetStatusFlag(UnauthorizedBook, on); }

    // Copies what differs from the other card and stamps the date modified
    // with the given time (not the other card's); answers whether anything
    // changed.
    virtual bool UpdateFrom(const ACard& other, DateTime newDateModified);
    // Reads one card JSON object into the card; false when something in it
    // could not be read (the card keeps the rest).
    virtual bool ReadJson(JsonParser& parser) = 0;
    virtual void WriteJson(JsonWriter& writer) const = 0;
    // Adds the card's values to the known values of the properties.
    virtual void RegisterValues() = 0;

protected:
    explicit ACard(std::string id);

private:
    mutable std::mutex mutex_;  // guards id_ and wrap_
    std::string id_;
    std::weak_ptr<CardWrap> wrap_;
    std::atomic<int64_t> time_{0};
    std::atomic<int64_t> dateModified_{0};
    std::atomic<uint32_t> statusFlags_{Empty};
};

}  // namespace Folionix
