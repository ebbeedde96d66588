/*
 * Checks the three things a FUSE mount needs here: the /dev/fuse device node, a fusermount3 found
 * on the executable search path, and libfuse3.so.3 already loaded in this process. Each missing
 * part adds one message with a hint on how to get it, and checkFuse logs every message and
 * succeeds only when there are none.
 */
#include "TVLFuseCheck.h"

#include <dlfcn.h>

#include <spdlog/spdlog.h>

#include <QFileInfo>
#include <QStandardPaths>

#include "logging/QtFormat.h"

namespace tolvarin::app {

namespace {
constexpr const char* kInstallCommand = "sudo apt-get install fuse3 libfuse3-3";
}

QStringList TVLFuseCheck::missingParts() {
    QStringList missing;
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        missing << QStringLiteral(
            "the FUSE device /dev/fuse is missing (load the kernel module: sudo modprobe fuse)");
    if (QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty())
        missing << QStringLiteral("fusermount3 is not installed (install it: %1)")
                       .arg(QLatin1String(kInstallCommand));
    // Linked into the program already; this only confirms the loader found the right one.
    if (void* library = ::dlopen("libfuse3.so.3", RTLD_LAZY | RTLD_NOLOAD)) {
        ::dlclose(library);
    } else {
        // RTLD_NOLOAD makes dlopen return null unless the library is already in the process, so
        // this check never loads a copy itself.
        missing << QStringLiteral("the libfuse 3 library is not installed (install it: %1)")
                       .arg(QLatin1String(kInstallCommand));
    }
    return missing;
}

bool TVLFuseCheck::checkFuse() {
    const QStringList missing = missingParts();
    for (const QString& part : missing)
        spdlog::error("FUSE cannot be used: {}", part);
    return missing.isEmpty();
}

}  // namespace tolvarin::app
