#pragma once

#include <QString>
#include <QtGlobal>

namespace tolvarin::core {

// Whether the watcher leaves a path alone: it is gone, it is a marker or system file, a
// migration lock, or it lies in a folder of system files.
bool isExcluded(const QString& path);
// 0 when the size cannot be read.
qint64 getFileSize(const QString& path);

}  // namespace tolvarin::core
