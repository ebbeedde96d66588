/*
 * Joins an inotify tree to the Qt event loop. A socket notifier reads events as they come, a
 * single-shot timer gathers them, and deliver hands the handler one batch without repeats.
 */
#include "watch/FileSystemEventStream.h"

#include <QSet>

namespace tolvarin::core {

FileSystemEventStream::FileSystemEventStream(std::chrono::milliseconds latency, Handler handler)
    : handler_(std::move(handler)) {
    latencyTimer_.setSingleShot(true);
    latencyTimer_.setInterval(latency);
    QObject::connect(&latencyTimer_, &QTimer::timeout, [this] { deliver(); });
    // Without a working inotify descriptor no notifier is made, so no events are ever read.
    if (tree_.fileDescriptor() >= 0) {
        readable_ =
            std::make_unique<QSocketNotifier>(tree_.fileDescriptor(), QSocketNotifier::Read);
        QObject::connect(readable_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    }
}

bool FileSystemEventStream::watch(const QString& root) {
    return tree_.addTree(root);
}

void FileSystemEventStream::readEvents() {
    std::vector<FileSystemEvent> events = tree_.readEvents();
    if (events.empty()) return;
    pending_.insert(pending_.end(), events.begin(), events.end());
    // The timer starts only when idle and is never restarted, so later events cannot push a batch
    // past the latency after its first.
    if (!latencyTimer_.isActive()) latencyTimer_.start();
}

void FileSystemEventStream::deliver() {
    std::vector<FileSystemEvent> batch;
    QSet<QString> seen;
    for (FileSystemEvent& event : pending_) {
        // Kind and path form the key, so a Changed and a Removed for one path both stay; only the
        // first of each pair is kept, in arrival order.
        const QString key = QString::number(static_cast<int>(event.kind)) + event.path;
        if (seen.contains(key)) continue;
        seen.insert(key);
        batch.push_back(std::move(event));
    }
    pending_.clear();
    handler_(batch);
}

}  // namespace tolvarin::core
