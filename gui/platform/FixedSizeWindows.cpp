#include "gui/platform/FixedSizeWindows.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>
#include <QWindow>

namespace platform {
namespace {
constexpr Qt::WindowStates kSizeStates = Qt::WindowMaximized | Qt::WindowFullScreen;
// Set on a window while it is let out of its one size.
constexpr char kOneSize[] = "ondaroOneSize";
// Set once the window's state changes are followed.
constexpr char kWatched[] = "ondaroOneSizeWatched";

bool hasOneSize(const QWidget& window) {
    return window.minimumSize() == window.maximumSize();
}
} // namespace

void SetOneSize(QWidget& window, const QSize& size) {
    if (window.property(kOneSize).isValid()) {
        window.setProperty(kOneSize, size);
        window.setMinimumSize(size);
        return;
    }
    window.setFixedSize(size);
}

FixedSizeWindows::FixedSizeWindows(QObject* parent) : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
}

FixedSizeWindows::~FixedSizeWindows() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
}

void FixedSizeWindows::watch(QWidget& window) {
    QWindow* handle = window.windowHandle();
    if (handle == nullptr || handle->property(kWatched).toBool()) {
        return;
    }
    handle->setProperty(kWatched, true);
    QPointer<QWidget> guarded(&window);
    // The signal comes while the request is made, before the compositor
    // answers it: the last moment to let the window take another size.
    connect(handle, &QWindow::windowStateChanged, this, [this, guarded](Qt::WindowState state) {
        if (guarded != nullptr) {
            stateRequested(*guarded, state);
        }
    });
}

void FixedSizeWindows::stateRequested(QWidget& window, Qt::WindowStates states) {
    if ((states & kSizeStates) == 0 || !hasOneSize(window) || window.property(kOneSize).isValid()) {
        return;
    }
    window.setProperty(kOneSize, window.size());
    window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

bool FixedSizeWindows::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType() || !static_cast<QWidget*>(watched)->isWindow()) {
        return QObject::eventFilter(watched, event);
    }
    auto* window = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::Show) {
        watch(*window);
    } else if (event->type() == QEvent::Resize && window->property(kOneSize).isValid()) {
        // Back at its own size in the normal state: held there again.
        const QSize oneSize = window->property(kOneSize).toSize();
        const QWindow* handle = window->windowHandle();
        const bool normal = handle == nullptr || (handle->windowStates() & kSizeStates) == 0;
        if (normal && static_cast<QResizeEvent*>(event)->size() == oneSize) {
            window->setProperty(kOneSize, QVariant());
            window->setFixedSize(oneSize);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace platform
