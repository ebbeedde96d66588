/*
 * Converts shares to and from the service's JSON and a dictionary keyed by field name, wraps the
 * plain share key for the sharee, and formats and parses dates. visitMappedFields lists the
 * sixteen service fields once. fromJson, toJson and dictionaryValue each walk that list with a
 * different visitor; pubk, shek and localizedPath are read separately and never written.
 * Serializing calls encryptedShek first, so a share with a plain key and a certificate is wrapped,
 * and its plain key wiped, before its key field is read.
 */
#include "share/TVLShare.h"

#include <QHashFunctions>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

#include <cstdlib>
#include <tuple>

#include "store/KeyLibraryText.h"
#include "store/TextHelpers.h"
#include "tvl_keygen.h"
#include "util/Blank.h"

namespace tolvarin::core {

namespace {

QJsonValue toJsonValue(const std::optional<QString>& value) {
    // An absent value becomes JSON null rather than a missing key.
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue toJsonValue(const std::optional<qint64>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue toJsonValue(const std::optional<bool>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue toJsonValue(const std::optional<QDateTime>& value) {
    return value ? QJsonValue(TVLShare::formatDate(*value)) : QJsonValue(QJsonValue::Null);
}

// Services differ in whether ids are numbers or texts; both are taken.
void fromJsonValue(const QJsonValue& value, std::optional<QString>& field) {
    if (value.isString()) field = value.toString();
    // A number becomes integer text, so 17 becomes "17". Any other type leaves the field as it
    // was.
    if (value.isDouble()) field = QString::number(value.toInteger());
}

void fromJsonValue(const QJsonValue& value, std::optional<qint64>& field) {
    bool ok = false;
    qint64 number = value.isString() ? value.toString().toLongLong(&ok) : 0;
    if (value.isDouble()) field = value.toInteger();
    // Text such as "123" is parsed to 123. Text that is not a whole number leaves the field
    // unchanged.
    if (ok) field = number;
}

void fromJsonValue(const QJsonValue& value, std::optional<bool>& field) {
    if (value.isBool()) field = value.toBool();
    // Numbers count as flags too: 0 is false and any other value is true.
    if (value.isDouble()) field = value.toDouble() != 0;
}

void fromJsonValue(const QJsonValue& value, std::optional<QDateTime>& field) {
    // Text that does not parse resets the field to absent.
    if (value.isString()) field = TVLShare::parseDate(value.toString());
}

template <class T>
size_t hashOf(const std::optional<T>& value) {
    return value ? qHash(*value) : 0;
}

}  // namespace

// The sixteen fields that travel to and from the service, with their JSON key and field name.
template <class Share, class Visitor>
void visitMappedFields(Share& share, Visitor&& visit) {
    visit("sharee_id", "email", share.email);
    visit("path", "folder", share.folder);
    visit("key", "encryptedShek", share.encryptedShek_);
    visit("key_id", "keyId", share.keyId);
    visit("id", "serverId", share.serverId);
    visit("allowed", "allowed", share.allowed);
    visit("read", "read", share.read);
    visit("created_at", "createdAt", share.createdAt);
    visit("sharer_id", "sharer", share.sharer);
    visit("key_type", "keyType", share.keyType);
    visit("hidden", "hidden", share.hidden);
    visit("incoming", "incoming", share.incoming);
    visit("outgoing", "outgoing", share.outgoing);
    visit("rev", "rev", share.rev);
    visit("sharer_full_name", "sharerFullName", share.sharerFullName);
    visit("sharee_full_name", "shareeFullName", share.shareeFullName);
}

const std::optional<QString>& TVLShare::encryptedShek() {
    // Nothing is done when a wrapped key is already stored, or when the plain key or the
    // certificate is missing; the stored value is returned as it is.
    if (isNotBlank(encryptedShek_) || !isNotBlank(shek) || !isNotBlank(pubk)) return encryptedShek_;
    KeyLibraryInput certificate(pubk);
    KeyLibraryInput plainKey(shek);
    KeyLibraryText wrapped;
    // wrap_dek reports success with 0. The plain key is wiped only after the wrapped text has been
    // stored.
    if (wrap_dek(certificate.c_str(), plainKey.c_str(), wrapped.out()) != 0) throw ShareWrapError();
    encryptedShek_ = wrapped.toString();
    wipe(shek);
    return encryptedShek_;
}

QString TVLShare::lastPathElement() const {
    if (!isNotBlank(folder)) return QString();
    QString path = folder->trimmed().replace(u'\\', u'/');
    const QStringList components = path.split(u'/', Qt::SkipEmptyParts);
    return components.isEmpty() ? QString() : components.last();
}

bool TVLShare::loadable() {
    return allowed.value_or(false) && isNotBlank(encryptedShek());
}

bool TVLShare::isKeyStateSameAsShare(TVLShare& other) {
    // Both calls may wrap, and so either may throw ShareWrapError.
    return encryptedShek() == other.encryptedShek() && keyId == other.keyId &&
           allowed == other.allowed;
}

TVLShare TVLShare::fromJson(const QJsonObject& json) {
    TVLShare share;
    auto read = [&json](const char* key, const char*, auto& field) {
        fromJsonValue(json.value(QLatin1String(key)), field);
    };
    visitMappedFields(share, read);
    read("pubk", "", share.pubk);
    read("shek", "", share.shek);
    read("localizedPath", "", share.localizedPath);
    return share;
}

QJsonObject TVLShare::toJson() {
    encryptedShek();
    QJsonObject json;
    visitMappedFields(*this, [&json](const char* key, const char*, const auto& field) {
        json.insert(QLatin1String(key), toJsonValue(field));
    });
    return json;
}

QJsonObject TVLShare::dictionaryValue() {
    encryptedShek();
    QJsonObject dictionary;
    visitMappedFields(*this, [&dictionary](const char*, const char* name, const auto& field) {
        dictionary.insert(QLatin1String(name), toJsonValue(field));
    });
    return dictionary;
}

QString TVLShare::description() {
    return QString::fromUtf8(QJsonDocument(dictionaryValue()).toJson(QJsonDocument::Indented));
}

bool TVLShare::operator==(const TVLShare& other) const {
    // Equality covers every stored field, including the plain key, the certificate and the
    // localized path.
    return this == &other || (stored() == other.stored() && serverId == other.serverId);
}

size_t TVLShare::hash() const {
    size_t fields = 0;
    // Folds the fields in declaration order as h = h * 31 + field hash, with each absent field
    // hashing to 0.
    std::apply([&fields](const auto&... field) { ((fields = fields * 31 + hashOf(field)), ...); },
               stored());
    return fields * 31 + hashOf(serverId);
}

QString TVLShare::formatDate(const QDateTime& date) {
    QDateTime local = date.toLocalTime();
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    int offset = local.offsetFromUtc();
    if (offset == 0) return text + u'Z';
    // An offset of 19800 s is 330 minutes and prints as "+05:30"; -18000 s prints as "-05:00".
    int minutes = std::abs(offset) / 60;
    return text + QStringLiteral("%1%2:%3")
                      .arg(offset < 0 ? u'-' : u'+')
                      .arg(minutes / 60, 2, 10, QChar(u'0'))
                      .arg(minutes % 60, 2, 10, QChar(u'0'));
}

std::optional<QDateTime> TVLShare::parseDate(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:(Z)|([+-])(\d{2}):?(\d{2}))$)"));
    QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    auto number = [&match](int group) { return match.captured(group).toInt(); };
    QDate day(number(1), number(2), number(3));
    QTime time(number(4), number(5), number(6));
    // Digits that form no real date or time, such as month 13, give absent.
    if (!day.isValid() || !time.isValid()) return std::nullopt;
    int offset = 0;
    if (match.captured(7).isEmpty()) {
        // The offset is in seconds: "+05:30" gives (5 * 60 + 30) * 60 = 19800, and Z keeps 0.
        offset = (number(9) * 60 + number(10)) * 60;
        if (match.captured(8) == QStringLiteral("-")) offset = -offset;
    }
    return QDateTime(day, time, Qt::OffsetFromUTC, offset);
}

}  // namespace tolvarin::core
