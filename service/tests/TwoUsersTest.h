/*
 * Test fixture that starts a fresh service for each test, then adds Alice's and Bob's accounts and
 * signs both in. SetUp asserts that each addUser returns 0 before it dereferences the sign-in
 * results.
 */
#pragma once

#include "ServiceProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

namespace tolvarin::service::testing {

// A fresh service with two signed-in accounts, Alice and Bob.
class TwoUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(service.addUser("alice@example.org", "Alice", "pw-a"), 0);
        ASSERT_EQ(service.addUser("bob@example.org", "Bob", "pw-b"), 0);
        alice = *signIn(client, "alice@example.org", "pw-a");
        bob = *signIn(client, "bob@example.org", "pw-b");
    }

    ServiceProcess service;
    HttpClient client{service.port()};
    Session alice;
    Session bob;
};

}  // namespace tolvarin::service::testing
