#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

#include "signals/Disposable.h"

namespace tolvarin::core {

// Runs work later, in order, on the thread of a Qt event loop: the application's main thread
// (mainThreadScheduler) or a BackgroundSerialQueue. Work always runs asynchronously, even when
// scheduled from the scheduler's own thread. Work for an event loop that is gone is dropped.
class Scheduler {
public:
    explicit Scheduler(QObject* context) : context_(context) {}

    // Queues the work; disposing the handle before it starts skips it.
    Disposable schedule(std::function<void()> work) const;

    // The object that lives on the scheduler's thread; timers and queued calls attach to it.
    QObject* context() const { return context_; }

    // Whether the calling thread is the scheduler's thread.
    bool isCurrent() const;

private:
    QPointer<QObject> context_;
};

// The scheduler of the Qt application thread, the client's main thread. Requires a
// QCoreApplication (or QApplication) to exist.
Scheduler mainThreadScheduler();

}  // namespace tolvarin::core
