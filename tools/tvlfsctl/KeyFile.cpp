#include "KeyFile.h"

#include <algorithm>
#include <fstream>
#include <map>

#include "FSConfig.h"
#include "NameIO.h"
#include "common/Base64.h"

namespace {

std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// A value runs from the first character after the blanks behind the colon to the end of the
// line (a CRLF line's carriage return aside): blanks after a key text belong to it and make
// it refused, rather than quietly dropped.
std::string valueAfter(const std::string& line, std::size_t colon) {
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value.back() == '\r') value.pop_back();
    return value.substr(std::min(value.size(), value.find_first_not_of(" \t")));
}

// Decodes a Base64 key text and derives the cipher key from its bytes, as a mount does.
CipherKey keyFromText(Cipher& cipher, const std::string& text, std::string& error) {
    const auto bytes = tolvarin::common::decodeBase64(text, error);
    return bytes ? cipher.newKey(bytes->data(), static_cast<int>(bytes->size())) : nullptr;
}

}  // namespace

bool readKeyFile(const std::string& path, KeySet& keys, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot read the key file";
        return false;
    }
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        if (trim(line).empty()) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            error = path + ": not a key file (expected 'name: value' lines)";
            return false;
        }
        values[trim(line.substr(0, colon))] = valueAfter(line, colon);
    }
    for (const char* required : {"user-key", "share-key", "share-key-id"}) {
        if (values[required].empty()) {
            error = path + ": missing '" + required + ":' line";
            return false;
        }
    }
    keys.userKey = values["user-key"];
    keys.shareKey = values["share-key"];
    keys.shareKeyId = values["share-key-id"];
    keys.ownerId = values["owner-id"];
    return true;
}

std::shared_ptr<FSConfig> makeVolumeConfig(const KeySet& keys, std::string& error) {
    auto config = std::make_shared<FSConfig>();
    config->config = std::make_shared<VolumeConfig>();
    config->config->ownerID = keys.ownerId;
    config->opts = std::make_shared<VolumeOpts>();
    const Cipher::CipherAlgorithm algorithm = findCipherAlgorithm("AES", config->config->keySize);
    config->cipher = Cipher::New(algorithm.name, config->config->keySize);
    if (!config->cipher) {
        error = "the AES cipher is not available";
        return nullptr;
    }
    config->nameCoding = NameIO::New(config->config->nameIface, config->cipher, nullptr);
    config->volumeKeyId = config->config->volumeKeyID;
    config->shareKeyId = keys.shareKeyId;
    if (!keys.userKey.empty()) {
        std::string reason;
        config->userKey = keyFromText(*config->cipher, keys.userKey, reason);
        if (!config->userKey) {
            error = "user-key is not valid Base64: " + reason;
            return nullptr;
        }
    }
    if (!keys.shareKey.empty()) {
        std::string reason;
        config->shareKey = keyFromText(*config->cipher, keys.shareKey, reason);
        if (!config->shareKey) {
            error = "share-key is not valid Base64: " + reason;
            return nullptr;
        }
    }
    return config;
}

std::shared_ptr<FSConfig> loadVolumeConfig(const std::string& keysPath, std::string& error) {
    KeySet keys;
    if (!readKeyFile(keysPath, keys, error)) return nullptr;
    std::shared_ptr<FSConfig> config = makeVolumeConfig(keys, error);
    if (!config) error = keysPath + ": " + error;
    return config;
}
