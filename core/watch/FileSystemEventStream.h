#pragma once

#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "watch/FileSystemEvent.h"
#include "watch/InotifyTree.h"

namespace tolvarin::core {

// Watches folder trees and hands their events over in batches: a batch is delivered once the
// latency has gone by after its first event, with repeats of an event dropped, so that a file
// still being written settles first. Lives on the thread that creates it, which must run a Qt
// event loop; it is used and destroyed there.
class FileSystemEventStream {
public:
    using Handler = std::function<void(const std::vector<FileSystemEvent>&)>;

    FileSystemEventStream(std::chrono::milliseconds latency, Handler handler);
    FileSystemEventStream(const FileSystemEventStream&) = delete;
    FileSystemEventStream& operator=(const FileSystemEventStream&) = delete;

    // Adds a tree to watch; false when it cannot be watched.
    bool watch(const QString& root);
    bool isWatching(const QString& root) const { return tree_.isWatchingTree(root); }

private:
    void readEvents();
    void deliver();

    InotifyTree tree_;
    Handler handler_;
    QTimer latencyTimer_;
    std::unique_ptr<QSocketNotifier> readable_;
    std::vector<FileSystemEvent> pending_;
};

}  // namespace tolvarin::core
