// Requests a second through `folionix serve` as a whole process over pipes,
// for bench/serve_bench.sh. The request is a cheap static get (a constant of
// Folionix.CardTreeEvent), so the figure is the host's own cost: reading the
// line, handing it to the interface thread, the reply and its write.
//
// - one at a time: each request is written only once the reply to the one
//   before has been read, as a page that awaits each call does;
// - pipelined: a writer thread sends every request while this thread reads
//   the replies.
//
// Each run starts a host of its own on a fresh data folder, and beside it the
// floor: a process that answers each line it reads with the same reply, in
// one write for all the lines of a read (the least any host over pipes
// does, thread hand-over and JSON aside). The figure of a mode is the median
// of its runs, host and floor interleaved, so that both meet the same load.
//
//   serve_bench HOST-BINARY [REQUESTS [RUNS]]

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Request(int id) {
    return "{\"id\":" + std::to_string(id) +
           ",\"op\":\"get\",\"class\":\"Folionix.CardTreeEvent\",\"member\":\"libraryThrottledNotification\"}\n";
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) throw std::runtime_error("cannot write to the host");
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

constexpr std::string_view Reply = "{\"id\":1,\"ok\":\"libraryThrottledNotification\"}\n";

// The floor's side: a reply for each line, all of a read's in one write.
int Echo() {
    std::string replies;
    char chunk[65536];
    for (;;) {
        ssize_t read = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (read <= 0) return 0;
        replies.clear();
        for (ssize_t i = 0; i < read; ++i)
            if (chunk[i] == '\n') replies += Reply;
        WriteAll(STDOUT_FILENO, replies);
    }
}

class Host {
public:
    // Runs the host, or the floor when binary is empty.
    Host(const std::string& binary, const fs::path& data) : floor_(binary.empty()) {
        int input[2], output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0) throw std::runtime_error("no pipes");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            ::close(input[1]);
            ::close(output[0]);
            if (binary.empty()) ::_exit(Echo());
            ::execl(binary.c_str(), "folionix", "serve", "--data", data.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        toHost_ = input[1];
        fromHost_ = output[0];
    }
    ~Host() {
        if (toHost_ >= 0) ::close(toHost_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(fromHost_);
    }

    int ToHost() const { return toHost_; }

    // Reads lines until `count` more have come, checking that the last one
    // answers `lastId`.
    void ReadReplies(size_t count, int lastId) {
        if (floor_) lastId = 1;  // the floor answers every line alike
        std::string_view last;
        while (count > 0) {
            size_t end = buffer_.find('\n', scanned_);
            if (end == std::string::npos) {
                buffer_.erase(0, start_);
                scanned_ = buffer_.size();
                start_ = 0;
                char chunk[65536];
                ssize_t read = ::read(fromHost_, chunk, sizeof chunk);
                if (read <= 0) throw std::runtime_error("the host ended its output early");
                buffer_.append(chunk, static_cast<size_t>(read));
                continue;
            }
            last = std::string_view(buffer_).substr(start_, end - start_);
            start_ = scanned_ = end + 1;
            --count;
            if (count == 0) {
                std::string expected = "{\"id\":" + std::to_string(lastId) + ",\"ok\":";
                if (!last.starts_with(expected))
                    throw std::runtime_error("unexpected reply: " + std::string(last));
            }
        }
    }

private:
    bool floor_;
    pid_t pid_ = -1;
    int toHost_ = -1;
    int fromHost_ = -1;
    std::string buffer_;
    size_t start_ = 0;
    size_t scanned_ = 0;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double OneAtATime(Host& host, int requests) {
    auto start = std::chrono::steady_clock::now();
    for (int id = 1; id <= requests; ++id) {
        WriteAll(host.ToHost(), Request(id));
        host.ReadReplies(1, id);
    }
    return requests / Seconds(std::chrono::steady_clock::now() - start);
}

double Pipelined(Host& host, int firstId, int requests) {
    std::string all;
    for (int id = firstId; id < firstId + requests; ++id) all += Request(id);
    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] { WriteAll(host.ToHost(), all); });
    host.ReadReplies(static_cast<size_t>(requests), firstId + requests - 1);
    double rate = requests / Seconds(std::chrono::steady_clock::now() - start);
    writer.join();
    return rate;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: serve_bench HOST-BINARY [REQUESTS [RUNS]]\n");
        return 2;
    }
    const std::string binary = argv[1];
    const int requests = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100'000;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    ::signal(SIGPIPE, SIG_IGN);
    try {
        std::vector<double> single, pipelined, floorSingle, floorPipelined;
        auto measure = [&](const std::string& binary, std::vector<double>& one, std::vector<double>& many, int run) {
            fs::path data = fs::temp_directory_path() /
                            ("folionix-serve-bench-" + std::to_string(::getpid()) + "-" + std::to_string(run));
            fs::remove_all(data);
            {
                Host host(binary, data);
                // Warm: the first calls load the class and fault the code in.
                OneAtATime(host, 1000);
                one.push_back(OneAtATime(host, requests));
                many.push_back(Pipelined(host, requests + 1, requests));
            }
            fs::remove_all(data);
        };
        for (int run = 0; run < runs; ++run) {
            measure(binary, single, pipelined, run);
            measure("", floorSingle, floorPipelined, run);
        }
        double one = Median(single), many = Median(pipelined);
        double oneFloor = Median(floorSingle), manyFloor = Median(floorPipelined);
        std::printf("one at a time: %.0f requests/s (%.1f us each), floor %.0f/s (%.1f us), floor/ours %.2f; goal 50000/s: %s\n",
                    one, 1e6 / one, oneFloor, 1e6 / oneFloor, oneFloor / one, one >= 50'000 ? "met" : "not met");
        std::printf("pipelined: %.0f requests/s, floor %.0f/s, floor/ours %.2f; goal 200000/s: %s\n", many, manyFloor,
                    manyFloor / many, many >= 200'000 ? "met" : "not met");
        std::printf("(medians of %d runs of %d requests each)\n", runs, requests);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "serve_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
