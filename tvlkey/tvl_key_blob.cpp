// The key blob record and its XML form.
#include "tvl_key_blob.h"

#include "key_blob_xml.h"
#include "text_buffers.h"

#include <openssl/crypto.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

extern "C" key_blob* new_key_blob(void) {
    // Zeroed, so every text field starts null and free_key_blob can run on a blob that is only
    // partly filled.
    return static_cast<key_blob*>(calloc(1, sizeof(key_blob)));
}

extern "C" void free_key_blob(key_blob* blob) {
    if (blob == nullptr) return;
    for (char** field :
         {&blob->private_key, &blob->public_key, &blob->kek, &blob->shek_id, &blob->shek})
        tvlkey::free_and_null_str(field);
    free(blob);
}

extern "C" int write_key_blob(const key_blob* blob, char** out) {
    // All five fields must be set. read_key_blob fills any absent optional field with an empty
    // text, so the blobs it returns pass this check.
    if (blob == nullptr || out == nullptr || blob->private_key == nullptr ||
        blob->public_key == nullptr || blob->kek == nullptr || blob->shek_id == nullptr ||
        blob->shek == nullptr)
        return -1;
    std::size_t length = 0;
    tvlkey::TextPtr document = tvlkey::writeBlobXml(
        {blob->private_key, blob->public_key, blob->kek, blob->shek_id, blob->shek}, length);
    if (!document) return -1;
    *out = document.release();
    return static_cast<int>(length);
}

extern "C" int read_key_blob(const char* text, key_blob** out) {
    if (text == nullptr || out == nullptr) return -1;
    tvlkey::BlobTexts texts;
    switch (tvlkey::readBlobXml(text, texts)) {
        case tvlkey::BlobXmlResult::read:
            break;
        case tvlkey::BlobXmlResult::tooDeep:
            printf("Error parsing decrypted key blob.  elements nested deeper than %zu levels.",
                   tvlkey::kMaxBlobXmlDepth);
            return -1;
        case tvlkey::BlobXmlResult::malformed:
            fputs("Error parsing decrypted key blob.  encrypted key blob have been truncated.",
                  stdout);
            return -1;
    }
    // Text that parses but lacks a required entry is no key blob either.
    if (!texts[tvlkey::kPrivateKey] || !texts[tvlkey::kPublicKey] || !texts[tvlkey::kKek]) {
        puts("Decrypted key blob lacks its key pair or kek.");
        return -1;
    }
    for (tvlkey::BlobField optional : {tvlkey::kShekId, tvlkey::kShek})
        if (!texts[optional] && !(texts[optional] = tvlkey::copyText(""))) return -1;
    key_blob* blob = new_key_blob();
    if (blob == nullptr) return -1;
    // Texts move into the blob only after every check and allocation has succeeded, so a failure
    // never leaves a partial blob.
    blob->private_key = texts[tvlkey::kPrivateKey].release();
    blob->public_key = texts[tvlkey::kPublicKey].release();
    blob->kek = texts[tvlkey::kKek].release();
    blob->shek_id = texts[tvlkey::kShekId].release();
    blob->shek = texts[tvlkey::kShek].release();
    *out = blob;
    return 0;
}

extern "C" int get_uuid(char** out) {
    if (out == nullptr) return -1;
    try {
        // Generation can throw, and the exception is turned into -1 for C callers.
        boost::uuids::random_generator_mt19937 generate;
        const std::string text = boost::uuids::to_string(generate());
        char* copy = tvlkey::copyText(text).release();
        if (copy == nullptr) return -1;
        *out = copy;
        // Returns the text length, 36 for the standard hyphenated form.
        return static_cast<int>(text.size());
    } catch (const std::exception&) {
        return -1;
    }
}
