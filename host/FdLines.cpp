#include "host/FdLines.h"

#include <unistd.h>

#include <cerrno>

namespace Folionix {

namespace {

constexpr size_t ReadSize = 64 * 1024;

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
        } while (read < 0 && errno == EINTR);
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
        else if (errno != EINTR)
            broken_ = true;
    }
    buffer_.clear();
}

}  // namespace Folionix
