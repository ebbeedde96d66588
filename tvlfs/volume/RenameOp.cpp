/*
 * Applies a planned list of renames one at a time, each both in the directory node's name mapping
 * and on disk, and can reverse the ones already done. last_ marks the first entry not yet applied,
 * so apply can stop at a failure and undo walks back from last_ to the start. The list is shared
 * with whoever built it, and the destructor blanks the plain names in it.
 */
#include "RenameOp.h"

#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Assert.h"
#include "DirNode.h"

namespace tvlfs {

RenameOp::RenameOp(DirNode* dn, std::shared_ptr<std::list<RenameEl>> renameList)
    : dn_(dn), renameList_(std::move(renameList)), last_(renameList_->begin()) {}

RenameOp::~RenameOp() {
    for (RenameEl& el : *renameList_) {
        el.oldPName.assign(el.oldPName.size(), ' ');
        el.newPName.assign(el.newPName.size(), ' ');
    }
}

bool RenameOp::apply() {
    try {
        while (last_ != renameList_->end()) {
            rDebug("renaming %s -> %s", last_->oldCName.c_str(), last_->newCName.c_str());
            struct stat st;
            // Times are read before the rename so they can be set on the new name afterwards; if
            // lstat fails, they stay as rename leaves them.
            bool preserveTimes = lstat(last_->oldCName.c_str(), &st) == 0;
            dn_->renameNode(last_->oldPName.c_str(), last_->newPName.c_str(), true);
            if (::rename(last_->oldCName.c_str(), last_->newCName.c_str()) == -1) {
                rWarning("Error renaming %s: %s", last_->oldCName.c_str(), strerror(errno));
                // Only this entry's mapping is rolled back; last_ still points at it, so undo
                // reverses just the entries before it.
                dn_->renameNode(last_->newPName.c_str(), last_->oldPName.c_str(), false);
                return false;
            }
            if (preserveTimes) {
                struct utimbuf times;
                times.actime = st.st_atime;
                times.modtime = st.st_mtime;
                ::utime(last_->newCName.c_str(), &times);
            }
            ++last_;
        }
        return true;
    } catch (const rlog::Error& err) {
        rWarning("%s", err.message());
        return false;
    }
}

void RenameOp::undo() {
    rDebug("in undoRename");
    if (last_ == renameList_->begin()) {
        rDebug("nothing to undo");
        return;
    }
    int undoCount = 0;
    auto it = last_;
    while (it != renameList_->begin()) {
        --it;
        rDebug("undo: renaming %s -> %s", it->newCName.c_str(), it->oldCName.c_str());
        ::rename(it->newCName.c_str(), it->oldCName.c_str());
        try {
            dn_->renameNode(it->newPName.c_str(), it->oldPName.c_str(), false);
        } catch (const rlog::Error& err) {
            rWarning("%s", err.message());
        }
        ++undoCount;
    }
    rWarning("Undo rename count: %i", undoCount);
}

}  // namespace tvlfs
