/*
 * Writes bytes to a temporary file beside the target, then renames it over the target and syncs
 * the folder. Descriptor closes each opened descriptor on every return path, and failure turns the
 * current errno into a message naming the step and the path.
 */
#include "store/AtomicFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <string>

namespace tolvarin::core {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }

    int get() const { return fd_; }
    // Closing twice is harmless: after the first call fd_ is -1, so later calls, including the
    // destructor's, return true without closing anything.
    bool close() {
        if (fd_ < 0) return true;
        int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

private:
    int fd_;
};

// Reads errno when called, so it has to follow the failing call with nothing in between that sets
// errno.
QString failure(const char* step, const std::string& path) {
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1String(step), QString::fromStdString(path),
             QString::fromLocal8Bit(std::strerror(errno)));
}

// Loops over partial writes and retries on EINTR; a write of zero bytes counts as failure, so the
// loop cannot spin forever.
bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        left -= written;
    }
    return true;
}

}  // namespace

QString replaceFileAtomically(const QString& path, const QByteArray& bytes, int mode) {
    const std::string target = path.toStdString();
    const std::string folder = QFileInfo(path).absolutePath().toStdString();
    std::string temporary = target + ".XXXXXX";

    // mkostemp fills the XXXXXX suffix in place, e.g. "store.json.XXXXXX" becomes "store.json."
    // plus six chosen characters, so temporary then names the file that was created.
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) return failure("cannot create", temporary);
    bool written =
        ::fchmod(file.get(), mode) == 0 && writeAll(file.get(), bytes) && ::fsync(file.get()) == 0;
    // A failed close also fails the write, since close can report errors from earlier writes.
    if (!file.close()) written = false;
    // On any failure the temporary file is unlinked and the target is left as it was.
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        QString error = failure(written ? "cannot rename" : "cannot write", temporary);
        ::unlink(temporary.c_str());
        return error;
    }

    // The rename itself is only durable once the folder is synced.
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // At this point the new content is already in place under the target name, even when an error
    // is answered.
    if (directory.get() < 0 || ::fsync(directory.get()) != 0) return failure("cannot sync", folder);
    return QString();
}

}  // namespace tolvarin::core
