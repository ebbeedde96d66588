/*
 * Creates, opens and changes a user's sealed key blob: a key_blob record written as XML by
 * write_key_blob, encrypted with pk through encrypt_buffer and kept as Base64 text. openBlob
 * undoes that chain and parses the record, and each getter copies one field out of it.
 * generate_user_key_blob and _update_shek_in_blob fill a record and seal it again with sealBlob.
 * Results reach the caller through TextPtr out-parameters, which are assigned only after every
 * step has succeeded, so failures leave them as they were.
 */
#include "blob_access.h"

#include "openssl_handles.h"
#include "tvl_key_blob.h"
#include "user_identity.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tvlkey {
namespace {

using BlobPtr = std::unique_ptr<key_blob, Releaser<free_key_blob>>;

// The decrypted XML holds the private key in the clear: wiped whole when it goes.
struct DecryptedArea {
    // Stays null when decrypt_buffer fails, since that function sets *out only on success.
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    ~DecryptedArea() {
        if (bytes != nullptr) OPENSSL_cleanse(bytes, size);
        free(bytes);
    }
};

BlobPtr openBlob(aes_key* pk, const char* blobText) {
    if (pk == nullptr || blobText == nullptr) return nullptr;
    const std::size_t textLength = strlen(blobText);
    DecryptedArea xml;
    if (decrypt_buffer(blobText, static_cast<int>(textLength), pk, 0, &xml.bytes) != 0)
        return nullptr;
    // decrypt_buffer's Base64 area is textLength + 1 bytes, so wiping textLength bytes stays
    // inside it.
    xml.size = textLength;
    // Base64 decoding leaves the area zero beyond the decrypted bytes, so it reads as text.
    key_blob* blob = nullptr;
    // Parsed while the area is alive; the area is wiped and freed when openBlob returns, whatever
    // the result.
    if (read_key_blob(reinterpret_cast<const char*>(xml.bytes), &blob) != 0) return nullptr;
    return BlobPtr(blob);
}

TextPtr sealBlob(const key_blob* blob, aes_key* pk) {
    char* xml = nullptr;
    // write_key_blob returns the XML length or a negative value; document owns xml from here, so
    // it is freed on every path.
    const int length = write_key_blob(blob, &xml);
    if (length < 0) return nullptr;
    const TextPtr document(xml);
    char* sealed = nullptr;
    if (encrypt_buffer(reinterpret_cast<const unsigned char*>(document.get()), length, pk, 0,
                       &sealed) != 0)
        return nullptr;
    return TextPtr(sealed);
}

// A fresh random key's kKeyMaterialBytes as Base64 text; KeyPtr releases the raw key on return.
TextPtr newKeyText() {
    const KeyPtr key(newRandomKey());
    if (!key) return nullptr;
    return encodeBase64(key->buffer, kKeyMaterialBytes);
}

}  // namespace

// Pairs a new key text with a new identifier from get_uuid; both outputs are set only when both
// succeed.
int _generate_shek(TextPtr& shekId, TextPtr& shek) {
    TextPtr keyText = newKeyText();
    if (!keyText) {
        puts("Failed to generate user shek");
        return -1;
    }
    char* uuid = nullptr;
    if (get_uuid(&uuid) < 0) return -1;
    shekId.reset(uuid);
    shek = std::move(keyText);
    return 0;
}

int generate_user_key_blob(const char* userId, aes_key* pk, TextPtr& blobText, TextPtr& certificate,
                           TextPtr& shekId) {
    UserIdentity identity;
    if (!generateUserIdentity(userId, identity)) return -1;
    TextPtr kek = newKeyText();
    if (!kek) {
        puts("Failed to generate user kek");
        return -1;
    }
    TextPtr newShekId;
    TextPtr shek;
    if (_generate_shek(newShekId, shek) != 0) {
        puts("Failed to gen shek keys");
        return -1;
    }
    // The record borrows the texts; they stay owned (and are wiped) here.
    key_blob blob{identity.privateKey.get(), identity.certificate.get(), kek.get(), newShekId.get(),
                  shek.get()};
    TextPtr sealed = sealBlob(&blob, pk);
    if (!sealed) return -1;
    blobText = std::move(sealed);
    certificate = std::move(identity.certificate);
    shekId = std::move(newShekId);
    return 0;
}

// Succeeds exactly when the blob decrypts and parses under pk; nothing is kept.
int check_user_key_blob(aes_key* pk, const char* blobText) {
    return openBlob(pk, blobText) ? 0 : -1;
}

int _get_kek_from_blob(aes_key* pk, const char* blobText, TextPtr& kek) {
    const BlobPtr blob = openBlob(pk, blobText);
    if (!blob) return -1;
    // Copied so that the result outlives the blob, which is released on return.
    TextPtr copy = copyText(blob->kek);
    if (!copy) return -1;
    kek = std::move(copy);
    return 0;
}

int _get_shek_from_blob(aes_key* pk, const char* blobText, TextPtr& shekId, TextPtr& shek) {
    const BlobPtr blob = openBlob(pk, blobText);
    if (!blob) return -1;
    TextPtr idCopy = copyText(blob->shek_id);
    TextPtr shekCopy = copyText(blob->shek);
    if (!idCopy || !shekCopy) return -1;
    shekId = std::move(idCopy);
    shek = std::move(shekCopy);
    return 0;
}

int _get_privk_from_blob(aes_key* pk, const char* blobText, TextPtr& privateKey) {
    const BlobPtr blob = openBlob(pk, blobText);
    if (!blob) return -1;
    TextPtr copy = copyText(blob->private_key);
    if (!copy) return -1;
    privateKey = std::move(copy);
    return 0;
}

int _update_shek_in_blob(aes_key* pk, const char* blobText, TextPtr& newBlobText,
                         TextPtr& newShekId) {
    const BlobPtr blob = openBlob(pk, blobText);
    if (!blob) return -1;
    TextPtr shekId;
    TextPtr shek;
    if (_generate_shek(shekId, shek) != 0) {
        puts("Failed to gen shek keys");
        return -1;
    }
    // The old values are freed before the new ones move in; the record then owns the new texts and
    // frees them with the blob.
    free_and_null_str(&blob->shek_id);
    free_and_null_str(&blob->shek);
    blob->shek_id = shekId.release();
    blob->shek = shek.release();
    TextPtr sealed = sealBlob(blob.get(), pk);
    // The identifier is copied out of the record before the blob is released.
    TextPtr idCopy = copyText(blob->shek_id);
    if (!idCopy) {
        puts("Failed to allocate shek_id");
        return -1;
    }
    if (!sealed) return -1;
    newBlobText = std::move(sealed);
    newShekId = std::move(idCopy);
    return 0;
}

}  // namespace tvlkey
