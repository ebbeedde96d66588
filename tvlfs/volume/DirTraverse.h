#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tvlfs {

class NameIO;

// A directory listing in progress; copies share the open directory, closed with the last.
class DirTraverse {
public:
    DirTraverse() = default;
    DirTraverse(std::shared_ptr<DIR> dir, uint64_t iv, std::shared_ptr<NameIO> naming);

    bool valid() const { return dir_ != nullptr; }
    // The next plain name, or the empty string at the end. fileType is the entry's DT_ value
    // (DT_UNKNOWN, 0, where the stored folder's file system does not tell); next is where the
    // listing continues after the entry, for seek.
    std::string nextPlaintextName(int* fileType = nullptr, ino_t* inode = nullptr,
                                  off_t* next = nullptr);
    // Continues the listing where a next position of an earlier listing of the folder left it.
    void seek(off_t position);

private:
    std::shared_ptr<DIR> dir_;
    uint64_t iv_ = 0;
    std::shared_ptr<NameIO> naming_;
};

}  // namespace tvlfs
