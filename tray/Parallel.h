// Work on many bridges at once, each on a thread of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace tray {

// Runs task(0) to task(count - 1), at most `jobs` at a time (all at once
// for 0), and returns when all have ended.
inline void runInParallel(std::size_t count, int jobs,
                          const std::function<void(std::size_t)>& task) {
    const std::size_t workers = jobs > 0 ? std::min(static_cast<std::size_t>(jobs), count) : count;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            task(i);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t j = 1; j < workers; ++j) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

} // namespace tray
