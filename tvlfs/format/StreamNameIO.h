/*
 * Declares a NameIO that reports its own interface and its encoded and decoded length limits, yet
 * codes every name to zero bytes. The constructor stores the requested interface's current number
 * together with a cipher and a key. The factory function is the way the format obtains one behind
 * the NameIO base type.
 */
#pragma once

#include "NameIO.h"

namespace tvlfs {

// Builds the coder with make_shared and returns it as a NameIO.
std::shared_ptr<NameIO> NewStreamNameIO(const rel::Interface& iface,
                                        const std::shared_ptr<Cipher>& cipher,
                                        const CipherKey& key);

// Kept for its identity and length rules; it codes every name to nothing.
class StreamNameIO : public NameIO {
public:
    // Always names nameio/stream at one fixed version, whatever interface was requested.
    static rel::Interface CurrentInterface();

    StreamNameIO(const rel::Interface& iface, const std::shared_ptr<Cipher>& cipher,
                 const CipherKey& key);
    ~StreamNameIO() override;

    using NameIO::decodeName;
    using NameIO::encodeName;

    rel::Interface interface() const override;
    int maxEncodedNameLen(int plaintextNameLen) const override;
    int maxDecodedNameLen(int encodedNameLen) const override;
    // Returns 0 and writes no output bytes.
    int encodeName(const char* plaintextName, int length, uint64_t* iv,
                   char* encodedName) const override;
    int decodeName(const char* encodedName, int length, uint64_t* iv,
                   char* plaintextName) const override;

private:
    // The current number of the interface given at construction.
    int interface_;
    std::shared_ptr<Cipher> cipher_;
    CipherKey key_;
};

}  // namespace tvlfs
