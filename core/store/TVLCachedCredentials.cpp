/*
 * Keeps one keychain item per service under a fixed key, whose secret is a compact JSON object
 * holding the user name and the password. Each operation builds a QtKeychain job on the stack and
 * hands it to run, which blocks on a local event loop until the job finishes. The serialized
 * secret is held in WipedBytes, so its bytes are cleansed when it goes out of scope.
 * keychainIsThere and deleteKeychainPassword are built on the read path.
 */
#include "store/TVLCachedCredentials.h"

#include <qt6keychain/keychain.h>
#include <spdlog/spdlog.h>

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/crypto.h>

#include "store/TextHelpers.h"

namespace tolvarin::core {

namespace {

// QtKeychain looks items up by service and key, never by service alone; one fixed key keeps
// exactly one item per service, and the item's secret carries the user name with the password.
constexpr auto kItemKey = "credentials";
constexpr auto kUsernameMember = "account";
constexpr auto kPasswordMember = "password";

// Auto-delete is off because the job lives on the caller's stack. finished is connected before
// start, so a job that finishes at once still ends the loop. Every job gets the same key, so each
// service holds a single item.
bool run(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setKey(QLatin1String(kItemKey));
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    return job.error() == QKeychain::NoError;
}

void logFailure(const char* action, const QKeychain::Job& job) {
    SPDLOG_INFO("Keychain {} failed: {}", action, job.errorString().toStdString());
}

// Owns a byte array and cleanses its contents when destroyed.
class WipedBytes {
public:
    explicit WipedBytes(QByteArray bytes) : bytes_(std::move(bytes)) {}
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() {
        if (!bytes_.isEmpty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
    const QByteArray& get() const { return bytes_; }

private:
    QByteArray bytes_;
};

}  // namespace

bool TVLCachedCredentials::setCachedCredsUsername(const QString& username,
                                                  const QString& password) const {
    // An empty user name is refused before any keychain call.
    if (username.isEmpty()) return false;
    QJsonObject item{{QLatin1String(kUsernameMember), username},
                     {QLatin1String(kPasswordMember), password}};
    // The JSON text contains the password, so it is wiped once the job has taken it.
    WipedBytes secret(QJsonDocument(item).toJson(QJsonDocument::Compact));
    QKeychain::WritePasswordJob job(serviceName_);
    job.setBinaryData(secret.get());
    if (run(job)) return true;
    logFailure("write", job);
    return false;
}

bool TVLCachedCredentials::getCachedCredsUsername(QString& username, QString& password) const {
    QKeychain::ReadPasswordJob job(serviceName_);
    if (!run(job)) {
        // A missing item is an ordinary answer and is not logged; other errors are.
        if (job.error() != QKeychain::EntryNotFound) logFailure("read", job);
        return false;
    }
    WipedBytes secret(job.binaryData());
    QJsonObject item = QJsonDocument::fromJson(secret.get()).object();
    QJsonValue account = item.value(QLatin1String(kUsernameMember));
    QJsonValue secretPassword = item.value(QLatin1String(kPasswordMember));
    // An item whose secret is not JSON with both members as texts counts as no item, and the out
    // parameters are then left untouched.
    if (!account.isString() || !secretPassword.isString()) return false;
    username = account.toString();
    password = secretPassword.toString();
    return true;
}

bool TVLCachedCredentials::deleteKeychainPassword() const {
    // Reads the item first, so a missing or unreadable item returns false without running a delete
    // job.
    if (!keychainIsThere()) return false;
    QKeychain::DeletePasswordJob job(serviceName_);
    if (run(job)) return true;
    logFailure("delete", job);
    return false;
}

std::optional<QString> TVLCachedCredentials::keychainIsThere() const {
    QString username, password;
    if (!getCachedCredsUsername(username, password)) return std::nullopt;
    // Only the name is answered, so the password read along with it is wiped at once.
    wipe(password);
    return username;
}

}  // namespace tolvarin::core
