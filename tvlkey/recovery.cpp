// Second ways to the packing key: the recovery code and the service-held reset key.
#include "tvl_keygen.h"

#include "packing_key.h"
#include "tvl_b16.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace tvlkey {

namespace {

// Thirty-five symbols: ten digits and every capital letter except O. The size below leaves out the
// string's NUL.
constexpr char kRecoveryAlphabet[] = "0123456789ABCDEFGHIJKLMNPQRSTUVWXYZ";
constexpr uint64_t kRecoveryAlphabetSize = sizeof kRecoveryAlphabet - 1;

// Unsalted derivation from the code's characters, so the same code gives the same key each time.
KeyPtr recoveryKey(const char* recoveryCode) {
    return KeyPtr(newKey(reinterpret_cast<const unsigned char*>(recoveryCode),
                         static_cast<int>(strlen(recoveryCode))));
}

// MAC_64 of the key's own key bytes, least significant byte first, as 16 hex digits.
TextPtr recoveryKeyId(aes_key* key) {
    // The key authenticates its own bytes, so the id depends only on the code, and
    // get_recovery_key_id can recompute it from the code alone.
    const uint64_t mac = MAC_64(getKeyData(key), keySize(key), key, nullptr);
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(mac >> (8 * i));
    char* text = nullptr;
    if (base16_encode(bytes, sizeof bytes, &text, 0) < 0) return nullptr;
    return TextPtr(text);
}

// Returns the Base64 of key wrapped under wrappingKey, or null if wrapping or encoding fails.
TextPtr wrapUnder(aes_key* key, aes_key* wrappingKey) {
    Wrapping wrapping;
    if (writeKey(key, wrapping.data(), wrappingKey) != 0) return nullptr;
    return encodeWrapping(wrapping);
}

// The reset key arrives as Base64; its decoded bytes are the material of the wrapping key.
KeyPtr resetWrappingKey(const char* resetKey) {
    const auto material = decodeBase64(resetKey, "reset key");
    if (!material) return nullptr;
    return KeyPtr(newKey(material->data(), static_cast<int>(material->size())));
}

}  // namespace

}  // namespace tvlkey

extern "C" int gen_random_string(char* area, int length) {
    // length counts the NUL, so 25 yields 24 symbols. The upper bound keeps 4 * length within an
    // int for randomize.
    if (area == nullptr || length < 1 || length > INT_MAX / 4) return -1;
    tolvarin::common::SecureBuffer randomBytes(4 * static_cast<std::size_t>(length));
    if (!randomize(randomBytes.data(), static_cast<int>(randomBytes.size()))) return -1;
    for (int i = 0; i < length - 1; ++i) {
        // Each symbol uses four random bytes, copied in native byte order. Example: a group of -1
        // becomes 2^64-1 after sign extension, and 2^64-1 mod 35 is 15, which picks 'F'. The same
        // bits read as the unsigned 0xFFFFFFFF would give 10, 'A'.
        int32_t group = 0;
        memcpy(&group, randomBytes.data() + 4 * i, sizeof group);
        // Sign-extended first, as codes already issued were drawn.
        const auto index =
            static_cast<uint64_t>(static_cast<int64_t>(group)) % tvlkey::kRecoveryAlphabetSize;
        area[i] = tvlkey::kRecoveryAlphabet[index];
    }
    // With length 1 the loop never runs and area becomes an empty string.
    area[length - 1] = '\0';
    return 0;
}

extern "C" int get_recovery_key_id(const char* recovery_code, char** key_id) {
    if (recovery_code == nullptr || key_id == nullptr) return -1;
    const tvlkey::KeyPtr key = tvlkey::recoveryKey(recovery_code);
    // Any failure, including a failed derivation, leaves *key_id untouched.
    tvlkey::TextPtr id = key ? tvlkey::recoveryKeyId(key.get()) : nullptr;
    if (!id) return -1;
    *key_id = id.release();
    return 0;
}

extern "C" int wrap_pk_for_recovery(const char* password, const char* key_salt,
                                    const char* wrapped_ak, const char* wrapped_pk,
                                    const char* recovery_code, char** recovery_key, char** key_id) {
    // The packing key is unwrapped with the account's password and then wrapped under the key
    // derived from the code. Both out parameters are written only once the id and the wrapping
    // both exist.
    if (recovery_code == nullptr || recovery_key == nullptr || key_id == nullptr) return -1;
    const tvlkey::KeyPtr pk =
        tvlkey::unwrap_packing_key_b64(wrapped_ak, wrapped_pk, password, key_salt);
    if (!pk) return -1;
    const tvlkey::KeyPtr key = tvlkey::recoveryKey(recovery_code);
    if (!key) return -1;
    tvlkey::TextPtr id = tvlkey::recoveryKeyId(key.get());
    tvlkey::TextPtr wrapped = tvlkey::wrapUnder(pk.get(), key.get());
    if (!id || !wrapped) return -1;
    *recovery_key = wrapped.release();
    *key_id = id.release();
    return 0;
}

extern "C" int generate_reset_pk(const char* password, const char* key_salt, const char* reset_key,
                                 const char* wrapped_ak, const char* wrapped_pk, char** reset_pk) {
    // Works like the recovery path, but the wrapping key comes from the Base64-decoded reset-key
    // bytes. reset_user_data later opens what this writes.
    if (reset_pk == nullptr) return -1;
    const tvlkey::KeyPtr pk =
        tvlkey::unwrap_packing_key_b64(wrapped_ak, wrapped_pk, password, key_salt);
    if (!pk) return -1;
    const tvlkey::KeyPtr wrappingKey = tvlkey::resetWrappingKey(reset_key);
    tvlkey::TextPtr wrapped =
        wrappingKey ? tvlkey::wrapUnder(pk.get(), wrappingKey.get()) : nullptr;
    if (!wrapped) return -1;
    *reset_pk = wrapped.release();
    return 0;
}

extern "C" int reset_user_data(const char* password, const char* key_salt, const char* reset_key,
                               const char* reset_pk, char** wrapped_ak, char** wrapped_pk) {
    if (password == nullptr || wrapped_ak == nullptr || wrapped_pk == nullptr) return -1;
    // A recovery wrapping also opens here when reset_key is the Base64 of the recovery code,
    // because its decoded bytes feed newKey just as recoveryKey does.
    const auto resetWrapping = tvlkey::decodeWrapping(reset_pk, "reset_pk");
    const auto salt = tvlkey::decodeKeySalt(key_salt);
    const tvlkey::KeyPtr wrappingKey = tvlkey::resetWrappingKey(reset_key);
    if (!resetWrapping || !salt || !wrappingKey) return -1;
    // A wrong reset key fails at readKey's checksum instead of yielding a wrong packing key.
    tvlkey::KeyPtr pk(readKey(resetWrapping->data(), wrappingKey.get(), 1));
    if (!pk) return -1;
    // A new access key for the new password; the packing key, and so the blob, stay as they are.
    tvlkey::KeyPtr ak;
    tvlkey::Wrapping newWrappedAk;
    tvlkey::Wrapping newWrappedPk;
    // The access key comes first because generate_wrapped_packing_key reads it back from
    // newWrappedAk with the new password and salt. pk is passed with generate false, so it is
    // rewrapped rather than replaced. key_salt may differ from the old salt.
    if (tvlkey::generate_wrapped_access_key(password, *salt, ak, true, newWrappedAk) != 0 ||
        tvlkey::generate_wrapped_packing_key(newWrappedAk, password, *salt, pk, false,
                                             newWrappedPk) != 0)
        return -1;
    tvlkey::TextPtr akText = tvlkey::encodeWrapping(newWrappedAk);
    tvlkey::TextPtr pkText = tvlkey::encodeWrapping(newWrappedPk);
    if (!akText || !pkText) return -1;
    *wrapped_ak = akText.release();
    *wrapped_pk = pkText.release();
    return 0;
}
