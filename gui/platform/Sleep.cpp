/*
 * Blocks the calling thread for the given milliseconds, or hands the number to an installed hook
 * without sleeping; guards restore the previous hook, so they must nest.
 */
#include "gui/platform/Sleep.h"

#include <chrono>
#include <thread>

namespace platform {
namespace {
SleepHook& hook() {
    static SleepHook h;
    return h;
}
} // namespace

void Sleep(unsigned milliseconds) {
    if (hook()) {
        hook()(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

ScopedSleepHook::ScopedSleepHook(SleepHook h) : m_previous(std::move(hook())) {
    hook() = std::move(h);
}

ScopedSleepHook::~ScopedSleepHook() {
    hook() = std::move(m_previous);
}

} // namespace platform
