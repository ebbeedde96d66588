#pragma once

#include <QString>

#include "store/TVLUserStore.h"

namespace tolvarin::core::testing {

// One account's key data, generated once per test program because RSA generation is slow.
struct TestAccount {
    QString userid, password, keySalt, keyblob, pubkey, wrappedAk, wrappedPk, shekid;

    static const TestAccount& shared();
    // Puts the account's fields and password into a store.
    void fill(TVLUserStore& store) const;
};

}  // namespace tolvarin::core::testing
