#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Folionix {

// A window onto a byte array held in memory: what the format readers pass
// around instead of copying. The array is shared, never copied; a span keeps
// it alive. Start and length are 32-bit, as the Palm and MOBI structures count
// them, so an array may hold at most 2^31 - 1 bytes. Invariant:
// 0 <= Start() and Start() + Length() <= the array's size.
//
// Every read is checked: a read outside its bounds throws std::out_of_range
// and never touches memory beyond the array. Argument errors (an end before
// the start, a destination too small) throw std::invalid_argument.
//
// A span is a value; copies share the array. The array is immutable, so spans
// may be read from several threads.
class ByteSpan {
public:
    using ByteArray = std::vector<uint8_t>;
    using ByteArrayPtr = std::shared_ptr<const ByteArray>;

    class ByteSpanStream;

    // The empty span over no array.
    ByteSpan() = default;
    // The whole array. std::invalid_argument for no array or one too long.
    explicit ByteSpan(ByteArrayPtr bytes);
    // The window from index from up to (not including) to of the array; a
    // negative index counts from the array's end, then both are clamped to
    // 0..size. std::invalid_argument when to lies before from.
    ByteSpan(ByteArrayPtr bytes, int32_t from, int32_t to);

    // A window of this window by the same rule, indexes relative to it; the
    // result refers to the same array.
    ByteSpan Slice(int32_t from, int32_t to) const;

    // Copies the window to destination[offset ...]. std::invalid_argument,
    // with nothing copied, when offset is negative or the destination is
    // shorter than offset + Length().
    void CopyTo(std::span<uint8_t> destination, int32_t offset = 0) const;

    // The byte at index (relative to the window), checked against the window.
    uint8_t operator[](int32_t index) const;
    // The byte at Start() + offset of the array, checked against the array,
    // not the window: the Palm record readers read across a record's end as
    // long as they stay inside the file.
    uint8_t ArrayByteAt(int64_t offset) const;

    const ByteArrayPtr& Bytes() const { return bytes_; }
    int32_t Start() const { return start_; }
    int32_t Length() const { return length_; }
    bool IsEmpty() const { return length_ == 0; }
    // The window's bytes (valid while this span or another owner keeps the array).
    std::span<const uint8_t> AsSpan() const;
    std::vector<uint8_t> ToVector() const;

    // The window decoded as ASCII; a byte above 127 gives '?'.
    std::string ToString() const;

    // Equal when both refer to the same array object, with the same start and length.
    friend bool operator==(const ByteSpan& a, const ByteSpan& b) {
        return a.bytes_ == b.bytes_ && a.start_ == b.start_ && a.length_ == b.length_;
    }
    size_t Hash() const;

private:
    static void CheckSize(const ByteArrayPtr& bytes);

    ByteArrayPtr bytes_;
    int32_t start_ = 0;
    int32_t length_ = 0;
};

// A read-only, seekable stream over a span, for readers that want a stream.
// Not thread-safe: one stream per reader (several streams may share a span).
class ByteSpan::ByteSpanStream {
public:
    enum class SeekOrigin { Begin, Current, End };

    explicit ByteSpanStream(ByteSpan span);

    bool CanRead() const { return true; }
    bool CanSeek() const { return true; }
    bool CanWrite() const { return false; }
    int64_t Length() const { return span_.Length(); }
    int64_t Position() const { return position_; }
    // std::invalid_argument for a position below 0 or above Length().
    void SetPosition(int64_t position);

    // Copies up to count bytes from the position to buffer[offset ...] and
    // moves on; answers how many (0 at the end). std::invalid_argument for a
    // negative count, or when the bytes to copy do not fit the buffer
    // (nothing is read then).
    int32_t Read(std::span<uint8_t> buffer, int32_t offset, int32_t count);
    int32_t Read(std::span<uint8_t> buffer);

    // The new position: offset from the origin, clamped to 0..Length() (a seek
    // outside the window stops at its edge). std::invalid_argument for an
    // unknown origin.
    int64_t Seek(int64_t offset, SeekOrigin origin);

    void Flush() {}
    // The stream is not writable: both throw std::invalid_argument.
    [[noreturn]] void Write(std::span<const uint8_t> buffer, int32_t offset, int32_t count);
    [[noreturn]] void SetLength(int64_t length);

    const ByteSpan& Span() const { return span_; }

private:
    ByteSpan span_;
    int32_t position_ = 0;
};

}  // namespace Folionix

template <>
struct std::hash<Folionix::ByteSpan> {
    size_t operator()(const Folionix::ByteSpan& span) const noexcept { return span.Hash(); }
};
