/*
 * Adds, removes and checks the autostart desktop entry that starts a given program at login. The
 * Exec line holds the program path, quoted as desktop entries require when it has reserved
 * characters. The entry's name comes from the product name.
 */
#include "mount/LoginItem.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "app/ApplicationInfo.h"

namespace tolvarin::core {

namespace {

// The desktop entry's quoting: arguments with reserved characters go in double quotes, with
// '"', '`', '$' and '\' escaped.
QString quotedExecArgument(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // /usr/bin/tolvarin stays unquoted, while /opt/My App/tolvarin is wrapped in double quotes
    // because of its blank.
    if (std::none_of(argument.begin(), argument.end(),
                     [](QChar c) { return reserved.contains(c); }))
        return argument;
    QString quoted = QStringLiteral("\"");
    for (QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

}  // namespace

QString LoginItem::entryPath() {
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty() || !QDir::isAbsolutePath(configHome))
        configHome = QDir::homePath() + QStringLiteral("/.config");
    return configHome + QStringLiteral("/autostart/tolvarin.desktop");
}

bool LoginItem::add(const QString& programPath) {
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).path())) return false;
    // QSaveFile writes to a temporary file and only replaces the entry on commit, so a failed
    // write leaves any earlier entry as it was.
    QSaveFile entry(path);
    if (!entry.open(QIODevice::WriteOnly)) return false;
    const QString text = QStringLiteral(
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=%1\n"
                             "Exec=%2\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n")
                             .arg(QLatin1String(kProductName), quotedExecArgument(programPath));
    entry.write(text.toUtf8());
    return entry.commit();
}

bool LoginItem::remove() {
    const QString path = entryPath();
    // An entry that is already absent counts as removed.
    return !QFileInfo::exists(path) || QFile::remove(path);
}

bool LoginItem::isAdded() {
    // Only the file's presence counts; its contents are not checked.
    return QFileInfo::exists(entryPath());
}

}  // namespace tolvarin::core
