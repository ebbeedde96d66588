/*
 * Turns a share key into transport text. A 256-bit AES cipher derives a wrapping key from the id's
 * bytes and encodes the key under it, and the encoded bytes are then base64-encoded.
 * shareKeyTransportText first rebuilds the key from base64 bytes and then takes the same path.
 */
#include "ShareKeyTransport.h"

#include "Assert.h"
#include "Cipher.h"
#include "VolumeConfig.h"
#include "common/Base64.h"
#include "common/SecureBuffer.h"

namespace tvlfs {

namespace {

constexpr int kKeySizeBits = 256;

std::shared_ptr<Cipher> volumeCipher() {
    return Cipher::New(findCipherAlgorithm("AES", kKeySizeBits).name, kKeySizeBits);
}

}  // namespace

std::string encodeShareKey(const CipherKey& key, const std::string& shareKeyId) {
    std::shared_ptr<Cipher> cipher = volumeCipher();
    if (!cipher || !key || shareKeyId.empty()) return {};
    CipherKey wrappingKey =
        cipher->newKey(reinterpret_cast<const unsigned char*>(shareKeyId.data()),
                       static_cast<int>(shareKeyId.size()));
    if (!wrappingKey) return {};
    // Sized to exactly one encoded key of this cipher.
    tolvarin::common::SecureBuffer encoded(static_cast<std::size_t>(cipher->encodedKeySize()));
    cipher->writeKey(key, encoded.data(), wrappingKey);
    return tolvarin::common::encodeBase64(encoded.data(), encoded.size());
}

std::string shareKeyTransportText(const std::string& shareKeyBase64,
                                  const std::string& shareKeyId) {
    std::shared_ptr<Cipher> cipher = volumeCipher();
    if (!cipher) return {};
    std::string error;
    // Base64 that fails to decode leaves shareKey empty, which encodeShareKey turns into an empty
    // result.
    const auto bytes = tolvarin::common::decodeBase64(shareKeyBase64, error);
    CipherKey shareKey;
    if (bytes) shareKey = cipher->newKey(bytes->data(), static_cast<int>(bytes->size()));
    return encodeShareKey(shareKey, shareKeyId);
}

}  // namespace tvlfs
