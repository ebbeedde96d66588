#pragma once

#include <QString>
#include <optional>

namespace tolvarin::core {

// What the mounted volume reports about one stored file in the root folder.
class TLFileInfo {
public:
    // None when no volume is mounted or the file cannot be opened.
    static std::optional<TLFileInfo> fileInfo(const QString& path);

    // Asks the volume whether it holds a key that opens the file; false when it cannot tell.
    bool isDecipherableFile();

    QString filePath;
    bool isEncrypted = false;
    unsigned version = 0;
    std::optional<QString> userId;
    std::optional<QString> shekId;
    bool isDecipherable = false;
};

}  // namespace tolvarin::core
