/*
 * Checks the JSON object helpers, the list helpers and the blank rules against small fixed inputs.
 */
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QList>

#include "util/Blank.h"
#include "util/Collections.h"

namespace tolvarin::core {
namespace {

TEST(Collections, MergeLetsTheOtherWinAndSliceDropsListedKeys) {
    // b is in both objects, and the second object's 3 replaces 2.
    QJsonObject merged = tvl_merge({{"a", 1}, {"b", 2}}, {{"b", 3}});
    EXPECT_EQ(merged, (QJsonObject{{"a", 1}, {"b", 3}}));
    // tvl_slice removes the listed keys and keeps the rest.
    EXPECT_EQ(tvl_slice(merged, {"a"}), (QJsonObject{{"b", 3}}));
    EXPECT_EQ(tvl_filter(merged, [](const QString&, const QJsonValue& v) { return v.toInt() > 1; }),
              (QJsonObject{{"b", 3}}));
}

TEST(Collections, ArrayHelpersKeepOrderAndFindMayFindNothing) {
    const QList<int> numbers{3, 1, 4, 1, 5};
    EXPECT_EQ(collection::map(numbers, [](int n) { return n * 2; }), (QList<int>{6, 2, 8, 2, 10}));
    EXPECT_EQ(collection::filter(numbers, [](int n) { return n > 2; }), (QList<int>{3, 4, 5}));
    // The first match wins: 4 comes before 5.
    EXPECT_EQ(collection::find(numbers, [](int n) { return n > 3; }), 4);
    EXPECT_FALSE(collection::find(numbers, [](int n) { return n > 9; }));
}

TEST(Blank, TextsValuesAndCollections) {
    EXPECT_FALSE(isNotBlank(QString()));
    // Whitespace-only text is blank; text with any other character is not.
    EXPECT_FALSE(isNotBlank(QString(" \t\n")));
    EXPECT_TRUE(isNotBlank(QString(" x ")));
    EXPECT_FALSE(isNotBlank(QJsonValue(QJsonValue::Null)));
    EXPECT_FALSE(isNotBlank(QJsonValue(QJsonArray())));
    // false is a value and not blank, while null and an empty array are blank.
    EXPECT_TRUE(isNotBlank(QJsonValue(false)));
    EXPECT_FALSE(isNotBlank(QVariant()));
    EXPECT_FALSE(isNotBlank(QList<int>()));
    EXPECT_TRUE(isNotBlank(QList<int>{1}));
    EXPECT_TRUE(isEmptyString(QJsonValue(" ")));
    EXPECT_FALSE(isEmptyString(QString("a")));
}

}  // namespace
}  // namespace tolvarin::core
