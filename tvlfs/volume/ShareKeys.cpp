// Share keys of the running volume: export, load, check and remove by id.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Assert.h"
#include "Cipher.h"
#include "CurrentVolume.h"
#include "EntryGuard.h"
#include "FSConfig.h"
#include "ShareKeyTransport.h"
#include "VolumeConfig.h"
#include "common/Base64.h"
#include "tvlfs.h"

namespace tvlfs {

using tolvarin::common::SecureBuffer;

namespace {

constexpr int kKeySizeBits = 256;

// Same algorithm and key size as the transport encoding, so text made by encodeShareKey decodes
// here.
std::shared_ptr<Cipher> shareKeyCipher() {
    return Cipher::New(findCipherAlgorithm("AES", kKeySizeBits).name, kKeySizeBits);
}

// Hands out the running volume's own share key and its id as strdup copies, which the caller
// releases with free. Returns 0 on success; missing arguments, a missing config, or an empty or
// throwing encode give -1.
int getShareKey(char** shekId, char** shek) {
    if (!shekId || !shek) {
        rError("tvlfs_get_shek: missing argument");
        return -1;
    }
    std::shared_ptr<FSConfig> config = currentFSConfig();
    if (!config) {
        rError("Failed to load file system config");
        return -1;
    }
    try {
        std::string text = encodeShareKey(config->shareKey, config->shareKeyId);
        if (!text.empty()) {
            *shek = strdup(text.c_str());
            *shekId = strdup(config->shareKeyId.c_str());
            return 0;
        }
    } catch (const rlog::Error&) {
    }
    rError("Failed to b64 encode share key");
    return -1;
}

// The key a transport text carries for the id; empty (after logging why) when it does not decode.
CipherKey decodeShareKey(const char* shekId, const char* shek) {
    std::shared_ptr<Cipher> cipher = shareKeyCipher();
    std::string error;
    // Failure shows as an empty optional, with the reason in error.
    const std::optional<SecureBuffer> decoded = tolvarin::common::decodeBase64(shek, error);
    // A transport text is exactly one encoded key: shorter input would be read past its end,
    // and longer input is damaged.
    if (decoded && cipher && decoded->size() != static_cast<std::size_t>(cipher->encodedKeySize()))
        error = "it holds " + std::to_string(decoded->size()) + " bytes, not one encoded key";
    if (!decoded || !cipher || !error.empty()) {
        rError("Failed to decode shek: %s", error.c_str());
        return CipherKey();
    }
    CipherKey key;
    try {
        CipherKey wrappingKey = cipher->newKey(reinterpret_cast<const unsigned char*>(shekId),
                                               static_cast<int>(strlen(shekId)));
        if (!wrappingKey) {
            rError("Failed to derive shek decryption key");
            return CipherKey();
        }
        key = cipher->readKey(decoded->data(), wrappingKey, true);
    } catch (const rlog::Error&) {
        // A thrown error becomes an empty key, so the single log line below covers it.
        key.reset();
    }
    if (!key) rError("Failed to decrypt shared shek");
    return key;
}

// Stores one decoded key under its id through putKey. The config is looked up before the arguments
// are checked, so a missing volume is logged even for null input.
int loadShareKey(const char* shekId, const char* shek) {
    std::shared_ptr<FSConfig> config = currentFSConfig();
    if (!config) {
        rError("Failed to load file system config");
        return -1;
    }
    if (shekId == nullptr || shek == nullptr) return -1;
    CipherKey key = decodeShareKey(shekId, shek);
    if (!key) return -1;
    auto slot = std::make_shared<KeySlot>();
    slot->key = key;
    config->putKey(shekId, slot);
    return 0;
}

// Builds a whole new key map and installs it with one replaceKeys call: the volume key under its
// own id first, then each listed share key. Entries with a null id or text, or that fail to
// decode, are skipped and make the result -1, but the rest are still installed. Example: with
// count 3 and the second text damaged, the map holds the volume key plus the first and third share
// keys, and -1 is returned. Because emplace keeps the first entry for an id, a repeated id, or one
// equal to the volume key id, never overrides it.
int replaceShareKeys(const char* const* shekIds, const char* const* sheks, unsigned count) {
    std::shared_ptr<FSConfig> config = currentFSConfig();
    if (!config) {
        rError("Failed to load file system config");
        return -1;
    }
    // Null arrays are refused only when count is non-zero; count 0 leaves just the volume key.
    if (count > 0 && (shekIds == nullptr || sheks == nullptr)) return -1;
    FSConfig::KeyMap keys;
    keys.emplace(config->volumeKeyId, std::make_shared<KeySlot>(KeySlot{config->volumeKey}));
    int result = 0;
    for (unsigned index = 0; index < count; ++index) {
        if (shekIds[index] == nullptr || sheks[index] == nullptr) {
            result = -1;
            continue;
        }
        // A key that stays keeps its slot, so files opened with it see no change at all.
        if (KeySlotHandle kept = config->lookupKey(shekIds[index])) {
            keys.emplace(shekIds[index], kept);
            continue;
        }
        CipherKey key = decodeShareKey(shekIds[index], sheks[index]);
        if (!key) {
            result = -1;
            continue;
        }
        keys.emplace(shekIds[index], std::make_shared<KeySlot>(KeySlot{key}));
    }
    config->replaceKeys(keys);
    return result;
}

// Erases one id from the key map; a null id gives -1.
int removeShareKey(const char* shekId) {
    std::shared_ptr<FSConfig> config = currentFSConfig();
    if (!config || shekId == nullptr) {
        rError("Failed to load file system config");
        return -1;
    }
    config->eraseKey(shekId);
    return 0;
}

int removeAllShareKeys() {
    std::shared_ptr<FSConfig> config = currentFSConfig();
    if (!config) {
        rError("Failed to load file system config");
        return -1;
    }
    config->eraseAllKeys();
    return 0;
}

// True only when an entry exists under the id; a missing volume or a null id gives false.
bool isKeyLoaded(const char* keyId) {
    std::shared_ptr<FSConfig> config = currentFSConfig();
    if (!config || keyId == nullptr) {
        rError("Failed to get file system context");
        return false;
    }
    return config->lookupKey(keyId) != nullptr;
}

}  // namespace

}  // namespace tvlfs

// Each C entry point passes its body to runGuarded together with the value, -1 or false, that the
// C caller sees as failure.
extern "C" int tvlfs_get_shek(char** shekId, char** shek) {
    return tvlfs::runGuarded("tvlfs_get_shek", -1,
                             [&] { return tvlfs::getShareKey(shekId, shek); });
}

extern "C" int tvlfs_load_shek(const char* shekId, const char* shek) {
    return tvlfs::runGuarded("tvlfs_load_shek", -1,
                             [&] { return tvlfs::loadShareKey(shekId, shek); });
}

extern "C" int tvlfs_replace_sheks(const char* const* shekIds, const char* const* sheks,
                                   unsigned count) {
    return tvlfs::runGuarded("tvlfs_replace_sheks", -1,
                             [&] { return tvlfs::replaceShareKeys(shekIds, sheks, count); });
}

extern "C" int tvlfs_remove_shek(const char* shekId) {
    return tvlfs::runGuarded("tvlfs_remove_shek", -1,
                             [&] { return tvlfs::removeShareKey(shekId); });
}

extern "C" int tvlfs_remove_all_sheks(void) {
    return tvlfs::runGuarded("tvlfs_remove_all_sheks", -1,
                             [&] { return tvlfs::removeAllShareKeys(); });
}

extern "C" bool tvlfs_is_dek_loaded(const char* keyId) {
    return tvlfs::runGuarded("tvlfs_is_dek_loaded", false,
                             [&] { return tvlfs::isKeyLoaded(keyId); });
}
