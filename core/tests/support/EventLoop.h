#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <chrono>

namespace tolvarin::core::testing {

// Runs the main thread's event loop until the condition holds or the time is up; answers the
// condition's last value.
template <typename Condition>
bool runEventsUntil(Condition condition,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Runs the main thread's event loop for the given time.
inline void runEventsFor(std::chrono::milliseconds time) {
    runEventsUntil([] { return false; }, time);
}

}  // namespace tolvarin::core::testing
