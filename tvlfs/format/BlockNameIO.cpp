/*
 * Codes file names by padding them to whole cipher blocks, prefixing a 16-bit MAC of the padded
 * name, and block-coding them under an IV mixed from the MAC and, at interface 3 or later, the
 * chained IV. The bytes are then written six bits per character. Decoding reverses these steps,
 * checks the padding and the MAC, and throws on mismatch. The iv pointer also goes to MAC_16,
 * which per Cipher mixes it in and replaces it, so successive calls sharing one iv chain their
 * results.
 */
#include "BlockNameIO.h"

#include <cstring>
#include <vector>

#include "Assert.h"
#include "base64.h"

namespace tvlfs {

namespace {

// Two MAC bytes lead every encoded name.
constexpr int MacBytes = 2;
constexpr int DefaultBlockSize = 8;

}  // namespace

rel::Interface BlockNameIO::CurrentInterface() {
    return rel::Interface("nameio/block", 3, 0, 1);
}

std::shared_ptr<NameIO> NewBlockNameIO(const rel::Interface& iface,
                                       const std::shared_ptr<Cipher>& cipher,
                                       const CipherKey& key) {
    return std::make_shared<BlockNameIO>(iface, cipher, key);
}

BlockNameIO::BlockNameIO(const rel::Interface& iface, const std::shared_ptr<Cipher>& cipher,
                         const CipherKey& key)
    : interface_(iface.current()),
      bs_(cipher ? cipher->cipherBlockSize() : DefaultBlockSize),
      cipher_(cipher),
      key_(key) {
    const int blockSize = bs_;
    // The padding count is stored in one byte, and bs_ bounds it.
    rAssert(blockSize < 128);
}

BlockNameIO::~BlockNameIO() = default;

rel::Interface BlockNameIO::interface() const {
    return CurrentInterface();
}

int BlockNameIO::maxEncodedNameLen(int plaintextNameLen) const {
    // bs_ 16 and a 20-byte name give 2 blocks, 34 bytes and (272 + 5) / 6 = 46 characters; a name
    // filling whole blocks still gains a padding block.
    const int blocks = (plaintextNameLen + bs_) / bs_;
    return ((blocks * bs_ + MacBytes) * 8 + 5) / 6;
}

int BlockNameIO::maxDecodedNameLen(int encodedNameLen) const {
    // Six bits per character, minus the MAC bytes.
    return 6 * encodedNameLen / 8 - MacBytes;
}

int BlockNameIO::encodeName(const char* plaintextName, int length, uint64_t* iv,
                            char* encodedName) const {
    unsigned char* out = reinterpret_cast<unsigned char*>(encodedName);
    // padding runs from 1 to bs_, never 0, so the last byte always says how much to strip; a
    // 16-byte name with bs_ 16 gets 16.
    const int padding = bs_ - length % bs_;
    std::memcpy(out + MacBytes, plaintextName, static_cast<size_t>(length));
    std::memset(out + MacBytes + length, padding, static_cast<size_t>(padding));
    const int codedLength = length + padding;

    // Below interface 3 the seed is 0, though MAC_16 still receives iv.
    const uint64_t seed = (iv != nullptr && interface_ >= 3) ? *iv : 0;
    const unsigned int mac = cipher_->MAC_16(out + MacBytes, codedLength, key_, iv);
    out[0] = static_cast<unsigned char>((mac >> 8) & 0xff);
    out[1] = static_cast<unsigned char>(mac & 0xff);

    // The MAC depends on the whole padded name and is mixed into the IV, so names that differ
    // anywhere code differently from the first block on.
    cipher_->blockEncode(out + MacBytes, codedLength, seed ^ mac, key_);

    const int byteLength = codedLength + MacBytes;
    const int encodedLength = (byteLength * 8 + 5) / 6;
    // Regroups the bits in place from 8 to 6 per unit; 34 bytes become 46 units.
    changeBase2Inline(out, byteLength, 8, 6, true);
    B64ToAscii(out, encodedLength);
    return encodedLength;
}

int BlockNameIO::decodeName(const char* encodedName, int length, uint64_t* iv,
                            char* plaintextName) const {
    // The inverse of the size rule: 46 characters give 6 * 46 / 8 - 2 = 32 coded bytes.
    const int decodedLength = 6 * length / 8 - MacBytes;
    // Anything shorter than one block cannot have come from encodeName.
    if (decodedLength < bs_) throw ERROR("Filename too small to decode");

    std::vector<unsigned char> bytes(encodedName, encodedName + length);
    AsciiToB64(bytes.data(), length);
    changeBase2Inline(bytes.data(), length, 6, 8, false);
    // Big-endian, as encodeName wrote it.
    const unsigned int mac = (static_cast<unsigned int>(bytes[0]) << 8) | bytes[1];
    const uint64_t seed = (iv != nullptr && interface_ >= 3) ? *iv : 0;

    unsigned char* coded = bytes.data() + MacBytes;
    cipher_->blockDecode(coded, decodedLength, seed ^ mac, key_);
    const int padding = coded[decodedLength - 1];
    const int finalSize = decodedLength - padding;
    // Rejects padding counts that encodeName never writes.
    if (padding > bs_ || finalSize < 0) {
        rDebug("padding, _bx, finalSize = %i, %i, %i", padding, bs_, finalSize);
        throw ERROR("invalid padding size");
    }
    std::memcpy(plaintextName, coded, static_cast<size_t>(finalSize));
    plaintextName[finalSize] = '\0';

    // Recomputed with the same iv, which advances the chain the same way encoding did.
    const unsigned int mac2 = cipher_->MAC_16(coded, decodedLength, key_, iv);
    if (mac2 != mac) {
        rDebug("checksum mismatch: expected %u, got %u", mac, mac2);
        rDebug("on decode of %i bytes", finalSize);
        throw ERROR("checksum mismatch in filename decode");
    }
    return finalSize;
}

}  // namespace tvlfs
