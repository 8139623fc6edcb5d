#pragma once

#include "foundation/SValue.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Folionix {

// The writer of the engine's JSON files: compact output (no blanks, no line
// breaks), member by member. It tracks only whether the next member or element
// of the innermost object or array is its first, to put the commas; which keys,
// in which order, and matching every start with its end are the caller's.
//
// Callers' convention: a text member is written only when its text, trimmed,
// is not empty, and then trimmed; a value that is none is left out, never
// written as null (the reader turns empty strings into none).
//
// Not thread-safe; one writer per file.
class JsonWriter {
public:
    // Writes into a text of its own.
    JsonWriter();
    // Appends to output, which must outlive the writer.
    explicit JsonWriter(std::string& output);

    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void WriteObjectStart();
    // Throws std::logic_error when no object or array is open.
    void WriteObjectEnd();
    void WriteArrayStart();
    // Throws std::logic_error when no object or array is open.
    void WriteArrayEnd();

    // The ',' unless first, the quoted name and ':'. Throws std::logic_error
    // when no object or array is open.
    void WriteKey(std::string_view name);
    // The ',' before an array element unless it is the first. Throws
    // std::logic_error when no object or array is open.
    void WriteItemSeparator();

    // A quoted, escaped string: two-character escapes for the quote, the
    // backslash and \b \t \n \f \r; "\u" and four lower-case hex digits for the
    // other control characters; "/" as "\/" only right after '<'; every other
    // character, non-ASCII included, as it is.
    void WriteString(std::string_view text);
    // The same escaping without the quotes, appended to out: for writers that
    // lay out JSON text of their own.
    static void AppendEscaped(std::string& out, std::string_view text);

    // A plain value written as it stands: a decimal number, true or false.
    void WriteRaw(std::string_view value);
    // A decimal integer, as WriteRaw would write it.
    void WriteInteger(int64_t value);

    // The key, then the date as whole milliseconds since JsonParser::Epoch()
    // (cut toward zero; negative before the epoch), unquoted.
    void WriteDateMember(std::string_view name, DateTime date);

    // Nothing for none or an empty array; else the key and an array of the texts.
    void WriteValuesProperty(std::string_view name, const std::vector<SValue>& values);
    void WriteValuesProperty(std::string_view name, const std::optional<std::vector<SValue>>& values);

    // What was written so far (for a caller's output: all of it, with what it held before).
    const std::string& Text() const { return out_; }

private:
    void NextItem();

    std::string own_;
    std::string& out_;
    // One entry per open object or array, innermost last: true while its first item is still to come.
    std::vector<uint8_t> nesting_;
};

}  // namespace Folionix
