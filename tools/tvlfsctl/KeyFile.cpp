/*
 * Turns a key file into a volume configuration. readKeyFile collects the "name: value" texts into
 * a KeySet; makeVolumeConfig decodes the Base64 keys into SecureBuffers and hands pointers to
 * their bytes to buildFSConfig; loadVolumeConfig chains the two. The decoded buffers are local to
 * makeVolumeConfig, so the pointers in VolumeKeyBytes are valid only until it returns.
 */
#include "KeyFile.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>

#include "FSConfigBuilder.h"
#include "common/Base64.h"

namespace tvlfs {

namespace {

std::string trim(const std::string& text) {
    // Strips spaces, tabs and carriage returns from both ends; a line made only of these comes
    // back empty.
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
    // Example: "user-key:  abc \r" gives "abc " with the trailing blank kept. An all-blank value
    // makes find_first_not_of return npos, which min clamps to size, giving an empty text.
    return value.substr(std::min(value.size(), value.find_first_not_of(" \t")));
}

// Decodes a Base64 key text into buffer; an empty text leaves it empty and is no error.
bool decodeKeyText(const std::string& name, const std::string& text,
                   std::optional<tolvarin::common::SecureBuffer>& buffer, std::string& error) {
    // The buffer then stays nullopt, so makeVolumeConfig leaves that key's pointer and length
    // unset. info relies on this when it passes an empty KeySet.
    if (text.empty()) return true;
    std::string reason;
    buffer = tolvarin::common::decodeBase64(text, reason);
    if (!buffer) error = name + " is not valid Base64: " + reason;
    return buffer.has_value();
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
        // Only the first colon splits the line, so a value may itself contain colons.
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            error = path + ": not a key file (expected 'name: value' lines)";
            return false;
        }
        // Names are trimmed; a repeated name keeps its last value, and names other than the four
        // read below are ignored.
        values[trim(line.substr(0, colon))] = valueAfter(line, colon);
    }
    for (const char* required : {"user-key", "share-key", "share-key-id"}) {
        // operator[] inserts an empty entry for an absent name, so a missing line and an empty
        // value fail alike. owner-id is optional.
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
    std::optional<tolvarin::common::SecureBuffer> userKey;
    std::optional<tolvarin::common::SecureBuffer> shareKey;
    if (!decodeKeyText("user-key", keys.userKey, userKey, error) ||
        !decodeKeyText("share-key", keys.shareKey, shareKey, error))
        return nullptr;
    VolumeKeyBytes bytes;
    if (userKey) {
        bytes.userKey = userKey->data();
        bytes.userKeyLength = static_cast<int>(userKey->size());
    }
    if (shareKey) {
        bytes.shareKey = shareKey->data();
        bytes.shareKeyLength = static_cast<int>(shareKey->size());
    }
    bytes.shareKeyId = keys.shareKeyId;
    bytes.ownerId = keys.ownerId;
    // The key options come from a default-constructed VolumeOpts; only the key bytes and ids vary.
    return buildFSConfig(std::make_shared<VolumeOpts>(), bytes, error);
}

std::shared_ptr<FSConfig> loadVolumeConfig(const std::string& keysPath, std::string& error) {
    KeySet keys;
    if (!readKeyFile(keysPath, keys, error)) return nullptr;
    std::shared_ptr<FSConfig> config = makeVolumeConfig(keys, error);
    // readKeyFile messages already name the file; only decode failures get the path added here.
    if (!config) error = keysPath + ": " + error;
    return config;
}

}  // namespace tvlfs
