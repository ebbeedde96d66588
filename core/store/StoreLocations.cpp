#include "store/StoreLocations.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace tolvarin::core {

namespace {

constexpr auto kProductName = "Tolvarin";

QString environmentFolder(const char* variable, const char* fallbackUnderHome) {
    QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return value;
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackUnderHome);
}

}  // namespace

StoreLocations StoreLocations::fromEnvironment() {
    QSettings defaults(
        environmentFolder("XDG_CONFIG_HOME", ".config") + QStringLiteral("/Tolvarin/Tolvarin.conf"),
        QSettings::IniFormat);
    QString libraryFolder = defaults.value(QStringLiteral("libraryfolder")).toString().trimmed();
    if (libraryFolder.isEmpty()) libraryFolder = QLatin1String(kProductName);
    QString mountPoint = defaults.value(QStringLiteral("mountpoint")).toString().trimmed();
    QString mountFolder = QFileInfo(mountPoint).fileName();
    if (mountFolder.isEmpty()) mountFolder = QLatin1String(kProductName);

    return {environmentFolder("XDG_DATA_HOME", ".local/share") + QLatin1Char('/') + libraryFolder,
            mountFolder};
}

}  // namespace tolvarin::core
