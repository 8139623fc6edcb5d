#include "host/FdLines.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace Folionix {
namespace {

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (fds[0] >= 0) ::close(fds[0]);
        fds[0] = -1;
    }
    void CloseWrite() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(written, 0);
        done += static_cast<size_t>(written);
    }
}

// Everything the pipe holds now, without waiting for more.
std::string ReadAvailable(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string all;
    char chunk[4096];
    for (ssize_t read; (read = ::read(fd, chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<size_t>(read));
    ::fcntl(fd, F_SETFL, flags);
    return all;
}

struct ReaderCase {
    const char* name;
    std::vector<std::string> writes;  // each a write of its own, then the end
    std::vector<std::string> lines;
};

class FdLineReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(FdLineReaderTest, AnswersTheLinesAsSent) {
    Pipe pipe;
    // A writer of its own: a long case fills the pipe before it is read.
    std::thread writer([&] {
        for (const std::string& bytes : GetParam().writes) WriteAll(pipe.fds[1], bytes);
        pipe.CloseWrite();
    });
    FdLineReader reader(pipe.fds[0]);
    std::vector<std::string> lines;
    for (std::string line; reader.Next(line);) lines.push_back(line);
    writer.join();
    EXPECT_EQ(lines, GetParam().lines);
    std::string after;
    EXPECT_FALSE(reader.Next(after)) << "the end of the input stays the end";
}

const std::string longLine(200'000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, FdLineReaderTest,
    ::testing::Values(ReaderCase{"Nothing", {}, {}}, ReaderCase{"TwoLines", {"a\nb\n"}, {"a", "b"}},
                      ReaderCase{"ALastLineWithoutNewline", {"a\nb"}, {"a", "b"}},
                      ReaderCase{"BlankLinesAndCarriageReturnsKept", {"\n\r\n \n"}, {"", "\r", " "}},
                      ReaderCase{"ALineAcrossWrites", {"{\"id\":", "1}\n{\"id\"", ":2}\n"}, {"{\"id\":1}", "{\"id\":2}"}},
                      ReaderCase{"ALineLongerThanARead", {longLine + "\nafter\n"}, {longLine, "after"}},
                      ReaderCase{"ALongLastLineWithoutNewline", {"before\n", longLine}, {"before", longLine}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FdLineWriterTest, WritesOnlyWhenFlushedOrWhenTheBufferIsFull) {
    Pipe pipe;
    // Room for the whole burst below, which is read only after it.
    ASSERT_GE(::fcntl(pipe.fds[1], F_SETPIPE_SZ, 4 * static_cast<int>(FdLineWriter::FlushSize)), 0);
    FdLineWriter writer(pipe.fds[1]);
    writer.Write("{\"id\":1,\"ok\":1}");
    writer.Write("{\"id\":2,\"ok\":2}");
    EXPECT_EQ(ReadAvailable(pipe.fds[0]), "") << "a line waits for the flush";
    EXPECT_TRUE(writer.HasPending());
    writer.Flush();
    EXPECT_EQ(ReadAvailable(pipe.fds[0]), "{\"id\":1,\"ok\":1}\n{\"id\":2,\"ok\":2}\n");
    EXPECT_FALSE(writer.HasPending());

    // A burst goes out as it grows: the reader need not wait for its end.
    const std::string line(1000, 'y');
    size_t written = 0;
    while (written < FdLineWriter::FlushSize) {
        writer.Write(line);
        written += line.size() + 1;
    }
    EXPECT_EQ(ReadAvailable(pipe.fds[0]).size(), written);
}

// A client may hand the host non-blocking pipes: a full pipe is waited on,
// not taken for a client that went away.
TEST(FdLineWriterTest, AFullNonBlockingPipeIsWaitedOn) {
    Pipe pipe;
    ASSERT_GE(::fcntl(pipe.fds[1], F_SETPIPE_SZ, 4096), 0);
    ::fcntl(pipe.fds[1], F_SETFL, ::fcntl(pipe.fds[1], F_GETFL) | O_NONBLOCK);
    std::string expected;
    const std::string line(1000, 'z');
    while (expected.size() < 4 * FdLineWriter::FlushSize) expected += line + "\n";
    std::string received;
    std::thread reader([&] {
        FdLineReader lines(pipe.fds[0]);
        for (std::string next; lines.Next(next);) received += next + "\n";
    });
    FdLineWriter writer(pipe.fds[1]);
    for (size_t done = 0; done < expected.size(); done += line.size() + 1) writer.Write(line);
    writer.Flush();
    pipe.CloseWrite();
    reader.join();
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

TEST(FdLineWriterTest, AClosedReaderDropsTheLinesWithoutEndingTheWriter) {
    // As the host does, so that the failed write answers EPIPE.
    auto previous = ::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    pipe.CloseRead();
    FdLineWriter writer(pipe.fds[1]);
    writer.Write("{\"id\":1,\"ok\":1}");
    writer.Flush();
    EXPECT_FALSE(writer.HasPending());
    writer.Write("{\"id\":2,\"ok\":2}");
    EXPECT_FALSE(writer.HasPending()) << "after a refused write the lines are dropped";
    ::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace Folionix
