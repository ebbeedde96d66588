#include "DirTraverse.h"

#include "Assert.h"
#include "FileUtils.h"
#include "NameIO.h"
#include "ProcessPolicy.h"

namespace tvlfs {

DirTraverse::DirTraverse(std::shared_ptr<DIR> dir, uint64_t iv, std::shared_ptr<NameIO> naming)
    : dir_(std::move(dir)), iv_(iv), naming_(std::move(naming)) {}

void DirTraverse::seek(off_t position) {
    if (dir_) seekdir(dir_.get(), position);
}

std::string DirTraverse::nextPlaintextName(int* fileType, ino_t* inode, off_t* next) {
    if (!dir_) return {};
    while (dirent* entry = readdir(dir_.get())) {
        std::string name = entry->d_name;
        if (name == kVolumeConfigName && !isBlockedProcess()) continue;
        // An open file unlinked through the volume is gone for good: never upload it.
        if (isUnlinkedPlaceholder(name) && isBlockedProcess()) continue;
        // The stored entry's type is the type the volume shows in both views.
        if (fileType) *fileType = entry->d_type;
        if (inode) *inode = entry->d_ino;
        if (next) *next = telldir(dir_.get());
        try {
            uint64_t localIV = iv_;
            return naming_->decodePath(name, &localIV);
        } catch (const rlog::Error&) {
            rDebug("error decoding filename: %s", entry->d_name);
        }
    }
    return {};
}

}  // namespace tvlfs
