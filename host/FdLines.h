#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Folionix {

// The lines of a file descriptor (a pipe, a terminal) read through a buffer
// of its own, a large read at a time, so that a client that sends many
// requests at once costs one system call for all of them. Used by one thread.
class FdLineReader {
public:
    explicit FdLineReader(int fd) : fd_(fd) {}

    // The next line without its '\n' ("\r" and all else kept); false at the
    // end of the input or on a read error. A last line without '\n' is still
    // a line.
    bool Next(std::string& line);

private:
    int fd_;
    std::string buffer_;
    size_t start_ = 0;    // where the next line begins
    size_t scanned_ = 0;  // no '\n' before this since start_
    bool ended_ = false;
};

// Lines written to a file descriptor through a buffer of its own: Write only
// appends, and the owner calls Flush once it has nothing more to write for
// now. A long burst is written out as it grows, so that the buffer stays
// small and the reader gets the first lines early. Once the descriptor
// refuses a write (a client that went away), what follows is dropped. Used
// by one thread.
class FdLineWriter {
public:
    explicit FdLineWriter(int fd) : fd_(fd) {}

    // Appends the line and a '\n'.
    void Write(std::string_view line);
    // Writes out all that was appended.
    void Flush();
    bool HasPending() const { return !buffer_.empty(); }

    // Past this much pending, Write flushes by itself.
    static constexpr size_t FlushSize = 64 * 1024;

private:
    int fd_;
    std::string buffer_;
    bool broken_ = false;
};

}  // namespace Folionix
