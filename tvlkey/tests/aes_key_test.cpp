/*
 * Checks the aes_key primitives against values computed independently with OpenSSL: the 52-byte
 * wrapping layout, the password derivations, the folded MACs, stream and block coding, the buffer
 * text forms and the digests. Keys are held in Key, which frees them through destroyKey. bytesOf
 * and cfb128 read a key's raw buffer to rebuild expected values, so a change in any derivation or
 * layout shows up as a mismatch. Output from failing calls is captured, and some of it is compared
 * against the exact message.
 */
#include "tvl_aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Key owns an aes_key and frees it through destroyKey, which also accepts null, as a test below
// shows.
struct KeyDeleter {
    void operator()(aes_key* key) const { destroyKey(key); }
};
using Key = std::unique_ptr<aes_key, KeyDeleter>;

using Encoded = std::array<unsigned char, 52>;

// The first 48 bytes of buffer: the 32-byte AES-256 key followed by its 16-byte IV, split that way
// by cfb128.
std::string bytesOf(const aes_key* key) {
    return std::string(reinterpret_cast<const char*>(key->buffer), 48);
}

Key keyFromPassword(const std::string& password) {
    return Key(newKey(reinterpret_cast<const unsigned char*>(password.data()),
                      static_cast<int>(password.size())));
}

// Reference encryption done directly with OpenSSL, using the key buffer's first 32 bytes as key
// and the next 16 as IV. CFB128 is a stream mode, so one update produces all length bytes and no
// final call is needed.
std::vector<unsigned char> cfb128(const aes_key* key, const unsigned char* in, int length) {
    std::vector<unsigned char> out(length);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int produced = 0;
    EVP_EncryptInit_ex(context, EVP_aes_256_cfb128(), nullptr, key->buffer, key->buffer + 32);
    EVP_EncryptUpdate(context, out.data(), &produced, in, length);
    EVP_CIPHER_CTX_free(context);
    return out;
}

TEST(AesKey, WrappedKeyOpensOnlyUnderItsWrappingKey) {
    const Key key(newRandomKey());
    const Key wrapping(newRandomKey());
    const Key other(newRandomKey());
    Encoded encoded{};
    ASSERT_EQ(writeKey(key.get(), encoded.data(), wrapping.get()), 0);

    const Key opened(readKey(encoded.data(), wrapping.get(), 1));
    ASSERT_NE(opened, nullptr);
    // compareKey answers 1 for equal keys and 0 for keys that differ.
    EXPECT_EQ(compareKey(opened.get(), key.get()), 1);

    testing::internal::CaptureStdout();
    // Another wrapping key fails the checksum, so readKey returns null and prints a checksum
    // mismatch message.
    EXPECT_EQ(readKey(encoded.data(), other.get(), 1), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("checksum mismatch: expected "),
              std::string::npos);
}

// The layout is shared with the service: a big-endian MAC_32 of the plain 48 bytes, then those
// bytes in AES-256-CFB128 under the wrapping key's key and IV.
TEST(AesKey, EncodedKeyHasTheSharedLayout) {
    const Key key(newRandomKey());
    const Key wrapping(newRandomKey());
    Encoded encoded{};
    ASSERT_EQ(writeKey(key.get(), encoded.data(), wrapping.get()), 0);

    // Example: a checksum of 0x11223344 must be stored as the bytes 0x11, 0x22, 0x33, 0x44.
    const uint32_t checksum = MAC_32(key->buffer, 48, wrapping.get(), nullptr);
    EXPECT_EQ(encoded[0], checksum >> 24);
    EXPECT_EQ(encoded[1], (checksum >> 16) & 0xFF);
    EXPECT_EQ(encoded[2], (checksum >> 8) & 0xFF);
    EXPECT_EQ(encoded[3], checksum & 0xFF);
    const auto expected = cfb128(wrapping.get(), key->buffer, 48);
    EXPECT_EQ(std::vector<unsigned char>(encoded.begin() + 4, encoded.end()), expected);
}

TEST(AesKey, AnyFlippedBitOfAnEncodedKeyIsDetected) {
    const Key key(newRandomKey());
    const Key wrapping(newRandomKey());
    Encoded encoded{};
    ASSERT_EQ(writeKey(key.get(), encoded.data(), wrapping.get()), 0);
    testing::internal::CaptureStdout();
    // 52 bytes give 416 single-bit flips, and each must be rejected. A flip in the first four
    // bytes alters the stored checksum. A flip after them changes the decrypted key, starting at
    // the matching bit under CFB, so its MAC no longer matches.
    for (std::size_t bit = 0; bit < encoded.size() * 8; ++bit) {
        Encoded damaged = encoded;
        damaged[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        EXPECT_EQ(readKey(damaged.data(), wrapping.get(), 1), nullptr) << "bit " << bit;
    }
    testing::internal::GetCapturedStdout();
}

TEST(AesKey, KeysWithOtherSizesAreRefused) {
    // A 16-byte AES-128 key. writeKey and both coders refuse it, and compareKey answers 0 even
    // when comparing it with itself.
    aes_key* odd = allocateNewKey(16, 16);
    ASSERT_NE(odd, nullptr);
    ASSERT_EQ(initKey(odd, EVP_aes_128_cbc(), EVP_aes_128_cfb128(), 16), 0);
    const Key wrapping(newRandomKey());
    Encoded encoded{};
    unsigned char data[16] = {};
    EXPECT_EQ(writeKey(odd, encoded.data(), wrapping.get()), -1);
    EXPECT_FALSE(streamEncode(data, 16, 0, odd));
    EXPECT_FALSE(blockEncode(data, 16, 0, odd));
    EXPECT_EQ(compareKey(odd, odd), 0);
    destroyKey(odd);
    destroyKey(nullptr);
}

TEST(AesKey, DerivedKeysAreStableAndFollowTheirDerivation) {
    const std::string password = "correct horse";
    EXPECT_EQ(bytesOf(keyFromPassword(password).get()), bytesOf(keyFromPassword(password).get()));
    EXPECT_NE(bytesOf(keyFromPassword(password).get()), bytesOf(keyFromPassword("other").get()));

    unsigned char expected[48];
    // newKey must match EVP_BytesToKey with SHA-1, no salt and 16 rounds, which fills 32 key bytes
    // and then 16 IV bytes.
    EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), nullptr,
                   reinterpret_cast<const unsigned char*>(password.data()),
                   static_cast<int>(password.size()), 16, expected, expected + 32);
    EXPECT_EQ(bytesOf(keyFromPassword(password).get()),
              std::string(reinterpret_cast<char*>(expected), 48));

    const auto* pw = reinterpret_cast<const unsigned char*>(password.data());
    // The salts differ only in their third byte; all other bytes are zero.
    const unsigned char salt[20] = {1, 2, 3};
    const unsigned char otherSalt[20] = {1, 2, 4};
    const Key salted(newKeyWithSalt(pw, static_cast<int>(password.size()), salt));
    const Key again(newKeyWithSalt(pw, static_cast<int>(password.size()), salt));
    const Key otherSalted(newKeyWithSalt(pw, static_cast<int>(password.size()), otherSalt));
    EXPECT_EQ(compareKey(salted.get(), again.get()), 1);
    EXPECT_EQ(compareKey(salted.get(), otherSalted.get()), 0);
    // Salted keys are PBKDF2-HMAC-SHA1 over the 20-byte salt with 20000 iterations, written as 48
    // bytes straight into the key buffer.
    PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt, 20, 20000, 48,
                           expected);
    EXPECT_EQ(bytesOf(salted.get()), std::string(reinterpret_cast<char*>(expected), 48));

    std::set<std::string> randomKeys;
    // Sixteen fresh random keys must all differ.
    for (int i = 0; i < 16; ++i)
        randomKeys.insert(bytesOf(Key(newRandomKey()).get()));
    EXPECT_EQ(randomKeys.size(), 16u);

    const Key copy(copyKey(salted.get()));
    EXPECT_EQ(compareKey(copy.get(), salted.get()), 1);
}

// HMAC-SHA1 folded into 8 bytes over its first 19 bytes, read big-endian.
uint64_t foldedHmac(const aes_key* key, const std::string& message) {
    // Only the first 32 buffer bytes key the HMAC. The loop stops at i + 1 < length, so of SHA-1's
    // 20 bytes md[19] is dropped. For example folded[0] = md[0] ^ md[8] ^ md[16], folded[2] =
    // md[2] ^ md[10] ^ md[18] and folded[3] = md[3] ^ md[11].
    unsigned char md[20];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key->buffer, 32, reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), md, &length);
    unsigned char folded[8] = {};
    for (unsigned int i = 0; i + 1 < length; ++i)
        folded[i % 8] ^= md[i];
    uint64_t value = 0;
    for (unsigned char byte : folded)
        value = (value << 8) | byte;
    return value;
}

TEST(AesKey, MacsFoldTheKeyedHmac) {
    const Key key(newRandomKey());
    const std::string data = "some data to authenticate";
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const int length = static_cast<int>(data.size());

    const uint64_t mac = MAC_64(bytes, length, key.get(), nullptr);
    EXPECT_EQ(mac, foldedHmac(key.get(), data));
    EXPECT_EQ(MAC_64(bytes, length, key.get(), nullptr), mac) << "a restarted context repeats";
    // MAC_32 XORs MAC_64's two halves together, and MAC_16 folds MAC_32's halves the same way.
    EXPECT_EQ(MAC_32(bytes, length, key.get(), nullptr), uint32_t(mac >> 32) ^ uint32_t(mac));
    const uint32_t mac32 = MAC_32(bytes, length, key.get(), nullptr);
    EXPECT_EQ(MAC_16(bytes, length, key.get(), nullptr),
              uint16_t((mac32 >> 16) ^ (mac32 & 0xFFFF)));

    // A chaining value is appended to the message least significant byte first, so
    // 0x0102030405060708 becomes 08 07 06 05 04 03 02 01. The resulting MAC is written back into
    // it.
    uint64_t chained = 0x0102030405060708ULL;
    const uint64_t chainedMac = MAC_64(bytes, length, key.get(), &chained);
    EXPECT_EQ(chainedMac,
              foldedHmac(key.get(), data + std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8)));
    EXPECT_NE(chainedMac, mac);
    EXPECT_EQ(chained, chainedMac);
}

TEST(AesKey, StreamCodingIsDeterministicAndReversible) {
    const Key key(newRandomKey());
    const std::string plain = "the same plaintext, longer than one AES block";
    std::string first = plain;
    std::string second = plain;
    auto* a = reinterpret_cast<unsigned char*>(first.data());
    auto* b = reinterpret_cast<unsigned char*>(second.data());
    const int size = static_cast<int>(plain.size());
    ASSERT_TRUE(streamEncode(a, size, 1, key.get()));
    ASSERT_TRUE(streamEncode(b, size, 2, key.get()));
    EXPECT_EQ(first, second) << "the seed plays no part";
    EXPECT_NE(first, plain);
    // Decoding with yet another seed, 0, still restores the text.
    ASSERT_TRUE(streamDecode(a, size, 0, key.get()));
    EXPECT_EQ(first, plain);

    unsigned char untouched = 0x5A;
    // Zero bytes succeed and leave the data alone; a negative size fails in both directions.
    EXPECT_TRUE(streamEncode(&untouched, 0, 0, key.get()));
    EXPECT_EQ(untouched, 0x5A);
    EXPECT_FALSE(streamEncode(&untouched, -1, 0, key.get()));
    EXPECT_FALSE(streamDecode(&untouched, -1, 0, key.get()));
}

TEST(AesKey, BlockCodingNeedsWholeBlocksAndItsSeed) {
    const Key key(newRandomKey());
    std::vector<unsigned char> plain(32);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<unsigned char>(i);

    std::vector<unsigned char> data = plain;
    testing::internal::CaptureStdout();
    // 15 bytes is not a whole 16-byte block, so blockEncode refuses with a message.
    EXPECT_FALSE(blockEncode(data.data(), 15, 7, key.get()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Invalid data size, not multiple of block size\n");
    EXPECT_EQ(cipherBlockSize(key.get()), 16);

    // Two blocks are encoded in place with seed 7. Decoding with seed 8 runs but yields other
    // bytes, so the seeds must match.
    ASSERT_TRUE(blockEncode(data.data(), 32, 7, key.get()));
    EXPECT_NE(data, plain);
    std::vector<unsigned char> wrongSeed = data;
    ASSERT_TRUE(blockDecode(wrongSeed.data(), 32, 8, key.get()));
    EXPECT_NE(wrongSeed, plain);
    ASSERT_TRUE(blockDecode(data.data(), 32, 7, key.get()));
    EXPECT_EQ(data, plain);
}

TEST(AesKey, BuffersRoundTripThroughBothTextForms) {
    const Key key(newRandomKey());
    // 5000 bytes of i * 31 mod 256. Because 31 is odd, every byte value, NUL included, appears.
    std::string plain(5000, '\0');
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(i * 31);
    const auto* bytes = reinterpret_cast<const unsigned char*>(plain.data());
    for (int base16 : {0, 1}) {
        SCOPED_TRACE(base16 ? "Base16" : "Base64");
        char* text = nullptr;
        ASSERT_EQ(encrypt_buffer(bytes, static_cast<int>(plain.size()), key.get(), base16, &text),
                  0);
        const std::string encoded(text);
        free(text);
        // Neither text form may contain a newline.
        EXPECT_EQ(encoded.find('\n'), std::string::npos);
        unsigned char* decoded = nullptr;
        ASSERT_EQ(decrypt_buffer(encoded.c_str(), static_cast<int>(encoded.size()), key.get(),
                                 base16, &decoded),
                  0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), plain.size()), plain);
        EXPECT_EQ(decoded[plain.size()], 0) << "decrypted text ends in a NUL";
        free(decoded);
    }
    char* text = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(encrypt_buffer(bytes, 4, nullptr, 0, &text), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Empty key structure\n");
}

TEST(AesKey, DigestsAndPasswordContexts) {
    char hex[65];
    ASSERT_EQ(sha256_hex("abc", hex), 0);
    EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    unsigned char digest[32];
    // sha256 takes exactly a 32-byte buffer; 31 is refused.
    EXPECT_EQ(sha256("abc", digest, 32), 0);
    EXPECT_EQ(digest[0], 0xba);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sha256("abc", digest, 31), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid buffer length\n");

    EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
    const unsigned char material[] = "key material";
    const unsigned char salt[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    // The encrypt and decrypt contexts are built from key material and an 8-byte salt. The two
    // rounds show that both contexts can be reused for another message.
    ASSERT_EQ(aes_init(material, sizeof material - 1, salt, encrypt, decrypt), 0);
    const std::string plain = "a message of several blocks for the password contexts";
    for (int round = 0; round < 2; ++round) {
        int length = static_cast<int>(plain.size());
        unsigned char* cipher =
            aes_encrypt(encrypt, reinterpret_cast<const unsigned char*>(plain.data()), &length);
        ASSERT_NE(cipher, nullptr);
        // The 53-byte message comes back as whole 16-byte blocks, so at least 64 bytes. length is
        // rewritten in place for the decrypt call.
        EXPECT_EQ(length % 16, 0);
        unsigned char* back = aes_decrypt(decrypt, cipher, &length);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), length), plain);
        free(cipher);
        free(back);
    }
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
}

}  // namespace
