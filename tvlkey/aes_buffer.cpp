// Whole buffers encrypted under a key into Base16 or Base64 text and back, and the
// password-keyed CBC contexts of aes_init.
#include "tvl_aes.h"
#include "tvl_b16.h"
#include "tvl_b64.h"

#include "key_lock.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/Base64.h"
#include "common/SecureBuffer.h"

using tolvarin::common::SecureBuffer;

namespace tvlkey {

namespace {

// Iteration count passed to EVP_BytesToKey in aes_init.
constexpr int kAesInitCount = 5;
// Output room beyond the input length for the bytes EVP_CipherFinal_ex may add.
constexpr int kCodingSlack = 32;

// Runs one whole buffer through a context set up by aes_init. On success *length becomes the
// output length and the caller owns the calloc'd result. On failure *length is unchanged and
// nullptr comes back.
unsigned char* runWholeBuffer(EVP_CIPHER_CTX* context, const unsigned char* input, int* length) {
    if (context == nullptr || input == nullptr || length == nullptr || *length < 0) return nullptr;
    auto* output = static_cast<unsigned char*>(calloc(*length + kCodingSlack, 1));
    if (output == nullptr) return nullptr;
    int produced = 0;
    int finished = 0;
    // Passing only -1 keeps the context's cipher, key, IV and direction, so one function serves
    // both directions; reinitialising first restarts the context for each buffer.
    if (EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, nullptr, -1) != 1 ||
        EVP_CipherUpdate(context, output, &produced, input, *length) != 1 ||
        EVP_CipherFinal_ex(context, output + produced, &finished) != 1) {
        // The partial output is wiped before it is freed.
        OPENSSL_cleanse(output, *length + kCodingSlack);
        free(output);
        return nullptr;
    }
    *length = produced + finished;
    return output;
}

}  // namespace

}  // namespace tvlkey

// Encrypts a copy of the bytes with the key's stream context and returns text in *out, Base16 when
// base16 is nonzero, else Base64. The copy keeps the caller's bytes unchanged, since streamEncode
// works in place.
extern "C" int encrypt_buffer(const unsigned char* bytes, int length, aes_key* key, int base16,
                              char** out) {
    if (key == nullptr) {
        puts("Empty key structure");
        return -1;
    }
    if (bytes == nullptr || length < 0 || out == nullptr) return -1;
    SecureBuffer copy(bytes, static_cast<std::size_t>(length));
    if (!streamEncode(copy.data(), length, 0, key)) return -1;
    if (base16) {
        if (base16_encode(copy.data(), length, out, 0) < 0) {
            puts("Failed to encode buffer");
            return -1;
        }
        return 0;
    }
    char* text = nullptr;
    // base64_encode signals failure with 0 or a null text.
    if (base64_encode(copy.data(), length, &text) == 0 || text == nullptr) {
        puts("Failed base 64 encode output buffer");
        return -1;
    }
    *out = text;
    return 0;
}

// Decodes text to bytes and decrypts them in place with the key's stream context; on success *out
// owns a calloc'd area with a zero byte after the result.
extern "C" int decrypt_buffer(const char* text, int length, aes_key* key, int base16,
                              unsigned char** out) {
    if (key == nullptr) {
        puts("Empty key structure");
        return -1;
    }
    if (text == nullptr || length < 0 || out == nullptr) return -1;
    unsigned char* area = nullptr;
    std::size_t areaSize = 0;
    int decoded = 0;
    if (base16) {
        // One byte more than the decoded bytes keeps decrypted text NUL-terminated.
        areaSize = length / 2 + 1;
        area = static_cast<unsigned char*>(calloc(areaSize, 1));
        if (area == nullptr) {
            puts("Failed base 16 decode input buffer");
            return -1;
        }
        // Decoding is capped at length / 2 bytes, so the last byte stays zero: 10 hex characters
        // fill 5 of 6 bytes.
        decoded = base16_decode(text, length, area, length / 2);
    } else {
        // Base64 never decodes to more bytes than its text length, so length + 1 leaves room for a
        // zero byte after the result.
        areaSize = length + 1;
        area = static_cast<unsigned char*>(calloc(areaSize, 1));
        if (area == nullptr) {
            puts("Failed base 64 decode input buffer");
            return -1;
        }
        // An empty text is an empty buffer; any other text must be Base64 to the letter.
        std::string error;
        const auto bytes = length == 0 ? std::optional<std::size_t>(0)
                                       : tolvarin::common::decodeBase64(
                                             {text, static_cast<std::size_t>(length)}, area, error);
        decoded = bytes ? static_cast<int>(*bytes) : -1;
        if (!bytes) printf("Not Base64: %s\n", error.c_str());
    }
    // A decode failure and a decrypt failure give the same message, and both wipe and free the
    // area.
    if (decoded < 0 || !streamDecode(area, decoded, 0, key)) {
        puts(base16 ? "Failed base 16 decode input buffer" : "Failed base 64 decode input buffer");
        OPENSSL_cleanse(area, areaSize);
        free(area);
        return -1;
    }
    *out = area;
    return 0;
}

// Derives a key and IV from material and salt with EVP_BytesToKey (SHA-1, kAesInitCount rounds)
// and gives both contexts AES-256-CBC with them; the derived bytes are held in SecureBuffers that
// end with this call.
extern "C" int aes_init(const unsigned char* material, int length, const unsigned char* salt,
                        EVP_CIPHER_CTX* encryptContext, EVP_CIPHER_CTX* decryptContext) {
    if (material == nullptr || length < 0 || encryptContext == nullptr || decryptContext == nullptr)
        return -1;
    SecureBuffer keyBytes(tvlkey::kKeyBytes);
    SecureBuffer iv(tvlkey::kIvBytes);
    const int derived = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), salt, material, length,
                                       tvlkey::kAesInitCount, keyBytes.data(), iv.data());
    // EVP_BytesToKey returns the key length in bytes, so anything other than kKeyBytes is refused.
    if (derived != tvlkey::kKeyBytes) {
        printf("Key size is %d bits - should be 256 bits\n", derived);
        return -1;
    }
    const bool ready = EVP_EncryptInit_ex(encryptContext, EVP_aes_256_cbc(), nullptr,
                                          keyBytes.data(), iv.data()) == 1 &&
                       EVP_DecryptInit_ex(decryptContext, EVP_aes_256_cbc(), nullptr,
                                          keyBytes.data(), iv.data()) == 1;
    return ready ? 0 : -1;
}

// Both directions call the same helper; the context the caller passes decides whether it encrypts
// or decrypts.
extern "C" unsigned char* aes_encrypt(EVP_CIPHER_CTX* context, const unsigned char* input,
                                      int* length) {
    return tvlkey::runWholeBuffer(context, input, length);
}

extern "C" unsigned char* aes_decrypt(EVP_CIPHER_CTX* context, const unsigned char* input,
                                      int* length) {
    return tvlkey::runWholeBuffer(context, input, length);
}
