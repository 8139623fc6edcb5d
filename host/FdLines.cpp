#include "host/FdLines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace Folionix {

namespace {

constexpr size_t ReadSize = 64 * 1024;

// Whether a failed read or write is to be tried again: a signal, or a
// descriptor the client made non-blocking, which is waited on here as a
// blocking one would be.
bool TryAgain(int fd, short events) {
    if (errno == EINTR) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd ready{fd, events, 0};
    while (::poll(&ready, 1, -1) < 0)
        if (errno != EINTR) return false;
    return true;
}

}  // namespace

bool FdLineReader::Next(std::string& line) {
    for (;;) {
        size_t end = buffer_.find('\n', scanned_);
        if (end != std::string::npos) {
            line.assign(buffer_, start_, end - start_);
            start_ = scanned_ = end + 1;
            return true;
        }
        if (ended_) {
            if (start_ == buffer_.size()) return false;
            line.assign(buffer_, start_);
            start_ = scanned_ = buffer_.size();
            return true;
        }
        // The lines taken go before the buffer grows.
        buffer_.erase(0, start_);
        start_ = 0;
        scanned_ = buffer_.size();
        char chunk[ReadSize];
        ssize_t read;
        do {
            read = ::read(fd_, chunk, sizeof chunk);
        } while (read < 0 && TryAgain(fd_, POLLIN));
        if (read > 0)
            buffer_.append(chunk, static_cast<size_t>(read));
        else
            ended_ = true;
    }
}

void FdLineWriter::Write(std::string_view line) {
    if (broken_) return;
    buffer_.append(line);
    buffer_.push_back('\n');
    if (buffer_.size() >= FlushSize) Flush();
}

void FdLineWriter::Flush() {
    size_t done = 0;
    while (done < buffer_.size() && !broken_) {
        ssize_t written = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (written >= 0)
            done += static_cast<size_t>(written);
        else if (!TryAgain(fd_, POLLOUT))
            broken_ = true;
    }
    buffer_.clear();
}

}  // namespace Folionix
