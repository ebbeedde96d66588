#pragma once

#include <QString>
#include <optional>

namespace tolvarin::core {

// How file paths (absolute, as the watcher sees them) relate to each other; components are
// compared, so "/a/bc" is not below "/a/b".
bool isChildOf(const QString& path, const QString& other);
bool isParentOf(const QString& path, const QString& other);
bool isImmediateChildOf(const QString& path, const QString& other);
// False when the path cannot be read.
bool isDir(const QString& path);
// The path itself when it is a folder, else its parent.
QString asDir(const QString& path);
QString lastPathComponent(const QString& path);
// The path moved from below oldBase to below newBase; unchanged when it is not below oldBase
// or a base is missing.
QString rebase(const QString& path, const std::optional<QString>& oldBase,
               const std::optional<QString>& newBase);

}  // namespace tolvarin::core
