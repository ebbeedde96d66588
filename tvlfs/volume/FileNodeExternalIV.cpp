// External IVs, where a file's contents are keyed by its name's IV too. This product never
// turns them on; the support is kept here, apart from the live path.
#include <sys/stat.h>

#include "CipherFileIO.h"
#include "FSConfig.h"
#include "FileNode.h"

namespace tvlfs {

bool FileNode::passExternalIV(uint64_t iv) {
    if (!fsConfig_->config || !fsConfig_->config->externalIV || !io_) return true;
    struct stat st;
    if (io_->getAttr(&st) != 0 || !S_ISREG(st.st_mode)) return true;
    return io_->setIV(iv);
}

}  // namespace tvlfs
