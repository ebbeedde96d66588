/*
 * Declares the block-mode name codec and the factory that builds it from an interface, a cipher
 * and a key. The codec holds the interface's current version, the cipher's block size, shared
 * ownership of the cipher and a copy of the key.
 */
#pragma once

#include "NameIO.h"

namespace tvlfs {

std::shared_ptr<NameIO> NewBlockNameIO(const rel::Interface& iface,
                                       const std::shared_ptr<Cipher>& cipher, const CipherKey& key);

// Names padded to whole cipher blocks, MAC-prefixed, block-coded and written in a 64-character
// alphabet.
class BlockNameIO : public NameIO {
public:
    static rel::Interface CurrentInterface();

    BlockNameIO(const rel::Interface& iface, const std::shared_ptr<Cipher>& cipher,
                const CipherKey& key);
    ~BlockNameIO() override;

    using NameIO::decodeName;
    using NameIO::encodeName;

    rel::Interface interface() const override;
    int maxEncodedNameLen(int plaintextNameLen) const override;
    int maxDecodedNameLen(int encodedNameLen) const override;
    int encodeName(const char* plaintextName, int length, uint64_t* iv,
                   char* encodedName) const override;
    int decodeName(const char* encodedName, int length, uint64_t* iv,
                   char* plaintextName) const override;

private:
    // From iface.current(); at 3 or more, the chained IV seeds block coding.
    int interface_;
    // The cipher's block size, or 8 when no cipher is given.
    int bs_;
    std::shared_ptr<Cipher> cipher_;
    CipherKey key_;
};

}  // namespace tvlfs
