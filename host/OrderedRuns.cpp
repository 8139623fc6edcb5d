/*
 * Workers draw indexes from a shared counter, so a slow item holds up only its own thread, while
 * the caller waits for the indexes in turn and reports them.
 */
#include "host/OrderedRuns.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Folionix {

void RunInOrder(size_t count, unsigned threads, const std::function<void(size_t)>& work,
                const std::function<void(size_t)>& report) {
    // Three items on eight threads give three workers; 0 threads count as one, and no items give
    // no workers.
    size_t workers = std::min<size_t>(count, std::max(1u, threads));
    if (workers <= 1) {
        for (size_t i = 0; i < count; ++i) {
            work(i);
            report(i);
        }
        return;
    }
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    // vector<bool> packs its flags into shared words, so even different indexes need the mutex.
    std::vector<bool> done(count, false);
    std::vector<std::thread> pool;
    pool.reserve(workers);
    for (size_t w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            for (size_t i = next++; i < count; i = next++) {
                work(i);
                {
                    std::lock_guard lock(mutex);
                    done[i] = true;
                }
                // One wake-up is enough, as only the caller waits.
                finished.notify_one();
            }
        });
    }
    for (size_t i = 0; i < count; ++i) {
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return done[i]; });
        }
        report(i);
    }
    for (std::thread& thread : pool) thread.join();
}

}  // namespace Folionix
