/*
 * Gives the stream name coder its identity and its length arithmetic, which reserves two bytes
 * beyond the name and counts 6-bit digits. Its encode and decode overrides write nothing and
 * return 0, so only the interface and the length limits carry information.
 */
#include "StreamNameIO.h"

namespace tvlfs {

rel::Interface StreamNameIO::CurrentInterface() {
    // interface() returns this fixed version rather than the one passed to the constructor.
    return rel::Interface("nameio/stream", 2, 1, 2);
}

std::shared_ptr<NameIO> NewStreamNameIO(const rel::Interface& iface,
                                        const std::shared_ptr<Cipher>& cipher,
                                        const CipherKey& key) {
    return std::make_shared<StreamNameIO>(iface, cipher, key);
}

StreamNameIO::StreamNameIO(const rel::Interface& iface, const std::shared_ptr<Cipher>& cipher,
                           const CipherKey& key)
    : interface_(iface.current()), cipher_(cipher), key_(key) {}

StreamNameIO::~StreamNameIO() = default;

rel::Interface StreamNameIO::interface() const {
    return CurrentInterface();
}

int StreamNameIO::maxEncodedNameLen(int plaintextNameLen) const {
    // Adds two bytes, converts to bits and rounds up to whole 6-bit digits: a 10-byte name gives
    // 12 bytes, 96 bits and (96+5)/6 = 16 digits.
    return ((plaintextNameLen + 2) * 8 + 5) / 6;
}

int StreamNameIO::maxDecodedNameLen(int encodedNameLen) const {
    // Inverts the rule above with truncating division: 16 digits give 96/8 = 12 bytes, less 2 =
    // 10.
    return 6 * encodedNameLen / 8 - 2;
}

// Leaves encodedName untouched and reports a length of 0.
int StreamNameIO::encodeName(const char*, int, uint64_t*, char*) const {
    return 0;
}

int StreamNameIO::decodeName(const char*, int, uint64_t*, char*) const {
    return 0;
}

}  // namespace tvlfs
