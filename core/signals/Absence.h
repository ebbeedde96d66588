#pragma once

#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace tolvarin::core {

// Whether a value stands for "nothing": an empty optional, a null or undefined JSON value, an
// invalid or null variant, a null text, a null pointer. Other values are always present.
template <typename T>
bool isAbsent(const T&) {
    return false;
}
template <typename T>
bool isAbsent(const std::optional<T>& value) {
    return !value.has_value();
}
template <typename T>
bool isAbsent(const std::shared_ptr<T>& pointer) {
    return !pointer;
}
template <typename T>
bool isAbsent(T* pointer) {
    return pointer == nullptr;
}
inline bool isAbsent(const QVariant& value) {
    return !value.isValid() || value.isNull();
}
inline bool isAbsent(const QJsonValue& value) {
    return value.isNull() || value.isUndefined();
}
inline bool isAbsent(const QString& text) {
    return text.isNull();
}

// Whether a value is a present true flag: true itself, a non-zero JSON number or a variant
// that converts to true. Absent values are not.
inline bool isTrueValue(bool value) {
    return value;
}
template <typename T>
bool isTrueValue(const std::optional<T>& value) {
    return value.has_value() && isTrueValue(*value);
}
inline bool isTrueValue(const QVariant& value) {
    return !isAbsent(value) && value.toBool();
}
inline bool isTrueValue(const QJsonValue& value) {
    if (value.isBool()) return value.toBool();
    return value.isDouble() && value.toDouble() != 0;
}

}  // namespace tolvarin::core
