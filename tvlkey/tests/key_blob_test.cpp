#include "tvl_key_blob.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>

namespace {

struct BlobDeleter {
    void operator()(key_blob* blob) const { free_key_blob(blob); }
};
using Blob = std::unique_ptr<key_blob, BlobDeleter>;

const char kPem[] =
    "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\nBKcwggSjAgEAAoIBAQC7\n"
    "-----END PRIVATE KEY-----\n";

std::string written(const char* privateKey, const char* publicKey, const char* kek,
                    const char* shekId, const char* shek) {
    key_blob blob{const_cast<char*>(privateKey), const_cast<char*>(publicKey),
                  const_cast<char*>(kek), const_cast<char*>(shekId), const_cast<char*>(shek)};
    char* text = nullptr;
    const int length = write_key_blob(&blob, &text);
    EXPECT_GT(length, 0);
    std::string xml(text);
    EXPECT_EQ(static_cast<int>(xml.size()), length);
    free(text);
    return xml;
}

Blob read(const std::string& xml) {
    key_blob* blob = nullptr;
    if (read_key_blob(xml.c_str(), &blob) != 0) return nullptr;
    return Blob(blob);
}

TEST(KeyBlob, WrittenBlobReadsBackUnchanged) {
    const char* cert = "-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----\n";
    const char* kek = "a&b<c>d\"e'f";
    const char* shekId = "   ";
    const char* shek = "";
    const std::string xml = written(kPem, cert, kek, shekId, shek);
    const Blob blob = read(xml);
    ASSERT_NE(blob, nullptr);
    EXPECT_STREQ(blob->private_key, kPem);
    EXPECT_STREQ(blob->public_key, cert);
    EXPECT_STREQ(blob->kek, kek);
    EXPECT_STREQ(blob->shek_id, shekId);
    EXPECT_STREQ(blob->shek, shek);
}

TEST(KeyBlob, WrittenFormIsCompactXmlUnderOneRoot) {
    const std::string xml = written("P", "C", "a&b<", "   ", "");
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<key-store><user-keys><key-pair><private>P</private><public>C</public></key-pair>"
              "<kek>a&amp;b&lt;</kek><shek-id>&#32;  </shek-id><shek/></user-keys></key-store>");
}

TEST(KeyBlob, ShareKeyEntriesAreOptional) {
    const Blob blob = read(
        "<key-store><user-keys><key-pair><private>P</private>"
        "<public>C</public></key-pair><kek>K</kek></user-keys></key-store>");
    ASSERT_NE(blob, nullptr);
    EXPECT_STREQ(blob->shek_id, "");
    EXPECT_STREQ(blob->shek, "");
}

TEST(KeyBlob, TextThatIsNoBlobIsRefused) {
    const std::string complete = written("P", "C", "K", "I", "S");
    const char* cases[] = {
        "\x93\x11garbage<<",
        "",
        "<key-store><user-keys>",
        "<key-store><user-keys><key-pair><public>C</public></key-pair><kek>K</kek></user-keys></"
        "key-store>",
        "<key-store><user-keys><key-pair><private>P</private></key-pair><kek>K</kek></user-keys></"
        "key-store>",
        "<key-store><user-keys><key-pair><private>P</private><public>C</public></key-pair></"
        "user-keys></key-store>",
        "<other><user-keys><kek>K</kek></user-keys></other>",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        testing::internal::CaptureStdout();
        EXPECT_EQ(read(text), nullptr);
        EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
    }
    testing::internal::CaptureStdout();
    read(cases[0]);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error parsing decrypted key blob.  encrypted key blob have been truncated.");
    EXPECT_NE(read(complete), nullptr);
}

TEST(KeyBlob, ReadsWhatAnXmlWriterMayProduce) {
    const std::pair<std::string, std::string> cases[] = {
        {"<!-- c --><key-store a='1' b=\"x>y\"><user-keys><key-pair><private>P</private>"
         "<public>C</public></key-pair><kek>A<!-- skipped -->B<![CDATA[<&>]]>&#x43;&#68;&#233;"
         "</kek></user-keys></key-store>\n",
         "AB<&>CD\xc3\xa9"},
        {"<?xml version=\"1.0\"?>\n<key-store><user-keys><key-pair><private>P</private>"
         "<public>C</public></key-pair><kek>first</kek><kek>second</kek></user-keys></key-store>",
         "first"},
        {"<key-store><user-keys><key-pair><private>P</private><public>C</public></key-pair>"
         "<kek><inner>not the value</inner>K</kek></user-keys></key-store>",
         "K"},
    };
    for (const auto& [xml, kek] : cases) {
        SCOPED_TRACE(xml);
        const Blob blob = read(xml);
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(std::string(blob->kek), kek);
    }
    testing::internal::CaptureStdout();
    for (const char* broken :
         {"<key-store><user-keys></key-store></user-keys>", "<key-store>&unknown;</key-store>",
          "<key-store>&#0;</key-store>", "<!DOCTYPE x [<!ENTITY e 'v'>]><key-store/>",
          "text<key-store/>", "<key-store a=1/>", "<key-store><![CDATA[x</key-store>"})
        EXPECT_EQ(read(broken), nullptr) << broken;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error parsing decrypted key blob."),
              std::string::npos);
}

// Nesting around a readable kek: the kek element itself is the third level.
std::string nestedInKek(int levels, bool closed) {
    std::string xml =
        "<key-store><user-keys><key-pair><private>P</private><public>C</public>"
        "</key-pair><kek>K";
    for (int i = 0; i < levels; ++i)
        xml += "<n>";
    if (closed) {
        for (int i = 0; i < levels; ++i)
            xml += "</n>";
        xml += "</kek></user-keys></key-store>";
    }
    return xml;
}

TEST(KeyBlob, NestingBeyondTheLimitIsRefusedWithoutRecursion) {
    const Blob atLimit = read(nestedInKek(61, true));
    ASSERT_NE(atLimit, nullptr);
    EXPECT_STREQ(atLimit->kek, "K");
    for (const std::string& xml :
         {nestedInKek(62, true), nestedInKek(100000, true), nestedInKek(100000, false)}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(read(xml), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Error parsing decrypted key blob.  elements nested deeper than 64 levels.");
    }
}

TEST(KeyBlob, UuidsAreRandomVersion4Texts) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 32; ++i) {
        char* text = nullptr;
        ASSERT_EQ(get_uuid(&text), 36);
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
        free(text);
    }
    EXPECT_EQ(seen.size(), 32u);
}

}  // namespace
