#include "test_account.h"

#include "common/tests/MalformedBase64.h"

#include "tvl_aes.h"
#include "tvl_b64.h"
#include "tvl_keygen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using tolvarin::common::tests::notBase64Variants;
using tvlkey::test::base64DecodedOf;
using tvlkey::test::base64Of;
using tvlkey::test::generateAccount;
using tvlkey::test::takeText;
using tvlkey::test::TestAccount;

const std::string kSalt = base64Of(std::string("twenty bytes of salt", 20));

class MalformedInput : public testing::Test {
protected:
    static void SetUpTestSuite() {
        account = new TestAccount(generateAccount("frank-9", "frank pw", kSalt));
    }
    static void TearDownTestSuite() { delete account; }
    static TestAccount* account;
};

TestAccount* MalformedInput::account = nullptr;

std::string randomBytes(int count) {
    std::string bytes(count, '\0');
    randomize(reinterpret_cast<unsigned char*>(bytes.data()), count);
    return bytes;
}

// Damaged forms of a Base64 text: empty, not Base64, shortened, lengthened.
std::vector<std::string> damagedForms(const std::string& text) {
    const std::string bytes = base64DecodedOf(text);
    return {"",
            "****",
            text.substr(0, text.size() - 1),
            "A" + text.substr(1, text.size() - 2) + "!",
            base64Of(bytes.substr(0, 4)),
            base64Of(bytes.substr(0, bytes.size() - 1)),
            base64Of(bytes + "x"),
            base64Of(randomBytes(static_cast<int>(bytes.size())))};
}

// The result, or 99 when a failed call set an output anyway.
int outcome(int result, std::initializer_list<char*> outputs) {
    bool anySet = false;
    for (char* output : outputs) {
        anySet = anySet || output != nullptr;
        takeText(output);
    }
    return result != 0 && anySet ? 99 : result;
}

// Every operation on an existing account, with one input replaced.
struct AccountInputs {
    std::string password, salt, blob, wrappedAk, wrappedPk;
};

std::vector<std::pair<std::string, std::function<int(const AccountInputs&)>>> accountOperations() {
    return {
        {"check_user_data",
         [](const AccountInputs& in) {
             return check_user_data(in.password.c_str(), in.salt.c_str(), in.blob.c_str(),
                                    in.wrappedAk.c_str(), in.wrappedPk.c_str());
         }},
        {"get_kek",
         [](const AccountInputs& in) {
             char* kek = nullptr;
             const int result = get_kek(in.password.c_str(), in.salt.c_str(), in.blob.c_str(),
                                        in.wrappedAk.c_str(), in.wrappedPk.c_str(), &kek);
             return outcome(result, {kek});
         }},
        {"get_shek",
         [](const AccountInputs& in) {
             char* id = nullptr;
             char* shek = nullptr;
             const int result = get_shek(in.password.c_str(), in.salt.c_str(), in.blob.c_str(),
                                         in.wrappedAk.c_str(), in.wrappedPk.c_str(), &id, &shek);
             return outcome(result, {id, shek});
         }},
        {"update_shek",
         [](const AccountInputs& in) {
             char* blob = nullptr;
             char* id = nullptr;
             const int result = update_shek(in.password.c_str(), in.salt.c_str(), in.blob.c_str(),
                                            in.wrappedAk.c_str(), in.wrappedPk.c_str(), &blob, &id);
             return outcome(result, {blob, id});
         }},
    };
}

TEST_F(MalformedInput, DamagedAccountTextsAreRefused) {
    const AccountInputs good{account->password, account->keySalt, account->keyBlob,
                             account->wrappedAk, account->wrappedPk};
    std::vector<std::pair<std::string, AccountInputs>> cases;
    for (const std::string& damaged : damagedForms(good.wrappedAk)) {
        AccountInputs in = good;
        in.wrappedAk = damaged;
        cases.emplace_back("wrapped_ak " + damaged, in);
    }
    for (const std::string& damaged : damagedForms(good.wrappedPk)) {
        AccountInputs in = good;
        in.wrappedPk = damaged;
        cases.emplace_back("wrapped_pk " + damaged, in);
    }
    for (const std::string& damaged :
         {std::string(), std::string("not base64 at all"), good.blob.substr(0, 400),
          good.blob.substr(0, good.blob.size() - 4), base64Of(randomBytes(3000)),
          base64Of("<key-store/>")}) {
        AccountInputs in = good;
        in.blob = damaged;
        cases.emplace_back("blob " + damaged.substr(0, 20), in);
    }
    for (const std::string& salt : {std::string(), std::string("@@@@"), std::string("QQ")}) {
        AccountInputs in = good;
        in.salt = salt;
        cases.emplace_back("salt " + salt, in);
    }

    testing::internal::CaptureStdout();
    for (const auto& [name, operation] : accountOperations()) {
        EXPECT_EQ(operation(good), 0) << name;
        for (const auto& [what, inputs] : cases)
            EXPECT_EQ(operation(inputs), -1) << name << " with " << what;
    }
    const std::string messages = testing::internal::GetCapturedStdout();
    EXPECT_NE(messages.find("Failed to decode wrapped_ak"), std::string::npos);
    EXPECT_NE(messages.find("Wrong length of wrapped_pk"), std::string::npos);
    EXPECT_NE(messages.find("Error parsing decrypted key blob."), std::string::npos);
}

TEST_F(MalformedInput, EveryKeyTextIsRefusedUnlessItIsStrictBase64) {
    const AccountInputs good{account->password, account->keySalt, account->keyBlob,
                             account->wrappedAk, account->wrappedPk};
    std::vector<std::pair<std::string, AccountInputs>> cases;
    for (const auto& [what, member] : {std::pair{"key salt", &AccountInputs::salt},
                                       std::pair{"wrapped_ak", &AccountInputs::wrappedAk},
                                       std::pair{"wrapped_pk", &AccountInputs::wrappedPk},
                                       std::pair{"key blob", &AccountInputs::blob}}) {
        for (const auto& [damage, text] : notBase64Variants(good.*member)) {
            AccountInputs in = good;
            in.*member = text;
            cases.emplace_back(std::string(what) + ", " + damage + ": " + text.substr(0, 80), in);
        }
    }

    char* wrapped = nullptr;
    ASSERT_EQ(wrap_dek(account->certificate.c_str(), "share key", &wrapped), 0);
    const std::string goodWrapped = takeText(wrapped);
    const std::string resetKey = base64Of("reset key");
    char* resetPk = nullptr;
    ASSERT_EQ(generate_reset_pk(account->password.c_str(), kSalt.c_str(), resetKey.c_str(),
                                account->wrappedAk.c_str(), account->wrappedPk.c_str(), &resetPk),
              0);
    const std::string goodResetPk = takeText(resetPk);

    // Damaged blobs are read only after the packing key is unwrapped: once, through the cache.
    enable_cached_keys();
    testing::internal::CaptureStdout();
    for (const auto& [name, operation] : accountOperations())
        for (const auto& [what, inputs] : cases)
            EXPECT_EQ(operation(inputs), -1) << name << " with " << what;
    char* out1 = nullptr;
    char* out2 = nullptr;
    for (const auto& [damage, text] : notBase64Variants(goodWrapped))
        EXPECT_EQ(unwrap_dek(account->password.c_str(), account->keySalt.c_str(),
                             account->keyBlob.c_str(), account->wrappedAk.c_str(),
                             account->wrappedPk.c_str(), text.c_str(), &out1),
                  -1)
            << "wrapped share key, " << damage << ": " << text;
    for (const auto& [damage, text] : notBase64Variants(goodResetPk))
        EXPECT_EQ(
            reset_user_data("new", kSalt.c_str(), resetKey.c_str(), text.c_str(), &out1, &out2), -1)
            << "reset_pk, " << damage << ": " << text;
    for (const auto& [damage, text] : notBase64Variants(resetKey)) {
        EXPECT_EQ(
            reset_user_data("new", kSalt.c_str(), text.c_str(), goodResetPk.c_str(), &out1, &out2),
            -1)
            << "reset key, " << damage << ": " << text;
        EXPECT_EQ(generate_reset_pk(account->password.c_str(), kSalt.c_str(), text.c_str(),
                                    account->wrappedAk.c_str(), account->wrappedPk.c_str(), &out1),
                  -1)
            << "reset key, " << damage << ": " << text;
    }
    for (const auto& [damage, text] : notBase64Variants(kSalt))
        EXPECT_EQ(generate_user_data("user", "pw", text.c_str(), &out1, &out1, &out1, &out1, &out1),
                  -1)
            << "key salt, " << damage << ": " << text;
    const std::string messages = testing::internal::GetCapturedStdout();
    disable_cached_keys();
    EXPECT_EQ(out1, nullptr);
    EXPECT_EQ(out2, nullptr);
    EXPECT_NE(messages.find("Failed to decode wrapped_ak: '=' at position"), std::string::npos);
}

TEST(Base64Decoding, MalformedTextsDecodeToNothingAndDecryptToNothing) {
    aes_key* key = newRandomKey();
    ASSERT_NE(key, nullptr);
    testing::internal::CaptureStdout();
    for (const auto& [damage, text] : notBase64Variants(base64Of("twenty bytes of text"))) {
        SCOPED_TRACE(damage + ": " + text);
        unsigned char* decoded = nullptr;
        const int length = static_cast<int>(text.size());
        EXPECT_EQ(base64_decode(text.data(), length, &decoded), 0);
        free(decoded);
        if (length == 0) continue;  // an empty text is an empty buffer
        unsigned char* plain = nullptr;
        EXPECT_EQ(decrypt_buffer(text.data(), length, key, 0, &plain), -1);
        EXPECT_EQ(plain, nullptr);
    }
    testing::internal::GetCapturedStdout();
    destroyKey(key);
}

TEST_F(MalformedInput, ShortSaltIsFollowedByZeros) {
    const TestAccount shortSalt = generateAccount("gina-4", "gina pw", base64Of("abc"));
    TestAccount padded = shortSalt;
    padded.keySalt = base64Of(std::string("abc") + std::string(17, '\0'));
    EXPECT_EQ(padded.check("gina pw"), 0);
    TestAccount longer = *account;
    longer.keySalt = base64Of(std::string("twenty bytes of salt and more"));
    EXPECT_EQ(longer.check(account->password), 0) << "salt is cut to 20 bytes";
}

TEST_F(MalformedInput, DamagedShareKeyInputsAreRefused) {
    char* wrapped = nullptr;
    ASSERT_EQ(wrap_dek(account->certificate.c_str(), "share key", &wrapped), 0);
    const std::string good = takeText(wrapped);
    wrapped = nullptr;

    const std::string privateKeyPem =
        "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\n"
        "-----END PRIVATE KEY-----\n";
    testing::internal::CaptureStdout();
    for (const std::string& certificate :
         {std::string(), std::string("not a pem"), privateKeyPem,
          std::string("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
          account->certificate.substr(0, account->certificate.size() / 2)}) {
        EXPECT_EQ(wrap_dek(certificate.c_str(), "share key", &wrapped), -1) << certificate;
        EXPECT_EQ(wrapped, nullptr);
    }
    for (const std::string& damaged : damagedForms(good)) {
        char* text = nullptr;
        EXPECT_EQ(unwrap_dek(account->password.c_str(), account->keySalt.c_str(),
                             account->keyBlob.c_str(), account->wrappedAk.c_str(),
                             account->wrappedPk.c_str(), damaged.c_str(), &text),
                  -1)
            << damaged;
        EXPECT_EQ(text, nullptr);
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(MalformedInput, DamagedRecoveryAndResetInputsAreRefused) {
    const std::string resetKey = base64Of("reset key");
    char* resetPk = nullptr;
    ASSERT_EQ(generate_reset_pk(account->password.c_str(), kSalt.c_str(), resetKey.c_str(),
                                account->wrappedAk.c_str(), account->wrappedPk.c_str(), &resetPk),
              0);
    const std::string good = takeText(resetPk);

    testing::internal::CaptureStdout();
    char* out1 = nullptr;
    char* out2 = nullptr;
    for (const std::string& damaged : damagedForms(good))
        EXPECT_EQ(
            reset_user_data("new", kSalt.c_str(), resetKey.c_str(), damaged.c_str(), &out1, &out2),
            -1)
            << damaged;
    for (const char* key : {"", "%%%%"}) {
        EXPECT_EQ(reset_user_data("new", kSalt.c_str(), key, good.c_str(), &out1, &out2), -1);
        EXPECT_EQ(generate_reset_pk(account->password.c_str(), kSalt.c_str(), key,
                                    account->wrappedAk.c_str(), account->wrappedPk.c_str(), &out1),
                  -1);
    }
    EXPECT_EQ(wrap_pk_for_recovery(account->password.c_str(), kSalt.c_str(), "", "", "CODE", &out1,
                                   &out2),
              -1);
    EXPECT_EQ(
        wrap_pk_for_recovery(account->password.c_str(), kSalt.c_str(), account->wrappedAk.c_str(),
                             account->wrappedPk.c_str(), nullptr, &out1, &out2),
        -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(out1, nullptr);
    EXPECT_EQ(out2, nullptr);
}

TEST(MissingInput, NullTextsAreRefused) {
    char* a = nullptr;
    char* b = nullptr;
    char* c = nullptr;
    char* d = nullptr;
    char* e = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(generate_user_data(nullptr, "pw", kSalt.c_str(), &a, &b, &c, &d, &e), -1);
    EXPECT_EQ(generate_user_data("user", nullptr, kSalt.c_str(), &a, &b, &c, &d, &e), -1);
    EXPECT_EQ(generate_user_data("user", "pw", nullptr, &a, &b, &c, &d, &e), -1);
    EXPECT_EQ(check_user_data(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(get_kek(nullptr, nullptr, nullptr, nullptr, nullptr, &a), -1);
    EXPECT_EQ(get_shek(nullptr, nullptr, nullptr, nullptr, nullptr, &a, &b), -1);
    EXPECT_EQ(update_shek(nullptr, nullptr, nullptr, nullptr, nullptr, &a, &b), -1);
    EXPECT_EQ(wrap_pk_for_recovery(nullptr, nullptr, nullptr, nullptr, nullptr, &a, &b), -1);
    EXPECT_EQ(generate_reset_pk(nullptr, nullptr, nullptr, nullptr, nullptr, &a), -1);
    EXPECT_EQ(reset_user_data(nullptr, nullptr, nullptr, nullptr, &a, &b), -1);
    EXPECT_EQ(wrap_dek(nullptr, nullptr, &a), -1);
    EXPECT_EQ(unwrap_dek(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &a), -1);
    EXPECT_EQ(gen_random_string(nullptr, 25), -1);
    testing::internal::GetCapturedStdout();
    for (char* output : {a, b, c, d, e})
        EXPECT_EQ(output, nullptr);
}

}  // namespace
