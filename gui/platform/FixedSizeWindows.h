// Lets a window of one size be maximised. On Wayland Qt draws its own title
// bars, with a maximise box on every window whatever its flags ask, and a
// window that keeps its one size while the compositor has it maximised
// breaks the protocol: the compositor ends the program. So when a window
// of one size is asked to maximise or go full screen, it is let out of its
// size before the compositor answers and takes the size it is given, its
// controls staying where they are; back in the normal state at its own
// size, it is held there again.
#pragma once

#include <QObject>
#include <QSize>

class QWidget;
class QWindow;

namespace platform {

// Gives a window one size, as QWidget::setFixedSize does; while the window
// is let out of its size it only takes that size as its least, and is held
// at it once back in the normal state.
void SetOneSize(QWidget& window, const QSize& size);

class FixedSizeWindows : public QObject {
    Q_OBJECT
public:
    // Watches every window of the application while it lives.
    explicit FixedSizeWindows(QObject* parent = nullptr);
    ~FixedSizeWindows() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QWidget& window);
    // A state is asked for; the compositor has not answered yet.
    void stateRequested(QWidget& window, Qt::WindowStates states);
};

} // namespace platform
