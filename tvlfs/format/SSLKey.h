#pragma once

#include <openssl/evp.h>

#include "CipherKey.h"
#include "Mutex.h"
#include "common/SecureBuffer.h"

namespace tvlfs {

// Key bytes then IV bytes in locked, wiped memory, with the cipher and MAC contexts kept
// initialised so that coding a block only reloads the IV. mutex serialises every context use.
class SSLKey : public AbstractCipherKey {
public:
    SSLKey(int keySize, int ivLength);
    ~SSLKey() override;

    unsigned char* keyData() { return buffer.data(); }
    const unsigned char* keyData() const { return buffer.data(); }
    unsigned char* ivData() { return buffer.data() + keySize; }
    const unsigned char* ivData() const { return buffer.data() + keySize; }

    // Lock order: after the directory node's, the volume context's and the file node's
    // mutexes; only the key map, the memory pool and the secure allocator may be taken inside.
    // Each mutex has a cache line of its own, apart from the fields both coding threads read.
    alignas(64) mutable Mutex mutex;
    alignas(64) const int keySize;  // bytes
    const int ivLength;             // bytes
    tolvarin::common::SecureBuffer buffer;

    EVP_CIPHER_CTX* blockEncryptContext;
    EVP_CIPHER_CTX* blockDecryptContext;
    EVP_CIPHER_CTX* streamEncryptContext;
    EVP_CIPHER_CTX* streamDecryptContext;
    EVP_MAC_CTX* macContext = nullptr;
    // The IV HMAC's inner and outer hash states after the padded key, taken once per key so
    // that an IV costs two hash blocks and no allocation; filled by the cipher.
    tolvarin::common::SecureBuffer ivMacStates;
    // A second pair of block contexts for a helper thread coding part of a request while its
    // caller codes the rest on the pair above; set up on first use, serialised by helperMutex.
    // Lock order: like mutex, and never held together with it.
    alignas(64) mutable Mutex helperMutex;
    EVP_CIPHER_CTX* helperEncryptContext = nullptr;
    EVP_CIPHER_CTX* helperDecryptContext = nullptr;
};

}  // namespace tvlfs
