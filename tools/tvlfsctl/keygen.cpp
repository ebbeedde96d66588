/*
 * Prints a fresh key set as three lines in the key-file format that readKeyFile accepts: two
 * random keys as Base64 and a random share key id. No owner-id line is printed.
 */
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CipherHeader.h"
#include "CommandLine.h"
#include "Subcommand.h"
#include "common/Base64.h"
#include "common/SecureBuffer.h"

namespace tvlfs {

namespace {

constexpr int KeyBytes = 48;

// Base64 text of fresh random key bytes; empty when the generator fails.
std::string randomKeyText() {
    tolvarin::common::SecureBuffer bytes(KeyBytes);
    // RAND_bytes returns 1 only on success; anything else yields an empty text, which run treats
    // as failure.
    if (RAND_bytes(bytes.data(), KeyBytes) != 1) return {};
    return tolvarin::common::encodeBase64(bytes.data(), bytes.size());
}

// A random (version 4) UUID in lower-case text.
std::string randomUuidText() {
    Uuid id{};
    if (RAND_bytes(id.data, sizeof(id.data)) != 1) return {};
    // Sets the top four bits of byte 6 to 0100, the version 4 marker, and the top two bits of byte
    // 8 to 10, the standard variant; all other bits stay random.
    id.data[6] = static_cast<uint8_t>((id.data[6] & 0x0f) | 0x40);
    id.data[8] = static_cast<uint8_t>((id.data[8] & 0x3f) | 0x80);
    return uuidText(id);
}

int run(const std::vector<std::string>& args) {
    if (!args.empty()) return usageError("keygen");
    const std::string userKey = randomKeyText();
    const std::string shareKey = randomKeyText();
    const std::string shareKeyId = randomUuidText();
    // If any of the three is empty, nothing is printed and the status is 1, so a partial key set
    // is never written.
    if (userKey.empty() || shareKey.empty() || shareKeyId.empty())
        return fail("keygen: the random generator failed");
    std::printf("user-key: %s\nshare-key: %s\nshare-key-id: %s\n", userKey.c_str(),
                shareKey.c_str(), shareKeyId.c_str());
    return 0;
}

}  // namespace

// keygen takes no arguments, so its usage line is just its name.
extern const Subcommand keygenSubcommand{"keygen", "keygen", &run};

}  // namespace tvlfs
