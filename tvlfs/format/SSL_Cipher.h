#pragma once

#include <openssl/evp.h>

#include "Cipher.h"

namespace tvlfs {

class SSLKey;

extern const rel::Interface AESInterface;

std::shared_ptr<Cipher> NewAESCipher(const rel::Interface& iface, int keyLenBits);

// An SSL_Cipher over the OpenSSL ciphers of these names; empty when OpenSSL lacks one.
std::shared_ptr<Cipher> makeSSLCipher(const rel::Interface& iface, const rel::Interface& realIface,
                                      const char* blockName, const char* streamName,
                                      int keyLenBits);

// The OpenSSL-backed cipher: CBC for block coding, CFB for stream coding, HMAC-SHA1 for MACs.
// iface is the requested version, which decides the IV and key derivation rules.
class SSL_Cipher : public Cipher {
public:
    SSL_Cipher(const rel::Interface& iface, const rel::Interface& realIface,
               const EVP_CIPHER* blockCipher, const EVP_CIPHER* streamCipher, int keySizeBytes);
    ~SSL_Cipher() override;

    rel::Interface interface() const override;

    CipherKey newKey(const char* password, int passwdLength, int& iterationCount,
                     long desiredDurationMs, const unsigned char* salt, int saltLen) override;
    CipherKey newKey(const char* password, int passwdLength) override;
    CipherKey newKey(const unsigned char* data, int dataLength) override;
    CipherKey newRandomKey() override;

    CipherKey readKey(const unsigned char* encodedData, const CipherKey& masterKey,
                      bool checkKey = true) override;
    void writeKey(const CipherKey& key, unsigned char* outData,
                  const CipherKey& masterKey) override;
    std::string encodeAsString(const CipherKey& key, const CipherKey& encodingKey) override;
    bool compareKey(const CipherKey& a, const CipherKey& b) const override;

    int keySize() const override;
    int encodedKeySize() const override;
    int cipherBlockSize() const override;

    bool randomize(unsigned char* buffer, int length, bool strongRandom) const override;

    uint64_t MAC_64(const unsigned char* data, int length, const CipherKey& key,
                    uint64_t* chainedIV = nullptr) const override;

    bool streamEncode(unsigned char* buffer, int size, uint64_t iv64,
                      const CipherKey& key) const override;
    bool streamDecode(unsigned char* buffer, int size, uint64_t iv64,
                      const CipherKey& key) const override;
    bool blockEncode(unsigned char* buffer, int size, uint64_t iv64,
                     const CipherKey& key) const override;
    bool blockDecode(unsigned char* buffer, int size, uint64_t iv64,
                     const CipherKey& key) const override;
    bool helperBlockEncode(unsigned char* buffer, int size, uint64_t iv64,
                           const CipherKey& key) const override;
    bool helperBlockDecode(unsigned char* buffer, int size, uint64_t iv64,
                           const CipherKey& key) const override;

    // The IV for seed under key, ivLength bytes (exposed for the format's own checks).
    void setIVec(unsigned char* ivec, uint64_t seed, const std::shared_ptr<SSLKey>& key) const;

private:
    std::shared_ptr<SSLKey> sslKey(const CipherKey& key) const;
    // sslKey, checked to be a key of this cipher's size.
    std::shared_ptr<SSLKey> matchingKey(const CipherKey& key) const;
    // The same check for block coding, without taking a reference: two threads coding blocks
    // under one key would otherwise contend for its reference count on every block.
    SSLKey& codingKey(const CipherKey& key) const;
    void ivFor(unsigned char* ivec, uint64_t seed, const SSLKey& key) const;
    bool blockCode(unsigned char* buffer, int size, uint64_t iv64, const CipherKey& key,
                   bool encrypt, bool onHelper) const;
    // The key's helper context for this direction, set up on first use; the caller holds the
    // key's helperMutex.
    EVP_CIPHER_CTX* helperContext(SSLKey& key, bool encrypt) const;
    // One of the block ciphers' contexts set up under key.
    void setUpContext(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, int encrypting,
                      const SSLKey& key) const;
    std::shared_ptr<SSLKey> makeKey() const;
    void initKey(const std::shared_ptr<SSLKey>& key) const;

    rel::Interface iface_;
    rel::Interface realIface_;
    const EVP_CIPHER* blockCipher_;
    const EVP_CIPHER* streamCipher_;
    int _keySize;
    int _ivLength;
};

}  // namespace tvlfs
