#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace Folionix {

// `folionix serve` as a child process with a pipe each way. Reads wait at
// most a few seconds, so a host that stops answering fails the test instead
// of hanging it.
class ServeProcess {
public:
    // The environment's variables are set in the host only, over this
    // process's own.
    explicit ServeProcess(const std::filesystem::path& dataFolder,
                          const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        int input[2], output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::close(input[1]);
            ::close(output[0]);
            // As a shell starts it: the test's own server ignores SIGPIPE.
            ::signal(SIGPIPE, SIG_DFL);
            std::string data = dataFolder.string();
            // The engine may use the network whatever this machine's routes say.
            ::setenv("FOLIONIX_CONNECTION", "free", 1);
            for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            ::execl(FOLIONIX_HOST_BINARY, "folionix", "serve", "--data", data.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        toHost_ = input[1];
        fromHost_ = output[0];
    }

    ~ServeProcess() {
        if (toHost_ >= 0) ::close(toHost_);
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fromHost_ >= 0) ::close(fromHost_);
    }

    bool Started() const { return pid_ > 0 && toHost_ >= 0; }

    void Send(const std::string& line) { SendBytes(line + "\n"); }
    // The bytes as they are, in one write.
    void SendBytes(const std::string& text) {
        ASSERT_EQ(::write(toHost_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The next line, "" at the end of the output or after the wait.
    std::string ReadLine() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd ready{fromHost_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return "";
            char chunk[4096];
            ssize_t read = ::read(fromHost_, chunk, sizeof chunk);
            if (read <= 0) {
                outputEnded_ = true;
                return "";
            }
            buffer_.append(chunk, static_cast<size_t>(read));
        }
    }

    // Sends the request and answers every line up to its reply, the reply last.
    std::vector<std::string> Request(const std::string& line, const std::string& replyStart) {
        Send(line);
        return ReadUntil(replyStart);
    }
    // Every line up to the one that starts so, that one last.
    std::vector<std::string> ReadUntil(const std::string& replyStart) {
        std::vector<std::string> lines;
        for (;;) {
            std::string next = ReadLine();
            if (next.empty()) {
                ADD_FAILURE() << "no line starting " << replyStart;
                return lines;
            }
            lines.push_back(next);
            if (next.starts_with(replyStart)) return lines;
        }
    }
    std::string Reply(const std::string& line, const std::string& replyStart) {
        std::vector<std::string> lines = Request(line, replyStart);
        EXPECT_EQ(lines.size(), 1u) << "unexpected lines before the reply to " << line;
        return lines.empty() ? "" : lines.back();
    }

    // Closes the input and answers the exit status once the host has ended.
    int Finish(std::vector<std::string>& rest) {
        ::close(toHost_);
        toHost_ = -1;
        return Ended(rest);
    }

    // Sends the signal and answers the exit status once the host has ended;
    // the input stays open, as a terminal's would.
    int Stop(int signal, std::vector<std::string>& rest) {
        ::kill(pid_, signal);
        return Ended(rest);
    }

    // Closes both pipes, as a client that goes away does, and answers the
    // exit status once the host has ended (-1 when it is still running
    // after the wait, or did not exit by itself).
    int Abandon() {
        ::close(toHost_);
        toHost_ = -1;
        ::close(fromHost_);
        fromHost_ = -1;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            ::usleep(10'000);
        }
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // The lines up to the end of the output, then the exit status (-1 when
    // the host did not exit by itself).
    int Ended(std::vector<std::string>& rest) {
        for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) rest.push_back(line);
        // Still writing after the wait: a host that does not end is ended here.
        if (!outputEnded_) ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid_ = -1;
    int toHost_ = -1;
    int fromHost_ = -1;
    bool exited_ = false;
    bool outputEnded_ = false;
    std::string buffer_;
};

}  // namespace Folionix
