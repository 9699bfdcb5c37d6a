// The blocking sleep that paces the device protocol, behind a seam so that
// tests record the pacing instead of waiting for it.
#pragma once

#include <functional>

namespace platform {

// Blocks the calling thread; no event is handled meanwhile.
void Sleep(unsigned milliseconds);

using SleepHook = std::function<void(unsigned milliseconds)>;

class ScopedSleepHook {
public:
    explicit ScopedSleepHook(SleepHook hook);
    ~ScopedSleepHook();
    ScopedSleepHook(const ScopedSleepHook&) = delete;
    ScopedSleepHook& operator=(const ScopedSleepHook&) = delete;

private:
    SleepHook m_previous;
};

} // namespace platform
