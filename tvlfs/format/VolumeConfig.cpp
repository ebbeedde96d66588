/*
 * Scans the non-hidden algorithm list for the first entry that matches by name and allows the key
 * length.
 */
#include "VolumeConfig.h"

namespace tvlfs {

Cipher::CipherAlgorithm findCipherAlgorithm(const char* name, int keyLength) {
    for (const Cipher::CipherAlgorithm& algorithm : Cipher::GetAlgorithmList(false)) {
        if (algorithm.name == name && algorithm.keyLength.allowed(keyLength)) return algorithm;
    }
    // A default-built record is returned when no entry matches.
    return Cipher::CipherAlgorithm{};
}

}  // namespace tvlfs
