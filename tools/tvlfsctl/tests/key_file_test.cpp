/*
 * Tests tvlfsctl as a separate process. keygen produces a key file and encrypt stores a small
 * file. Then the user-key and share-key values are each replaced, one at a time, by every
 * non-Base64 variant that fits on a key-file line. Each decrypt must exit with 1, name the key in
 * its message and leave no output file.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "common/tests/MalformedBase64.h"

namespace tvlfs {

namespace {

using tolvarin::common::tests::notBase64Variants;
using volume_test::readFile;
using volume_test::TempDir;

// Runs tvlfsctl with arguments that need no quoting; its exit status, and stderr in errors.
int tvlfsctl(const std::string& arguments, const TempDir& scratch, std::string& errors) {
    // The shell redirects stdout and stderr into the scratch folder, which is why the arguments
    // must need no quoting.
    const std::string command = std::string(TVLFSCTL_PATH) + " " + arguments + " >" +
                                scratch / "out" + " 2>" + scratch / "err";
    const int status = std::system(command.c_str());
    errors = readFile(scratch / "err");
    // A run ended by a signal gives -1, which no expectation here accepts.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A line of a key file holds any text but a line break or NUL, and the blanks right after the
// colon separate name and value.
bool fitsOnAKeyFileLine(const std::string& text) {
    // The length 2 keeps the NUL in the set; a plain "\n\0" literal would stop at the NUL and
    // search only for line breaks.
    return text.find_first_of(std::string("\n\0", 2)) == std::string::npos &&
           !text.starts_with(" ");
}

TEST(KeyFile, KeysThatAreNotStrictBase64AreRefusedWithTheReason) {
    TempDir scratch;
    std::string errors;
    ASSERT_EQ(tvlfsctl("keygen", scratch, errors), 0) << errors;
    const std::string keys = readFile(scratch / "out");
    std::ofstream(scratch / "keys") << keys;
    std::ofstream(scratch / "plain") << "plain text";
    ASSERT_EQ(tvlfsctl("encrypt --keys " + scratch / "keys" + " " + scratch / "plain" + " " +
                           scratch / "stored",
                       scratch, errors),
              0)
        << errors;

    for (const char* name : {"user-key", "share-key"}) {
        const std::string prefix = std::string(name) + ": ";
        // The value runs from just after "name: " to the first line break after it, in keygen's
        // output.
        const std::size_t begin = keys.find(prefix) + prefix.size();
        const std::size_t end = keys.find('\n', begin);
        const std::string valid = keys.substr(begin, end - begin);
        for (const auto& [damage, text] : notBase64Variants(valid)) {
            if (!fitsOnAKeyFileLine(text) || text.empty()) continue;
            SCOPED_TRACE(std::string(name) + ", " + damage + ": " + text);
            // Only this one value differs from the valid key file, so the refusal can only come
            // from it.
            std::ofstream(scratch / "damaged") << keys.substr(0, begin) << text << keys.substr(end);
            EXPECT_EQ(tvlfsctl("decrypt --keys " + scratch / "damaged" + " " + scratch / "stored" +
                                   " " + scratch / "back",
                               scratch, errors),
                      1);
            EXPECT_NE(errors.find(std::string(name) + " is not valid Base64: "), std::string::npos)
                << errors;
            // Refused input must produce no decrypted file at all, not even a partial one.
            EXPECT_FALSE(std::filesystem::exists(scratch / "back"));
        }
    }
}

}  // namespace

}  // namespace tvlfs
