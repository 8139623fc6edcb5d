#pragma once

#include <cstddef>
#include <functional>

namespace Folionix {

// Runs work(0) ... work(count - 1) on up to `threads` threads at once and
// calls report(i) on the calling thread, in index order, as soon as work i
// and every work before it are done: output keeps the order of the input
// however the work interleaves. Work must not throw; report runs on one
// thread only. With one thread, or one item, everything runs on the caller.
void RunInOrder(size_t count, unsigned threads, const std::function<void(size_t)>& work,
                const std::function<void(size_t)>& report);

}  // namespace Folionix
