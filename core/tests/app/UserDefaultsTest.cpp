/*
 * Checks the lookup order of UserDefaults. A registered default answers until a stored value
 * replaces it, and an argument-domain value overrides both, even when that value is empty.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/UserDefaults.h"

namespace tolvarin::core {
namespace {

TEST(UserDefaults, ArgumentsWinOverTheFileWhichWinsOverRegisteredDefaults) {
    UserDefaults defaults;
    const QString file = UserDefaults::filePath();
    EXPECT_EQ(file, qEnvironmentVariable("XDG_CONFIG_HOME") + "/Tolvarin/Tolvarin.conf");
    // Removing the file first keeps values stored by an earlier run from answering ahead of the
    // registered defaults.
    QFile::remove(file);

    defaults.registerDefaults({{"servername", "https://registered.example"}, {"port", "1"}});
    EXPECT_EQ(defaults.string("servername"), "https://registered.example");
    EXPECT_FALSE(defaults.value("missing").isValid());

    defaults.setValue("servername", "https://stored.example");
    EXPECT_EQ(defaults.string("servername"), "https://stored.example");
    EXPECT_EQ(defaults.string("port"), "1");

    defaults.setArgumentDomain({{"servername", "https://argument.example"}, {"port", ""}});
    EXPECT_EQ(defaults.string("servername"), "https://argument.example");
    // An empty argument still counts as set, so it shadows the registered "1".
    EXPECT_TRUE(defaults.value("port").isValid());
    EXPECT_EQ(defaults.string("port"), "");
    QFile::remove(file);
}

}  // namespace
}  // namespace tolvarin::core
