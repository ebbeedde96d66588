/*
 * Reads and writes the 512-byte header of an encrypted stored file and converts UUIDs to and from
 * text. extractHeaderFields checks the signature, decodes the version and key id, then tries to
 * unwrap the file key through a chain of keys. writeHeaderFields lays down a whole new header,
 * while updateHeaderFields rewrites only the ids and the chosen key entries; both go through
 * writeIdsAndEntries. Keys come from the FSConfig: its user and share keys, and its key map, which
 * is looked up by the lower-case text that uuidText produces.
 */
#include "CipherHeader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Assert.h"
#include "FSConfig.h"
#include "SSLKey.h"
#include "common/BigEndian.h"

namespace tvlfs {

namespace CipherHeaderLayout {
const char Signature[SignatureLength + 1] = "141ABEC8043A411086E9E50F46D5D24B";
const char BannerPrefix[] = "Tolvarin encrypted file, ";
}  // namespace CipherHeaderLayout

using namespace CipherHeaderLayout;
using tolvarin::common::loadBigEndian32;
using tolvarin::common::storeBigEndian32;

namespace {

constexpr const char* ServiceHost = "www.tolvarin.com";

// An entry opened with a key that may be absent.
CipherKey unwrapEntry(Cipher& cipher, const unsigned char* entry, const CipherKey& wrappingKey) {
    // An empty wrapping key gives an empty fek without calling the cipher, so each fallback step
    // can run even when that key was never loaded.
    if (!wrappingKey) return nullptr;
    return cipher.readKey(entry, wrappingKey, true);
}

CipherKey unwrapWithKeyMap(Cipher& cipher, const unsigned char* entry, const Uuid& id,
                           const FSConfig& config) {
    // The key map is indexed by UUID text, so a header's key id finds a slot only if it was
    // registered under the same lower-case form. A missing slot gives an empty fek.
    KeySlotHandle slot = config.lookupKey(uuidText(id));
    return slot ? unwrapEntry(cipher, entry, slot->key) : nullptr;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Write positions follow from the encoded key size; they equal the fixed read positions for 52.
struct EntryPositions {
    int userEntry;
    int volumeEntry;
    int userId;
    int shareKeyId;
    int shareEntry;
};

// Entries are packed back to back from 180. With an encoded size of 52 they fall at 180, 232, 284,
// 300 and 316 and end at 368, inside the 512 bytes. A larger key size moves every later field, and
// the assert stops a layout that would run past the header's end.
EntryPositions entryPositions(int encodedKeySize) {
    const int length = encodedKeySize;
    const int end = UserEntryOffset + 2 * length + 2 * UuidLength + length;
    rAssert(end <= Size);
    return {UserEntryOffset, UserEntryOffset + length, UserEntryOffset + 2 * length,
            UserEntryOffset + 2 * length + UuidLength,
            UserEntryOffset + 2 * length + 2 * UuidLength};
}

void writeIdsAndEntries(unsigned char* header, const CipherHeader& fields, bool writeUserEntry,
                        bool writeShareEntry, const FSConfig& config) {
    Cipher& cipher = *config.cipher;
    const EntryPositions at = entryPositions(cipher.encodedKeySize());
    storeBigEndian32(header + VersionOffset, fields.version);
    std::memcpy(header + KeyIdOffset, fields.keyId.data, UuidLength);
    // Without a loaded user key, the user entry bytes keep whatever the buffer already held.
    if (writeUserEntry && config.userKey)
        cipher.writeKey(fields.fek, header + at.userEntry, config.userKey);
    // The volume entry slot between the user entry and the user id is skipped, so its bytes stay
    // as they were.
    std::memcpy(header + at.userId, fields.userId.data, UuidLength);
    std::memcpy(header + at.shareKeyId, fields.shareKeyId.data, UuidLength);
    if (writeShareEntry && config.shareKey)
        cipher.writeKey(fields.fek, header + at.shareEntry, config.shareKey);
}

}  // namespace

bool hasHeaderSignature(const unsigned char* header) {
    if (std::memcmp(header + SignatureOffset, Signature, SignatureLength) == 0) return true;
    rInfo("File is not a valid Tolvarin Encrypted File");
    return false;
}

bool extractHeaderFields(const unsigned char* header, CipherHeader& result, bool loadKey,
                         const FSConfig& config) {
    if (!hasHeaderSignature(header)) return false;
    Cipher& cipher = *config.cipher;
    result.version = loadBigEndian32(header + VersionOffset);
    std::memcpy(result.keyId.data, header + KeyIdOffset, UuidLength);
    // Cleared before any attempt, so a reused result never carries a key from an earlier header.
    result.fek = nullptr;
    result.userEntryValid = false;

    if (loadKey) {
        result.fek = unwrapEntry(cipher, header + UserEntryOffset, config.userKey);
        // Records whether the user's own entry opened, apart from a fek that a later fallback may
        // still supply.
        result.userEntryValid = result.fek != nullptr;
    }

    // Older headers carry a volume entry, opened through the key map slot registered under the
    // header's key id.
    if (result.version == VersionVolumeKey && loadKey && !result.fek) {
        result.fek = unwrapWithKeyMap(cipher, header + VolumeEntryOffset, result.keyId, config);
        if (!result.fek)
            rDebug("Unable to read file encryption key: unable to get fek with volume key");
    }

    // Only the current version stores the owner and share key ids; for other versions, result's
    // ids keep their previous values.
    if (result.version == VersionCurrent) {
        std::memcpy(result.userId.data, header + UserIdOffset, UuidLength);
        std::memcpy(result.shareKeyId.data, header + ShareKeyIdOffset, UuidLength);
        if (loadKey && !result.fek) {
            // Compared as lower-case text, so a configured share key id in upper case still
            // matches. On a match the configured share key is tried first, then the key map under
            // the same id.
            if (uuidText(result.shareKeyId) == lowerCase(config.shareKeyId))
                result.fek = unwrapEntry(cipher, header + ShareEntryOffset, config.shareKey);
            if (!result.fek)
                result.fek =
                    unwrapWithKeyMap(cipher, header + ShareEntryOffset, result.shareKeyId, config);
            if (!result.fek)
                rDebug("Unable to read file encryption key: unable to get fek with share key");
        }
    }

    // With loadKey false a valid signature is enough; with loadKey set, success needs a fek from
    // one of the steps.
    if (!loadKey || result.fek) return true;
    rDebug("Unable to read file encryption key");
    return false;
}

void writeHeaderFields(unsigned char* header, const CipherHeader& fields, const FSConfig& config) {
    // The banner is copied without a terminator and cut at 128 bytes; the rest of that area keeps
    // the zeroes of the fresh buffer.
    const std::string banner = std::string(BannerPrefix) + ServiceHost;
    std::memcpy(header + BannerOffset, banner.data(),
                std::min<size_t>(banner.size(), BannerLength));
    std::memcpy(header + SignatureOffset, Signature, SignatureLength);
    // A new header always asks for both the user and the share entry; each is written only when
    // its key is loaded.
    writeIdsAndEntries(header, fields, true, true, config);
}

void updateHeaderFields(unsigned char* header, const CipherHeader& fields, bool rewriteUserEntry,
                        bool rewriteShareEntry, const FSConfig& config) {
    writeIdsAndEntries(header, fields, rewriteUserEntry, rewriteShareEntry, config);
}

uint64_t fileIVFromKey(const CipherKey& fek) {
    std::shared_ptr<SSLKey> key = std::dynamic_pointer_cast<SSLKey>(fek);
    // A key that is not an SSLKey, or has fewer than 8 IV bytes, yields 0.
    if (!key || key->ivLength < 8) return 0;
    uint64_t value = 0;
    // Big-endian fold: IV bytes 01 02 03 04 05 06 07 08 give 0x0102030405060708.
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | key->ivData()[i];
    return value;
}

bool parseUuid(const std::string& text, Uuid& out) {
    // Only the 36-character form is accepted; on any failure out is left untouched.
    if (text.size() != 36) return false;
    Uuid parsed{};
    int byteIndex = 0;
    for (size_t i = 0; i < text.size();) {
        // Hyphens sit at positions 8, 13, 18 and 23, and every other position starts a hex pair.
        // That fills exactly 16 bytes and keeps text[i + 1] in range.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        // Upper- and lower-case hex digits both parse.
        parsed.data[byteIndex++] = static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16));
        i += 2;
    }
    out = parsed;
    return true;
}

std::string uuidText(const Uuid& id) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < UuidLength; ++i) {
        // A hyphen before bytes 4, 6, 8 and 10 gives the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[id.data[i] >> 4];
        text += digits[id.data[i] & 0x0f];
    }
    return text;
}

std::string ownerIdUuidText(const std::string& ownerId) {
    std::string text = "00000000-0000-0000-0000-000000000000";
    // Example: owner id 42 gives 00000000-0000-0000-0000-000000000042. An empty id, or one longer
    // than 36 characters, returns the all-zero text.
    if (!ownerId.empty() && ownerId.size() <= text.size())
        text.replace(text.size() - ownerId.size(), ownerId.size(), ownerId);
    return text;
}

}  // namespace tvlfs
