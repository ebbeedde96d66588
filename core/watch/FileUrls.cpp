/*
 * Compares and rewrites absolute paths component by component after cleaning them, so trailing
 * slashes, doubled slashes and dot parts make no difference.
 */
#include "watch/FileUrls.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace tolvarin::core {

namespace {

QStringList components(const QString& path) {
    // "/home/u/" gives [home, u], and "/" gives none.
    return QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

}  // namespace

bool isChildOf(const QString& path, const QString& other) {
    const QStringList mine = components(path);
    const QStringList theirs = components(other);
    // The other must have fewer components and match all of them: "/a/bc" against "/a/b" fails on
    // "bc".
    return theirs.size() < mine.size() && mine.mid(0, theirs.size()) == theirs;
}

bool isParentOf(const QString& path, const QString& other) {
    return isChildOf(other, path);
}

bool isImmediateChildOf(const QString& path, const QString& other) {
    const QStringList mine = components(path);
    return !mine.isEmpty() && mine.mid(0, mine.size() - 1) == components(other);
}

bool isDir(const QString& path) {
    return QFileInfo(path).isDir();
}

QString asDir(const QString& path) {
    return isDir(path) ? path : QFileInfo(path).path();
}

QString lastPathComponent(const QString& path) {
    const QStringList parts = components(path);
    return parts.isEmpty() ? QString() : parts.last();
}

QString rebase(const QString& path, const std::optional<QString>& oldBase,
               const std::optional<QString>& newBase) {
    if (!oldBase || !newBase) return path;
    // Equal paths map to the new base as given, so ".../Tolvarin/" becomes the bare new root.
    if (components(path) == components(*oldBase)) return *newBase;
    if (!isChildOf(path, *oldBase)) return path;
    const QStringList below = components(path).mid(components(*oldBase).size());
    // For example, "/m/a/b.txt" moved from "/m" to "/r" keeps [a, b.txt] and gives "/r/a/b.txt".
    return QDir::cleanPath(*newBase) + QLatin1Char('/') + below.join(QLatin1Char('/'));
}

}  // namespace tolvarin::core
