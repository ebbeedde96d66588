/*
 * Implements a Cipher that leaves data untouched. Every key request, however it is made, returns
 * the same shared NullKey object, and written keys take no bytes. MACs are always zero, and every
 * coder returns true without touching the buffer. randomize fills the buffer with zeros instead of
 * random bytes.
 */
#include "NullCipher.h"

#include <cstring>

namespace tvlfs {

const rel::Interface NullInterface("nullCipher", 1, 0, 0);

namespace {

class NullKey : public AbstractCipherKey {};

// One key object stands for every Null-cipher key.
const CipherKey gNullKey = std::make_shared<NullKey>();

}  // namespace

// The key length argument is ignored.
std::shared_ptr<Cipher> NewNullCipher(const rel::Interface& iface, int) {
    return std::make_shared<NullCipher>(iface);
}

NullCipher::NullCipher(const rel::Interface& iface) : iface_(iface) {}

NullCipher::~NullCipher() = default;

rel::Interface NullCipher::interface() const {
    return iface_;
}

CipherKey NullCipher::newKey(const char*, int, int&, long, const unsigned char*, int) {
    return gNullKey;
}

CipherKey NullCipher::newKey(const char*, int) {
    return gNullKey;
}

CipherKey NullCipher::newKey(const unsigned char*, int) {
    return gNullKey;
}

CipherKey NullCipher::newRandomKey() {
    return gNullKey;
}

CipherKey NullCipher::readKey(const unsigned char*, const CipherKey&, bool) {
    return gNullKey;
}

void NullCipher::writeKey(const CipherKey&, unsigned char*, const CipherKey&) {}

std::string NullCipher::encodeAsString(const CipherKey&, const CipherKey&) {
    return {};
}

bool NullCipher::compareKey(const CipherKey& a, const CipherKey& b) const {
    // True only when both are the very same non-null NullKey object. Every key from this cipher is
    // gNullKey, so any two of them compare equal, while a key from another cipher does not.
    return a && a == b && std::dynamic_pointer_cast<NullKey>(a) != nullptr;
}

int NullCipher::keySize() const {
    return 0;
}

int NullCipher::encodedKeySize() const {
    return 0;
}

int NullCipher::cipherBlockSize() const {
    // With a block size of 1, every buffer length is a whole number of blocks.
    return 1;
}

bool NullCipher::randomize(unsigned char* buffer, int length, bool) const {
    std::memset(buffer, 0, static_cast<size_t>(length));
    return true;
}

uint64_t NullCipher::MAC_64(const unsigned char*, int, const CipherKey&, uint64_t*) const {
    return 0;
}

bool NullCipher::streamEncode(unsigned char*, int, uint64_t, const CipherKey&) const {
    return true;
}

bool NullCipher::streamDecode(unsigned char*, int, uint64_t, const CipherKey&) const {
    return true;
}

bool NullCipher::blockEncode(unsigned char*, int, uint64_t, const CipherKey&) const {
    return true;
}

bool NullCipher::blockDecode(unsigned char*, int, uint64_t, const CipherKey&) const {
    return true;
}

}  // namespace tvlfs
