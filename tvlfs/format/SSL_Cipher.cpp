// The SHA-1 block functions are the one way to keep an HMAC's keyed hash states and restart
// from them without an allocation.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "SSL_Cipher.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Assert.h"
#include "SSLKey.h"
#include "common/Base64.h"
#include "common/BigEndian.h"
#include "common/SecureBuffer.h"

namespace tvlfs {

using tolvarin::common::SecureBuffer;

// interface() reports this for every AES cipher the factory makes, whatever iface was asked for,
// while iface_.current() still decides how keys are derived and how IVs are formed.
const rel::Interface AESInterface("ssl/aes", 3, 0, 2);

namespace {

// The largest IV the constructor accepts; every ivec buffer is sized by it.
constexpr int MaxIVLength = 16;
// The number of hash passes per digest in both BytesToKey variants.
constexpr int KeyDerivationRounds = 16;

// A stack buffer for bytes derived from a key (IVs, digests), wiped when it goes out of scope.
template <size_t N>
struct WipedBytes {
    unsigned char data[N];
    ~WipedBytes() { OPENSSL_cleanse(data, N); }
};

struct CipherDeleter {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
using FetchedCipher = std::unique_ptr<EVP_CIPHER, CipherDeleter>;

// Fetching by name makes a cipher whose provider is missing (Blowfish without the legacy
// provider) show up as a null result instead of failing later inside a coder.
FetchedCipher fetchCipher(const char* name) {
    // A successful fetch returns a reference owned by FetchedCipher; SSL_Cipher takes references
    // of its own in its constructor.
    FetchedCipher cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
    if (!cipher) {
        rError("cipher %s is not available from OpenSSL: %s", name,
               ERR_error_string(ERR_get_error(), nullptr));
        ERR_clear_error();
    }
    return cipher;
}

EVP_MAC* hmacAlgorithm() {
    // Fetched once for the process and never freed; each key's MAC context is made from it.
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

// Each byte absorbs the already shuffled byte before it.
void shuffleBytes(unsigned char* buf, int size) {
    // Example: 1 2 3 becomes 1 3 0 (2^1, then 3^3). unshuffleBytes runs from the end, so each step
    // still sees the shuffled neighbour, and turns 1 3 0 back into 1 2 3.
    for (int i = 1; i < size; ++i)
        buf[i] ^= buf[i - 1];
}

void unshuffleBytes(unsigned char* buf, int size) {
    for (int i = size - 1; i > 0; --i)
        buf[i] ^= buf[i - 1];
}

// Reverses the byte order inside each 64-byte chunk.
void flipBytes(unsigned char* buf, int size) {
    // A 100-byte buffer has bytes 0..63 and then 64..99 reversed separately; applying the flip
    // twice restores the buffer, which is why decoding uses it as well.
    constexpr int Chunk = 64;
    for (int start = 0; start < size; start += Chunk)
        std::reverse(buf + start, buf + std::min(size, start + Chunk));
}

void storeLittleEndian64(unsigned char* out, uint64_t value) {
    // Least significant byte first, so a value of 1 is stored as 01 00 00 00 00 00 00 00.
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Restarts the key's HMAC and returns its digest over data (and the optional 8 extra bytes).
// The caller holds the key's mutex.
unsigned int hmacDigest(SSLKey& key, const unsigned char* data, int length,
                        const unsigned char* extra8, unsigned char* md) {
    size_t mdLen = 0;
    // Passing no key to EVP_MAC_init restarts with the key set in initKey. Any failed step returns
    // 0, which MAC_64's length assertion then catches.
    if (EVP_MAC_init(key.macContext, nullptr, 0, nullptr) != 1 ||
        EVP_MAC_update(key.macContext, data, static_cast<size_t>(length)) != 1 ||
        (extra8 != nullptr && EVP_MAC_update(key.macContext, extra8, 8) != 1) ||
        EVP_MAC_final(key.macContext, md, &mdLen, EVP_MAX_MD_SIZE) != 1) {
        rError("HMAC failed: %s", ERR_error_string(ERR_get_error(), nullptr));
        return 0;
    }
    return static_cast<unsigned int>(mdLen);
}

// HMAC-SHA1 keyed with the key bytes, as the key's MAC context computes it, but restarted
// from the inner and outer states kept after the padded key.
void precomputeIVMac(SSLKey& key) {
    // The key must fit within one SHA-1 block so it can be XORed into the pad without first being
    // hashed; a 32-byte AES-256 key fits the 64-byte block.
    rAssert(key.keySize <= SHA_CBLOCK);
    key.ivMacStates = SecureBuffer(2 * sizeof(SHA_CTX));
    auto* states = reinterpret_cast<SHA_CTX*>(key.ivMacStates.data());
    WipedBytes<SHA_CBLOCK> pad;
    // These are the HMAC inner and outer pad bytes. Each kept state has absorbed exactly one block
    // of key XOR pad.
    const unsigned char padBytes[2] = {0x36, 0x5c};
    for (int which = 0; which < 2; ++which) {
        std::memset(pad.data, padBytes[which], SHA_CBLOCK);
        for (int i = 0; i < key.keySize; ++i)
            pad.data[i] ^= key.keyData()[i];
        SHA1_Init(&states[which]);
        SHA1_Update(&states[which], pad.data, SHA_CBLOCK);
    }
}

// The IV HMAC over data and the 8 extra bytes; md takes SHA_DIGEST_LENGTH bytes.
void ivMacDigest(const SSLKey& key, const unsigned char* data, int length,
                 const unsigned char* extra8, unsigned char* md) {
    const auto* states = reinterpret_cast<const SHA_CTX*>(key.ivMacStates.data());
    WipedBytes<sizeof(SHA_CTX)> context;
    auto* hash = reinterpret_cast<SHA_CTX*>(context.data);
    WipedBytes<SHA_DIGEST_LENGTH> inner;
    // Starts from a copy of a kept state instead of rehashing the key. The inner hash covers the
    // data and the 8 extra bytes, which must be non-null here, and the outer hash covers the
    // 20-byte inner digest.
    std::memcpy(hash, &states[0], sizeof(SHA_CTX));
    SHA1_Update(hash, data, static_cast<size_t>(length));
    SHA1_Update(hash, extra8, 8);
    SHA1_Final(inner.data, hash);
    std::memcpy(hash, &states[1], sizeof(SHA_CTX));
    SHA1_Update(hash, inner.data, SHA_DIGEST_LENGTH);
    SHA1_Final(md, hash);
}

// One pass of a cipher over the buffer in place; a short result counts as a failure.
bool runCipher(EVP_CIPHER_CTX* context, const unsigned char* ivec, unsigned char* buf, int size,
               bool encrypting) {
    int updateLength = 0;
    int finalLength = 0;
    // With a null cipher and key, the context keeps what setUpContext loaded and only the IV is
    // reset; -1 keeps the direction. Padding is off, so the output is exactly size bytes whenever
    // the mode accepts the length.
    const bool ok = EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, ivec, -1) == 1 &&
                    EVP_CipherUpdate(context, buf, &updateLength, buf, size) == 1 &&
                    EVP_CipherFinal_ex(context, buf + updateLength, &finalLength) == 1;
    if (!ok || updateLength + finalLength != size) {
        if (encrypting)
            rError("encoding %i bytes, got back %i (%i in final_ex)", size, updateLength,
                   finalLength);
        else
            rError("decoding %i bytes, got back %i (%i in final_ex)", size, updateLength,
                   finalLength);
        return false;
    }
    return true;
}

// The engine's own key derivation: a 16-fold SHA-1 chain, the digest bytes filling the key
// bytes and then the IV bytes.
int BytesToKey(int keyLen, int ivLen, const EVP_MD* md, const unsigned char* data, int dataLen,
               unsigned int rounds, unsigned char* key, unsigned char* iv) {
    // Null or empty data fills nothing and returns 0, which newKey then logs as a short key.
    if (data == nullptr || dataLen == 0) return 0;
    unsigned char mdBuf[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    int addmd = 0;
    int keyFilled = 0;
    int ivFilled = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    while (keyFilled < keyLen || ivFilled < ivLen) {
        EVP_DigestInit_ex(context, md, nullptr);
        // From the second digest on, the previous digest is hashed ahead of the data, chaining the
        // digests together.
        if (addmd++) EVP_DigestUpdate(context, mdBuf, mdLen);
        EVP_DigestUpdate(context, data, static_cast<size_t>(dataLen));
        EVP_DigestFinal_ex(context, mdBuf, &mdLen);
        // Each digest takes rounds hash passes in all: one over the input, then 15 over its own
        // output.
        for (unsigned int i = 1; i < rounds; ++i) {
            EVP_DigestInit_ex(context, md, nullptr);
            EVP_DigestUpdate(context, mdBuf, mdLen);
            EVP_DigestFinal_ex(context, mdBuf, &mdLen);
        }
        int offset = 0;
        // Example with SHA-1's 20-byte digest, a 24-byte key and a 16-byte IV: the first digest
        // gives 20 key bytes, and the second gives the last 4 key bytes and then the 16 IV bytes
        // from its bytes 4..19.
        const int toKey = std::min(keyLen - keyFilled, static_cast<int>(mdLen));
        std::memcpy(key + keyFilled, mdBuf, static_cast<size_t>(toKey));
        keyFilled += toKey;
        offset = toKey;
        const int toIV = std::min(ivLen - ivFilled, static_cast<int>(mdLen) - offset);
        if (toIV > 0) {
            std::memcpy(iv + ivFilled, mdBuf + offset, static_cast<size_t>(toIV));
            ivFilled += toIV;
        }
    }
    EVP_MD_CTX_free(context);
    OPENSSL_cleanse(mdBuf, sizeof(mdBuf));
    // Returns keyLen whenever the data is non-empty.
    return keyLen;
}

long elapsedMicroseconds(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - since)
                                 .count());
}

// PBKDF2 with an iteration count grown until one run takes about desiredMicroseconds.
int TimedPBKDF2(const char* pass, int passLen, const unsigned char* salt, int saltLen, int keyLen,
                unsigned char* out, long desiredMicroseconds) {
    // Times each complete run and adjusts the count for the next one. For a desired 500000 us: a
    // 20000 us run (under 62500) quadruples the count; a 200000 us run at 4000 iterations (under
    // 416666) rescales the count to 4000 × 500000 / 200000 = 10000; a run of 416666 us or more
    // returns its count. A desired time of zero or less returns 1000 after one run.
    int iterations = 1000;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (PKCS5_PBKDF2_HMAC_SHA1(pass, passLen, salt, saltLen, iterations, keyLen, out) != 1)
            return -1;
        const long delta = std::max(1L, elapsedMicroseconds(start));
        if (delta < desiredMicroseconds / 8) {
            iterations *= 4;
        } else if (delta < 5 * desiredMicroseconds / 6) {
            iterations = static_cast<int>(static_cast<double>(iterations) *
                                          static_cast<double>(desiredMicroseconds) /
                                          static_cast<double>(delta));
        } else {
            return iterations;
        }
        start = std::chrono::steady_clock::now();
    }
}

}  // namespace

// Both ciphers must be available. The fetched references are dropped on return, after SSL_Cipher
// has taken its own.
std::shared_ptr<Cipher> makeSSLCipher(const rel::Interface& iface, const rel::Interface& realIface,
                                      const char* blockName, const char* streamName,
                                      int keyLenBits) {
    FetchedCipher blockCipher = fetchCipher(blockName);
    FetchedCipher streamCipher = fetchCipher(streamName);
    if (!blockCipher || !streamCipher) return nullptr;
    return std::make_shared<SSL_Cipher>(iface, realIface, blockCipher.get(), streamCipher.get(),
                                        keyLenBits / 8);
}

std::shared_ptr<Cipher> NewAESCipher(const rel::Interface& iface, int keyLenBits) {
    const Range keyRange(128, 256, 64);
    // A length of 0 or less picks 192 bits; any other length snaps onto 128, 192 or 256, so 100
    // gives 128, 200 gives 192 and 300 gives 256.
    int keyLen = keyLenBits <= 0 ? 192 : keyRange.closest(keyLenBits);
    switch (keyLen) {
        case 192:
            return makeSSLCipher(iface, AESInterface, "AES-192-CBC", "AES-192-CFB", keyLen);
        case 128:
            return makeSSLCipher(iface, AESInterface, "AES-128-CBC", "AES-128-CFB", keyLen);
        // After closest, only 256 reaches here.
        default:
            return makeSSLCipher(iface, AESInterface, "AES-256-CBC", "AES-256-CFB", keyLen);
    }
}

SSL_Cipher::SSL_Cipher(const rel::Interface& iface, const rel::Interface& realIface,
                       const EVP_CIPHER* blockCipher, const EVP_CIPHER* streamCipher,
                       int keySizeBytes)
    : iface_(iface),
      realIface_(realIface),
      blockCipher_(blockCipher),
      streamCipher_(streamCipher),
      _keySize(keySizeBytes),
      _ivLength(EVP_CIPHER_get_iv_length(blockCipher)) {
    // Only 8- and 16-byte IVs fit the seed mixing in ivFor and the 16-byte ivec buffers.
    rAssert(_ivLength == 8 || _ivLength == 16);
    // Raised so the algorithms outlive the factory's fetched references; the destructor drops
    // them.
    EVP_CIPHER_up_ref(const_cast<EVP_CIPHER*>(blockCipher_));
    EVP_CIPHER_up_ref(const_cast<EVP_CIPHER*>(streamCipher_));
    rDebug("allocated cipher %s, keySize %i, ivlength %i", iface_.name().c_str(), _keySize,
           _ivLength);
    const int naturalKeyLength = EVP_CIPHER_get_key_length(blockCipher_);
    // Only volumes whose interface current() is 1 are warned when the requested key length differs
    // from the cipher's natural key length.
    if (naturalKeyLength != _keySize && iface_.current() == 1) {
        rWarning(
            "Running in backward compatibilty mode for 1.0 - \nkey is really %i bits, not %i.\n"
            "Consider creating a new filesystem and moving your data.",
            naturalKeyLength * 8, _keySize * 8);
    }
}

SSL_Cipher::~SSL_Cipher() {
    EVP_CIPHER_free(const_cast<EVP_CIPHER*>(blockCipher_));
    EVP_CIPHER_free(const_cast<EVP_CIPHER*>(streamCipher_));
}

rel::Interface SSL_Cipher::interface() const {
    return realIface_;
}

std::shared_ptr<SSLKey> SSL_Cipher::makeKey() const {
    return std::make_shared<SSLKey>(_keySize, _ivLength);
}

// Throws instead of returning null when the key belongs to another cipher, such as the shared
// NullKey.
std::shared_ptr<SSLKey> SSL_Cipher::sslKey(const CipherKey& key) const {
    std::shared_ptr<SSLKey> result = std::dynamic_pointer_cast<SSLKey>(key);
    if (!result) throw ERROR("key is not a key of this cipher");
    return result;
}

void SSL_Cipher::initKey(const std::shared_ptr<SSLKey>& key) const {
    // In this file initKey is called only on freshly made keys, before they are returned, so this
    // is the whole setup a key gets before any coder sees it.
    Lock lock(key->mutex);
    const unsigned char* keyBytes = key->keyData();
    setUpContext(key->blockEncryptContext, blockCipher_, 1, *key);
    setUpContext(key->blockDecryptContext, blockCipher_, 0, *key);
    setUpContext(key->streamEncryptContext, streamCipher_, 1, *key);
    setUpContext(key->streamDecryptContext, streamCipher_, 0, *key);

    // A new key starts with a null MAC context, so this free does nothing; the freshly made
    // context is then keyed below.
    EVP_MAC_CTX_free(key->macContext);
    key->macContext = EVP_MAC_CTX_new(hmacAlgorithm());
    char digestName[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0), OSSL_PARAM_END};
    // HMAC-SHA1 is keyed with the key bytes only; the IV bytes are not part of the MAC key.
    EVP_MAC_init(key->macContext, keyBytes, static_cast<size_t>(_keySize), params);
    precomputeIVMac(*key);
}

void SSL_Cipher::setUpContext(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, int encrypting,
                              const SSLKey& key) const {
    EVP_CipherInit_ex(context, cipher, nullptr, nullptr, nullptr, encrypting);
    // The key length is set between choosing the cipher and loading the key bytes, which the
    // two-step init allows. Turning padding off keeps every output the same length as its input.
    EVP_CIPHER_CTX_set_key_length(context, _keySize);
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_CipherInit_ex(context, nullptr, nullptr, key.keyData(), nullptr, encrypting);
}

CipherKey SSL_Cipher::newKey(const char* password, int passwdLength, int& iterationCount,
                             long desiredDurationMs, const unsigned char* salt, int saltLen) {
    std::shared_ptr<SSLKey> key = makeKey();
    // One derivation fills both the key bytes and the IV bytes that follow them in the key's
    // buffer.
    const int outLength = _keySize + _ivLength;
    // An iteration count of 0 asks for a timed derivation, and the count found is written back for
    // the caller to keep; any other count is used directly.
    if (iterationCount == 0) {
        // The desired duration arrives in milliseconds and is passed on in microseconds.
        const int result = TimedPBKDF2(password, passwdLength, salt, saltLen, outLength,
                                       key->keyData(), desiredDurationMs * 1000);
        if (result <= 0) {
            rWarning("openssl error, PBKDF2 failed");
            return nullptr;
        }
        iterationCount = result;
    } else if (PKCS5_PBKDF2_HMAC_SHA1(password, passwdLength, salt, saltLen, iterationCount,
                                      outLength, key->keyData()) != 1) {
        rWarning("openssl error, PBKDF2 failed");
        return nullptr;
    }
    initKey(key);
    return key;
}

CipherKey SSL_Cipher::newKey(const char* password, int passwdLength) {
    return newKey(reinterpret_cast<const unsigned char*>(password), passwdLength);
}

CipherKey SSL_Cipher::newKey(const unsigned char* data, int dataLength) {
    std::shared_ptr<SSLKey> key = makeKey();
    int bytes = 0;
    // Interfaces older than 2 use EVP_BytesToKey with no salt, which takes the key and IV lengths
    // from the block cipher itself; newer ones use the local BytesToKey with _keySize and
    // _ivLength.
    if (iface_.current() < 2) {
        bytes = EVP_BytesToKey(blockCipher_, EVP_sha1(), nullptr, data, dataLength,
                               KeyDerivationRounds, key->keyData(), key->ivData());
    } else {
        bytes = BytesToKey(_keySize, _ivLength, EVP_sha1(), data, dataLength, KeyDerivationRounds,
                           key->keyData(), key->ivData());
    }
    // A mismatch only logs a warning; the key is still set up and returned.
    if (bytes != _keySize)
        rWarning("newKey: BytesToKey returned %i, expecting %i key bytes", bytes, _keySize);
    initKey(key);
    return key;
}

// Uniform random key and IV bytes, drawn straight into the key's locked buffer: a key derived
// from random bytes through PBKDF2 has the same form and distribution at a fraction of the cost.
CipherKey SSL_Cipher::newRandomKey() {
    std::shared_ptr<SSLKey> key = makeKey();
    if (!randomize(key->keyData(), _keySize + _ivLength, true)) return nullptr;
    initKey(key);
    return key;
}

CipherKey SSL_Cipher::readKey(const unsigned char* encodedData, const CipherKey& masterKey,
                              bool checkKey) {
    std::shared_ptr<SSLKey> mk = sslKey(masterKey);
    rAssert(mk->keySize == _keySize);
    // The encoded layout is a 4-byte big-endian checksum followed by the encrypted key and IV
    // bytes, which is why encodedKeySize is their length plus 4.
    const unsigned int checksum = tolvarin::common::loadBigEndian32(encodedData);
    const int length = _keySize + _ivLength;
    std::shared_ptr<SSLKey> key = makeKey();
    std::memcpy(key->keyData(), encodedData + 4, static_cast<size_t>(length));
    // The checksum doubles as the stream IV seed, so it is needed to decode the bytes before they
    // can be checked.
    if (!streamDecode(key->keyData(), length, checksum, mk)) return nullptr;
    const unsigned int checksum2 = MAC_32(key->keyData(), length, mk);
    // With checkKey false a mismatch is ignored, and the key is built from whatever bytes decoding
    // produced.
    if (checksum2 != checksum && checkKey) {
        rDebug("checksum mismatch: expected %u, got %u", checksum, checksum2);
        rDebug("on decode of %i bytes", length);
        return nullptr;  // the key's buffer is wiped on release
    }
    initKey(key);
    return key;
}

void SSL_Cipher::writeKey(const CipherKey& ckey, unsigned char* outData,
                          const CipherKey& masterKey) {
    std::shared_ptr<SSLKey> key = sslKey(ckey);
    std::shared_ptr<SSLKey> mk = sslKey(masterKey);
    rAssert(key->keySize == _keySize);
    rAssert(key->ivLength == _ivLength);
    rAssert(mk->keySize == _keySize);
    rAssert(mk->ivLength == _ivLength);
    const int length = _keySize + _ivLength;
    SecureBuffer plain(static_cast<size_t>(length));
    std::memcpy(plain.data(), key->keyData(), static_cast<size_t>(length));
    // The MAC of the plain key under the master key is taken before encoding and serves as the
    // encoding's IV seed; readKey recomputes it from the decoded bytes to check the master key.
    const unsigned int checksum = MAC_32(plain.data(), length, mk);
    if (!streamEncode(plain.data(), length, checksum, mk)) throw ERROR("failed to encode key");
    tolvarin::common::storeBigEndian32(outData, checksum);
    std::memcpy(outData + 4, plain.data(), static_cast<size_t>(length));
}

std::string SSL_Cipher::encodeAsString(const CipherKey& key, const CipherKey& encodingKey) {
    SecureBuffer encoded(static_cast<size_t>(encodedKeySize()));
    writeKey(key, encoded.data(), encodingKey);
    return tolvarin::common::encodeBase64(encoded.data(), encoded.size());
}

bool SSL_Cipher::compareKey(const CipherKey& a, const CipherKey& b) const {
    std::shared_ptr<SSLKey> key1 = sslKey(a);
    std::shared_ptr<SSLKey> key2 = sslKey(b);
    rAssert(key1->keySize == _keySize);
    rAssert(key2->keySize == _keySize);
    // Two keys are equal only when both their key bytes and their IV bytes match.
    return std::memcmp(key1->keyData(), key2->keyData(),
                       static_cast<size_t>(_keySize + _ivLength)) == 0;
}

int SSL_Cipher::keySize() const {
    return _keySize;
}

int SSL_Cipher::encodedKeySize() const {
    // Example: AES-256 with a 16-byte IV stores 4 + 32 + 16 = 52 bytes.
    return _keySize + _ivLength + 4;
}

int SSL_Cipher::cipherBlockSize() const {
    return EVP_CIPHER_get_block_size(blockCipher_);
}

bool SSL_Cipher::randomize(unsigned char* buffer, int length, bool strongRandom) const {
    // The buffer is zeroed first, so a failure leaves zeros rather than its earlier contents.
    std::memset(buffer, 0, static_cast<size_t>(length));
    // RAND_bytes serves both strengths: OpenSSL 3 has no weaker generator.
    if (RAND_bytes(buffer, length) == 1) return true;
    const unsigned long error = ERR_get_error();
    if (error != 0) rWarning("openssl error: %s", ERR_error_string(error, nullptr));
    return false;
}

uint64_t SSL_Cipher::MAC_64(const unsigned char* data, int length, const CipherKey& ckey,
                            uint64_t* chainedIV) const {
    std::shared_ptr<SSLKey> key = sslKey(ckey);
    const int dataLen = length;
    rAssert(dataLen > 0);
    WipedBytes<EVP_MAX_MD_SIZE> md;
    unsigned int mdLen = 0;
    {
        Lock lock(key->mutex);
        unsigned char chained[8];
        // The chained IV is fed after the data as 8 extra bytes, least significant byte first.
        if (chainedIV != nullptr) storeLittleEndian64(chained, *chainedIV);
        mdLen = hmacDigest(*key, data, dataLen, chainedIV != nullptr ? chained : nullptr, md.data);
    }
    rAssert(mdLen >= 8);
    // The last digest byte is not folded in; stored MACs depend on that.
    unsigned char h[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Folds the digest into 8 bytes by XOR. With SHA-1's 20 bytes, bytes 0..18 land on h[i % 8],
    // so h[0] collects bytes 0, 8 and 16.
    for (unsigned int i = 0; i < mdLen - 1; ++i)
        h[i % 8] ^= md.data[i];
    uint64_t value = 0;
    // The bytes are read big-endian, so h[0] becomes the top byte of the result.
    for (unsigned char byte : h)
        value = (value << 8) | byte;
    // With a chained IV, each MAC becomes the IV of the next call.
    if (chainedIV != nullptr) *chainedIV = value;
    return value;
}

void SSL_Cipher::setIVec(unsigned char* ivec, uint64_t seed,
                         const std::shared_ptr<SSLKey>& key) const {
    ivFor(ivec, seed, *key);
}

void SSL_Cipher::ivFor(unsigned char* ivec, uint64_t seed, const SSLKey& key) const {
    std::memcpy(ivec, key.ivData(), static_cast<size_t>(_ivLength));
    // From interface version 3 on, the IV is the first _ivLength bytes of an HMAC over the key's
    // stored IV and the 8 seed bytes.
    if (iface_.current() >= 3) {
        WipedBytes<SHA_DIGEST_LENGTH> md;
        unsigned char seedBytes[8];
        storeLittleEndian64(seedBytes, seed);
        static_assert(SHA_DIGEST_LENGTH >= MaxIVLength);
        ivMacDigest(key, ivec, _ivLength, seedBytes, md.data);
        std::memcpy(ivec, md.data, static_cast<size_t>(_ivLength));
        return;
    }
    // Older volumes: a multiplicative mix of the low 32 seed bits.
    const uint32_t s = static_cast<uint32_t>(seed);
    const uint32_t p = 0x060a4011u * s;
    const uint32_t q = 0x0221040du * (s ^ 0xD3FEA11Cu);
    auto byte = [](uint32_t value) { return static_cast<unsigned char>(value & 0xff); };
    ivec[0] ^= byte(p >> 24);
    ivec[1] ^= byte(q >> 16);
    ivec[2] ^= byte(p >> 8);
    ivec[3] ^= byte(q);
    ivec[4] ^= byte(q >> 24);
    ivec[5] ^= byte(p >> 16);
    ivec[6] ^= byte(q >> 8);
    ivec[7] ^= byte(p);
    // The second half applies the same eight values as the first half, in reverse order.
    if (_ivLength == 16) {
        ivec[8] ^= byte(p);
        ivec[9] ^= byte(q >> 8);
        ivec[10] ^= byte(p >> 16);
        ivec[11] ^= byte(q >> 24);
        ivec[12] ^= byte(p >> 24);
        ivec[13] ^= byte(q >> 16);
        ivec[14] ^= byte(p >> 8);
        ivec[15] ^= byte(q);
    }
}

bool SSL_Cipher::streamEncode(unsigned char* buffer, int size, uint64_t iv64,
                              const CipherKey& ckey) const {
    rAssert(size > 0);
    std::shared_ptr<SSLKey> key = matchingKey(ckey);
    // The whole sequence holds the key's mutex, because both passes reuse the key's single stream
    // context.
    Lock lock(key->mutex);
    WipedBytes<MaxIVLength> ivec;
    // The order is shuffle, encrypt with seed iv64, flip each 64-byte chunk, shuffle again, then
    // encrypt with seed iv64 + 1.
    shuffleBytes(buffer, size);
    setIVec(ivec.data, iv64, key);
    if (!runCipher(key->streamEncryptContext, ivec.data, buffer, size, true)) return false;
    flipBytes(buffer, size);
    shuffleBytes(buffer, size);
    setIVec(ivec.data, iv64 + 1, key);
    return runCipher(key->streamEncryptContext, ivec.data, buffer, size, true);
}

bool SSL_Cipher::streamDecode(unsigned char* buffer, int size, uint64_t iv64,
                              const CipherKey& ckey) const {
    rAssert(size > 0);
    std::shared_ptr<SSLKey> key = matchingKey(ckey);
    Lock lock(key->mutex);
    WipedBytes<MaxIVLength> ivec;
    // Undoes streamEncode step by step in reverse: decrypt with seed iv64 + 1, unshuffle, flip,
    // decrypt with seed iv64, then a final unshuffle.
    setIVec(ivec.data, iv64 + 1, key);
    if (!runCipher(key->streamDecryptContext, ivec.data, buffer, size, false)) return false;
    unshuffleBytes(buffer, size);
    flipBytes(buffer, size);
    setIVec(ivec.data, iv64, key);
    if (!runCipher(key->streamDecryptContext, ivec.data, buffer, size, false)) return false;
    unshuffleBytes(buffer, size);
    return true;
}

bool SSL_Cipher::blockEncode(unsigned char* buffer, int size, uint64_t iv64,
                             const CipherKey& ckey) const {
    return blockCode(buffer, size, iv64, ckey, true, false);
}

bool SSL_Cipher::blockDecode(unsigned char* buffer, int size, uint64_t iv64,
                             const CipherKey& ckey) const {
    return blockCode(buffer, size, iv64, ckey, false, false);
}

bool SSL_Cipher::helperBlockEncode(unsigned char* buffer, int size, uint64_t iv64,
                                   const CipherKey& ckey) const {
    return blockCode(buffer, size, iv64, ckey, true, true);
}

bool SSL_Cipher::helperBlockDecode(unsigned char* buffer, int size, uint64_t iv64,
                                   const CipherKey& ckey) const {
    return blockCode(buffer, size, iv64, ckey, false, true);
}

bool SSL_Cipher::blockCode(unsigned char* buffer, int size, uint64_t iv64, const CipherKey& ckey,
                           bool encrypt, bool onHelper) const {
    rAssert(size > 0);
    SSLKey& key = codingKey(ckey);
    // Throws instead of returning false when the size is not a whole number of blocks, for example
    // 100 bytes with AES's 16-byte blocks.
    if (size % cipherBlockSize() != 0) throw ERROR("Invalid data size, not multiple of block size");
    // The lock and the contexts are chosen together, so helper calls never touch the main block
    // contexts or the main mutex.
    Lock lock(onHelper ? key.helperMutex : key.mutex);
    EVP_CIPHER_CTX* context = encrypt ? key.blockEncryptContext : key.blockDecryptContext;
    if (onHelper) context = helperContext(key, encrypt);
    WipedBytes<MaxIVLength> ivec;
    // ivFor reads only the key's stored IV bytes and its kept hash states, which are set in
    // initKey before the key is handed out.
    ivFor(ivec.data, iv64, key);
    return runCipher(context, ivec.data, buffer, size, encrypt);
}

SSLKey& SSL_Cipher::codingKey(const CipherKey& ckey) const {
    // A raw pointer cast avoids the shared_ptr copy that sslKey makes; the caller's ckey keeps the
    // key alive for the whole call.
    auto* key = dynamic_cast<SSLKey*>(ckey.get());
    if (key == nullptr) throw ERROR("key is not a key of this cipher");
    rAssert(key->keySize == _keySize);
    rAssert(key->ivLength == _ivLength);
    return *key;
}

EVP_CIPHER_CTX* SSL_Cipher::helperContext(SSLKey& key, bool encrypt) const {
    // This is a reference into the key, so a context made here is stored there for later calls.
    // helperMutex, held by blockCode, keeps two helper calls from making it at the same time.
    EVP_CIPHER_CTX*& context = encrypt ? key.helperEncryptContext : key.helperDecryptContext;
    if (context != nullptr) return context;
    // The key bytes never change once the key is handed out: reading them needs no lock.
    context = EVP_CIPHER_CTX_new();
    if (context == nullptr) throw std::bad_alloc();
    setUpContext(context, blockCipher_, encrypt ? 1 : 0, key);
    return context;
}

std::shared_ptr<SSLKey> SSL_Cipher::matchingKey(const CipherKey& ckey) const {
    std::shared_ptr<SSLKey> key = sslKey(ckey);
    rAssert(key->keySize == _keySize);
    rAssert(key->ivLength == _ivLength);
    return key;
}

}  // namespace tvlfs
