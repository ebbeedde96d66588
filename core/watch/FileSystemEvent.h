#pragma once

#include <QString>

namespace tolvarin::core {

// One change the file-system event stream reports.
struct FileSystemEvent {
    enum class Kind {
        Changed,          // created, written and closed, or moved in
        Removed,          // deleted or moved away
        MustScanSubDirs,  // events below the path may be lost: scan it again
        RootChanged,      // a watched root itself was removed or moved
    };

    QString path;
    Kind kind = Kind::Changed;
    bool isDirectory = false;

    bool operator==(const FileSystemEvent&) const = default;
};

}  // namespace tolvarin::core
