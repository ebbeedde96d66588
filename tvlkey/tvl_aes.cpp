// Key objects: allocation, preparation of their contexts, the three ways to make a key, and the
// 52-byte wrapped form.
#include "tvl_aes.h"

#include "key_lock.h"
#include "password_key_derivations.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/BigEndian.h"
#include "common/SecureAllocator.h"
#include "common/SecureBuffer.h"

using tolvarin::common::SecureAllocator;
using tolvarin::common::SecureBuffer;

namespace tvlkey {

namespace {

// PBKDF2 round counts: the first for newRandomKey, the second for newKeyWithSalt. Both use the
// same salt length.
constexpr int kRandomKeyRounds = 1000;
constexpr int kPasswordKeyRounds = 20000;
constexpr int kSaltBytes = 20;
// The count argument that newKey passes to EVP_BytesToKey.
constexpr int kBytesToKeyCount = 16;

void releaseContexts(aes_key* key) {
    // Freeing a null context does nothing in OpenSSL, so this can run both before preparing and
    // after a partial failure. Each pointer is reset, so a later release cannot free the same
    // context twice.
    for (EVP_CIPHER_CTX** context :
         {&key->block_enc, &key->block_dec, &key->stream_enc, &key->stream_dec}) {
        EVP_CIPHER_CTX_free(*context);
        *context = nullptr;
    }
    EVP_MAC_CTX_free(key->mac_ctx);
    key->mac_ctx = nullptr;
}

bool prepareCipher(EVP_CIPHER_CTX*& context, const EVP_CIPHER* cipher, int encrypt,
                   const unsigned char* keyBytes, int keyLength) {
    context = EVP_CIPHER_CTX_new();
    // The cipher is set first with no key, so the key length can be changed before the key is
    // loaded. Padding is off, so callers must pass whole blocks to the block contexts. No IV is
    // loaded here.
    return context != nullptr &&
           EVP_CipherInit_ex(context, cipher, nullptr, nullptr, nullptr, encrypt) == 1 &&
           EVP_CIPHER_CTX_set_key_length(context, keyLength) == 1 &&
           EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
           EVP_CipherInit_ex(context, nullptr, nullptr, keyBytes, nullptr, encrypt) == 1;
}

bool prepareMac(aes_key* key, int keyLength) {
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    if (hmac == nullptr) return false;
    // The new context keeps its own reference to the fetched HMAC, so the fetched handle is
    // released at once.
    key->mac_ctx = EVP_MAC_CTX_new(hmac);
    EVP_MAC_free(hmac);
    // A writable array, because OSSL_PARAM_construct_utf8_string takes a non-const pointer. The
    // length 0 lets OpenSSL measure the string itself.
    char digest[] = OSSL_DIGEST_NAME_SHA1;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    // HMAC-SHA1 keyed with the first keyLength bytes of the key buffer.
    return key->mac_ctx != nullptr &&
           EVP_MAC_init(key->mac_ctx, key->buffer, keyLength, params) == 1;
}

// Every key the library makes: AES-256-CBC for blocks, AES-256-CFB128 for streams.
aes_key* newAes256Key(const unsigned char* material) {
    aes_key* key = allocateNewKey(kKeyBytes, kIvBytes);
    if (key == nullptr) return nullptr;
    // The material goes to the start of the buffer, where getKeyData reads the key and getIVData
    // reads the IV at offset keySize.
    memcpy(key->buffer, material, kKeyMaterialBytes);
    if (initKey(key, EVP_aes_256_cbc(), EVP_aes_256_cfb128(), kKeyBytes) != 0) {
        // destroyKey also frees any contexts that initKey prepared before it failed.
        destroyKey(key);
        return nullptr;
    }
    return key;
}

}  // namespace

}  // namespace tvlkey

extern "C" aes_key* allocateNewKey(int keySize, int ivLength) {
    if (keySize < 0 || ivLength < 0) return nullptr;
    // calloc zeroes the struct, so every context pointer starts null and the first release in
    // initKey does nothing.
    auto* key = static_cast<aes_key*>(calloc(1, sizeof(aes_key)));
    if (key == nullptr) {
        puts("Failed to allocate new key");
        return nullptr;
    }
    // Key bytes live on locked pages shared with other keys, never in ordinary heap memory.
    try {
        // The buffer holds the key bytes, then the IV bytes, then one spare byte. The same size is
        // recomputed from keySize and ivLength on release, so those fields must not change while
        // the buffer is held.
        key->buffer = static_cast<unsigned char*>(
            SecureAllocator::allocate(static_cast<std::size_t>(keySize) + ivLength + 1));
    } catch (const std::bad_alloc&) {
        key->buffer = nullptr;
    }
    if (key->buffer == nullptr) {
        puts("Failed to allocate key buffer");
        free(key);
        return nullptr;
    }
    key->keySize = static_cast<uint32_t>(keySize);
    key->ivLength = static_cast<uint32_t>(ivLength);
    pthread_mutex_init(&key->lock, nullptr);
    return key;
}

extern "C" int initKey(aes_key* key, const EVP_CIPHER* blockCipher, const EVP_CIPHER* streamCipher,
                       int keyLength) {
    // keyLength may be shorter than the key part of the buffer but never longer.
    if (key == nullptr || keyLength < 0 || static_cast<uint32_t>(keyLength) > key->keySize)
        return -1;
    // The key's lock is held while all of its contexts are replaced.
    tvlkey::KeyLock lock(key);
    tvlkey::releaseContexts(key);
    const bool prepared =
        tvlkey::prepareCipher(key->block_enc, blockCipher, 1, key->buffer, keyLength) &&
        tvlkey::prepareCipher(key->block_dec, blockCipher, 0, key->buffer, keyLength) &&
        tvlkey::prepareCipher(key->stream_enc, streamCipher, 1, key->buffer, keyLength) &&
        tvlkey::prepareCipher(key->stream_dec, streamCipher, 0, key->buffer, keyLength) &&
        tvlkey::prepareMac(key, keyLength);
    // On any failure every context is freed, so a key ends up either fully prepared or with no
    // contexts at all.
    if (!prepared) tvlkey::releaseContexts(key);
    return prepared ? 0 : -1;
}

extern "C" void freeKey(aes_key* key) {
    if (key == nullptr) return;
    // Does not free the cipher or MAC contexts; destroyKey does.
    SecureAllocator::release(key->buffer, key->keySize + key->ivLength + 1);
    pthread_mutex_destroy(&key->lock);
    free(key);
}

extern "C" void destroyKey(aes_key* key) {
    if (key == nullptr) return;
    SecureAllocator::release(key->buffer, key->keySize + key->ivLength + 1);
    key->buffer = nullptr;
    key->keySize = 0;
    key->ivLength = 0;
    tvlkey::releaseContexts(key);
    pthread_mutex_destroy(&key->lock);
    free(key);
}

extern "C" aes_key* newRandomKey(void) {
    // A random password and a random salt go through PBKDF2, so the material is random but is
    // derived the same way as password keys.
    SecureBuffer password(tvlkey::kKeyBytes);
    unsigned char salt[tvlkey::kSaltBytes];
    SecureBuffer material(tvlkey::kKeyMaterialBytes);
    if (!randomize(password.data(), tvlkey::kKeyBytes) || !randomize(salt, tvlkey::kSaltBytes))
        return nullptr;
    if (PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password.data()), tvlkey::kKeyBytes,
                               salt, tvlkey::kSaltBytes, tvlkey::kRandomKeyRounds,
                               tvlkey::kKeyMaterialBytes, material.data()) != 1) {
        puts("openssl error, PBKDF2 failed");
        return nullptr;
    }
    return tvlkey::newAes256Key(material.data());
}

extern "C" aes_key* newKey(const unsigned char* password, int length) {
    if (password == nullptr || length < 0) return nullptr;
    SecureBuffer material(tvlkey::kKeyMaterialBytes);
    // With no salt, EVP_BytesToKey writes the key at the start of material and the IV right after
    // kKeyBytes. It returns the key length, which must equal kKeyBytes.
    const int derived = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), nullptr, password, length,
                                       tvlkey::kBytesToKeyCount, material.data(),
                                       material.data() + tvlkey::kKeyBytes);
    if (derived != tvlkey::kKeyBytes) return nullptr;
    return tvlkey::newAes256Key(material.data());
}

extern "C" aes_key* newKeyWithSalt(const unsigned char* password, int length,
                                   const unsigned char* salt) {
    if (password == nullptr || length < 0 || salt == nullptr) return nullptr;
    // The call is counted before derivation, so derivations that fail are counted too.
    tvlkey::countPasswordKeyDerivation();
    SecureBuffer material(tvlkey::kKeyMaterialBytes);
    // Exactly kSaltBytes of salt are read, so the caller's salt must be at least that long.
    if (PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password), length, salt,
                               tvlkey::kSaltBytes, tvlkey::kPasswordKeyRounds,
                               tvlkey::kKeyMaterialBytes, material.data()) != 1) {
        puts("openssl error, PBKDF2 failed");
        return nullptr;
    }
    return tvlkey::newAes256Key(material.data());
}

extern "C" aes_key* readKey(const unsigned char* encoded, aes_key* wrappingKey, int checkKey) {
    if (encoded == nullptr || !tvlkey::isAes256Key(wrappingKey)) return nullptr;
    // The encoded form is a 4-byte big-endian checksum followed by the stream-encrypted material.
    const uint32_t checksum = tolvarin::common::loadBigEndian32(encoded);
    SecureBuffer material(encoded + 4, tvlkey::kKeyMaterialBytes);
    if (!streamDecode(material.data(), tvlkey::kKeyMaterialBytes, 0, wrappingKey)) return nullptr;
    // MAC_32 runs over the decrypted material with the wrapping key. writeKey computes the same
    // value over the clear material, so the two match only when the same wrapping key is used.
    const uint32_t computed =
        MAC_32(material.data(), tvlkey::kKeyMaterialBytes, wrappingKey, nullptr);
    // When checkKey is zero, a mismatch is ignored and a key is made from whatever material was
    // decrypted.
    if (computed != checksum && checkKey) {
        printf("checksum mismatch: expected %u, got %u\n", checksum, computed);
        printf("on decode of %i bytes\n", tvlkey::kKeyMaterialBytes);
        return nullptr;
    }
    return tvlkey::newAes256Key(material.data());
}

extern "C" int writeKey(aes_key* key, unsigned char* encoded, aes_key* wrappingKey) {
    if (!tvlkey::isAes256Key(key) || encoded == nullptr || !tvlkey::isAes256Key(wrappingKey))
        return -1;
    // Encryption works on this copy, so the key's own buffer stays in the clear.
    SecureBuffer material(key->buffer, tvlkey::kKeyMaterialBytes);
    const uint32_t checksum =
        MAC_32(material.data(), tvlkey::kKeyMaterialBytes, wrappingKey, nullptr);
    // The checksum was taken before encryption, over the clear material, which is the value
    // readKey recomputes after it decrypts.
    if (!streamEncode(material.data(), tvlkey::kKeyMaterialBytes, 0, wrappingKey)) return -1;
    memcpy(encoded + 4, material.data(), tvlkey::kKeyMaterialBytes);
    tolvarin::common::storeBigEndian32(encoded, checksum);
    return 0;
}

extern "C" aes_key* copyKey(aes_key* key) {
    if (!tvlkey::isAes256Key(key)) return nullptr;
    return tvlkey::newAes256Key(key->buffer);
}

extern "C" int compareKey(const aes_key* a, const aes_key* b) {
    if (!tvlkey::isAes256Key(a) || !tvlkey::isAes256Key(b)) return 0;
    // A constant-time comparison of the first kKeyMaterialBytes of both buffers. Returns 1 when
    // they are equal, and 0 when they differ or when either is not an AES-256 key.
    return CRYPTO_memcmp(a->buffer, b->buffer, tvlkey::kKeyMaterialBytes) == 0 ? 1 : 0;
}

extern "C" unsigned char* getKeyData(const aes_key* key) {
    return key->buffer;
}

extern "C" unsigned char* getIVData(const aes_key* key) {
    // The IV follows the key bytes in the buffer.
    return key->buffer + key->keySize;
}

extern "C" int keySize(const aes_key* key) {
    return static_cast<int>(key->keySize);
}

extern "C" int encodedKeySize(void) {
    return tvlkey::kEncodedKeyBytes;
}

extern "C" int cipherBlockSize(const aes_key* key) {
    // Returns 0 until initKey has prepared the block context.
    return key->block_enc != nullptr ? EVP_CIPHER_CTX_get_block_size(key->block_enc) : 0;
}
