// The part of the screen that a window may take (the screen less panels
// and docks), behind a seam so that tests can give a small screen.
#pragma once

#include <QRect>
#include <functional>

class QWidget;

namespace platform {

// The available area of the screen the window is on, in the window
// system's logical pixels.
QRect AvailableArea(const QWidget& window);

using AvailableAreaHook = std::function<QRect(const QWidget& window)>;

class ScopedAvailableAreaHook {
public:
    explicit ScopedAvailableAreaHook(AvailableAreaHook hook);
    ~ScopedAvailableAreaHook();
    ScopedAvailableAreaHook(const ScopedAvailableAreaHook&) = delete;
    ScopedAvailableAreaHook& operator=(const ScopedAvailableAreaHook&) = delete;

private:
    AvailableAreaHook m_previous;
};

} // namespace platform
