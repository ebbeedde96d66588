/*
 * Out-of-line virtual destructor for the key base class.
 */
#include "CipherKey.h"

namespace tvlfs {

AbstractCipherKey::~AbstractCipherKey() = default;

}  // namespace tvlfs
