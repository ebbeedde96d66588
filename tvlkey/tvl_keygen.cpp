// Creating an account's keys and opening them with the password.
#include "tvl_keygen.h"

#include "blob_access.h"
#include "packing_key.h"

extern "C" int generate_user_data(const char* user_id, const char* password, const char* key_salt,
                                  char** key_blob, char** certificate, char** wrapped_ak,
                                  char** wrapped_pk, char** shek_id) {
    if (user_id == nullptr || password == nullptr || key_blob == nullptr ||
        certificate == nullptr || wrapped_ak == nullptr || wrapped_pk == nullptr ||
        shek_id == nullptr)
        return -1;
    // A null key salt fails here, because decodeKeySalt reports the text as missing. A salt
    // shorter or longer than 20 bytes is padded with zeros or cut to 20.
    const auto salt = tvlkey::decodeKeySalt(key_salt);
    if (!salt) return -1;
    tvlkey::KeyPtr ak;
    tvlkey::Wrapping wrappedAk;
    if (tvlkey::generate_wrapped_access_key(password, *salt, ak, true, wrappedAk) != 0) return -1;
    tvlkey::KeyPtr pk;
    tvlkey::Wrapping wrappedPk;
    // The packing key step takes the wrapped access key as input, so the access key must be made
    // first.
    if (tvlkey::generate_wrapped_packing_key(wrappedAk, password, *salt, pk, true, wrappedPk) != 0)
        return -1;
    // Outputs stay in TextPtrs until every step succeeds. On any failure nothing is written to the
    // caller, and the intermediate texts are wiped.
    tvlkey::TextPtr blobText;
    tvlkey::TextPtr certificateText;
    tvlkey::TextPtr shekId;
    if (tvlkey::generate_user_key_blob(user_id, pk.get(), blobText, certificateText, shekId) != 0)
        return -1;
    // Both wrapped keys are encoded as text for the caller.
    tvlkey::TextPtr akText = tvlkey::encodeWrapping(wrappedAk);
    tvlkey::TextPtr pkText = tvlkey::encodeWrapping(wrappedPk);
    if (!akText || !pkText) return -1;
    *key_blob = blobText.release();
    *certificate = certificateText.release();
    *wrapped_ak = akText.release();
    *wrapped_pk = pkText.release();
    *shek_id = shekId.release();
    return 0;
}

extern "C" int check_user_data(const char* password, const char* key_salt, const char* key_blob,
                               const char* wrapped_ak, const char* wrapped_pk) {
    // The packing key is rebuilt from the password, salt and both wrapped keys on each call. A
    // failure there returns -1; otherwise the blob check's own result is returned.
    const tvlkey::KeyPtr pk = tvlkey::accountPackingKey(password, key_salt, wrapped_ak, wrapped_pk);
    if (!pk) return -1;
    return tvlkey::check_user_key_blob(pk.get(), key_blob);
}

extern "C" int get_kek(const char* password, const char* key_salt, const char* key_blob,
                       const char* wrapped_ak, const char* wrapped_pk, char** kek) {
    if (kek == nullptr) return -1;
    // The packing key is recovered before anything is written, and *kek is set only on success.
    // The caller then owns the text and must free it.
    const tvlkey::KeyPtr pk = tvlkey::accountPackingKey(password, key_salt, wrapped_ak, wrapped_pk);
    tvlkey::TextPtr kekText;
    if (!pk || tvlkey::_get_kek_from_blob(pk.get(), key_blob, kekText) != 0) return -1;
    *kek = kekText.release();
    return 0;
}

extern "C" int get_shek(const char* password, const char* key_salt, const char* key_blob,
                        const char* wrapped_ak, const char* wrapped_pk, char** shek_id,
                        char** shek) {
    if (shek_id == nullptr || shek == nullptr) return -1;
    // Both outputs are set together, and only when recovery and reading the blob both succeed.
    const tvlkey::KeyPtr pk = tvlkey::accountPackingKey(password, key_salt, wrapped_ak, wrapped_pk);
    tvlkey::TextPtr idText;
    tvlkey::TextPtr shekText;
    if (!pk || tvlkey::_get_shek_from_blob(pk.get(), key_blob, idText, shekText) != 0) return -1;
    *shek_id = idText.release();
    *shek = shekText.release();
    return 0;
}

extern "C" int update_shek(const char* password, const char* key_salt, const char* key_blob,
                           const char* wrapped_ak, const char* wrapped_pk, char** new_key_blob,
                           char** new_shek_id) {
    if (new_key_blob == nullptr || new_shek_id == nullptr) return -1;
    const tvlkey::KeyPtr pk = tvlkey::accountPackingKey(password, key_salt, wrapped_ak, wrapped_pk);
    tvlkey::TextPtr blobText;
    tvlkey::TextPtr idText;
    // The input blob is left as it is; the caller receives a new blob text and a new shek id to
    // store.
    if (!pk || tvlkey::_update_shek_in_blob(pk.get(), key_blob, blobText, idText) != 0) return -1;
    *new_key_blob = blobText.release();
    *new_shek_id = idText.release();
    return 0;
}
