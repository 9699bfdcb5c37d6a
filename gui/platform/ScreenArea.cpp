#include "gui/platform/ScreenArea.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace platform {
namespace {
AvailableAreaHook& hook() {
    static AvailableAreaHook h;
    return h;
}
} // namespace

QRect AvailableArea(const QWidget& window) {
    if (hook()) {
        return hook()(window);
    }
    const QScreen* screen = window.screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen == nullptr ? QRect() : screen->availableGeometry();
}

ScopedAvailableAreaHook::ScopedAvailableAreaHook(AvailableAreaHook h)
    : m_previous(std::move(hook())) {
    hook() = std::move(h);
}

ScopedAvailableAreaHook::~ScopedAvailableAreaHook() {
    hook() = std::move(m_previous);
}

} // namespace platform
