/*
 * Provides the helpers the volume tests share. It makes random key texts, a MountedVolume that
 * mounts in its constructor and unmounts in its destructor, a descriptor owner, polling loops, a
 * mountinfo check and a small shell runner. Mount state is read from /proc/self/mountinfo, so
 * isMounted, waitUntilMounted and the destructor all go by what the kernel lists.
 */
#include "MountedVolume.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <openssl/rand.h>

#include "common/Base64.h"

namespace tvlfs {

namespace volume_test {
namespace {

std::string randomBase64(int length) {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), length);
    return tolvarin::common::encodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()),
                                          bytes.size());
}

// Formats 16 random bytes as lowercase hex in groups of 8, 4, 4, 4 and 12: 36 characters plus the
// terminator that text has room for.
std::string randomUuid() {
    unsigned char b[16];
    RAND_bytes(b, sizeof b);
    char text[37];
    snprintf(text, sizeof text,
             "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
             b[15]);
    return text;
}

}  // namespace

VolumeKeys VolumeKeys::random() {
    // Braced initialisation follows the field order: user key and share key are random Base64, the
    // share key id is random hex text, then a fixed owner id and owner name.
    return {randomBase64(32), randomBase64(32), randomUuid(), "1234", "Test Owner"};
}

MountedVolume::MountedVolume(const VolumeKeys& keys, tvlfs_cb* callbacks,
                             const std::string& rootDir)
    : keys_(keys), rootDir_(rootDir.empty() ? dir_ / "root" : rootDir), mountPoint_(dir_ / "mnt") {
    int result = tvlfs_mount("", "Tolvarin", rootDir_.c_str(), mountPoint_.c_str(),
                             keys.userKey.c_str(), keys.ownerName.c_str(), keys.ownerId.c_str(),
                             keys.shareKey.c_str(), keys.shareKeyId.c_str(), nullptr, callbacks);
    // A constructor that throws runs no destructor, so the failed mount is cleaned up here; dir_
    // and the other members are still destroyed.
    if (result != 0) {
        tvlfs_cleanup(0);
        throw std::runtime_error("tvlfs_mount failed");
    }
}

MountedVolume::~MountedVolume() {
    tvlfs_allow_unmount(1);
    // A normal unmount is tried first; when it fails, for example while the mount is busy, a lazy
    // one detaches it.
    if (isMounted() && fusermountUnmount(mountPoint_, false) != 0)
        fusermountUnmount(mountPoint_, true);
    tvlfs_cleanup(1);
    // If the mount point is still listed after cleanup, a last lazy unmount runs before dir_ is
    // removed after this body.
    if (isMounted()) fusermountUnmount(mountPoint_, true);
}

Descriptor::~Descriptor() {
    close();
}

int Descriptor::close() {
    // fd_ becomes -1 either way, so the destructor after an explicit close does nothing, and a
    // second close returns 0.
    int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
}

bool MountedVolume::isMounted() const {
    return isFuseMount(mountPoint_);
}

bool MountedVolume::waitUntilMounted(int seconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Polls every 50 ms; with the default 20 seconds that is up to about 400 checks, and false
    // comes back without a final check after the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        if (isMounted()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool eventually(const std::function<bool()>& condition) {
    // 500 checks 10 ms apart, about 5 seconds, then one last check so that a condition met during
    // the final sleep still counts.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

bool isFuseMount(const std::string& mountPoint) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The first five mountinfo fields are mount id, parent id, device, root within the file
        // system and mount point; the file system type follows the " - " separator, and the mount
        // point must match exactly.
        fields >> id >> parent >> device >> root >> point;
        if (point != mountPoint) continue;
        if (line.find(" - fuse.tolvarin ") != std::string::npos) return true;
    }
    return false;
}

int fusermountUnmount(const std::string& mountPoint, bool lazy) {
    return shell(std::string("fusermount3 ") + (lazy ? "-uz " : "-u ") + quoted(mountPoint));
}

int shell(const std::string& command, std::string* output) {
    // Appending 2>&1 folds standard error into the captured output.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string collected;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        collected.append(buffer, count);
    int status = pclose(pipe);
    if (output) *output = collected;
    // -1 when popen fails or the command did not exit normally, otherwise its exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) {
        // Each single quote becomes '\'' (close the quote, an escaped quote, reopen), so it's
        // yields 'it'\''s'.
        if (c == '\'')
            result += "'\\''";
        else
            result += c;
    }
    return result + "'";
}

}  // namespace volume_test

}  // namespace tvlfs
