#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "ServiceProcess.h"
#include "auth/TLAuthMgr.h"
#include "net/TVLServerClient.h"
#include "store/TVLUserStore.h"

namespace tolvarin::core::testing {

// A loopback port that is free now, so a restarted service can take the same one again.
unsigned short freeLoopbackPort();

// One signed-in account on one client: its store, its service client and its login manager,
// signed in online (the session's push key at hand) without generating keys.
struct OnlineUser {
    OnlineUser(const QString& folder, const QString& serviceUrl);
    // Signs in, takes the user id into the store and reports the login; false on failure.
    bool signIn(const QString& email, const QString& password);
    // The client's whole sign-in, generating the account's keys on the first.
    bool signInWithKeys(const QString& email, const QString& password);
    // Registers a share key id on the service, so others can ask this user for it.
    bool publishShareKeyId(const QString& keyId);

    TVLUserStore store;
    TVLServerClient client;
    TLAuthMgr manager;
};

// A service on a fixed loopback port whose push connections ping after a second of silence,
// with the accounts Alice and Bob.
class PushChannelTest : public ::testing::Test {
protected:
    PushChannelTest();

    QString serviceUrl() const;
    std::unique_ptr<OnlineUser> signedIn(const QString& email, const QString& password);

    const unsigned short port_ = freeLoopbackPort();
    service::testing::ServiceProcess service_;
    QTemporaryDir folder_;
};

}  // namespace tolvarin::core::testing
