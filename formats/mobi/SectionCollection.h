#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ByteSpan.h"

namespace Folionix {

// The record table of a Palm database (a Mobipocket or PalmDOC book), read
// from the whole file. Every offset is checked against the file when the
// table is read, so a record handed out always lies inside it. A value: the
// file's bytes are shared, never copied.
class SectionCollection {
public:
    // None when the 8 bytes at offset 60 are neither "BOOKMOBI" nor
    // "TEXtREAd" (a file shorter than 68 bytes never matches).
    // BookFormatException when the table runs past the end of the file, an
    // offset lies beyond it or the offsets decrease.
    static std::optional<SectionCollection> TryOpen(ByteSpan::ByteArrayPtr bytes);

    // The whole file.
    const ByteSpan& Bytes() const { return bytes_; }
    // Bytes 0 to 31 of the file as they stand, NUL bytes included.
    const std::string& Name() const { return name_; }
    // "BOOKMOBI" or "TEXtREAd".
    const std::string& TypeAndCreator() const { return typeAndCreator_; }
    int32_t Count() const { return static_cast<int32_t>(offsets_.size()) - 1; }
    // Count() + 1 entries: the start of each record, then the file's length.
    const std::vector<int32_t>& Offsets() const { return offsets_; }
    // Record index, from Offsets()[index] to Offsets()[index + 1].
    // std::out_of_range for an index outside 0 .. Count() - 1.
    ByteSpan Record(int32_t index) const;

private:
    SectionCollection() = default;

    ByteSpan bytes_;
    std::string name_;
    std::string typeAndCreator_;
    std::vector<int32_t> offsets_;
};

}  // namespace Folionix
