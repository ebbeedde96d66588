/*
 * Checks the Base64 codec in four ways: round trips over lengths that end in zero, one or two
 * padding characters; fixed known answers in both directions; refusal with a non-empty reason for
 * every shared malformed text and every one-defect damage of valid texts; and the exact error
 * wording for three inputs.
 */
#include "common/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MalformedBase64.h"

namespace tolvarin::common {
namespace {

TEST(Base64Test, RoundTripsEveryLengthInStandardPaddedText) {
    // Lengths 1, 2 and 3 end in two, one and no '='. For the longer lengths the byte values 0xf0 +
    // i wrap past 0xff through the cast.
    for (std::size_t length : {1u, 2u, 3u, 4u, 48u, 52u, 100u}) {
        std::vector<unsigned char> bytes(length);
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<unsigned char>(0xf0 + i);
        const std::string text = encodeBase64(bytes.data(), length);
        EXPECT_EQ(text.size(), base64Length(length));
        std::string error;
        const auto decoded = decodeBase64(text, error);
        ASSERT_TRUE(decoded) << text << ": " << error;
        ASSERT_EQ(decoded->size(), length);
        EXPECT_EQ(0, std::memcmp(decoded->data(), bytes.data(), length));
    }
}

TEST(Base64Test, EncodesKnownAnswers) {
    // The last case covers '+' and '/', the two characters beyond letters and digits. Decoding
    // each text must give back the same bytes.
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {{"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foobar", "Zm9vYmFy"},
                 {"\xfb\xff", "+/8="}};
    for (const auto& c : cases) {
        EXPECT_EQ(
            encodeBase64(reinterpret_cast<const unsigned char*>(c.bytes), std::strlen(c.bytes)),
            c.text);
        std::string error;
        const auto decoded = decodeBase64(c.text, error);
        ASSERT_TRUE(decoded) << error;
        EXPECT_EQ(decoded->view(), c.bytes);
    }
}

TEST(Base64Test, RefusesEveryMalformedTextWithAReason) {
    for (const std::string& text : tests::malformedBase64Texts()) {
        SCOPED_TRACE(::testing::PrintToString(text));
        std::string error;
        EXPECT_FALSE(decodeBase64(text, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(Base64Test, RefusesEveryOneDefectDamageOfAValidText) {
    // Lengths 20, 22 and 52 encode to 28, 32 and 72 characters with one, two and two '=', so they
    // also get the padding-only damages. Lengths 21 and 48 have no padding.
    for (std::size_t length : {20u, 21u, 22u, 48u, 52u}) {
        const std::string valid =
            encodeBase64(std::vector<unsigned char>(length, 0x5a).data(), length);
        for (const auto& [damage, text] : tests::damagedBase64Forms(valid)) {
            SCOPED_TRACE(damage + ": " + text);
            std::string error;
            EXPECT_FALSE(decodeBase64(text, error));
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(Base64Test, NamesTheOffendingCharacter) {
    // One error string is reused, so each refusal must replace the message. Positions count from
    // zero. For "AAAA " the length is reported, not the blank at position 4.
    std::string error;
    EXPECT_FALSE(decodeBase64("AA-A", error));
    EXPECT_EQ(error, "'-' at position 2 is not in the Base64 alphabet");
    EXPECT_FALSE(decodeBase64("AAAA ", error));
    EXPECT_EQ(error, "its length 5 is not a multiple of 4");
    EXPECT_FALSE(decodeBase64("AA=A", error));
    EXPECT_EQ(error, "'=' at position 2 is not at the end");
}

}  // namespace
}  // namespace tolvarin::common
