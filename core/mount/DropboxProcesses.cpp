/*
 * Finds the current user's Dropbox processes by scanning /proc, and stops or continues them with
 * signals. Each pause or resume scans /proc afresh, so a process that has ended since is not
 * signalled. A stopped process still has its /proc entry, so resume finds and continues it.
 */
#include "mount/DropboxProcesses.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tolvarin::core {

namespace {

bool ownedByCurrentUser(const QString& processFolder) {
    struct stat status {};
    // A process's /proc folder belongs to the user the process runs as, so the folder's owner
    // decides whose process it is.
    return ::stat(QFile::encodeName(processFolder).constData(), &status) == 0 &&
           status.st_uid == ::getuid();
}

QString processName(const QString& processFolder) {
    QFile comm(processFolder + QStringLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

bool isDropbox(const QString& processFolder, const QString& daemonFolder) {
    const QString name = processName(processFolder);
    if (name == QLatin1String("dropbox") || name == QLatin1String("Dropbox")) return true;
    const QString program = QFile::symLinkTarget(processFolder + QStringLiteral("/exe"));
    // The daemon folder ends in a slash, so a sibling such as ~/.dropbox-dist-old does not match.
    return !program.isEmpty() && program.startsWith(daemonFolder);
}

}  // namespace

std::vector<pid_t> DropboxProcesses::find() {
    const QString daemonFolder = QDir::homePath() + QStringLiteral("/.dropbox-dist/");
    std::vector<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool isNumber = false;
        const pid_t pid = entry.toInt(&isNumber);
        // Non-numeric entries such as "self" are skipped, and so is this process.
        if (!isNumber || pid == ::getpid()) continue;
        const QString folder = QStringLiteral("/proc/") + entry;
        if (ownedByCurrentUser(folder) && isDropbox(folder, daemonFolder)) found.push_back(pid);
    }
    return found;
}

void DropboxProcesses::pause() {
    signalAll(SIGSTOP);
}

void DropboxProcesses::resume() {
    signalAll(SIGCONT);
}

void DropboxProcesses::signalAll(int signal) {
    for (pid_t pid : find())
        ::kill(pid, signal);
}

}  // namespace tolvarin::core
