// Chained name IVs, where a stored name depends on the names of the folders above it. This
// product never turns them on; the support is kept here, apart from the live path.
#include <dirent.h>

#include "Assert.h"
#include "DirNode.h"
#include "FileUtils.h"
#include "NameIO.h"
#include "common/DirectoryHandle.h"

namespace tvlfs {

// The IV is a by-product of encoding the path; an encoding error is logged and gives 0.
uint64_t DirNode::chainedDirectoryIV(const char* plaintextPath) {
    uint64_t iv = 0;
    try {
        naming_->encodePath(plaintextPath, &iv);
    } catch (const rlog::Error& err) {
        rError("encode err: %s", err.message());
    }
    return iv;
}

std::shared_ptr<RenameOp> DirNode::renameChainedContents(const char* from, const char* to) {
    rInfo("recursive rename begin");
    std::shared_ptr<RenameOp> renameOp = newRenameOp(from, to);
    // When apply fails partway, undo reverts what was already applied, so a failed call leaves the
    // names below as they were.
    if (!renameOp || !renameOp->apply()) {
        if (renameOp) renameOp->undo();
        rWarning("rename aborted");
        return nullptr;
    }
    rInfo("recursive rename end");
    // The applied operation is returned so that rename can undo it when the stored rename of the
    // folder itself fails.
    return renameOp;
}

bool DirNode::genRenameList(std::list<RenameEl>& renameList, const char* fromP, const char* toP) {
    uint64_t fromIV = 0, toIV = 0;
    std::string fromCPart = naming_->encodePath(fromP, &fromIV);
    std::string toCPart = naming_->encodePath(toP, &toIV);
    // Equal IVs mean every name below encodes the same under both paths, so nothing below needs
    // renaming.
    if (fromIV == toIV) return true;
    std::string sourcePath = rootDir_ + fromCPart;
    rDebug("opendir %s", sourcePath.c_str());
    tolvarin::common::DirectoryHandle dir(opendir(sourcePath.c_str()));
    if (!dir) return false;
    while (dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name == kVolumeConfigName) continue;
        try {
            // Each entry is decoded with the old folder's IV and re-encoded with the new one. New
            // names stay in the old folder, which rename moves afterwards.
            uint64_t localIV = fromIV;
            std::string plainName = naming_->decodePath(name, &localIV);
            localIV = toIV;
            std::string newName = naming_->encodePath(plainName, &localIV);
            RenameEl el;
            el.oldCName = sourcePath + "/" + name;
            el.newCName = sourcePath + "/" + newName;
            el.oldPName = std::string(fromP) + "/" + plainName;
            el.newPName = std::string(toP) + "/" + plainName;
            el.isDirectory = isDirectory(el.oldCName);
            // The recursion runs before the folder's own entry is added, so in the list a folder's
            // contents always come before the folder.
            if (el.isDirectory &&
                !genRenameList(renameList, el.oldPName.c_str(), el.newPName.c_str()))
                return false;
            rDebug("adding file %s to rename list", el.oldCName.c_str());
            renameList.push_back(std::move(el));
        } catch (const rlog::Error&) {
            rWarning("Aborting rename: error on file: %s", (sourcePath + "/" + name).c_str());
            // One entry that fails to decode or encode aborts the whole list, and newRenameOp then
            // returns null.
            return false;
        }
    }
    return true;
}

std::shared_ptr<RenameOp> DirNode::newRenameOp(const char* from, const char* to) {
    auto renameList = std::make_shared<std::list<RenameEl>>();
    if (!genRenameList(*renameList, from, to)) {
        rWarning("Error during generation of recursive rename list");
        return nullptr;
    }
    return std::make_shared<RenameOp>(this, renameList);
}

}  // namespace tvlfs
