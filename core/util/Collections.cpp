/*
 * Copies a JSON object and either adds another's entries, which overwrite same-named keys, or
 * drops the listed keys.
 */
#include "util/Collections.h"

namespace tolvarin::core {

QJsonObject tvl_merge(const QJsonObject& dictionary, const QJsonObject& other) {
    QJsonObject merged = dictionary;
    for (auto entry = other.begin(); entry != other.end(); ++entry) {
        merged.insert(entry.key(), entry.value());
    }
    return merged;
}

QJsonObject tvl_slice(const QJsonObject& dictionary, const QStringList& keys) {
    QJsonObject sliced = dictionary;
    for (const QString& key : keys)
        sliced.remove(key);
    return sliced;
}

}  // namespace tolvarin::core
