/*
 * Runs every test between OpenSSL setup and shutdown, returning the test status.
 */
#include <gtest/gtest.h>

#include "openssl.h"

int main(int argc, char** argv) {
    tvlfs::openssl_init(true);
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    tvlfs::openssl_shutdown(true);
    return status;
}
