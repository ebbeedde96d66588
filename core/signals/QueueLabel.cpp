/*
 * Answers which serial queue runs the caller: a label set for the thread wins, then the main label
 * on the application thread, otherwise empty.
 */
#include "signals/QueueLabel.h"

#include <QCoreApplication>
#include <QThread>

namespace tolvarin::core {

namespace {
// Each thread has its own copy, empty until set.
thread_local QString threadQueueLabel;
}

QString currentQueueLabel() {
    if (!threadQueueLabel.isEmpty()) return threadQueueLabel;
    const QCoreApplication* application = QCoreApplication::instance();
    if (application && application->thread() == QThread::currentThread()) {
        return QString::fromLatin1(kMainQueueLabel);
    }
    return {};
}

void setCurrentQueueLabel(const QString& label) {
    threadQueueLabel = label;
}

}  // namespace tolvarin::core
