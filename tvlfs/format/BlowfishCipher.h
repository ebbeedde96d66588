#pragma once

#include "Cipher.h"

namespace tvlfs {

// Blowfish, registered so that volumes made with it can still be named and opened; this
// product's volumes are always AES.
extern const rel::Interface BlowfishInterface;

std::shared_ptr<Cipher> NewBFCipher(const rel::Interface& iface, int keyLenBits);

}  // namespace tvlfs
