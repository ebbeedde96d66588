/*
 * Decides whether Qt string, JSON and variant values hold something; the JSON and variant forms
 * pass strings on to the trimmed-text check.
 */
#include "util/Blank.h"

namespace tolvarin::core {

bool isNotBlank(const QString& text) {
    return !text.trimmed().isEmpty();
}

bool isNotBlank(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return false;
        case QJsonValue::String:
            return isNotBlank(value.toString());
        case QJsonValue::Array:
            return !value.toArray().isEmpty();
        case QJsonValue::Object:
            return !value.toObject().isEmpty();
        default:
            // Booleans and numbers always count, even false and 0.
            return true;
    }
}

bool isNotBlank(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return false;
    switch (value.typeId()) {
        case QMetaType::QString:
            return isNotBlank(value.toString());
        case QMetaType::QByteArray:
            return !value.toByteArray().isEmpty();
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
            // A string list is converted to a variant list here only to count its elements.
            return !value.toList().isEmpty();
        case QMetaType::QVariantMap:
            return !value.toMap().isEmpty();
        case QMetaType::QJsonValue:
            return isNotBlank(value.toJsonValue());
        default:
            // Any other valid, non-null type counts, whatever its value.
            return true;
    }
}

}  // namespace tolvarin::core
