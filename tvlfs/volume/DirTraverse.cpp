#include "DirTraverse.h"

#include "Assert.h"
#include "FileUtils.h"
#include "NameIO.h"
#include "ProcessPolicy.h"

namespace tvlfs {

DirTraverse::DirTraverse(std::shared_ptr<DIR> dir, uint64_t iv, std::shared_ptr<NameIO> naming)
    : dir_(std::move(dir)), iv_(iv), naming_(std::move(naming)) {}

std::string DirTraverse::nextPlaintextName(int* fileType, ino_t* inode) {
    if (!dir_) return {};
    while (dirent* entry = readdir(dir_.get())) {
        std::string name = entry->d_name;
        if (name == kVolumeConfigName && !isBlockedProcess()) continue;
        // An open file unlinked through the volume is gone for good: never upload it.
        if (isUnlinkedPlaceholder(name) && isBlockedProcess()) continue;
        if (fileType) *fileType = 0;
        if (inode) *inode = entry->d_ino;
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
