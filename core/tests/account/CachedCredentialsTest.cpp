/*
 * Checks the cached credentials against the desktop Secret Service. An outside command line client
 * counts the items stored under a service name. Each test stores under its own service name and
 * deletes the item in teardown, so tests start from an empty keychain entry.
 */
#include <gtest/gtest.h>

#include <QProcess>

#include "store/TVLCachedCredentials.h"

namespace tolvarin::core {
namespace {

// The Secret Service's items for a service name, counted by an outside client.
int itemsFor(const QString& serviceName) {
    QProcess search;
    // Counts listing lines that start with "[/". The leading newline lets an item on the very
    // first line count too, and stderr is searched as well as stdout.
    search.start("secret-tool", {"search", "--all", "server", serviceName});
    search.waitForFinished();
    QByteArray listing = "\n" + search.readAllStandardOutput() + search.readAllStandardError();
    return listing.count("\n[/");
}

class CachedCredentials : public ::testing::Test {
protected:
    // Removing the item after every test keeps runs from seeing each other's credentials.
    void TearDown() override { credentials_.deleteKeychainPassword(); }

    TVLCachedCredentials credentials_{QStringLiteral("Tolvarin Test")};
};

TEST_F(CachedCredentials, CredentialsRoundTripThroughTheSecretService) {
    ASSERT_TRUE(credentials_.setCachedCredsUsername("alice@example.org", "pass wörd"));
    QString username, password;
    ASSERT_TRUE(credentials_.getCachedCredsUsername(username, password));
    EXPECT_EQ(username, "alice@example.org");
    EXPECT_EQ(password, "pass wörd");
    EXPECT_EQ(credentials_.keychainIsThere(), "alice@example.org");
    EXPECT_EQ(itemsFor(credentials_.serviceName()), 1);
}

TEST_F(CachedCredentials, TwoDifferentUserNamesLeaveExactlyOneItem) {
    ASSERT_TRUE(credentials_.setCachedCredsUsername("alice@example.org", "first"));
    ASSERT_TRUE(credentials_.setCachedCredsUsername("bob@example.org", "second"));
    // Storing for a second user name replaces the first item rather than adding one.
    EXPECT_EQ(itemsFor(credentials_.serviceName()), 1);
    QString username, password;
    ASSERT_TRUE(credentials_.getCachedCredsUsername(username, password));
    EXPECT_EQ(username, "bob@example.org");
    EXPECT_EQ(password, "second");
}

TEST_F(CachedCredentials, DeletingRemovesTheItemAndReportsWhetherOneWasThere) {
    // Nothing is stored yet, so deleting reports false.
    EXPECT_FALSE(credentials_.deleteKeychainPassword());
    ASSERT_TRUE(credentials_.setCachedCredsUsername("alice@example.org", "secret"));
    EXPECT_TRUE(credentials_.deleteKeychainPassword());
    EXPECT_EQ(itemsFor(credentials_.serviceName()), 0);
    QString username, password;
    EXPECT_FALSE(credentials_.getCachedCredsUsername(username, password));
    EXPECT_FALSE(credentials_.keychainIsThere().has_value());
    EXPECT_FALSE(credentials_.deleteKeychainPassword());
}

TEST_F(CachedCredentials, AnEmptyUserNameIsRefused) {
    EXPECT_FALSE(credentials_.setCachedCredsUsername("", "secret"));
    EXPECT_FALSE(credentials_.keychainIsThere().has_value());
}

TEST_F(CachedCredentials, ServiceNamesKeepSeparateItems) {
    // A second service name must see nothing of the first one's item, and the first must keep its
    // own user name.
    TVLCachedCredentials other(QStringLiteral("Tolvarin Other"));
    ASSERT_TRUE(credentials_.setCachedCredsUsername("alice@example.org", "secret"));
    EXPECT_FALSE(other.keychainIsThere().has_value());
    ASSERT_TRUE(other.setCachedCredsUsername("bob@example.org", "other"));
    EXPECT_EQ(credentials_.keychainIsThere(), "alice@example.org");
    EXPECT_TRUE(other.deleteKeychainPassword());
}

}  // namespace
}  // namespace tolvarin::core
