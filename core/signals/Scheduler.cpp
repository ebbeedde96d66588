/*
 * Posts work as queued calls to the context object's event loop and returns a Disposable for each
 * job that can cancel it before it runs.
 */
#include "signals/Scheduler.h"

#include <QCoreApplication>
#include <QThread>

namespace tolvarin::core {

Disposable Scheduler::schedule(std::function<void()> work) const {
    Disposable handle;
    QObject* context = context_.data();
    if (!context) return handle;
    QMetaObject::invokeMethod(
        context,
        [handle, work = std::move(work)] {
            // Checked only when the queued call runs, so disposing at any time before then skips
            // the work.
            if (!handle.isDisposed()) work();
        },
        Qt::QueuedConnection);
    return handle;
}

bool Scheduler::isCurrent() const {
    QObject* context = context_.data();
    return context && context->thread() == QThread::currentThread();
}

Scheduler mainThreadScheduler() {
    return Scheduler(QCoreApplication::instance());
}

}  // namespace tolvarin::core
