// Writes and reads one stored file through the cipher layer with fixed key material, for
// known-answers.sh, which derives the same bytes with the openssl command-line tool alone.
//
//   known_answer_store KEYS write RANDOM_HEX PLAIN STORED
//   known_answer_store KEYS read STORED PLAIN [VOLUME_KEY_ID VOLUME_KEY]
//   known_answer_store KEYS upgrade STORED VOLUME_KEY_ID VOLUME_KEY
//
// KEYS is USER_KEY SHARE_KEY SHARE_KEY_ID OWNER_ID. The key texts are fixed test phrases, used
// as raw key material; a volume key is loaded into the key map under its id, as older files
// need. A new file's key is the only random thing the cipher layer draws; for `write` every
// random byte comes from RANDOM_HEX in order, so the stored file is fully determined by the
// arguments.
#define OPENSSL_SUPPRESS_DEPRECATED  // RAND_METHOD is the one way to feed RAND_bytes fixed bytes
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "TestVolume.h"

namespace tvlfs {

namespace {

// Feeds RAND_bytes from a fixed byte string, in order.
class FixedRandom {
public:
    static bool load(const std::string& hex) {
        if (hex.size() % 2 != 0) return false;
        for (size_t i = 0; i < hex.size(); i += 2) {
            const std::string pair = hex.substr(i, 2);
            if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
            bytes_.push_back(static_cast<unsigned char>(std::stoi(pair, nullptr, 16)));
        }
        return RAND_set_rand_method(&kMethod) == 1;
    }
    static size_t unused() { return bytes_.size() - taken_; }

private:
    // Running out is a failure, so a changed draw cannot go unseen.
    static int take(unsigned char* out, int length) {
        if (length < 0 || static_cast<size_t>(length) > unused()) return 0;
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(taken_), length, out);
        taken_ += static_cast<size_t>(length);
        return 1;
    }
    static int status() { return 1; }

    static inline std::vector<unsigned char> bytes_;
    static inline size_t taken_ = 0;
    static inline const RAND_METHOD kMethod = {nullptr, &take, nullptr, nullptr, &take, &status};
};

int writeStored(const std::shared_ptr<FSConfig>& config, const std::string& randomHex,
                const std::string& plainPath, const std::string& storedPath) {
    if (!FixedRandom::load(randomHex)) {
        std::fprintf(stderr, "known_answer_store: bad random bytes\n");
        return 1;
    }
    const std::vector<unsigned char> plain = readFileBytes(plainPath);
    writeFileBytes(storedPath, {});
    {
        CipherFile file(storedPath, config);
        if (!plain.empty() && !file.write(0, plain)) {
            std::fprintf(stderr, "known_answer_store: write failed\n");
            return 1;
        }
    }
    const size_t unused = FixedRandom::unused();
    if (!plain.empty() && unused != 0) {
        std::fprintf(stderr, "known_answer_store: %zu random bytes were not drawn\n", unused);
        return 1;
    }
    return 0;
}

int readStored(const std::shared_ptr<FSConfig>& config, const std::string& storedPath,
               const std::string& plainPath) {
    CipherFile file(storedPath, config, O_RDONLY);
    if (file.raw->getSize() != 0 && !file.io.isDecipherableCipherText()) {
        std::fprintf(stderr, "known_answer_store: no key opens %s\n", storedPath.c_str());
        return 1;
    }
    const int64_t size = file.io.getSize();
    const std::vector<unsigned char> plain = file.read(0, static_cast<int>(size));
    if (static_cast<int64_t>(plain.size()) != size) {
        std::fprintf(stderr, "known_answer_store: read %zu of %lld bytes\n", plain.size(),
                     static_cast<long long>(size));
        return 1;
    }
    writeFileBytes(plainPath, plain);
    return 0;
}

int upgradeStored(const std::shared_ptr<FSConfig>& config, const std::string& storedPath) {
    CipherFile file(storedPath, config);
    if (!file.io.updateCipherHeader(true)) {
        std::fprintf(stderr, "known_answer_store: cannot upgrade the header of %s\n",
                     storedPath.c_str());
        return 1;
    }
    return 0;
}

void loadVolumeKey(FSConfig& config, const std::string& id, const std::string& text) {
    CipherKey key = config.cipher->newKey(reinterpret_cast<const unsigned char*>(text.data()),
                                          static_cast<int>(text.size()));
    config.putKey(id, std::make_shared<KeySlot>(KeySlot{key}));
}

}  // namespace

}  // namespace tvlfs

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string command = args.size() > 4 ? args[4] : "";
    const size_t operands = args.size() - std::min<size_t>(args.size(), 5);
    const bool known = (command == "write" && operands == 3) ||
                       (command == "read" && (operands == 2 || operands == 4)) ||
                       (command == "upgrade" && operands == 3);
    if (!known) {
        std::fprintf(stderr,
                     "usage: known_answer_store USER_KEY SHARE_KEY SHARE_KEY_ID OWNER_ID\n"
                     "         (write RANDOM_HEX PLAIN STORED | read STORED PLAIN [VOLUME_KEY_ID "
                     "VOLUME_KEY] | upgrade STORED VOLUME_KEY_ID VOLUME_KEY)\n");
        return 2;
    }
    const auto config = tvlfs::makeTestConfig(args[0], args[1], args[2], args[3]);
    if (command == "write") return tvlfs::writeStored(config, args[5], args[6], args[7]);
    if (operands == 4 || command == "upgrade")
        tvlfs::loadVolumeKey(*config, args[args.size() - 2], args.back());
    if (command == "read") return tvlfs::readStored(config, args[5], args[6]);
    return tvlfs::upgradeStored(config, args[5]);
}
