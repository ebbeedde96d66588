/*
 * Builds Blowfish through the shared SSL cipher code with the BF-CBC and BF-CFB modes.
 */
#include "BlowfishCipher.h"

#include "SSL_Cipher.h"

namespace tvlfs {

const rel::Interface BlowfishInterface("ssl/blowfish", 3, 0, 2);

std::shared_ptr<Cipher> NewBFCipher(const rel::Interface& iface, int keyLenBits) {
    const Range keyRange(128, 256, 32);
    // Non-positive lengths take 160 bits; other lengths go to the closest value in keyRange.
    const int keyLen = keyLenBits <= 0 ? 160 : keyRange.closest(keyLenBits);
    return makeSSLCipher(iface, BlowfishInterface, "BF-CBC", "BF-CFB", keyLen);
}

}  // namespace tvlfs
