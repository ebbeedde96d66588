/*
 * Builds a key whose buffer holds keySize + ivLength bytes, creating its four cipher contexts up
 * front and throwing bad_alloc if OpenSSL cannot make one. The MAC and helper contexts start null
 * and are made later. The destructor frees all seven context pointers, and freeing a null one is a
 * no-op.
 */
#include "SSLKey.h"

#include <new>

namespace tvlfs {

namespace {

EVP_CIPHER_CTX* newContext() {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr) throw std::bad_alloc();
    return context;
}

}  // namespace

SSLKey::SSLKey(int keySize, int ivLength)
    : keySize(keySize),
      ivLength(ivLength),
      buffer(static_cast<std::size_t>(keySize + ivLength)),
      blockEncryptContext(newContext()),
      blockDecryptContext(newContext()),
      streamEncryptContext(newContext()),
      streamDecryptContext(newContext()) {}

SSLKey::~SSLKey() {
    EVP_CIPHER_CTX_free(blockEncryptContext);
    EVP_CIPHER_CTX_free(blockDecryptContext);
    EVP_CIPHER_CTX_free(streamEncryptContext);
    EVP_CIPHER_CTX_free(streamDecryptContext);
    EVP_MAC_CTX_free(macContext);
    EVP_CIPHER_CTX_free(helperEncryptContext);
    EVP_CIPHER_CTX_free(helperDecryptContext);
}

}  // namespace tvlfs
