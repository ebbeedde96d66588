/*
 * Decides by name, suffix and enclosing folder whether the watcher skips a path, and reads file
 * sizes.
 */
#include "watch/Exclusions.h"

#include <QFileInfo>
#include <array>

namespace tolvarin::core {

namespace {

constexpr std::array kExcludedNames = {".tvlfs.xml", ".dropbox", ".ds_store", ".dropbox.attr",
                                       "desktop.ini"};
// Migration lock files.
constexpr std::array kExcludedExtensions = {"tllck", "tlplck"};
constexpr std::array kExcludedFolderMarkers = {"/.fseventsd/", "/.temporaryitems/",
                                               "/.dropbox.cache/"};

template <std::size_t N>
bool containsIgnoringCase(const std::array<const char*, N>& list, const QString& text) {
    for (const char* entry : list)
        if (text.compare(QLatin1String(entry), Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

bool isExcluded(const QString& path) {
    const QFileInfo file(path);
    // exists follows symlinks, so a dangling link is not taken as gone here.
    if (!file.exists() && !file.isSymLink()) return true;
    if (containsIgnoringCase(kExcludedNames, file.fileName())) return true;
    // The suffix is the text after the last dot, compared ignoring case, so "a.TLLCK" matches.
    if (containsIgnoringCase(kExcludedExtensions, file.suffix())) return true;
    for (const char* marker : kExcludedFolderMarkers)
        if (path.contains(QLatin1String(marker))) return true;
    return false;
}

qint64 getFileSize(const QString& path) {
    const QFileInfo file(path);
    return file.exists() ? file.size() : 0;
}

}  // namespace tolvarin::core
