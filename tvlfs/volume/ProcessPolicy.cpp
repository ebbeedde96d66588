#define FUSE_USE_VERSION 31
#include "ProcessPolicy.h"

#include <fcntl.h>
#include <fuse.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Mutex.h"

namespace tvlfs {

namespace {

// "/.dropbox-dist/" is where the Linux cloud client runs from.
const std::array<const char*, 3> kBlockedProcessMarkers = {"Dropbox.app", "dbfseventsd",
                                                           "/.dropbox-dist/"};

std::atomic<int> gFuseInstances{0};

// What tells one process from another that had its pid before (the start time, field 22 of
// /proc/<pid>/stat) and from its own image before an exec (the command name, field 2: the
// cloud client's launcher is a script that execs it under the same pid and start time).
struct ProcessIdentity {
    unsigned long long start = 0;
    std::string command;
    bool operator==(const ProcessIdentity& other) const = default;
};

// The fields after the command name are counted from the ')' that ends it, since the name may
// itself hold spaces and parentheses.
std::optional<ProcessIdentity> processIdentity(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::array<char, 1024> buffer;
    const ssize_t length = ::read(fd, buffer.data(), buffer.size() - 1);
    ::close(fd);
    if (length <= 0) return std::nullopt;
    buffer[static_cast<size_t>(length)] = '\0';
    const std::string_view text(buffer.data(), static_cast<size_t>(length));
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    constexpr int kStateField = 3;
    constexpr int kStartTimeField = 22;
    size_t at = close;
    for (int field = kStateField; field < kStartTimeField && at != std::string_view::npos; ++field)
        at = text.find(' ', at + 2);
    if (at == std::string_view::npos) return std::nullopt;
    char* end = nullptr;
    ProcessIdentity identity;
    identity.start = std::strtoull(buffer.data() + at + 1, &end, 10);
    if (end == buffer.data() + at + 1) return std::nullopt;
    identity.command = std::string(text.substr(open + 1, close - open - 1));
    return identity;
}

// The verdict per running process, so that its executable's path is read once.
class BlockedProcesses {
public:
    std::optional<bool> find(pid_t pid, const ProcessIdentity& identity) {
        Lock lock(mutex);
        auto it = verdicts.find(pid);
        if (it == verdicts.end() || !(it->second.identity == identity)) return std::nullopt;
        return it->second.blocked;
    }
    void remember(pid_t pid, const ProcessIdentity& identity, bool blocked) {
        Lock lock(mutex);
        if (verdicts.size() >= kMaxProcesses) verdicts.clear();
        verdicts[pid] = Verdict{identity, blocked};
    }

private:
    struct Verdict {
        ProcessIdentity identity;
        bool blocked;
    };
    static constexpr size_t kMaxProcesses = 4096;
    // Lock order: a leaf, taken with nothing else inside.
    Mutex mutex;
    std::unordered_map<pid_t, Verdict> verdicts;
};

BlockedProcesses gBlockedProcesses;

bool executableIsBlocked(pid_t pid) {
    const std::string path = tvlfs_proc_name(pid);
    return !path.empty() && isBlockedProcessPath(path);
}

}  // namespace

std::string tvlfs_proc_name(pid_t pid) {
    std::array<char, 4096> buffer;
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

bool isBlockedProcessPath(const std::string& executablePath) {
    for (const char* marker : kBlockedProcessMarkers)
        if (executablePath.find(marker) != std::string::npos) return true;
    return false;
}

bool isBlockedProcess() {
    if (gFuseInstances.load(std::memory_order_acquire) <= 0) return false;
    fuse_context* context = fuse_get_context();
    if (context == nullptr || context->fuse == nullptr || context->pid <= 0) return false;
    const pid_t pid = context->pid;
    const std::optional<ProcessIdentity> identity = processIdentity(pid);
    if (!identity) return executableIsBlocked(pid);
    if (std::optional<bool> known = gBlockedProcesses.find(pid, *identity)) return *known;
    const bool blocked = executableIsBlocked(pid);
    // A process that changed (an exec) while its path was read is judged again next time.
    if (processIdentity(pid) == identity) gBlockedProcesses.remember(pid, *identity, blocked);
    return blocked;
}

void fuseInstanceCreated() {
    gFuseInstances.fetch_add(1, std::memory_order_acq_rel);
}

void fuseInstanceDestroyed() {
    gFuseInstances.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace tvlfs
