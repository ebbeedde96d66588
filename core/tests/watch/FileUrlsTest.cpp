/*
 * Table-driven checks of the path helpers: rebase may move a path only when its components begin
 * with the old base, and the child relations must compare whole components rather than raw string
 * prefixes.
 */
#include <gtest/gtest.h>

#include "watch/FileUrls.h"

namespace tolvarin::core {
namespace {

TEST(FileUrls, RebaseMovesOnlyPathsAtOrBelowTheOldBase) {
    struct Case {
        const char* path;
        std::optional<QString> oldBase, newBase;
        const char* expected;
    };
    const QString mount = QStringLiteral("/home/u/Dropbox/Tolvarin");
    const QString root = QStringLiteral("/home/u/.local/share/Tolvarin/Tolvarin Encrypted");
    // The "Tolvarin Old" row shares the base's text as a string prefix but not as a component, so
    // it stays put. The trailing-slash row still counts as the base itself and maps to the bare
    // new root. A missing base on either side leaves the path unchanged.
    const Case cases[] = {
        {"/home/u/Dropbox/Tolvarin/a/b.txt", mount, root,
         "/home/u/.local/share/Tolvarin/Tolvarin Encrypted/a/b.txt"},
        {"/home/u/Dropbox/Tolvarin", mount, root,
         "/home/u/.local/share/Tolvarin/Tolvarin Encrypted"},
        {"/home/u/Dropbox/Tolvarin/", mount, root,
         "/home/u/.local/share/Tolvarin/Tolvarin Encrypted"},
        {"/home/u/Dropbox/Tolvarin Old/x", mount, root, "/home/u/Dropbox/Tolvarin Old/x"},
        {"/home/u/Dropbox/x", mount, root, "/home/u/Dropbox/x"},
        {"/home/u/Dropbox/Tolvarin/x", std::nullopt, root, "/home/u/Dropbox/Tolvarin/x"},
        {"/home/u/Dropbox/Tolvarin/x", mount, std::nullopt, "/home/u/Dropbox/Tolvarin/x"},
    };
    for (const Case& rebaseCase : cases) {
        // Every row runs through the same assertion, so this tags any failure with the row's path.
        SCOPED_TRACE(rebaseCase.path);
        EXPECT_EQ(
            rebase(QString::fromUtf8(rebaseCase.path), rebaseCase.oldBase, rebaseCase.newBase),
            QString::fromUtf8(rebaseCase.expected));
    }
}

TEST(FileUrls, ChildRelationsCompareWholeComponents) {
    const QString dropbox = QStringLiteral("/home/u/Dropbox");
    EXPECT_TRUE(isChildOf(QStringLiteral("/home/u/Dropbox/a/b"), dropbox));
    EXPECT_FALSE(isChildOf(QStringLiteral("/home/u/Dropbox2/a"), dropbox));
    // A path is not its own child, so equal paths give false here and for isImmediateChildOf
    // below.
    EXPECT_FALSE(isChildOf(dropbox, dropbox));
    EXPECT_TRUE(isParentOf(dropbox, QStringLiteral("/home/u/Dropbox/a")));
    EXPECT_TRUE(isImmediateChildOf(QStringLiteral("/home/u/Dropbox/Shared"), dropbox));
    EXPECT_TRUE(isImmediateChildOf(QStringLiteral("/home/u/Dropbox/Shared/"), dropbox));
    EXPECT_FALSE(isImmediateChildOf(QStringLiteral("/home/u/Dropbox/Shared/in"), dropbox));
    EXPECT_FALSE(isImmediateChildOf(dropbox, dropbox));
}

}  // namespace
}  // namespace tolvarin::core
