/*
 * Wraps the volume engine's C queries about one stored file. fileInfo fills a TLFileInfo from the
 * engine's out-parameters once, and isDecipherableFile asks the engine again on every call,
 * keeping the last answer it got.
 */
#include "watch/TLFileInfo.h"

#include <cstdlib>
#include <memory>

#include "tvlfs.h"

namespace tolvarin::core {

namespace {

// Takes over a text the engine allocated.
std::optional<QString> takeText(char* text) {
    const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    if (!owned) return std::nullopt;
    return QString::fromUtf8(owned.get());
}

}  // namespace

std::optional<TLFileInfo> TLFileInfo::fileInfo(const QString& path) {
    const QByteArray utf8 = path.toUtf8();
    TLFileInfo info;
    char* userId = nullptr;
    char* shekId = nullptr;
    const int result =
        tvlfs_get_file_info(utf8.constData(), &info.isEncrypted, &info.version, &userId, &shekId);
    // Both strings are taken over before the result is checked, so whatever the engine allocated
    // is freed even when the call fails.
    info.userId = takeText(userId);
    info.shekId = takeText(shekId);
    if (result != 0) return std::nullopt;
    info.filePath = path;
    return info;
}

bool TLFileInfo::isDecipherableFile() {
    // Without a path, as in an info that fileInfo did not make, the engine cannot be asked, so the
    // stored answer stands.
    if (filePath.isEmpty()) return isDecipherable;
    bool decipherable = false;
    // A failed query leaves the previous answer in place rather than turning it to false.
    if (tvlfs_is_decipherable_file(filePath.toUtf8().constData(), &decipherable) == 0)
        isDecipherable = decipherable;
    return isDecipherable;
}

}  // namespace tolvarin::core
