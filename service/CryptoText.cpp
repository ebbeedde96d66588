/*
 * Wraps OpenSSL's digests, HMAC and random generator, and turns their raw bytes into Base64 or
 * lower-case hex text. Buffers holding digest or HMAC output are wiped with OPENSSL_cleanse before
 * returning. Each OpenSSL failure is thrown as std::runtime_error.
 */
#include "CryptoText.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "common/Base64.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tolvarin::service::crypto_text {

namespace {

std::string digest(const EVP_MD* algorithm, std::string_view bytes) {
    // EVP_MAX_MD_SIZE fits any digest; length receives the real size, 64 for SHA-512 and 32 for
    // SHA-256.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &length, algorithm, nullptr) != 1)
        throw std::runtime_error("digest failed");
    std::string result(reinterpret_cast<const char*>(out), length);
    OPENSSL_cleanse(out, sizeof out);
    return result;
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        // Each byte gives two digits, high nibble first, so 0x3c becomes "3c".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

}  // namespace

std::string base64(std::string_view bytes) {
    return common::encodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string passwordHash(std::string_view text) {
    std::string raw = digest(EVP_sha512(), text);
    std::string encoded = base64(raw);
    // Only the encoded copy outlives this call; the raw digest is wiped.
    OPENSSL_cleanse(raw.data(), raw.size());
    return encoded;
}

std::string sha256Hex(std::string_view bytes) {
    return hex(digest(EVP_sha256(), bytes));
}

std::string hmacBase64(std::string_view key, std::string_view message, std::size_t length) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLength = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), out,
              &outLength))
        throw std::runtime_error("HMAC failed");
    // length is capped at the 32 bytes SHA-256 yields: a length of 16 encodes 16 bytes as 24
    // Base64 characters, while 64 still encodes only 32 bytes.
    std::string result = base64(std::string_view(reinterpret_cast<const char*>(out),
                                                 std::min<std::size_t>(length, outLength)));
    OPENSSL_cleanse(out, sizeof out);
    return result;
}

std::string randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    // RAND_bytes returns 1 on success; any other result throws rather than returning the
    // zero-filled string.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("random generator failed");
    return bytes;
}

std::string randomBase64(std::size_t count) {
    // For example, 32 bytes become 44 Base64 characters.
    return base64(randomBytes(count));
}

std::string randomHex(std::size_t count) {
    return hex(randomBytes(count));
}

bool equalInConstantTime(std::string_view left, std::string_view right) {
    // Lengths are compared first, and CRYPTO_memcmp runs only when they match, so its timing never
    // depends on where the bytes differ.
    return left.size() == right.size() &&
           CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

}  // namespace tolvarin::service::crypto_text
