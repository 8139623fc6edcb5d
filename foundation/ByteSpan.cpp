/*
 * Implements windows onto a shared byte array and a read-only stream over such a window.
 * Constructors and Slice turn relative or negative indexes into a start and length that stay
 * inside the array, and the accessors rely on that. The stream keeps its own position and reads by
 * slicing its span and copying the slice out. A default span has no array, so the code that can
 * meet one tests the pointer or is stopped earlier by the zero length.
 */
#include "foundation/ByteSpan.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Folionix {

namespace {

// A negative index counts from the end; then it is clamped to 0..n.
int64_t AdjustIndex(int64_t index, int64_t n) {
    // With n = 10, -3 becomes 7, while -12 becomes -2 and is clamped to 0. The 64-bit type keeps
    // the addition from overflowing.
    if (index < 0) index += n;
    return std::clamp<int64_t>(index, 0, n);
}

}  // namespace

// The size limit is what makes the narrowing to int32_t in the constructors lossless, so it must
// run before them.
void ByteSpan::CheckSize(const ByteArrayPtr& bytes) {
    if (!bytes) throw std::invalid_argument("A byte span needs a byte array");
    if (bytes->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::invalid_argument("A byte array of more than 2^31 - 1 bytes cannot be spanned");
}

ByteSpan::ByteSpan(ByteArrayPtr bytes) : bytes_(std::move(bytes)) {
    CheckSize(bytes_);
    length_ = static_cast<int32_t>(bytes_->size());
}

// Over 10 bytes, from -4 and to 10 give start 6 and length 4. A to beyond the size means the end
// of the array.
ByteSpan::ByteSpan(ByteArrayPtr bytes, int32_t from, int32_t to) : bytes_(std::move(bytes)) {
    CheckSize(bytes_);
    auto n = static_cast<int64_t>(bytes_->size());
    int64_t begin = AdjustIndex(from, n);
    int64_t end = AdjustIndex(to, n);
    if (end < begin) throw std::invalid_argument("The end of a byte span lies before its start");
    start_ = static_cast<int32_t>(begin);
    length_ = static_cast<int32_t>(end - begin);
}

// Indexes are relative to this window: with start 6 and length 4, Slice(1, -1) covers array bytes
// 7 and 8.
ByteSpan ByteSpan::Slice(int32_t from, int32_t to) const {
    int64_t begin = AdjustIndex(from, length_);
    int64_t end = AdjustIndex(to, length_);
    if (end < begin) throw std::invalid_argument("The end of a byte span lies before its start");
    auto size = static_cast<int64_t>(bytes_ ? bytes_->size() : 0);
    // Starts from the default span because the checked constructor would throw when there is no
    // array.
    ByteSpan result;
    result.bytes_ = bytes_;
    int64_t absoluteBegin = std::clamp<int64_t>(start_ + begin, 0, size);
    int64_t absoluteEnd = std::clamp<int64_t>(start_ + end, absoluteBegin, size);
    result.start_ = static_cast<int32_t>(absoluteBegin);
    result.length_ = static_cast<int32_t>(absoluteEnd - absoluteBegin);
    return result;
}

void ByteSpan::CopyTo(std::span<uint8_t> destination, int32_t offset) const {
    if (offset < 0) throw std::invalid_argument("A copy cannot start before the destination");
    // The offset is known not to be negative here, so the cast keeps its value and the sum is made
    // in size_t rather than in 32 bits.
    if (destination.size() < static_cast<size_t>(offset) + static_cast<size_t>(length_))
        throw std::invalid_argument("The destination is too small for the bytes of the span");
    // The length test also keeps an empty span without an array from dereferencing its null
    // pointer.
    if (length_ > 0) std::memcpy(destination.data() + offset, bytes_->data() + start_, static_cast<size_t>(length_));
}

uint8_t ByteSpan::operator[](int32_t index) const {
    // With length 0 no index passes, so the array pointer is never followed for a default span.
    if (index < 0 || index >= length_)
        throw std::out_of_range("Index " + std::to_string(index) + " lies outside a byte span of " +
                                std::to_string(length_) + " bytes");
    return (*bytes_)[static_cast<size_t>(start_ + index)];
}

uint8_t ByteSpan::ArrayByteAt(int64_t offset) const {
    // Without an array the size is 0, so the test below rejects every offset.
    auto size = static_cast<int64_t>(bytes_ ? bytes_->size() : 0);
    // Compared before adding: an offset from a hostile file may be near the
    // type's maximum.
    if (offset < 0 || offset >= size - start_)
        throw std::out_of_range("Offset " + std::to_string(offset) + " from byte " + std::to_string(start_) +
                                " lies outside an array of " + std::to_string(size) + " bytes");
    return (*bytes_)[static_cast<size_t>(start_ + offset)];
}

std::span<const uint8_t> ByteSpan::AsSpan() const {
    if (!bytes_) return {};
    return std::span<const uint8_t>(bytes_->data() + start_, static_cast<size_t>(length_));
}

std::vector<uint8_t> ByteSpan::ToVector() const {
    auto bytes = AsSpan();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string ByteSpan::ToString() const {
    std::string text;
    text.reserve(static_cast<size_t>(length_));
    for (uint8_t byte : AsSpan()) text += byte > 127 ? '?' : static_cast<char>(byte);
    return text;
}

// Hashes the array's address, not its contents, to agree with operator==: equal bytes in two
// separate arrays are different spans.
size_t ByteSpan::Hash() const {
    size_t hash = std::hash<const void*>()(bytes_.get());
    // Packs start into the upper and length into the lower 32 bits; the unsigned cast keeps the
    // length from sign-extending over the start.
    hash ^= std::hash<int64_t>()((static_cast<int64_t>(start_) << 32) | static_cast<uint32_t>(length_)) +
            0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    return hash;
}

ByteSpan::ByteSpanStream::ByteSpanStream(ByteSpan span) : span_(std::move(span)) {}

// Length() itself is allowed and means the end. Unlike Seek, a position outside the range throws
// instead of being clamped.
void ByteSpan::ByteSpanStream::SetPosition(int64_t position) {
    if (position < 0 || position > span_.Length())
        throw std::invalid_argument("The position " + std::to_string(position) + " lies outside a stream of " +
                                    std::to_string(span_.Length()) + " bytes");
    position_ = static_cast<int32_t>(position);
}

int32_t ByteSpan::ByteSpanStream::Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
    if (count < 0) throw std::invalid_argument("A read count cannot be negative");
    // The position never exceeds the length, so n is not negative. At position 8 of 10, a count of
    // 5 gives n = 2, and the next read gives 0.
    int32_t n = std::min(count, span_.Length() - position_);
    span_.Slice(position_, position_ + n).CopyTo(buffer, offset);
    // Advanced only after the copy, so a buffer that is too small throws with the position
    // unchanged.
    position_ += n;
    return n;
}

int32_t ByteSpan::ByteSpanStream::Read(std::span<uint8_t> buffer) {
    // Caps the count at what int32_t holds; a span is never longer than that, so no readable bytes
    // are lost.
    auto count = static_cast<int32_t>(std::min<size_t>(buffer.size(), std::numeric_limits<int32_t>::max()));
    return Read(buffer, 0, count);
}

int64_t ByteSpan::ByteSpanStream::Seek(int64_t offset, SeekOrigin origin) {
    int64_t base;
    switch (origin) {
        case SeekOrigin::Begin: base = 0; break;
        case SeekOrigin::Current: base = position_; break;
        case SeekOrigin::End: base = span_.Length(); break;
        default: throw std::invalid_argument("Unknown seek origin");
    }
    // base lies in 0..2^31, so only a huge offset can overflow the sum.
    int64_t target;
    // Subtracting base avoids the overflow being tested for. A negative offset needs no such test,
    // since base is never negative.
    if (offset > std::numeric_limits<int64_t>::max() - base)
        target = std::numeric_limits<int64_t>::max();
    else
        target = base + offset;
    // In a stream of 10 bytes, -3 from the end gives 7, and 5 from the end gives 15, clamped to
    // 10.
    position_ = static_cast<int32_t>(std::clamp<int64_t>(target, 0, span_.Length()));
    return position_;
}

void ByteSpan::ByteSpanStream::Write(std::span<const uint8_t>, int32_t, int32_t) {
    throw std::invalid_argument("The stream is not writable");
}

void ByteSpan::ByteSpanStream::SetLength(int64_t) { throw std::invalid_argument("The stream is not writable"); }

}  // namespace Folionix
