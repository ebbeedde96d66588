#pragma once

#include <QByteArray>
#include <QString>

namespace tolvarin::core {

// Replaces a file as a whole: the bytes go to a new file of the given mode beside it, are
// synced, and take the file's name by rename, so a crash leaves the old or the new file, never
// a truncated one. Answers an empty text on success, else what failed.
QString replaceFileAtomically(const QString& path, const QByteArray& bytes, int mode);

}  // namespace tolvarin::core
