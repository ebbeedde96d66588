/*
 * Looks up and stores per-inode header verdicts, each under the one mutex.
 */
#include "HeaderVerdicts.h"

namespace tvlfs {

std::optional<HeaderVerdicts::Verdict> HeaderVerdicts::find(const struct stat& st,
                                                            uint64_t keyGeneration) const {
    Lock lock(mutex_);
    auto it = entries_.find(FileKey{st.st_dev, st.st_ino});
    if (it == entries_.end()) return std::nullopt;
    const Entry& entry = it->second;
    // A hit needs the same size, the same change time to the nanosecond and the same key
    // generation; any difference counts as unknown.
    if (entry.size != st.st_size || entry.changed.tv_sec != st.st_ctim.tv_sec ||
        entry.changed.tv_nsec != st.st_ctim.tv_nsec || entry.keyGeneration != keyGeneration)
        return std::nullopt;
    return entry.verdict;
}

void HeaderVerdicts::remember(const struct stat& st, uint64_t keyGeneration, Verdict verdict) {
    Lock lock(mutex_);
    // When full, the whole table is dropped rather than one entry evicted, so the next stats read
    // headers again.
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_[FileKey{st.st_dev, st.st_ino}] = Entry{st.st_size, st.st_ctim, keyGeneration, verdict};
}

}  // namespace tvlfs
