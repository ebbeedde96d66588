#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "Mutex.h"

namespace tvlfs {

// What the header of a stored file that nobody holds open says, remembered per inode, size and
// change time: a stat of a closed file then reads no header and unwraps no key once its
// verdict is known. Any write changes the change time, so a remembered verdict never outlives
// the header it was read from; a change of the available keys forgets all of them.
class HeaderVerdicts {
public:
    enum class Verdict {
        Plain,      // no header: shown as stored
        Encrypted,  // a header an available key opens: shown at its plain size
        Sealed,     // a header no available key opens: shown as stored
    };

    std::optional<Verdict> find(const struct stat& st, uint64_t keyGeneration) const;
    void remember(const struct stat& st, uint64_t keyGeneration, Verdict verdict);

private:
    struct FileKey {
        dev_t device;
        ino_t inode;
        bool operator==(const FileKey& other) const = default;
    };
    struct FileKeyHash {
        size_t operator()(const FileKey& key) const {
            return std::hash<uint64_t>()(static_cast<uint64_t>(key.inode) * 31 +
                                         static_cast<uint64_t>(key.device));
        }
    };
    struct Entry {
        off_t size;
        struct timespec changed;
        uint64_t keyGeneration;
        Verdict verdict;
    };
    // Enough for the folders a browser or indexer walks; past it the table starts afresh.
    static constexpr size_t kMaxEntries = 1 << 16;

    // Lock order: a leaf, taken with nothing else inside.
    mutable Mutex mutex_;
    std::unordered_map<FileKey, Entry, FileKeyHash> entries_;
};

}  // namespace tvlfs
