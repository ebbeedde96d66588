#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include "signals/Scheduler.h"

namespace tolvarin::core {

// A thread of its own with a Qt event loop that runs scheduled work one piece at a time, in
// order. Its label names the thread (and the log lines written there). Destroying the queue
// drops work not yet started and waits for the running piece.
class BackgroundSerialQueue {
public:
    explicit BackgroundSerialQueue(const QString& label);
    BackgroundSerialQueue(const BackgroundSerialQueue&) = delete;
    BackgroundSerialQueue& operator=(const BackgroundSerialQueue&) = delete;
    ~BackgroundSerialQueue();

    const QString& label() const { return label_; }
    Scheduler scheduler() const { return Scheduler(context_); }

private:
    QString label_;
    QThread thread_;
    QObject* context_;  // lives on thread_, which deletes it (and its timers) as it ends
};

}  // namespace tolvarin::core
