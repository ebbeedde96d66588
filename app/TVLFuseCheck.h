#pragma once

#include <QString>
#include <QStringList>

namespace tolvarin::app {

// Whether this machine can mount the volume: the FUSE device, the setuid helper fusermount3
// and the libfuse 3 library. Installing them is the system's business; a missing part is
// reported with the command that installs it.
class TVLFuseCheck {
public:
    // One line per missing part; empty when FUSE is usable.
    static QStringList missingParts();
    // Logs what is missing (the log reaches the terminal); false when the program cannot go on.
    static bool checkFuse();
};

}  // namespace tolvarin::app
