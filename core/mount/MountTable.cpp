/*
 * Lists this user's Tolvarin FUSE mount points by parsing mountinfo text, and unmounts one by
 * running fusermount3. The parser takes the text as an argument, so it can work on text read
 * elsewhere. The no-argument form reads the process's own mountinfo with the real user id.
 */
#include "mount/MountTable.h"

#include <unistd.h>

#include <QFile>
#include <QProcess>

namespace tolvarin::core {

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as three octal digits.
QString unescapeMountField(const QString& field) {
    QString text;
    for (int i = 0; i < field.size(); ++i) {
        // "/home/u/My\040Drive" becomes "/home/u/My Drive". A backslash not followed by three
        // octal digits is kept as it is.
        if (field[i] == QLatin1Char('\\') && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                text += QChar(code);
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

}  // namespace

QStringList MountTable::tolvarinMountPoints() {
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return tolvarinMountPoints(QString::fromUtf8(file.readAll()), ::getuid());
}

QStringList MountTable::tolvarinMountPoints(const QString& mountInfo, unsigned userId) {
    const QString owner = QStringLiteral("user_id=%1").arg(userId);
    QStringList mountPoints;
    for (const QString& line : mountInfo.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // "id parent dev root mountpoint options [optional...] - type source superoptions"
        const QStringList fields = line.split(QLatin1Char(' '));
        const qsizetype separator = fields.indexOf(QStringLiteral("-"));
        // Six fixed fields come before the optional ones, so the "-" separator sits at index 6 or
        // later. Type, source and superoptions must all follow it.
        if (separator < 6 || separator + 3 >= fields.size()) continue;
        if (fields[separator + 1] != QLatin1String("fuse.tolvarin")) continue;
        // Superoptions are compared whole, so "user_id=1000" does not match "user_id=10001".
        if (!fields[separator + 3].split(QLatin1Char(',')).contains(owner)) continue;
        const QString mountPoint = unescapeMountField(fields[4]);
        if (!mountPoint.isEmpty()) mountPoints << mountPoint;
    }
    return mountPoints;
}

bool MountTable::unmount(const QString& mountPoint, bool lazy) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral("fusermount3"),
               {lazy ? QStringLiteral("-uz") : QStringLiteral("-u"), mountPoint});
    // Blocks until fusermount3 ends. A tool that cannot start, crashes or exits nonzero gives
    // false.
    return tool.waitForFinished(-1) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

}  // namespace tolvarin::core
