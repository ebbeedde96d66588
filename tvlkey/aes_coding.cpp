// Stream and block coding with a key's own contexts, and the MACs built on its HMAC context.
#include "tvl_aes.h"

#include "key_lock.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

namespace tvlkey {

namespace {

// Largest digest EVP can produce, the size of the local md buffers.
constexpr int kMaxMacBytes = EVP_MAX_MD_SIZE;

// Writes value as eight bytes, lowest first: 0x0102 gives 02 01 00 00 00 00 00 00.
void appendLittleEndian64(unsigned char* out, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Writes at most kMaxMacBytes and sets *mdLength to the digest length.
bool finishMac(aes_key* key, unsigned char* md, size_t* mdLength) {
    return EVP_MAC_final(key->mac_ctx, md, mdLength, kMaxMacBytes) == 1;
}

// Restarts the context with the key it was prepared with, so each call starts afresh.
bool restartMac(aes_key* key) {
    return EVP_MAC_init(key->mac_ctx, nullptr, 0, nullptr) == 1;
}

// The context is restarted with the key's own IV on every call, so equal plaintexts under the
// same key always give equal ciphertexts; the seed plays no part.
bool runStream(EVP_CIPHER_CTX* context, unsigned char* buffer, int size, aes_key* key) {
    if (size < 0 || !tvlkey::isAes256Key(key) || context == nullptr) return false;
    KeyLock lock(key);
    int produced = 0;
    int finished = 0;
    return EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, getIVData(key), -1) == 1 &&
           EVP_CipherUpdate(context, buffer, &produced, buffer, size) == 1 &&
           EVP_CipherFinal_ex(context, buffer + produced, &finished) == 1;
}

// Refuses sizes that are not a multiple of the context's block size: 48 passes with 16-byte
// blocks, 50 does not. The IV comes from seed through setIVec, so different seeds give different
// ciphertexts for the same plaintext.
bool runBlock(EVP_CIPHER_CTX* context, unsigned char* buffer, int size, uint64_t seed,
              aes_key* key) {
    if (size < 0 || !tvlkey::isAes256Key(key) || context == nullptr) return false;
    const int blockSize = EVP_CIPHER_CTX_get_block_size(context);
    if (blockSize <= 0 || size % blockSize != 0) {
        puts("Invalid data size, not multiple of block size");
        return false;
    }
    // Held from IV derivation through the cipher calls, so the key's MAC and cipher contexts are
    // used by one call at a time.
    KeyLock lock(key);
    unsigned char ivec[tvlkey::kIvBytes];
    int produced = 0;
    int finished = 0;
    const bool done = setIVec(ivec, seed, key) == 0 &&
                      EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, ivec, -1) == 1 &&
                      EVP_CipherUpdate(context, buffer, &produced, buffer, size) == 1 &&
                      EVP_CipherFinal_ex(context, buffer + produced, &finished) == 1;
    // The derived IV is wiped whether or not the steps succeeded.
    OPENSSL_cleanse(ivec, sizeof ivec);
    return done;
}

}  // namespace

}  // namespace tvlkey

// The unnamed seed keeps the signature of the block functions; stream coding ignores it.
extern "C" bool streamEncode(unsigned char* buffer, int size, uint64_t, aes_key* key) {
    return key != nullptr && tvlkey::runStream(key->stream_enc, buffer, size, key);
}

extern "C" bool streamDecode(unsigned char* buffer, int size, uint64_t, aes_key* key) {
    return key != nullptr && tvlkey::runStream(key->stream_dec, buffer, size, key);
}

extern "C" bool blockEncode(unsigned char* buffer, int size, uint64_t seed, aes_key* key) {
    return key != nullptr && tvlkey::runBlock(key->block_enc, buffer, size, seed, key);
}

extern "C" bool blockDecode(unsigned char* buffer, int size, uint64_t seed, aes_key* key) {
    return key != nullptr && tvlkey::runBlock(key->block_dec, buffer, size, seed, key);
}

// Computes an HMAC over the key's IV followed by the seed's eight little-endian bytes and keeps
// the first kIvBytes of the digest. On failure it returns -1, leaving ivec with the key's IV
// copied first. It takes no lock itself; runBlock calls it with the key locked.
extern "C" int setIVec(unsigned char* ivec, uint64_t seed, aes_key* key) {
    memcpy(ivec, getIVData(key), tvlkey::kIvBytes);
    unsigned char seedBytes[8];
    tvlkey::appendLittleEndian64(seedBytes, seed);
    unsigned char md[tvlkey::kMaxMacBytes];
    size_t mdLength = 0;
    if (!tvlkey::restartMac(key) || EVP_MAC_update(key->mac_ctx, ivec, tvlkey::kIvBytes) != 1 ||
        EVP_MAC_update(key->mac_ctx, seedBytes, sizeof seedBytes) != 1 ||
        !tvlkey::finishMac(key, md, &mdLength) || mdLength < static_cast<size_t>(tvlkey::kIvBytes))
        return -1;
    memcpy(ivec, md, tvlkey::kIvBytes);
    OPENSSL_cleanse(md, sizeof md);
    return 0;
}

// HMAC of data, followed when given by *chainedIV's eight bytes, folded to 64 bits; with chainedIV
// the result is also stored there, so successive calls chain. 0 stands for failure and then leaves
// *chainedIV untouched; a digest under 8 bytes gives 0.
extern "C" uint64_t MAC_64(const unsigned char* data, int length, aes_key* key,
                           uint64_t* chainedIV) {
    if (key == nullptr || key->mac_ctx == nullptr || length < 0) return 0;
    tvlkey::KeyLock lock(key);
    unsigned char md[tvlkey::kMaxMacBytes];
    size_t mdLength = 0;
    if (!tvlkey::restartMac(key) || EVP_MAC_update(key->mac_ctx, data, length) != 1) return 0;
    if (chainedIV != nullptr) {
        unsigned char ivBytes[8];
        tvlkey::appendLittleEndian64(ivBytes, *chainedIV);
        if (EVP_MAC_update(key->mac_ctx, ivBytes, sizeof ivBytes) != 1) return 0;
    }
    if (!tvlkey::finishMac(key, md, &mdLength)) return 0;
    uint64_t value = 0;
    if (mdLength >= 8) {
        // The last HMAC byte is left out of the fold, as the stored checksums expect.
        unsigned char folded[8] = {};
        // Digest bytes are XORed into eight slots by position: with a 32-byte digest, slot 7 gets
        // bytes 7, 15 and 23, since byte 31 is left out.
        for (size_t i = 0; i + 1 < mdLength; ++i)
            folded[i % 8] ^= md[i];
        // Slots are read big-endian: slot 0 becomes the top byte.
        for (unsigned char byte : folded)
            value = (value << 8) | byte;
    }
    if (chainedIV != nullptr) *chainedIV = value;
    return value;
}

extern "C" uint32_t MAC_32(const unsigned char* data, int length, aes_key* key,
                           uint64_t* chainedIV) {
    const uint64_t mac = MAC_64(data, length, key, chainedIV);
    // XOR of the high and low halves: 0x0000000100000003 gives 2.
    return static_cast<uint32_t>(mac >> 32) ^ static_cast<uint32_t>(mac);
}

extern "C" uint16_t MAC_16(const unsigned char* data, int length, aes_key* key,
                           uint64_t* chainedIV) {
    const uint32_t mac = MAC_32(data, length, key, chainedIV);
    // The same fold again: 0x00010003 gives 0x0002.
    return static_cast<uint16_t>((mac >> 16) ^ (mac & 0xFFFF));
}
