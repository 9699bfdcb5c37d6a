// Waiting as a user waits: the event loop runs meanwhile, so timers fire
// and the dialog's work goes on.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace testing_support {

// Runs the event loop until pred holds or timeoutMs passes.
template <typename Pred> bool WaitFor(Pred pred, int timeoutMs = 2000) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace testing_support
