/*
 * Releases what one mount's arguments own and renders them as one readable line.
 */
#include "VolumeArgs.h"

#include <openssl/crypto.h>

namespace tvlfs {

VolumeArgs::VolumeArgs() = default;

VolumeArgs::~VolumeArgs() {
    fuse_opt_free_args(&fuseArgs);
    // The user key's bytes are wiped in place before the string frees them.
    OPENSSL_cleanse(userKey.data(), userKey.size());
}

std::string VolumeArgs::toString() const {
    // Example: a threaded foreground mount with a 10-minute timeout and page cache off gives "(fg)
    // (threaded) (timeout 10) (noPageCache) ", followed by each FUSE argument and a space.
    std::string text = isDaemon ? "(daemon) " : "(fg) ";
    text += isThreaded ? "(threaded) " : "(UP) ";
    if (idleTimeout > 0) text += "(timeout " + std::to_string(idleTimeout) + ") ";
    if (opts) {
        if (opts->keyCheck) text += "(keyCheck) ";
        if (opts->forceDecode) text += "(forceDecode) ";
        if (opts->ownerCreate) text += "(ownerCreate) ";
        if (opts->useStdin) text += "(useStdin) ";
        if (opts->reverseEncryption) text += "(reverseEncryption) ";
        if (opts->mountOnDemand) text += "(mountOnDemand) ";
        if (!opts->pageCache) text += "(noPageCache) ";
    }
    for (int i = 0; i < fuseArgc; ++i) {
        text += fuseArgv[i] ? fuseArgv[i] : "";
        text += ' ';
    }
    return text;
}

}  // namespace tvlfs
