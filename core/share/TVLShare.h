#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <stdexcept>
#include <tuple>

namespace tolvarin::core {

// Raised when a share key cannot be wrapped for the sharee; the share keeps its plain key.
class ShareWrapError : public std::runtime_error {
public:
    ShareWrapError() : std::runtime_error("Failed to wrap shek due to unknown error") {}
    static constexpr const char* kName = "Failed to wrap shek";
};

// The service's record that a sharer gives a sharee its share key, with its JSON form. Every
// field may be absent. A share that may still need wrapping is used by one thread at a time.
class TVLShare {
public:
    std::optional<QString> email;   // "sharee_id"
    std::optional<QString> folder;  // "path", may use '\' as separator
    std::optional<QString> pubk;    // the sharee's certificate; never sent
    std::optional<QString> shek;    // plain share key transport text; cleared by wrapping
    std::optional<QString> keyId;
    std::optional<qint64> serverId;
    std::optional<bool> allowed;
    std::optional<bool> read;
    std::optional<QDateTime> createdAt;
    std::optional<QString> sharer;  // "sharer_id"
    std::optional<QString> keyType;
    std::optional<bool> hidden;
    std::optional<bool> incoming;
    std::optional<bool> outgoing;
    std::optional<qint64> rev;
    std::optional<QString> sharerFullName;
    std::optional<QString> shareeFullName;
    std::optional<QString> localizedPath;  // only ever read from JSON

    // The wrapped key; when it is blank and both `shek` and `pubk` are set, wraps `shek` for
    // `pubk` first. Throws ShareWrapError when wrapping fails.
    const std::optional<QString>& encryptedShek();
    const std::optional<QString>& storedEncryptedShek() const { return encryptedShek_; }
    void setEncryptedShek(std::optional<QString> key) { encryptedShek_ = std::move(key); }

    QString lastPathElement() const;
    bool loadable();
    bool isKeyStateSameAsShare(TVLShare& other);

    static TVLShare fromJson(const QJsonObject& json);
    // The sixteen service keys, absent fields as null; wraps the key on the way when needed.
    QJsonObject toJson();
    // The same sixteen fields keyed by field name.
    QJsonObject dictionaryValue();
    QString description();

    bool operator==(const TVLShare& other) const;
    size_t hash() const;

    static QString formatDate(const QDateTime& date);
    static std::optional<QDateTime> parseDate(const QString& text);

private:
    template <class Share, class Visitor>
    friend void visitMappedFields(Share& share, Visitor&& visit);

    // Every stored field, in declaration order.
    auto stored() const {
        return std::tie(email, folder, pubk, shek, encryptedShek_, keyId, serverId, allowed, read,
                        createdAt, sharer, keyType, hidden, incoming, outgoing, rev, sharerFullName,
                        shareeFullName, localizedPath);
    }

    std::optional<QString> encryptedShek_;  // "key"
};

}  // namespace tolvarin::core
