/*
 * Answers each key from three layers in order: command-line arguments, the INI file, then
 * registered defaults. The two in-memory maps are guarded by one mutex. The file is opened anew
 * for every read and write and is read without holding the lock.
 */
#include "app/UserDefaults.h"

#include <QDir>
#include <QSettings>

#include "app/ApplicationInfo.h"

namespace tolvarin::core {

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults;
    return defaults;
}

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
    std::lock_guard lock(mutex_);
    registered_.insert(defaults);
}

void UserDefaults::setArgumentDomain(const QVariantMap& arguments) {
    std::lock_guard lock(mutex_);
    arguments_ = arguments;
}

QVariant UserDefaults::value(const QString& key) const {
    {
        std::lock_guard lock(mutex_);
        if (arguments_.contains(key)) return arguments_.value(key);
    }
    // The lock is dropped before the file is read and taken again for the registered defaults.
    QSettings file(filePath(), QSettings::IniFormat);
    if (file.contains(key)) return file.value(key);
    std::lock_guard lock(mutex_);
    return registered_.value(key);
}

std::optional<QString> UserDefaults::argument(const QString& key) const {
    std::lock_guard lock(mutex_);
    if (!arguments_.contains(key)) return std::nullopt;
    return arguments_.value(key).toString();
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    QSettings file(filePath(), QSettings::IniFormat);
    file.setValue(key, value);
}

QString UserDefaults::filePath() {
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME falls back to ~/.config. For example, HOME=/home/u
    // gives /home/u/.config/Tolvarin/Tolvarin.conf, with the product name filling both %2.
    if (configHome.isEmpty() || !QDir::isAbsolutePath(configHome)) {
        configHome = QDir::homePath() + QStringLiteral("/.config");
    }
    return QStringLiteral("%1/%2/%2.conf").arg(configHome, QLatin1String(kProductName));
}

}  // namespace tolvarin::core
