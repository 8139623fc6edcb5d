/*
 * Reads the drive's JSON items into OneDriveItem, builds the request paths that address items, and
 * maps a cloud name to a path on the device. ParseDriveItem walks the members through
 * SkipObjectMembers, passes unknown ones over, and converts the modification time with
 * ParseGraphTime. Malformed times give no value or the minimum time, whereas an item that is not
 * clearly a file or a folder raises a LibraryException.
 */
#include "cloud/DriveItem.h"

#include <charconv>

#include "cloud/GraphRequest.h"
#include "cloud/LibraryException.h"
#include "foundation/JsonParser.h"
#include "foundation/SafePath.h"

namespace Folionix {

namespace {

// The callback answers true only if it has consumed the member's value; on false the value is
// skipped here. A wrong answer leaves the parser out of step with the text.
void SkipObjectMembers(JsonParser& parser, auto&& onMember) {
    if (parser.ReadObjectStart()) {
        do {
            std::optional<std::string> key = parser.ReadKey();
            if (!key || !onMember(*key)) parser.SkipValue();
        } while (parser.ReadNextMember());
    }
    parser.Expect('}');
}

// Takes exactly count digits and moves pos only on success. On failure value may already be
// overwritten, so it must not be used.
bool ParseDigits(std::string_view text, size_t& pos, size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool Accept(std::string_view text, size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

RemoteItem OneDriveItem::ToRemoteItem() const {
    RemoteItem item;
    item.id = id;
    item.name = name;
    item.isFolder = isFolder;
    // A negative size becomes 0; cast directly, it would turn into a huge unsigned number.
    item.size = size > 0 ? static_cast<uint64_t>(size) : 0;
    item.dateModified = dateModified;
    return item;
}

// Reads the fields strictly from left to right, checks their ranges, then shifts the result to
// UTC. Any deviation, including text left over at the end, gives nullopt.
std::optional<DateTime> ParseGraphTime(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss[.fffffff](Z|+hh:mm|-hh:mm)
    size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!ParseDigits(text, pos, 4, year) || !Accept(text, pos, '-') || !ParseDigits(text, pos, 2, month) ||
        !Accept(text, pos, '-') || !ParseDigits(text, pos, 2, day) || !(Accept(text, pos, 'T') || Accept(text, pos, 't')) ||
        !ParseDigits(text, pos, 2, hour) || !Accept(text, pos, ':') || !ParseDigits(text, pos, 2, minute) ||
        !Accept(text, pos, ':') || !ParseDigits(text, pos, 2, second))
        return std::nullopt;
    int64_t fraction = 0;
    if (Accept(text, pos, '.')) {
        int digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // The fraction is counted in ticks, seven digits to the second: ".5" is padded to
            // 5000000, and digits past the seventh are read but dropped, without rounding.
            if (digits < 7) fraction = fraction * 10 + (text[pos] - '0'), ++digits;
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        for (; digits < 7; ++digits) fraction *= 10;
    }
    int64_t offsetTicks = 0;
    if (Accept(text, pos, 'Z') || Accept(text, pos, 'z')) {
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int offsetHours, offsetMinutes;
        if (!ParseDigits(text, pos, 2, offsetHours) || !Accept(text, pos, ':') ||
            !ParseDigits(text, pos, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetTicks = sign * (offsetHours * DateTime::TicksPerHour + offsetMinutes * DateTime::TicksPerMinute);
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    // The ranges are checked before a DateTime is built, and the month before DaysInMonth is asked
    // about it. A leap second written as 60 is refused.
    if (month < 1 || month > 12 || year < 1 || day < 1 || day > DateTime::DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    // The offset is subtracted because it says how far local time is ahead of UTC: 12:00+02:00
    // becomes 10:00.
    int64_t ticks = DateTime(year, month, day, hour, minute, second).Ticks() + fraction - offsetTicks;
    // The offset can push a date at either end out of range, as with 0001-01-01T00:00:00+01:00,
    // which falls below zero.
    if (ticks < 0 || ticks > DateTime::MaxTicks) return std::nullopt;
    return DateTime::FromTicks(ticks);
}

OneDriveItem ParseDriveItem(JsonParser& parser) {
    // Both start as empty strings, so a missing member passes the check after the loop; that check
    // refuses an item whose id or name ReadString answered with nullopt.
    std::optional<std::string> id = std::string();
    std::optional<std::string> name = std::string();
    OneDriveItem item;
    bool isFile = false;
    SkipObjectMembers(parser, [&](const std::string& key) {
        if (key == "id") {
            id = parser.ReadString();
        } else if (key == "name") {
            name = parser.ReadString();
        } else if (key == "size") {
            item.size = parser.ReadInteger();
        } else if (key == "parentReference") {
            SkipObjectMembers(parser, [&](const std::string& member) {
                // Answering false makes the inner walk skip the member, so only the path is kept
                // from this object.
                if (member != "path") return false;
                item.parentPath = parser.ReadString().value_or(std::string());
                return true;
            });
        } else if (key == "folder") {
            item.isFolder = true;
            parser.SkipValue();
        } else if (key == "file") {
            isFile = true;
            parser.SkipValue();
        } else if (key == "fileSystemInfo") {
            SkipObjectMembers(parser, [&](const std::string& member) {
                if (member != "lastModifiedDateTime") return false;
                // A missing text or one that ParseGraphTime refuses falls back to the minimum time
                // and does not fail the whole item.
                std::optional<std::string> text = parser.ReadString();
                // The drive's dates are UTC; the cards' are the device's
                // local time, and the two are compared.
                item.dateModified = DateTime::LocalFromUtc(
                    (text ? ParseGraphTime(*text) : std::nullopt).value_or(DateTime::MinValue()));
                return true;
            });
        } else if (key == "error") {
            // An error object is handed on with the parser standing at its value, so the reply is
            // reported as the drive's error and not as a bad item.
            ThrowGraphError(parser);
        } else {
            return false;
        }
        return true;
    });
    if (!id || !name)
        throw LibraryException(std::string(CloudErrorCodes::FolderItemExpected),
                               "A response with a single OneDrive item is expected.");
    // Equal flags mean that both markers were present or neither was; exactly one is required.
    if (item.isFolder == isFile)
        throw LibraryException(std::string(CloudErrorCodes::FolderOrFileExpected),
                               "A response does not represent neither file nor folder.");
    item.id = std::move(*id);
    item.name = std::move(*name);
    return item;
}

OneDriveItem ParseDriveItem(std::string_view text) {
    JsonParser parser(text);
    return ParseDriveItem(parser);
}

// ---- Paths

namespace DrivePaths {

std::string Folder(std::string_view folderHandle) {
    if (folderHandle == Root) return std::string(Root);
    return "me/drive/items/" + std::string(folderHandle);
}

std::string Children(std::string_view folderHandle) {
    if (folderHandle == Root) return "me/drive/root/children";
    return "me/drive/items/" + std::string(folderHandle) + "/children";
}

std::string FirstChildrenPage(std::string_view folderHandle) {
    return Children(folderHandle) + "?$top=" + std::to_string(PageSize);
}

// The colon switches from addressing by id to a path below that item. For the handle "A1" and the
// name "b.epub" this gives "me/drive/items/A1:/b.epub"; the upload paths add a second colon to end
// the name before their action.
std::string ChildByName(std::string_view folderHandle, std::string_view name) {
    return Folder(folderHandle) + ":/" + EscapeUriData(name);
}

std::string File(std::string_view fileHandle) { return "me/drive/items/" + std::string(fileHandle); }

std::string FileContent(std::string_view fileHandle) { return File(fileHandle) + "/content"; }

std::string UploadContent(std::string_view folderHandle, std::string_view name) {
    return ChildByName(folderHandle, name) + ":/content";
}

std::string UploadSession(std::string_view folderHandle, std::string_view name) {
    return ChildByName(folderHandle, name) + ":/createUploadSession";
}

}  // namespace DrivePaths

// The name comes from the drive, so it must pass IsSafePath and hold no "/", which keeps the
// result directly inside the folder. The u8string makes the bytes count as UTF-8 whatever the
// platform's narrow encoding is.
std::filesystem::path LocalPathForCloudName(const std::filesystem::path& folder, std::string_view name) {
    if (!IsSafePath(name) || name.find('/') != std::string_view::npos)
        throw LibraryException("The cloud drive named an item that cannot be stored on the device: " + std::string(name));
    return folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace Folionix
