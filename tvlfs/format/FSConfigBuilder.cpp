/*
 * Builds a volume's run-time configuration from fixed settings and the caller's key bytes. It
 * creates the AES-256 cipher, fills a VolumeConfig, and turns the raw key bytes into cipher keys.
 * It then makes the null name coding and assembles the FSConfig. If the cipher or name coding
 * cannot be made, it fails early and sets error.
 */
#include "FSConfigBuilder.h"

#include <cstdio>

#include "Assert.h"

namespace tvlfs {

namespace {

constexpr int kKeySizeBits = 256;
constexpr int kBlockSize = 512;

}  // namespace

std::shared_ptr<FSConfig> buildFSConfig(const std::shared_ptr<VolumeOpts>& opts,
                                        const VolumeKeyBytes& keys, std::string& error) {
    Cipher::CipherAlgorithm algorithm = findCipherAlgorithm("AES", kKeySizeBits);
    rel::Interface nameIface("nameio/null", 1, 0, 0);

    std::shared_ptr<Cipher> cipher = Cipher::New(algorithm.name, kKeySizeBits);
    if (!cipher) {
        rError("Unable to instanciate cipher %s, key size %i, block size %i",
               algorithm.name.c_str(), kKeySizeBits, kBlockSize);
        error = "the AES cipher is not available";
        return nullptr;
    }
    rDebug("Using cipher %s, key size %i, block size %i", algorithm.name.c_str(), kKeySizeBits,
           kBlockSize);

    auto config = std::make_shared<VolumeConfig>();
    config->subVersion = VolumeConfig::CurrentSubVersion;
    config->nameIface = nameIface;
    config->keySize = kKeySizeBits;
    config->blockSize = kBlockSize;
    config->uniqueIV = true;
    config->externalIV = false;
    config->chainedIV = false;
    config->allowHoles = true;
    config->ownerID = keys.ownerId;
    // With the null volume key id, fsConfig->volumeKeyId mirrors it and volumeKey stays unset.
    config->volumeKeyID = VolumeConfig::NullVolumeKeyId;

    CipherKey userKey;
    // A null pointer leaves userKey empty. Headers can still be parsed, but new headers get no
    // user entry.
    if (keys.userKey != nullptr) userKey = cipher->newKey(keys.userKey, keys.userKeyLength);

    // The name coding is given an empty key.
    std::shared_ptr<NameIO> nameCoding = NameIO::New(nameIface, cipher, CipherKey());
    if (!nameCoding) {
        rWarning("Name coding interface not supported");
        printf("The filename encoding interface requested is not available\n");
        error = "the null name coding is not available";
        return nullptr;
    }
    nameCoding->setChainedNameIV(config->chainedIV);
    // The reverse flag from opts reaches both the name coding and the FSConfig.
    nameCoding->setReverseEncryption(opts->reverseEncryption);

    CipherKey shareKey;
    if (keys.shareKey != nullptr) shareKey = cipher->newKey(keys.shareKey, keys.shareKeyLength);

    auto fsConfig = std::make_shared<FSConfig>();
    fsConfig->cipher = cipher;
    fsConfig->volumeKeyId = config->volumeKeyID;
    fsConfig->userKey = userKey;
    fsConfig->shareKey = shareKey;
    fsConfig->shareKeyId = keys.shareKeyId;
    fsConfig->nameCoding = nameCoding;
    fsConfig->config = config;
    fsConfig->forceDecode = opts->forceDecode;
    fsConfig->reverseEncryption = opts->reverseEncryption;
    fsConfig->idleTracking = opts->idleTracking;
    fsConfig->opts = opts;
    return fsConfig;
}

}  // namespace tvlfs
