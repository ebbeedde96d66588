#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <concepts>
#include <optional>

namespace tolvarin::core {

// Whether a value holds something: text that is not empty after trimming white space and line
// breaks, a collection with elements; absent and null values never, anything else always.
bool isNotBlank(const QString& text);
bool isNotBlank(const QJsonValue& value);
bool isNotBlank(const QVariant& value);

template <typename T>
requires requires(const T& collection) {
    { collection.size() } -> std::convertible_to<qsizetype>;
} &&(!std::same_as<T, QString>)bool isNotBlank(const T& collection) {
    return collection.size() > 0;
}

template <typename T>
bool isNotBlank(const std::optional<T>& value) {
    return value.has_value() && isNotBlank(*value);
}

inline bool isNotBlank(bool) {
    return true;
}
template <typename T>
requires std::is_arithmetic_v<T>
bool isNotBlank(T) {
    return true;
}

// True for absent text and for text that is empty after trimming.
inline bool isEmptyString(const QString& text) {
    return !isNotBlank(text);
}
inline bool isEmptyString(const QJsonValue& value) {
    return value.isNull() || value.isUndefined() || (value.isString() && !isNotBlank(value));
}

}  // namespace tolvarin::core
