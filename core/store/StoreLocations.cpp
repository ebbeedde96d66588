/*
 * Builds the support folder and the mount folder name from XDG_DATA_HOME and two user defaults,
 * falling back to the product name when a default is blank.
 */
#include "store/StoreLocations.h"

#include <QDir>
#include <QFileInfo>

#include "app/ApplicationInfo.h"
#include "app/UserDefaults.h"

namespace tolvarin::core {

QString StoreLocations::dataHome() {
    QString value = qEnvironmentVariable("XDG_DATA_HOME");
    // An empty or relative XDG_DATA_HOME is ignored in favour of ~/.local/share.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return value;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

StoreLocations StoreLocations::fromEnvironment() {
    const UserDefaults& defaults = UserDefaults::standard();
    QString libraryFolder = defaults.string(QStringLiteral("libraryfolder")).trimmed();
    if (libraryFolder.isEmpty()) libraryFolder = QLatin1String(kProductName);
    QString mountFolder =
        QFileInfo(defaults.string(QStringLiteral("mountpoint")).trimmed()).fileName();
    if (mountFolder.isEmpty()) mountFolder = QLatin1String(kProductName);
    return {dataHome() + QLatin1Char('/') + libraryFolder, mountFolder};
}

}  // namespace tolvarin::core
