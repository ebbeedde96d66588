/*
 * Tests encrypted file contents end to end on real files in a temporary directory, using the
 * CipherFile helper and test configurations built from a user key, a share key and a share key id.
 * The fixture's store writes a whole file through a fresh CipherFile and load reads it back at the
 * size the layer reports, so each test can compare plain data with the raw bytes on disk. The
 * tests cover the 512-byte header field by field, opening through the user entry, the share entry,
 * the key map and the older volume entry, header upgrade, pass-through of plain and unopenable
 * files, recognising already-encrypted bytes written to a new file, holes, truncation, key reloads
 * while a file is open, and size limits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <utility>

#include "BlockLayout.h"
#include "CipherFileIO.h"
#include "CipherHeader.h"
#include "TestVolume.h"

namespace tvlfs {

using namespace CipherHeaderLayout;

namespace {

// Share key id written into the header at byte 300 by files this config creates.
const char* const ShareKeyId = "5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const char* const OtherShareKeyId = "11111111-2222-4333-8444-555555555555";

// Wraps a key in the shared KeySlot handle the config's key map stores.
KeySlotHandle slotFor(const CipherKey& key) {
    return std::make_shared<KeySlot>(KeySlot{key});
}

// The header's version field is stored big-endian, e.g. bytes 01 32 b6 69 read as 20100713.
uint32_t bigEndian32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

class CipherFileIOTest : public testing::Test {
protected:
    TempDir dir_;
    std::shared_ptr<FSConfig> config_ = makeTestConfig("user kek", "share key", ShareKeyId);

    // The file is created empty first, so CipherFile opens an existing empty file and encrypts
    // from the first write.
    std::string store(const std::string& name, const std::vector<unsigned char>& plain,
                      std::shared_ptr<FSConfig> with = nullptr) {
        const std::string path = dir_.file(name);
        writeFileBytes(path, {});
        CipherFile file(path, with ? with : config_);
        EXPECT_TRUE(file.write(0, plain));
        return path;
    }
    // Reads as many bytes as getSize reports: the plain size for a file this config can open, the
    // raw size otherwise.
    std::vector<unsigned char> load(const std::string& path,
                                    std::shared_ptr<FSConfig> with = nullptr) {
        CipherFile file(path, with ? with : config_, O_RDONLY);
        return file.read(0, static_cast<int>(file.io.getSize()));
    }
};

}  // namespace

// Stored size is the plain size plus the 512-byte header, except an empty file, which gets no
// header at all; 1048583 is 2^20 + 7, so it ends in a partial block.
TEST_F(CipherFileIOTest, ContentsRoundTripAndGrowByTheHeaderOnly) {
    for (size_t size : {0u, 1u, 15u, 16u, 511u, 512u, 513u, 1000u, 4096u, 1048583u}) {
        const auto plain = patternBytes(size);
        const std::string path = store("f" + std::to_string(size), plain);
        EXPECT_EQ(readFileBytes(path).size(), size == 0 ? 0 : size + 512) << size;
        EXPECT_EQ(load(path), plain) << size;
    }
}

// 333-byte writes straddle block boundaries, so most of them need a partial-block merge; the
// mid-file read checks the result before the file is closed.
TEST_F(CipherFileIOTest, SmallScatteredWritesReadBackLikeOneWrite) {
    const auto plain = patternBytes(3000, 3);
    const std::string path = dir_.file("chunks");
    writeFileBytes(path, {});
    {
        CipherFile file(path, config_);
        for (size_t offset = 0; offset < plain.size(); offset += 333) {
            const size_t n = std::min<size_t>(333, plain.size() - offset);
            ASSERT_TRUE(file.write(static_cast<int64_t>(offset),
                                   {plain.begin() + offset, plain.begin() + offset + n}));
        }
        EXPECT_EQ(file.read(1000, 700),
                  std::vector<unsigned char>(plain.begin() + 1000, plain.begin() + 1700));
    }
    EXPECT_EQ(load(path), plain);
}

TEST_F(CipherFileIOTest, StoredBytesFollowTheHeaderLayoutAndBlockCoding) {
    const auto plain = patternBytes(1100);
    const std::string path = store("layout", plain);
    const auto stored = readFileBytes(path);
    // 1100 plain bytes plus the 512-byte header give 1612.
    ASSERT_EQ(stored.size(), 1612u);
    const unsigned char* header = stored.data();

    // The header is laid out as fixed fields: text prefix at 0, an identifier string at 128,
    // version at 160, a 16-byte key id at 164 (zero here), the 52-byte user entry at 180, a
    // 52-byte volume entry at 232 (zero here), a 16-byte id at 284, the share key id at 300, the
    // share entry at 316, and zeros from 368 to 512.
    EXPECT_EQ(0, std::memcmp(header, "Tolvarin encrypted file, ", 25));
    EXPECT_EQ(0, std::memcmp(header + 128, "141ABEC8043A411086E9E50F46D5D24B", 32));
    EXPECT_EQ(bigEndian32(header + 160), 20140128u);
    EXPECT_EQ(std::vector<unsigned char>(header + 164, header + 180),
              std::vector<unsigned char>(16, 0));
    EXPECT_EQ(std::vector<unsigned char>(header + 232, header + 284),
              std::vector<unsigned char>(52, 0));
    Uuid id;
    std::memcpy(id.data, header + 284, 16);
    EXPECT_EQ(uuidText(id), "00000000-0000-0000-0000-000000001234");
    std::memcpy(id.data, header + 300, 16);
    EXPECT_EQ(uuidText(id), ShareKeyId);
    EXPECT_EQ(std::vector<unsigned char>(header + 368, header + 512),
              std::vector<unsigned char>(144, 0));

    // The user entry and the share entry both hold the same file key.
    Cipher& cipher = *config_->cipher;
    // The user entry at 180 opens under the user key and the share entry at 316 under the share
    // key; both must yield the same file key.
    CipherKey fek = cipher.readKey(header + 180, config_->userKey, true);
    ASSERT_NE(fek, nullptr);
    CipherKey viaShare = cipher.readKey(header + 316, config_->shareKey, true);
    ASSERT_NE(viaShare, nullptr);
    EXPECT_TRUE(cipher.compareKey(fek, viaShare));

    // Block n under seed n XOR fileIV: full blocks in block coding, the short tail in stream
    // coding.
    const uint64_t fileIV = fileIVFromKey(fek);
    // Plain block 0 lands at stored offset 512, just past the header, and each block is coded with
    // its own seed.
    std::vector<unsigned char> block(plain.begin(), plain.begin() + 512);
    cipher.blockEncode(block.data(), 512, BlockLayout::blockSeed(0, fileIV), fek);
    EXPECT_EQ(block, std::vector<unsigned char>(stored.begin() + 512, stored.begin() + 1024));
    block.assign(plain.begin() + 512, plain.begin() + 1024);
    cipher.blockEncode(block.data(), 512, BlockLayout::blockSeed(1, fileIV), fek);
    EXPECT_EQ(block, std::vector<unsigned char>(stored.begin() + 1024, stored.begin() + 1536));
    // The last 1100 - 1024 = 76 bytes do not fill a block, so they are stream coded under block
    // 2's seed and stored without padding.
    std::vector<unsigned char> tail(plain.begin() + 1024, plain.end());
    cipher.streamEncode(tail.data(), 76, BlockLayout::blockSeed(2, fileIV), fek);
    EXPECT_EQ(tail, std::vector<unsigned char>(stored.begin() + 1536, stored.end()));

    // The same plaintext in another file codes differently under its own key.
    EXPECT_NE(readFileBytes(store("twin", plain)), stored);
}

// Two ways in without the writer's user key: a config with the same share key and id opens through
// the share entry, and a config with another share id opens only after the writer's share key is
// put in its key map under that id.
TEST_F(CipherFileIOTest, HeaderOpensThroughTheShareEntryOrTheKeyMap) {
    const auto plain = patternBytes(700);
    const std::string path = store("shared", plain);

    // Another user of the same share: different user key, same share key and id.
    auto member = makeTestConfig("someone else", "share key", ShareKeyId);
    EXPECT_EQ(load(path, member), plain);

    // A user whose own share key differs but who has this share key loaded by id.
    auto recipient =
        makeTestConfig("recipient", "own share", "11111111-2222-4333-8444-555555555555");
    CipherFile closed(path, recipient, O_RDONLY);
    // Before the key arrives the file is recognised as encrypted but cannot be opened.
    EXPECT_FALSE(closed.io.isDecipherableCipherText());
    recipient->putKey(ShareKeyId, std::make_shared<KeySlot>(KeySlot{member->shareKey}));
    EXPECT_EQ(load(path, recipient), plain);
}

TEST_F(CipherFileIOTest, OlderHeaderOpensThroughTheVolumeEntryAndUpgrades) {
    const auto plain = patternBytes(600, 9);
    const std::string path = store("old", plain);
    auto stored = readFileBytes(path);
    Cipher& cipher = *config_->cipher;
    CipherKey fek = cipher.readKey(stored.data() + 180, config_->userKey, true);

    // Rewrite it as a 20100713 header: foreign user entry, fek under a volume key named by the key
    // id.
    const std::string volumeKeyId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
    auto foreign = makeTestConfig("foreign user", "x", ShareKeyId);
    CipherKey volumeKey = cipher.newKey("volume", 6);
    Uuid keyId;
    ASSERT_TRUE(parseUuid(volumeKeyId, keyId));
    // Bytes 01 32 b6 69 are 20100713 big-endian; the old layout names the volume key by the id at
    // 164 and holds the file key in the volume entry at 232.
    stored[160] = 0x01;
    stored[161] = 0x32;
    stored[162] = 0xb6;
    stored[163] = 0x69;  // 20100713
    std::memcpy(stored.data() + 164, keyId.data, 16);
    // The user entry is re-encoded under a different user's key, so this config cannot use it and
    // must go through the volume entry.
    cipher.writeKey(fek, stored.data() + 180, foreign->userKey);
    cipher.writeKey(fek, stored.data() + 232, volumeKey);
    // Clearing 284..512 removes the ids and the share entry, leaving only the old-style fields.
    std::memset(stored.data() + 284, 0, 512 - 284);
    writeFileBytes(path, stored);

    // Without the volume key in the map, the file is passed through raw, which differs from the
    // plain bytes.
    EXPECT_NE(load(path), plain);  // no key opens it yet: raw bytes
    config_->putKey(volumeKeyId, std::make_shared<KeySlot>(KeySlot{volumeKey}));
    EXPECT_EQ(load(path), plain);

    {
        CipherFile file(path, config_);
        // readHeader(true) opens the old header via the key map; updateCipherHeader(true) rewrites
        // it in the current layout with this user's entry.
        ASSERT_TRUE(file.io.readHeader(true));
        EXPECT_EQ(file.io.getVersion(), 20100713u);
        EXPECT_FALSE(file.io.isUKEKEntryValid());
        ASSERT_TRUE(file.io.updateCipherHeader(true));
    }
    // With every loaded key gone, the upgraded file must still open through the fresh user entry,
    // and it now carries the share key id.
    config_->eraseAllKeys();
    const auto upgraded = readFileBytes(path);
    EXPECT_EQ(bigEndian32(upgraded.data() + 160), 20140128u);
    EXPECT_EQ(load(path), plain);
    Uuid shareId;
    std::memcpy(shareId.data, upgraded.data() + 300, 16);
    EXPECT_EQ(uuidText(shareId), ShareKeyId);
}

TEST_F(CipherFileIOTest, FilesNoKeyOpensPassThroughUnchanged) {
    const auto plain = patternBytes(600, 4);
    const std::string plainPath = dir_.file("plain");
    writeFileBytes(plainPath, plain);
    {
        // A file without a header is not ciphertext: size, reads and truncation act on the raw
        // bytes.
        CipherFile file(plainPath, config_);
        EXPECT_EQ(file.io.getSize(), 600);
        EXPECT_FALSE(file.io.isCipherText());
        EXPECT_EQ(file.read(0, 1000), plain);
        ASSERT_EQ(file.io.truncate(100), 0);
    }
    EXPECT_EQ(readFileBytes(plainPath),
              std::vector<unsigned char>(plain.begin(), plain.begin() + 100));

    const std::string sealed =
        store("sealed", plain, makeTestConfig("a", "b", "99999999-2222-4333-8444-555555555555"));
    const auto raw = readFileBytes(sealed);
    CipherFile file(sealed, config_, O_RDONLY);
    EXPECT_TRUE(file.io.isCipherText());
    EXPECT_FALSE(file.io.isDecipherableCipherText());
    struct stat st;
    ASSERT_EQ(file.io.getAttr(&st), 0);
    // The raw size is reported, 600 + 512 = 1112, and reads return the stored bytes unchanged.
    EXPECT_EQ(st.st_size, 1112);
    EXPECT_EQ(file.read(0, 2000), raw);
}

// Stored encrypted bytes written into a new empty file in 512-byte pieces are recognised and kept
// as they are, not encrypted a second time.
TEST_F(CipherFileIOTest, WritingAnEncryptedFileStoresItAsIs) {
    const auto plain = patternBytes(1300, 5);
    const auto encrypted = readFileBytes(store("source", plain));
    const std::string copy = dir_.file("copy");
    writeFileBytes(copy, {});
    {
        CipherFile file(copy, config_);
        for (size_t offset = 0; offset < encrypted.size(); offset += 512) {
            const size_t n = std::min<size_t>(512, encrypted.size() - offset);
            ASSERT_TRUE(file.write(static_cast<int64_t>(offset),
                                   {encrypted.begin() + offset, encrypted.begin() + offset + n}));
        }
    }
    EXPECT_EQ(readFileBytes(copy), encrypted);
    EXPECT_EQ(load(copy), plain);
}

TEST_F(CipherFileIOTest, ZeroBlocksReadAsHolesAndTruncateRecodesTheTail) {
    const std::string path = dir_.file("sparse");
    writeFileBytes(path, {});
    {
        CipherFile file(path, config_);
        // Three bytes at 1500 leave 1500 bytes nobody wrote; the reported size is the plain end,
        // 1503, and the gap reads back as zeros.
        ASSERT_TRUE(file.write(1500, {1, 2, 3}));
        EXPECT_EQ(file.io.getSize(), 1503);
    }
    auto expected = std::vector<unsigned char>(1500, 0);
    expected.insert(expected.end(), {1, 2, 3});
    EXPECT_EQ(load(path), expected);

    const auto plain = patternBytes(2000, 6);
    const std::string cut = store("cut", plain);
    {
        CipherFile file(cut, config_);
        // Cutting 2000 plain bytes to 100 leaves a partial block 0, which is coded again as a
        // short tail; stored size is 512 + 100 = 612.
        ASSERT_EQ(file.io.truncate(100), 0);
    }
    EXPECT_EQ(readFileBytes(cut).size(), 612u);
    EXPECT_EQ(load(cut), std::vector<unsigned char>(plain.begin(), plain.begin() + 100));
}

TEST_F(CipherFileIOTest, UserEntryCanBeRewrittenForTheCurrentUser) {
    const auto plain = patternBytes(50, 8);
    auto member = makeTestConfig("member", "share key", ShareKeyId);
    const std::string path = store("member", plain, member);
    {
        // The file was written by `member`, which shares the share key, so this config opens it
        // through the share entry while its own user entry is still invalid.
        CipherFile file(path, config_);
        ASSERT_TRUE(file.io.readHeader(true));
        EXPECT_FALSE(file.io.isUKEKEntryValid());
        // updateUKEKEntry rewrites the user entry so that it opens under this config's user key,
        // as the readKey at 180 then checks.
        ASSERT_TRUE(file.io.updateUKEKEntry());
    }
    CipherKey fek =
        config_->cipher->readKey(readFileBytes(path).data() + 180, config_->userKey, true);
    EXPECT_NE(fek, nullptr);
}

// putKey does not replace an existing id: the second slot is dropped and lookup still returns the
// first.
TEST(FSConfigTest, KeyMapKeepsTheFirstKeyAndResetsToTheVolumeKey) {
    auto config = makeTestConfig("u", "s", ShareKeyId);
    auto first = std::make_shared<KeySlot>(KeySlot{config->userKey});
    config->putKey("id", first);
    config->putKey("id", std::make_shared<KeySlot>(KeySlot{config->shareKey}));
    EXPECT_EQ(config->lookupKey("id"), first);
    config->eraseKey("id");
    config->putKey("id", std::make_shared<KeySlot>(KeySlot{config->shareKey}));
    KeySlotHandle held = config->lookupKey("id");
    EXPECT_EQ(held->key, config->shareKey);

    // eraseAllKeys leaves exactly one entry, the all-zero id holding a null key, and a handle
    // taken before the erase keeps its key.
    config->eraseAllKeys();
    EXPECT_EQ(config->keyCount(), 1u);
    KeySlotHandle volume = config->lookupKey("00000000-0000-0000-0000-000000000000");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->key, nullptr);
    EXPECT_EQ(held->key, config->shareKey);  // still usable by its holder
}

TEST_F(CipherFileIOTest, NewFilesAreSniffedOnceWhateverTheWriteSizes) {
    const auto plain = patternBytes(2600, 11);
    const auto encrypted = readFileBytes(store("source", plain));
    // 2600 plain bytes plus the header give 3112.
    ASSERT_EQ(encrypted.size(), 3112u);
    const auto shortPlain = patternBytes(300, 12);

    std::mt19937 random(15);
    std::vector<size_t> randomSizes;
    // Write sizes from 1 to 1500 drawn from a fixed seed, so the pattern is the same on each run;
    // the lists are reused cyclically by copyIn.
    for (int i = 0; i < 64; ++i)
        randomSizes.push_back(1 + random() % 1500);
    const std::vector<std::pair<std::string, std::vector<size_t>>> patterns = {
        {"1", {1}},     {"100", {100}},   {"511", {511}},   {"512", {512}},          {"513", {513}},
        {"700", {700}}, {"1000", {1000}}, {"4096", {4096}}, {"random", randomSizes},
    };
    // The block layer and the kernel ask for the size between writes; it must follow the writes.
    auto copyIn = [&](const std::string& name, const std::vector<unsigned char>& source,
                      const std::vector<size_t>& sizes) {
        const std::string path = dir_.file(name);
        writeFileBytes(path, {});
        CipherFile file(path, config_);
        size_t offset = 0;
        // After each write getSize must equal the bytes written so far: the raw offset while
        // stored encrypted bytes are copied in, the plain offset while plain bytes are.
        for (size_t i = 0; offset < source.size(); ++i) {
            const size_t n = std::min(sizes[i % sizes.size()], source.size() - offset);
            EXPECT_TRUE(file.write(static_cast<int64_t>(offset),
                                   {source.begin() + offset, source.begin() + offset + n}));
            offset += n;
            EXPECT_EQ(file.io.getSize(), static_cast<int64_t>(offset)) << name;
        }
        return path;
    };
    for (const auto& [name, sizes] : patterns) {
        const std::string copy = copyIn("copy" + name, encrypted, sizes);
        EXPECT_EQ(readFileBytes(copy), encrypted) << "stored file written in writes of " << name;
        EXPECT_EQ(load(copy), plain) << name;

        const std::string fresh = copyIn("plain" + name, plain, sizes);
        EXPECT_EQ(readFileBytes(fresh).size(), plain.size() + 512) << name;
        EXPECT_EQ(load(fresh), plain) << "plain file written in writes of " << name;

        // The 300-byte source is shorter than one 512-byte header, yet it too must end up
        // encrypted with a header.
        const std::string small = copyIn("short" + name, shortPlain, sizes);
        EXPECT_EQ(readFileBytes(small).size(), shortPlain.size() + 512) << name;
        EXPECT_EQ(load(small), shortPlain) << name;
    }
}

// The recipient opens the owner's file through the owner's share key put in its key map under the
// owner's share id.
TEST_F(CipherFileIOTest, AnOpenedFileKeepsItsKeyWhileShareKeysAreReloaded) {
    auto owner = makeTestConfig("owner", "owner share", ShareKeyId);
    const auto plain = patternBytes(1500, 12);
    const std::string path = store("shared", plain, owner);
    auto recipient = makeTestConfig("recipient", "own share", OtherShareKeyId);
    recipient->putKey(ShareKeyId, slotFor(owner->shareKey));

    auto expected = plain;
    {
        CipherFile file(path, recipient);
        ASSERT_EQ(file.read(0, 2000), plain);
        // A reload removes every share key, then loads each again.
        recipient->eraseAllKeys();
        EXPECT_EQ(file.io.getSize(), 1500);
        EXPECT_EQ(file.read(0, 2000), plain);
        const auto update = patternBytes(700, 13);
        ASSERT_TRUE(file.write(400, update));
        std::copy(update.begin(), update.end(), expected.begin() + 400);
        EXPECT_EQ(file.read(0, 2000), expected);
        recipient->putKey(ShareKeyId, slotFor(owner->shareKey));
    }
    // The owner must see the recipient's change, so the write was encrypted under the file's own
    // key.
    EXPECT_EQ(load(path, owner), expected);
}

TEST_F(CipherFileIOTest, PlainBytesNeverLandInAFileNoKeyOpens) {
    const auto plain = patternBytes(900, 14);
    const std::string path = store("sealed", plain, makeTestConfig("a", "b", OtherShareKeyId));
    const auto before = readFileBytes(path);
    {
        CipherFile file(path, config_);
        errno = 0;
        // A file this config cannot open refuses writes with EACCES and truncation with -EACCES,
        // and reads still give the raw bytes, so no plain byte is mixed into it.
        EXPECT_FALSE(file.write(100, {1, 2, 3}));
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(file.io.truncate(10), -EACCES);
        EXPECT_EQ(file.read(0, 2000), before);
    }
    EXPECT_EQ(readFileBytes(path), before);

    // Emptied, the file is new again: what is written next is encrypted under this user's keys.
    {
        CipherFile file(path, config_);
        // Truncating to 0 is allowed and empties the file; the next write then starts a new
        // encrypted file with a 512-byte header.
        ASSERT_EQ(file.io.truncate(0), 0);
        ASSERT_TRUE(file.write(0, plain));
    }
    EXPECT_EQ(readFileBytes(path).size(), plain.size() + 512);
    EXPECT_EQ(load(path), plain);
}

TEST_F(CipherFileIOTest, OffsetsPastTheLargestSizeFailCleanly) {
    const auto plain = patternBytes(700, 15);
    const std::string path = store("limits", plain);
    const auto before = readFileBytes(path);
    const int64_t max = std::numeric_limits<int64_t>::max();
    {
        CipherFile file(path, config_);
        // Each offset lies within 512 bytes of the 64-bit maximum, so the write fails with EFBIG,
        // the read returns nothing, and neither the size 700 nor the stored bytes change.
        for (int64_t offset : {max - 3, max - 511, max - 1000}) {
            errno = 0;
            EXPECT_FALSE(file.write(offset, {1, 2, 3})) << offset;
            EXPECT_EQ(errno, EFBIG) << offset;
            EXPECT_TRUE(file.read(offset, 3).empty()) << offset;
        }
        EXPECT_EQ(file.io.truncate(max), -EFBIG);
        EXPECT_EQ(file.io.truncate(max - 511), -EFBIG);
        EXPECT_EQ(file.io.getSize(), 700);
    }
    EXPECT_EQ(readFileBytes(path), before);
}

TEST_F(CipherFileIOTest, AnEmptiedEncryptedFileTakesAStoredFileAsItIsAndPlainBytesOnce) {
    const auto plain = patternBytes(2600, 16);
    const auto encrypted = readFileBytes(store("source", plain));
    const std::string path = store("target", patternBytes(900, 17));
    {
        // The emptied file takes stored encrypted bytes written in 700-byte pieces, which do not
        // line up with the header or blocks, and keeps them byte for byte.
        CipherFile file(path, config_);
        ASSERT_EQ(file.io.truncate(0), 0);
        for (size_t offset = 0; offset < encrypted.size(); offset += 700) {
            const size_t n = std::min<size_t>(700, encrypted.size() - offset);
            ASSERT_TRUE(file.write(static_cast<int64_t>(offset),
                                   {encrypted.begin() + offset, encrypted.begin() + offset + n}));
        }
    }
    EXPECT_EQ(readFileBytes(path), encrypted);

    const auto small = patternBytes(300, 18);
    {
        CipherFile file(path, config_);
        // Emptied again, the 300 plain bytes are encrypted once: stored size is 300 + 512.
        ASSERT_EQ(file.io.truncate(0), 0);
        ASSERT_TRUE(file.write(0, small));
    }
    EXPECT_EQ(readFileBytes(path).size(), small.size() + 512);
    EXPECT_EQ(load(path), small);
}

TEST_F(CipherFileIOTest, LargeUnalignedRequestsMatchSmallOnesAndKeepDamageInItsBlock) {
    // The same content written in one large request per range and 100 bytes at a time must
    // store the same bytes, whatever the partial first and last blocks of each range.
    const auto plain = patternBytes(20000, 5);
    // `small` is a byte-for-byte copy of `large`, so the two must still match after each takes the
    // same ranges, `large` in one write per range and `small` in 100-byte pieces.
    const std::string large = store("large", patternBytes(20000, 9));
    const std::string small = dir_.file("small");
    std::filesystem::copy_file(large, small);
    struct Range {
        int64_t offset;
        int length;
    };
    // The ranges start inside blocks and one runs past the end: 19000 + 3000 grows the file to
    // 22000.
    const Range ranges[] = {{0, 20000}, {100, 5000}, {512, 1024}, {1000, 9000}, {19000, 3000}};
    auto model = patternBytes(20000, 9);
    {
        CipherFile bulk(large, config_);
        CipherFile piecewise(small, config_);
        for (const Range& range : ranges) {
            // Data starts at plain[offset % 7], e.g. 2 for offsets 100 and 19000, so each range
            // carries different bytes.
            const std::vector<unsigned char> data(plain.begin() + range.offset % 7,
                                                  plain.begin() + range.offset % 7 + range.length);
            ASSERT_TRUE(bulk.write(range.offset, data));
            for (int done = 0; done < range.length; done += 100) {
                const int n = std::min(100, range.length - done);
                ASSERT_TRUE(piecewise.write(range.offset + done,
                                            {data.begin() + done, data.begin() + done + n}));
            }
            // The model mirrors every write, growing when a range extends the file, and holds the
            // expected plain content.
            if (model.size() < static_cast<size_t>(range.offset + range.length))
                model.resize(static_cast<size_t>(range.offset + range.length));
            std::copy(data.begin(), data.end(), model.begin() + range.offset);
            // The check reads 7000 bytes from 3 past the start of the block holding the range
            // start, e.g. 515 for offset 1000, clipped to the model size; 18947 + 7000 is clipped
            // to 22000.
            EXPECT_EQ(bulk.read(range.offset - range.offset % 512 + 3, 7000),
                      std::vector<unsigned char>(
                          model.begin() + (range.offset - range.offset % 512 + 3),
                          model.begin() +
                              std::min<int64_t>(model.size(),
                                                range.offset - range.offset % 512 + 3 + 7000)));
        }
    }
    EXPECT_EQ(readFileBytes(large), readFileBytes(small));
    EXPECT_EQ(load(large), model);

    // Damage stays inside its own block when a large read decodes many blocks at once.
    auto stored = readFileBytes(large);
    // Stored offset 512 + 1536 + 10 is byte 10 of plain block 3; the full read must damage only
    // plain bytes 1536..2047 and decode every other block intact.
    stored[512 + 3 * 512 + 10] ^= 0xff;
    writeFileBytes(large, stored);
    CipherFile damaged(large, config_, O_RDONLY);
    const auto seen = damaged.read(0, static_cast<int>(model.size()));
    ASSERT_EQ(seen.size(), model.size());
    EXPECT_TRUE(std::equal(model.begin(), model.begin() + 3 * 512, seen.begin()));
    EXPECT_FALSE(
        std::equal(model.begin() + 3 * 512, model.begin() + 4 * 512, seen.begin() + 3 * 512));
    EXPECT_TRUE(std::equal(model.begin() + 4 * 512, model.end(), seen.begin() + 4 * 512));
}

}  // namespace tvlfs
