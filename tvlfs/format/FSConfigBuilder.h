#pragma once

#include <memory>
#include <string>

#include "FSConfig.h"

namespace tvlfs {

// The key material a volume's configuration is built from. A key given as null stays unset,
// so that headers can still be read without keys.
struct VolumeKeyBytes {
    const unsigned char* userKey = nullptr;
    int userKeyLength = 0;
    const unsigned char* shareKey = nullptr;
    int shareKeyLength = 0;
    std::string shareKeyId;
    std::string ownerId;  // recorded as the user id of new headers
};

// The one run-time configuration every volume of this product has: AES-256, 512-byte blocks,
// null name coding, unique IVs, holes allowed, current header version, flags from opts. Empty,
// logged and with error set when the cipher or the name coding cannot be made.
std::shared_ptr<FSConfig> buildFSConfig(const std::shared_ptr<VolumeOpts>& opts,
                                        const VolumeKeyBytes& keys, std::string& error);

}  // namespace tvlfs
