/*
 * Keeps a name-keyed registry of name codings, seeded with three built-in entries and open to
 * Register, and builds the shared NameIO logic on top of each coding's raw coders. Lookup by name
 * returns an entry stored under that name; lookup by interface returns the first entry, in name
 * order, whose interface implements the requested one. Path coding walks the components and only
 * checks each one against a length bound, returning the components unchanged. Single-name coding
 * swaps encode and decode when reverse encryption is set, and sizes its buffer from the coding's
 * length bound.
 */
#include "NameIO.h"

#include <map>
#include <vector>

#include "Assert.h"
#include "BlockNameIO.h"
#include "NullNameIO.h"
#include "StreamNameIO.h"

namespace tvlfs {

namespace {

// Hidden entries are left out of GetAlgorithmList unless includeHidden is set, but both New
// overloads still find them.
struct NameIORegistration {
    std::string description;
    rel::Interface iface;
    NameIO::Constructor constructor;
    bool hidden;
};

using NameIORegistry = std::multimap<std::string, NameIORegistration>;

NameIORegistry makeRegistryWithBuiltins() {
    NameIORegistry registry;
    registry.emplace("Block",
                     NameIORegistration{"Block encoding, hides file name size somewhat",
                                        BlockNameIO::CurrentInterface(), &NewBlockNameIO, false});
    registry.emplace("Null",
                     NameIORegistration{"No encryption of filenames", NNIOIface, &NewNNIO, false});
    registry.emplace("Stream",
                     NameIORegistration{"Stream encoding, keeps filenames as short as possible",
                                        StreamNameIO::CurrentInterface(), &NewStreamNameIO, false});
    return registry;
}

NameIORegistry& registry() {
    // Built on the first call, whether that call is Register or a lookup, so the built-ins are
    // always in place ahead of any entry registered under the same name.
    static NameIORegistry instance = makeRegistryWithBuiltins();
    return instance;
}

}  // namespace

std::list<NameIO::Algorithm> NameIO::GetAlgorithmList(bool includeHidden) {
    std::list<Algorithm> result;
    for (const auto& [name, entry] : registry()) {
        if (entry.hidden && !includeHidden) continue;
        result.push_back({name, entry.description, entry.iface});
    }
    return result;
}

std::shared_ptr<NameIO> NameIO::New(const std::string& name, const std::shared_ptr<Cipher>& cipher,
                                    const CipherKey& key) {
    // An unknown name yields nullptr rather than an error; when a name is registered twice,
    // multimap find may return either entry.
    auto it = registry().find(name);
    if (it == registry().end()) return nullptr;
    return it->second.constructor(it->second.iface, cipher, key);
}

std::shared_ptr<NameIO> NameIO::New(const rel::Interface& iface,
                                    const std::shared_ptr<Cipher>& cipher, const CipherKey& key) {
    for (const auto& [name, entry] : registry()) {
        // The requested iface is passed to the constructor, not the entry's own. Entries are tried
        // in name order, so a later name is used only when no earlier entry implements iface.
        if (entry.iface.implements(iface)) return entry.constructor(iface, cipher, key);
    }
    return nullptr;
}

bool NameIO::Register(const char* name, const char* description, const rel::Interface& iface,
                      Constructor constructor, bool hidden) {
    registry().emplace(name, NameIORegistration{description, iface, constructor, hidden});
    return true;
}

NameIO::NameIO() = default;

NameIO::~NameIO() = default;

void NameIO::setChainedNameIV(bool enable) {
    chainedNameIV_ = enable;
}

bool NameIO::getChainedNameIV() const {
    return chainedNameIV_;
}

void NameIO::setReverseEncryption(bool enable) {
    reverseEncryption_ = enable;
}

bool NameIO::getReverseEncryption() const {
    return reverseEncryption_;
}

// Only leading slashes are dropped; each later slash is copied one for one, so "//a//b/" becomes
// "a//b/". The components . and .. are copied without a check. Any other component throws when its
// bound from maxEncodedNameLen or maxDecodedNameLen is zero or less.
std::string NameIO::recodePath(const std::string& path, LengthRule rule) const {
    std::string output;
    std::size_t position = 0;
    while (position < path.size()) {
        if (path[position] == '/') {
            if (!output.empty()) output += '/';
            ++position;
            continue;
        }
        std::size_t end = path.find('/', position);
        if (end == std::string::npos) end = path.size();
        const std::string component = path.substr(position, end - position);
        if (component != "." && component != "..") {
            const int length = static_cast<int>(component.size());
            const int limit =
                rule == LengthRule::Encoded ? maxEncodedNameLen(length) : maxDecodedNameLen(length);
            if (limit <= 0) throw ERROR("Filename too small to decode");
        }
        output += component;
        position = end;
    }
    return output;
}

std::string NameIO::encodePath(const std::string& plaintextPath) const {
    uint64_t iv = 0;
    return encodePath(plaintextPath, &iv);
}

// The iv pointer is neither read nor written here. Reverse encryption swaps which length bound the
// components are checked against.
std::string NameIO::encodePath(const std::string& plaintextPath, uint64_t*) const {
    return recodePath(plaintextPath,
                      reverseEncryption_ ? LengthRule::Decoded : LengthRule::Encoded);
}

std::string NameIO::decodePath(const std::string& encodedPath) const {
    uint64_t iv = 0;
    return decodePath(encodedPath, &iv);
}

std::string NameIO::decodePath(const std::string& encodedPath, uint64_t*) const {
    return recodePath(encodedPath, reverseEncryption_ ? LengthRule::Encoded : LengthRule::Decoded);
}

// Under reverse encryption the roles swap, so encoding a name runs the coding's decoder.
std::string NameIO::encodeName(const char* plaintextName, int length) const {
    return reverseEncryption_ ? _decodeName(plaintextName, length)
                              : _encodeName(plaintextName, length);
}

std::string NameIO::decodeName(const char* encodedName, int length) const {
    return reverseEncryption_ ? _encodeName(encodedName, length) : _decodeName(encodedName, length);
}

int NameIO::encodeName(const char* plaintextName, int length, char* encodedName) const {
    return encodeName(plaintextName, length, nullptr, encodedName);
}

int NameIO::decodeName(const char* encodedName, int length, char* plaintextName) const {
    return decodeName(encodedName, length, nullptr, plaintextName);
}

// The buffer holds maxEncodedNameLen bytes, clamped at zero, plus one zero byte. The coder must
// stay within that bound and leave the byte after its output zero, which the asserts check; the
// string ends at the first zero byte.
std::string NameIO::_encodeName(const char* name, int length) const {
    const int approxLen = maxEncodedNameLen(length);
    std::vector<char> codeBuf(static_cast<size_t>(std::max(approxLen, 0)) + 1, '\0');
    const int codedLen = encodeName(name, length, nullptr, codeBuf.data());
    rAssert(codedLen <= approxLen);
    rAssert(codeBuf[codedLen] == '\0');
    return std::string(codeBuf.data());
}

std::string NameIO::_decodeName(const char* name, int length) const {
    const int approxLen = maxDecodedNameLen(length);
    std::vector<char> codeBuf(static_cast<size_t>(std::max(approxLen, 0)) + 1, '\0');
    const int codedLen = decodeName(name, length, nullptr, codeBuf.data());
    rAssert(codedLen <= approxLen);
    rAssert(codeBuf[codedLen] == '\0');
    return std::string(codeBuf.data());
}

}  // namespace tvlfs
