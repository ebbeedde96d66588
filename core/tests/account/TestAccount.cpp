/*
 * Generates the shared test account once, by building a store in memory from a fixed userid, salt
 * and password. fill copies its eight fields into any other store.
 */
#include "TestAccount.h"

#include <QDir>

#include <stdexcept>

namespace tolvarin::core::testing {

const TestAccount& TestAccount::shared() {
    // A function-local static is initialized once, even with concurrent callers. If generation
    // throws, the next call tries again.
    static const TestAccount account = [] {
        TVLUserStore store(StoreLocations{QDir::tempPath() + "/unused", "Tolvarin"});
        store.setUserid(QStringLiteral("17"));
        store.setKey_salt(QStringLiteral("q83vEjRWeJq83vEjRWeJq83vEjQ="));
        store.setPassword(QStringLiteral("correct horse"));
        if (!store.generateNewStore()) throw std::runtime_error("cannot generate test keys");
        // The dereferences rely on generateNewStore having filled every one of these fields when
        // it reports success.
        return TestAccount{*store.userid(),     *store.password(), *store.key_salt(),
                           *store.keyblob(),    *store.pubkey(),   *store.wrapped_ak(),
                           *store.wrapped_pk(), *store.shekid()};
    }();
    return account;
}

void TestAccount::fill(TVLUserStore& store) const {
    store.setUserid(userid);
    store.setPassword(password);
    store.setKey_salt(keySalt);
    store.setKeyblob(keyblob);
    store.setPubkey(pubkey);
    store.setWrapped_ak(wrappedAk);
    store.setWrapped_pk(wrappedPk);
    store.setShekid(shekid);
}

}  // namespace tolvarin::core::testing
