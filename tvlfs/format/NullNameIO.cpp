/*
 * A name coding that copies bytes unchanged. Both length bounds equal the input length, and both
 * coders copy length bytes, return that count and ignore the iv.
 */
#include "NullNameIO.h"

#include <cstring>

namespace tvlfs {

const rel::Interface NNIOIface("nameio/null", 1, 0, 0);

// The cipher, key and requested interface are ignored; interface() always reports NNIOIface.
std::shared_ptr<NameIO> NewNNIO(const rel::Interface&, const std::shared_ptr<Cipher>&,
                                const CipherKey&) {
    return std::make_shared<NullNameIO>();
}

NullNameIO::NullNameIO() = default;

NullNameIO::~NullNameIO() = default;

rel::Interface NullNameIO::interface() const {
    return NNIOIface;
}

int NullNameIO::maxEncodedNameLen(int plaintextNameLen) const {
    return plaintextNameLen;
}

int NullNameIO::maxDecodedNameLen(int encodedNameLen) const {
    return encodedNameLen;
}

int NullNameIO::encodeName(const char* plaintextName, int length, uint64_t*,
                           char* encodedName) const {
    // No terminator is written; NameIO's string wrappers get one from their zero-filled buffer.
    std::memcpy(encodedName, plaintextName, static_cast<size_t>(length));
    return length;
}

int NullNameIO::decodeName(const char* encodedName, int length, uint64_t*,
                           char* plaintextName) const {
    std::memcpy(plaintextName, encodedName, static_cast<size_t>(length));
    return length;
}

}  // namespace tvlfs
