/*
 * Tests the cipher layer directly: version matching of rel::Interface, the algorithm registry and
 * key-length mapping, and AES behaviour checked byte for byte against independent OpenSSL
 * computations made in the test itself. The AES fixture builds a 256-bit cipher and a master key
 * from text, then each test encodes keys, codes data in stream and block mode, derives keys from
 * bytes, folds MACs and rebuilds the older IV. Blowfish is checked only when OpenSSL's legacy
 * provider loaded, and the Null cipher is checked to pass data through.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Assert.h"
#include "Cipher.h"
#include "NameIO.h"
#include "SSLKey.h"
#include "SSL_Cipher.h"
#include "VolumeConfig.h"
#include "base64.h"

namespace tvlfs {

namespace {

// Downcasts to the concrete key type so tests can reach the raw key and IV bytes; yields null for
// any other key type.
std::shared_ptr<SSLKey> asSSLKey(const CipherKey& key) {
    return std::dynamic_pointer_cast<SSLKey>(key);
}

// Derives a key from the characters of `text`, without a terminating NUL.
CipherKey keyFromText(Cipher& cipher, const std::string& text) {
    return cipher.newKey(reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size()));
}

// Reference HMAC-SHA1, 20 bytes, computed with OpenSSL alone so the expected values do not depend
// on the code under test.
std::vector<unsigned char> hmacSha1(const unsigned char* key, int keyLen,
                                    const std::vector<unsigned char>& data) {
    std::vector<unsigned char> md(20);
    unsigned int mdLen = 0;
    HMAC(EVP_sha1(), key, keyLen, data.data(), data.size(), md.data(), &mdLen);
    return md;
}

}  // namespace

// The cases show an interface accepts a requested current version c when own.current - own.age <=
// c <= own.current and the names match: ssl/aes 3 with age 2 accepts 1..3, nameio/block 3 with age
// 1 accepts only 2..3, and a different name fails even at 3.
TEST(InterfaceTest, ImplementsWithinAgeOfSameNameOnly) {
    struct Case {
        rel::Interface own;
        const char* name;
        int current;
        bool expected;
    };
    const Case cases[] = {
        {{"ssl/aes", 3, 0, 2}, "ssl/aes", 0, false},
        {{"ssl/aes", 3, 0, 2}, "ssl/aes", 1, true},
        {{"ssl/aes", 3, 0, 2}, "ssl/aes", 3, true},
        {{"ssl/aes", 3, 0, 2}, "ssl/aes", 4, false},
        {{"nameio/stream", 2, 1, 2}, "nameio/stream", 0, true},
        {{"nameio/block", 3, 0, 1}, "nameio/block", 1, false},
        {{"nameio/block", 3, 0, 1}, "nameio/block", 2, true},
        {{"nameio/null", 1, 0, 0}, "nameio/null", 0, false},
        {{"nullCipher", 1, 0, 0}, "nullCipher", 1, true},
        {{"ssl/aes", 3, 0, 2}, "ssl/blowfish", 3, false},
    };
    for (const Case& c : cases) {
        // Every request carries revision 7 and age 9, and the expected results depend only on the
        // owner's range, so those two fields of the request play no part in matching.
        EXPECT_EQ(c.own.implements(rel::Interface(c.name, c.current, 7, 9)), c.expected)
            << c.own.toString() << " vs " << c.name << " " << c.current;
    }
}

// Null is listed only when hidden algorithms are asked for, and lookups by name are
// case-sensitive: "aes" finds nothing.
TEST(CipherRegistryTest, ListsAndLooksUpByNameAndInterface) {
    std::vector<std::string> visible, all;
    for (const auto& a : Cipher::GetAlgorithmList(false))
        visible.push_back(a.name);
    for (const auto& a : Cipher::GetAlgorithmList(true))
        all.push_back(a.name);
    EXPECT_EQ(visible, (std::vector<std::string>{"AES", "Blowfish"}));
    EXPECT_EQ(all, (std::vector<std::string>{"AES", "Blowfish", "Null"}));

    EXPECT_EQ(Cipher::New("aes", 256), nullptr);
    // A request for version 2 is served by the version 3 implementation, whose age 2 covers it;
    // version 4 is beyond it and yields null.
    std::shared_ptr<Cipher> v2 = Cipher::New(rel::Interface("ssl/aes", 2, 0, 0), 256);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v2->interface(), rel::Interface("ssl/aes", 3, 0, 2));
    EXPECT_EQ(Cipher::New(rel::Interface("ssl/aes", 4, 0, 0), 256), nullptr);

    // Requested bits map to key bytes: 0 gives 24, 64 is raised to 16, 512 is lowered to 32, 128
    // and 256 give 16 and 32.
    struct {
        int requested;
        int bytes;
    } lengths[] = {{0, 24}, {512, 32}, {64, 16}, {128, 16}, {256, 32}};
    for (auto l : lengths)
        EXPECT_EQ(NewAESCipher(AESInterface, l.requested)->keySize(), l.bytes) << l.requested;

    EXPECT_EQ(findCipherAlgorithm("AES", 256).name, "AES");
    // 200 bits matches no algorithm entry, so findCipherAlgorithm returns an empty name and a
    // default Range.
    Cipher::CipherAlgorithm none = findCipherAlgorithm("AES", 200);
    EXPECT_TRUE(none.name.empty());
    EXPECT_EQ(none.keyLength, Range());

    ASSERT_NE(NameIO::New(rel::Interface("nameio/null", 1, 0, 0), nullptr, nullptr), nullptr);
    // nameio/null only implements version 1, so a version 2 request returns null.
    EXPECT_EQ(NameIO::New(rel::Interface("nameio/null", 2, 0, 0), nullptr, nullptr), nullptr);
}

// Each test gets a fresh AES-256 cipher and a master key derived from fixed text, so results are
// repeatable.
class AESCipherTest : public testing::Test {
protected:
    std::shared_ptr<Cipher> cipher_ = Cipher::New("AES", 256);
    CipherKey master_ = keyFromText(*cipher_, "master key material");
};

TEST_F(AESCipherTest, EncodedKeyRoundTripsAndRejectsAWrongMasterKey) {
    // 52 bytes is the encoded size of an AES-256 key, the same width as each key entry in the file
    // header.
    ASSERT_EQ(cipher_->encodedKeySize(), 52);
    CipherKey key = cipher_->newRandomKey();
    ASSERT_NE(key, nullptr);
    unsigned char encoded[52];
    cipher_->writeKey(key, encoded, master_);

    // With checking on, readKey rejects an encoded key opened under another master key by
    // returning null; with checking off it returns some key, which does not compare equal to the
    // original.
    CipherKey back = cipher_->readKey(encoded, master_, true);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(cipher_->compareKey(key, back));

    CipherKey other = keyFromText(*cipher_, "another master");
    EXPECT_EQ(cipher_->readKey(encoded, other, true), nullptr);
    CipherKey unchecked = cipher_->readKey(encoded, other, false);
    ASSERT_NE(unchecked, nullptr);
    EXPECT_FALSE(cipher_->compareKey(key, unchecked));
}

// Lengths around 64 and an odd 1000 show stream coding takes any length; decoding under seed 43
// instead of 42 does not restore the plain bytes.
TEST_F(AESCipherTest, StreamCodingRoundTripsAnyLengthOnlyWithTheSameSeed) {
    for (int size : {1, 63, 64, 65, 1000}) {
        std::vector<unsigned char> plain(size);
        for (int i = 0; i < size; ++i)
            plain[i] = static_cast<unsigned char>(i * 7);
        std::vector<unsigned char> data = plain;
        ASSERT_TRUE(cipher_->streamEncode(data.data(), size, 42, master_));
        EXPECT_NE(data, plain) << size;
        std::vector<unsigned char> wrongSeed = data;
        ASSERT_TRUE(cipher_->streamDecode(wrongSeed.data(), size, 43, master_));
        EXPECT_NE(wrongSeed, plain) << size;
        ASSERT_TRUE(cipher_->streamDecode(data.data(), size, 42, master_));
        EXPECT_EQ(data, plain) << size;
    }
}

TEST_F(AESCipherTest, BlockCodingIsCbcUnderTheHmacDerivedIV) {
    // Block coding works only on whole cipher blocks: 20 bytes is not a multiple of the 16-byte
    // AES block, and the error arrives as a thrown rlog::Error, not a false return.
    std::vector<unsigned char> odd(20);
    try {
        cipher_->blockEncode(odd.data(), 20, 1, master_);
        FAIL() << "no error for a partial cipher block";
    } catch (const rlog::Error& e) {
        EXPECT_STREQ(e.message(), "Invalid data size, not multiple of block size");
    }

    // The stored format: IV = HMAC-SHA1(key bytes; key IV bytes, seed little-endian)[0..16),
    // then AES-256-CBC without padding.
    auto key = asSSLKey(master_);
    // Distinct bytes make the little-endian order visible: the MAC input ends 08 07 06 05 04 03 02
    // 01.
    const uint64_t seed = 0x0102030405060708ull;
    std::vector<unsigned char> macInput(key->ivData(), key->ivData() + 16);
    for (int i = 0; i < 8; ++i)
        macInput.push_back(static_cast<unsigned char>(seed >> (8 * i)));
    // The HMAC gives 20 bytes, and EVP_aes_256_cbc reads only the first 16 as its IV.
    std::vector<unsigned char> iv = hmacSha1(key->keyData(), 32, macInput);

    std::vector<unsigned char> plain(32);
    for (int i = 0; i < 32; ++i)
        plain[i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> expected(32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key->keyData(), iv.data());
    // Padding is off so 32 input bytes give exactly 32 output bytes, matching blockEncode, which
    // codes in place.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, expected.data(), &len, plain.data(), 32);
    EVP_CIPHER_CTX_free(ctx);

    std::vector<unsigned char> data = plain;
    ASSERT_TRUE(cipher_->blockEncode(data.data(), 32, seed, master_));
    EXPECT_EQ(data, expected);
    ASSERT_TRUE(cipher_->blockDecode(data.data(), 32, seed, master_));
    EXPECT_EQ(data, plain);
}

// Each 20-byte round hashes the previous round's digest followed by the material, then rehashes
// the digest 15 more times, 16 SHA-1 passes in all; the first round has no previous digest. Three
// rounds give 60 bytes, of which the first 48 are compared with the key buffer.
TEST_F(AESCipherTest, KeyFromBytesIsTheSixteenFoldSha1Chain) {
    const std::string material = "user key bytes";
    auto key = asSSLKey(keyFromText(*cipher_, material));
    std::vector<unsigned char> stream;
    std::vector<unsigned char> previous;
    while (stream.size() < 48) {
        std::vector<unsigned char> input = previous;
        input.insert(input.end(), material.begin(), material.end());
        unsigned char d[20];
        SHA1(input.data(), input.size(), d);
        for (int round = 1; round < 16; ++round)
            SHA1(d, 20, d);
        previous.assign(d, d + 20);
        stream.insert(stream.end(), d, d + 20);
    }
    EXPECT_EQ(std::vector<unsigned char>(key->keyData(), key->keyData() + 48),
              std::vector<unsigned char>(stream.begin(), stream.begin() + 48));

    // Empty material derives nothing and leaves the key bytes zero.
    auto empty = asSSLKey(cipher_->newKey(static_cast<const unsigned char*>(nullptr), 0));
    EXPECT_EQ(std::vector<unsigned char>(empty->keyData(), empty->keyData() + 48),
              std::vector<unsigned char>(48, 0));
}

TEST_F(AESCipherTest, MacFoldsTheDigestAndChainsTheIV) {
    // The array holds a terminating NUL, but only the 10 visible characters are MACed.
    const unsigned char data[] = "some bytes";
    auto key = asSSLKey(master_);
    std::vector<unsigned char> md =
        hmacSha1(key->keyData(), 32, std::vector<unsigned char>(data, data + 10));
    unsigned char h[8] = {};
    // Bytes 0..18 of the 20-byte digest are XOR-folded into 8 bytes, byte i into position i % 8,
    // and the result is read big-endian; MAC_32 then XORs the high and low 32-bit halves.
    for (int i = 0; i < 19; ++i)
        h[i % 8] ^= md[i];
    uint64_t expected = 0;
    for (unsigned char b : h)
        expected = (expected << 8) | b;
    EXPECT_EQ(cipher_->MAC_64(data, 10, master_), expected);
    EXPECT_EQ(cipher_->MAC_32(data, 10, master_),
              static_cast<unsigned>((expected >> 32) ^ (expected & 0xffffffff)));

    // With a chain pointer the result is also stored there, and the stored value feeds the next
    // call, so the same data MACed again gives a different value.
    uint64_t chained = 5;
    const uint64_t first = cipher_->MAC_64(data, 10, master_, &chained);
    EXPECT_EQ(chained, first);
    EXPECT_NE(cipher_->MAC_64(data, 10, master_, &chained), first);
}

TEST_F(AESCipherTest, OlderInterfaceUsesTheMultiplicativeIV) {
    // Version 2 of ssl/aes selects the older IV derivation; SSL_Cipher is needed to reach setIVec
    // directly.
    std::shared_ptr<Cipher> v2cipher = Cipher::New(rel::Interface("ssl/aes", 2, 0, 0), 256);
    auto& ssl = dynamic_cast<SSL_Cipher&>(*v2cipher);
    auto key = asSSLKey(keyFromText(*v2cipher, "k"));
    const uint32_t s = 77;
    // Only the low 32 bits of the seed enter the two products p and q, whose bytes are XORed into
    // the key's 16 IV bytes in the order of `mix`.
    const uint32_t p = 0x060a4011u * s, q = 0x0221040du * (s ^ 0xD3FEA11Cu);
    unsigned char expected[16];
    std::memcpy(expected, key->ivData(), 16);
    const uint32_t mix[16] = {p >> 24, q >> 16, p >> 8,  q,       q >> 24, p >> 16, q >> 8, p,
                              p,       q >> 8,  p >> 16, q >> 24, p >> 24, q >> 16, p >> 8, q};
    for (int i = 0; i < 16; ++i)
        expected[i] ^= static_cast<unsigned char>(mix[i]);
    unsigned char ivec[16];
    // Bit 40 of the seed is set to show the high 32 bits are ignored: the result must match the
    // one built from s = 77 alone.
    ssl.setIVec(ivec, (uint64_t{1} << 40) | s, key);  // only the low 32 bits count
    EXPECT_EQ(0, std::memcmp(ivec, expected, 16));
}

TEST(BlowfishCipherTest, CodesWhenTheLegacyProviderIsLoaded) {
    std::shared_ptr<Cipher> bf = Cipher::New("Blowfish", 160);
    // Creating a Blowfish cipher yields null when the legacy provider failed to load, which
    // openssl_init reports without stopping.
    if (!bf) GTEST_SKIP() << "legacy provider not available";
    EXPECT_EQ(bf->cipherBlockSize(), 8);
    CipherKey key = keyFromText(*bf, "bf");
    std::vector<unsigned char> plain(24, 0x5a), data = plain;
    // 24 bytes are three whole 8-byte Blowfish blocks, so block coding accepts them.
    ASSERT_TRUE(bf->blockEncode(data.data(), 24, 3, key));
    EXPECT_NE(data, plain);
    ASSERT_TRUE(bf->blockDecode(data.data(), 24, 3, key));
    EXPECT_EQ(data, plain);
}

TEST(NullCipherTest, PassesDataThroughWithOneSharedKey) {
    std::shared_ptr<Cipher> null = Cipher::New("Null", 0);
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(null->encodedKeySize(), 0);
    // Every Null key compares equal to every other, and its encoded key takes no bytes.
    EXPECT_TRUE(null->compareKey(null->newRandomKey(), null->newKey("pw", 2)));
    unsigned char data[3] = {1, 2, 3};
    EXPECT_TRUE(null->streamEncode(data, 3, 9, null->newRandomKey()));
    // Stream coding leaves the data unchanged, so the last byte is still 3.
    EXPECT_EQ(data[2], 3);
}

}  // namespace tvlfs
