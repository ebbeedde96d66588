/*
 * Helpers for the signal operators: key lookup in JSON or variant dictionaries, which logs an
 * error for a non-dictionary input, and an info log line for caught errors.
 */
#include "signals/TVLSignalOperators.h"

#include "logging/QtFormat.h"

namespace tolvarin::core::signal_operators {

namespace {

void reportNotADictionary(const QString& got) {
    spdlog::error("-atKey must only be used on a signal of NSDictionaries. Instead, got: {}", got);
}

}  // namespace

QJsonValue entryForKey(const QJsonValue& dictionary, const QString& key) {
    // Absent input yields null without a report, the same as a missing key.
    if (isAbsent(dictionary)) return QJsonValue(QJsonValue::Null);
    if (!dictionary.isObject()) {
        reportNotADictionary(dictionary.toVariant().toString());
        return QJsonValue(QJsonValue::Null);
    }
    return entryForKey(dictionary.toObject(), key);
}

QJsonValue entryForKey(const QJsonObject& dictionary, const QString& key) {
    // A missing key gives an explicit null instead of QJsonObject's undefined value.
    return dictionary.contains(key) ? dictionary.value(key) : QJsonValue(QJsonValue::Null);
}

QVariant entryForKey(const QVariant& dictionary, const QString& key) {
    if (isAbsent(dictionary)) return {};
    if (dictionary.typeId() != QMetaType::QVariantMap) {
        reportNotADictionary(dictionary.toString());
        return {};
    }
    // A missing key yields an invalid QVariant, matching the absent case.
    return dictionary.toMap().value(key);
}

void logCaughtError(const QString& signalName, const Error& error) {
    SPDLOG_INFO("Error on {}, error: {}", signalName, error.description());
}

}  // namespace tolvarin::core::signal_operators
