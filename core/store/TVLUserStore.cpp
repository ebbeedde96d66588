/*
 * Holds the user's fields in memory behind mutex_, stores them as a JSON file in the support
 * folder, and runs the key library over them. readStore and writeStore map the members listed in
 * textMembers, plus a shares array; the password never reaches the file and is wiped whenever it
 * is replaced. Key operations copy fields into KeyLibraryInput and take results through
 * KeyLibraryText, so both copies get wiped, and most change fields only in memory until
 * writeStore. Share edits publish the list to sharesObservers_. Many methods call others that lock
 * mutex_ again while holding it, so mutex_ must accept re-locking by its owning thread.
 */
#include "store/TVLUserStore.h"

#include <spdlog/spdlog.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <stdexcept>

#include "store/AtomicFileWriter.h"
#include "store/KeyLibraryText.h"
#include "store/TextHelpers.h"
#include "tvl_keygen.h"
#include "util/Blank.h"

namespace tolvarin::core {

namespace {

// Owner read and write only, because the file holds wrapped keys and the salt.
constexpr int kStoreFileMode = 0600;

// An absent text is written as JSON null, which readStore reads back as absent; an empty text is
// written as "" and stays present.
QJsonValue textValue(const TVLUserStore::Text& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

}  // namespace

// Every text property with its JSON member; `password` is deliberately not among them.
const std::vector<TVLUserStore::TextMember>& TVLUserStore::textMembers() {
    // Built once on first call. readStore and writeStore both walk this list, so adding an entry
    // makes a field persist in both directions.
    static const std::vector<TextMember> members = {
        {"email", &Fields::email},
        {"userid", &Fields::userid},
        {"firstName", &Fields::firstName},
        {"keyblob", &Fields::keyblob},
        {"wrapped_ak", &Fields::wrapped_ak},
        {"wrapped_pk", &Fields::wrapped_pk},
        {"key_salt", &Fields::key_salt},
        {"reset_pk", &Fields::reset_pk},
        {"pubkey", &Fields::pubkey},
        {"shekid", &Fields::shekid},
        {"effectiveMountPoint", &Fields::effectiveMountPoint},
        {"cloudFolderPath", &Fields::cloudFolderPath},
    };
    return members;
}

TVLUserStore::TVLUserStore(StoreLocations locations) : locations_(std::move(locations)) {}

// Only the password is wiped; the other fields are released normally.
TVLUserStore::~TVLUserStore() {
    wipe(fields_.password);
}

// One store shared by all callers, built on first use through the constructor's default argument;
// the static local makes that initialization thread-safe.
TVLUserStore& TVLUserStore::sharedStore() {
    static TVLUserStore store;
    return store;
}

// The old password is overwritten before the new one replaces it, so no copy lingers in the freed
// buffer.
void TVLUserStore::setPassword(Text value) {
    std::lock_guard lock(mutex_);
    wipe(fields_.password);
    fields_.password = std::move(value);
}

// Absent unless both the cloud folder and the mount folder name are non-blank; e.g.
// "/home/u/Cloud" and "Vault" give "/home/u/Cloud/Vault".
TVLUserStore::Text TVLUserStore::mountPath() const {
    std::lock_guard lock(mutex_);
    if (!isNotBlank(fields_.cloudFolderPath) || !isNotBlank(locations_.mountFolderName))
        return std::nullopt;
    return *fields_.cloudFolderPath + QLatin1Char('/') + locations_.mountFolderName;
}

// Linked means only that a non-blank email is held; no key material is checked.
bool TVLUserStore::linked() const {
    return isNotBlank(email());
}

// Returns a copy, so callers can keep it after the lock is released.
std::vector<TVLShare> TVLUserStore::shares() const {
    std::lock_guard lock(mutex_);
    return fields_.shares;
}

QString TVLUserStore::userStorePath() const {
    return locations_.supportFolder + QStringLiteral("/tolvarin.json");
}

// Each subscriber first gets the list as it is, then every list that sharesChanged publishes. The
// snapshot and the registration happen under one lock, so a change cannot slip in between them.
// The signal keeps this pointer, so the store must outlive its subscriptions.
Signal<std::vector<TVLShare>> TVLUserStore::sharesSignal() const {
    return Signal<std::vector<TVLShare>>(
        [this](const Subscriber<std::vector<TVLShare>>& subscriber) {
            std::vector<TVLShare> current;
            {
                std::lock_guard lock(mutex_);
                current = fields_.shares;
                sharesObservers_.add(subscriber);
            }
            subscriber.sendNext(current);
        });
}

// Reads the list through shares(), which locks mutex_, and sends it to every observer.
void TVLUserStore::sharesChanged() const {
    sharesObservers_.sendNext(shares());
}

// Observers are sent the new list even when it did not change.
void TVLUserStore::resetFields(Fields fresh) {
    wipe(fields_.password);
    fields_ = std::move(fresh);
    sharesChanged();
}

// A missing file returns false without logging; an unreadable or malformed file is logged and
// returns false. fields_ change only after the whole file has parsed, so a bad file leaves the
// current fields untouched.
bool TVLUserStore::readStore() {
    std::lock_guard lock(mutex_);
    QFile file(userStorePath());
    if (!file.exists()) return false;
    if (!file.open(QIODevice::ReadOnly)) {
        SPDLOG_INFO("Error reading external representation of user store: {}",
                    file.errorString().toStdString());
        return false;
    }
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    try {
        // Errors are thrown and caught below, so every rejection takes the same log path.
        if (parseError.error != QJsonParseError::NoError)
            throw std::runtime_error(parseError.errorString().toStdString());
        if (!document.isObject()) throw std::runtime_error("the text is not a JSON object");
        const QJsonObject json = document.object();

        Fields fresh;
        for (const TextMember& member : textMembers()) {
            QJsonValue value = json.value(QLatin1String(member.name));
            // A null or missing member leaves the field absent, while any other non-text type
            // rejects the whole file.
            if (value.isString())
                fresh.*member.field = value.toString();
            else if (!value.isNull() && !value.isUndefined())
                throw std::runtime_error(std::string("member ") + member.name + " is not a text");
        }
        QJsonValue shares = json.value(QLatin1String("shares"));
        // toArray on null or undefined gives an empty array, so a file without shares yields none.
        if (!shares.isArray() && !shares.isNull() && !shares.isUndefined())
            throw std::runtime_error("member shares is not an array");
        for (const QJsonValue& share : shares.toArray()) {
            if (!share.isObject()) throw std::runtime_error("a share is not a JSON object");
            fresh.shares.push_back(TVLShare::fromJson(share.toObject()));
        }
        // Replaces every field, the password included, with what was read; resetFields wipes the
        // previous password first.
        resetFields(std::move(fresh));
        return true;
    } catch (const std::exception& error) {
        SPDLOG_INFO("Error reading user store: {}", error.what());
        return false;
    }
}

// Creates the support folder if needed, then writes every listed text member, the derived
// mountPath and linked, a null uploads member and the shares; readStore does not read mountPath,
// linked or uploads back.
bool TVLUserStore::writeStore() {
    std::lock_guard lock(mutex_);
    if (!QDir().mkpath(locations_.supportFolder)) {
        SPDLOG_INFO("Failed to create the directory for the user store: {}",
                    locations_.supportFolder.toStdString());
        return false;
    }
    QJsonObject json;
    for (const TextMember& member : textMembers())
        json.insert(QLatin1String(member.name), textValue(fields_.*member.field));
    json.insert(QLatin1String("mountPath"), textValue(mountPath()));
    json.insert(QLatin1String("linked"), linked());
    json.insert(QLatin1String("uploads"), QJsonValue(QJsonValue::Null));
    QJsonArray shares;
    try {
        // Converting wraps a share's plain key first, so the plain key is never written.
        for (TVLShare& share : fields_.shares)
            shares.append(share.toJson());
    } catch (const ShareWrapError& error) {
        // A share that cannot be wrapped stops the whole write, so the file on disk keeps its
        // earlier content.
        SPDLOG_INFO("Failed to write the user store file: {}", error.what());
        return false;
    }
    json.insert(QLatin1String("shares"), shares);

    // The file is replaced as a whole with mode 0600 through a temporary file and a rename, so a
    // failed write leaves the previous store readable.
    QString error = replaceFileAtomically(
        userStorePath(), QJsonDocument(json).toJson(QJsonDocument::Indented), kStoreFileMode);
    if (!error.isEmpty()) {
        SPDLOG_INFO("Failed to write the user store file: {}", error.toStdString());
        return false;
    }
    return true;
}

// Returns true when no file is left, whether it was never there or was removed. The fields are
// cleared and observers notified either way.
bool TVLUserStore::deleteStore() {
    std::lock_guard lock(mutex_);
    QFile file(userStorePath());
    bool removed = !file.exists() || file.remove();
    resetFields(Fields());
    return removed;
}

// Runs deleteStore, then removes the store file path once more and ignores that result; the answer
// is deleteStore's.
bool TVLUserStore::deleteStoreAndDir() {
    std::lock_guard lock(mutex_);
    bool removed = deleteStore();
    QFile::remove(userStorePath());
    return removed;
}

// Returns the raw file text, or an empty text when the file cannot be opened; fields_ play no
// part.
QString TVLUserStore::stringWithContentsOfStore() const {
    std::lock_guard lock(mutex_);
    QFile file(userStorePath());
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

// Setting wrapped_ak to an empty but present text makes haveValidUserData false, so offline
// validation fails until new keys arrive. The change is written to disk at once.
bool TVLUserStore::invalidateOfflineLogin() {
    std::lock_guard lock(mutex_);
    fields_.wrapped_ak = QString();
    return writeStore();
}

// All four key members must be non-blank; the password is not checked here.
bool TVLUserStore::haveValidUserData() const {
    std::lock_guard lock(mutex_);
    return isNotBlank(fields_.key_salt) && isNotBlank(fields_.keyblob) &&
           isNotBlank(fields_.wrapped_ak) && isNotBlank(fields_.wrapped_pk);
}

bool TVLUserStore::validateStoreWithEmail(const Text& email, const Text& password) const {
    std::lock_guard lock(mutex_);
    if (!haveValidUserData() || !password) return false;
    if (email && email->toLower() != fields_.email.value_or(QString()).toLower()) return false;
    KeyLibraryInput secret(password), salt(fields_.key_salt), blob(fields_.keyblob),
        accessKey(fields_.wrapped_ak), packingKey(fields_.wrapped_pk);
    return check_user_data(secret.c_str(), salt.c_str(), blob.c_str(), accessKey.c_str(),
                           packingKey.c_str()) == 0;
}

// Uses the stored email, so in effect only the password is checked.
bool TVLUserStore::validateStoreWithPassword(const Text& password) const {
    std::lock_guard lock(mutex_);
    return validateStoreWithEmail(fields_.email, password);
}

// Checks the password currently held in memory.
bool TVLUserStore::validateStore() const {
    std::lock_guard lock(mutex_);
    return validateStoreWithEmail(fields_.email, fields_.password);
}

// Needs a non-blank salt and userid and a present password, which may be empty. On success it
// overwrites keyblob, pubkey, wrapped_ak, wrapped_pk and shekid in memory only, and writeStore
// must follow to keep them. On failure no field changes.
bool TVLUserStore::generateNewStore() {
    std::lock_guard lock(mutex_);
    if (!isNotBlank(fields_.key_salt)) {
        SPDLOG_INFO("Salt must be set.  Can not generate store.");
        return false;
    }
    if (!isNotBlank(fields_.userid)) {
        SPDLOG_INFO("Userid must be set.  Can not generate store.");
        return false;
    }
    if (!fields_.password) {
        SPDLOG_INFO("Password cannot be nil.  Can not generate store");
        return false;
    }
    KeyLibraryInput userId(fields_.userid), secret(fields_.password), salt(fields_.key_salt);
    KeyLibraryText blob, certificate, accessKey, packingKey, shekId;
    if (generate_user_data(userId.c_str(), secret.c_str(), salt.c_str(), blob.out(),
                           certificate.out(), accessKey.out(), packingKey.out(),
                           shekId.out()) != 0) {
        SPDLOG_INFO("Failed to generate user key blob\n");
        return false;
    }
    fields_.keyblob = blob.toString();
    fields_.pubkey = certificate.toString();
    fields_.wrapped_ak = accessKey.toString();
    fields_.wrapped_pk = packingKey.toString();
    fields_.shekid = shekId.toString();
    return true;
}

// code receives a fresh recovery code before any check, so it is set even when false is returned;
// wrappedPK and keyid change only on success.
bool TVLUserStore::generateRecoveryCode(QString& code, QString& wrappedPK, QString& keyid) const {
    std::lock_guard lock(mutex_);
    code = newRecoveryCode();
    if (!haveValidUserData()) return false;
    KeyLibraryInput secret(fields_.password), salt(fields_.key_salt), accessKey(fields_.wrapped_ak),
        packingKey(fields_.wrapped_pk), recoveryCode(code);
    KeyLibraryText wrapping, id;
    if (wrap_pk_for_recovery(secret.c_str(), salt.c_str(), accessKey.c_str(), packingKey.c_str(),
                             recoveryCode.c_str(), wrapping.out(), id.out()) != 0)
        return false;
    wrappedPK = wrapping.toString();
    keyid = id.toString();
    return true;
}

// Uses no store fields and takes no lock; an absent code or a library failure gives absent.
TVLUserStore::Text TVLUserStore::getKeyidFromCode(const Text& code) {
    if (!code) return std::nullopt;
    KeyLibraryInput recoveryCode(code);
    KeyLibraryText id;
    if (get_recovery_key_id(recoveryCode.c_str(), id.out()) != 0) return std::nullopt;
    return id.toString();
}

// Keeps the library's reset wrapping in reset_pk, in memory only.
bool TVLUserStore::generateResetPKwithRK(const QString& resetKey) {
    std::lock_guard lock(mutex_);
    if (!haveValidUserData()) return false;
    KeyLibraryInput secret(fields_.password), salt(fields_.key_salt), key(resetKey),
        accessKey(fields_.wrapped_ak), packingKey(fields_.wrapped_pk);
    KeyLibraryText resetWrapping;
    if (generate_reset_pk(secret.c_str(), salt.c_str(), key.c_str(), accessKey.c_str(),
                          packingKey.c_str(), resetWrapping.out()) != 0) {
        SPDLOG_INFO("Failed to generate reset key");
        return false;
    }
    fields_.reset_pk = resetWrapping.toString();
    return true;
}

// Shared by both reset paths: the library gets the current password and salt along with resetKey
// and resetWrapping, and wrapped_ak and wrapped_pk are replaced in memory only when it succeeds.
bool TVLUserStore::replaceWrappedKeys(const QString& resetKey, const QString& resetWrapping) {
    std::lock_guard lock(mutex_);
    if (!haveValidUserData()) return false;
    KeyLibraryInput secret(fields_.password), salt(fields_.key_salt), key(resetKey),
        wrapping(resetWrapping);
    KeyLibraryText accessKey, packingKey;
    if (reset_user_data(secret.c_str(), salt.c_str(), key.c_str(), wrapping.c_str(),
                        accessKey.out(), packingKey.out()) != 0) {
        SPDLOG_INFO("Failed on user data reset");
        return false;
    }
    fields_.wrapped_ak = accessKey.toString();
    fields_.wrapped_pk = packingKey.toString();
    return true;
}

// Uses the wrapping kept by generateResetPKwithRK; an absent reset_pk is passed as an empty text.
bool TVLUserStore::doResetWithRK(const QString& resetKey) {
    std::lock_guard lock(mutex_);
    return replaceWrappedKeys(resetKey, fields_.reset_pk.value_or(QString()));
}

// The code's UTF-8 bytes are Base64-encoded to form the reset key, e.g. "ab" becomes "YWI=", and
// recoveryKey serves as the wrapping. Both local copies are wiped after the call, whatever its
// result.
bool TVLUserStore::doDisasterRecoveryWithCode(const QString& code, const QString& recoveryKey) {
    QByteArray codeBytes = code.toUtf8();
    QString codeBase64 = QString::fromLatin1(codeBytes.toBase64());
    bool replaced = replaceWrappedKeys(codeBase64, recoveryKey);
    wipe(codeBase64);
    codeBytes.fill('\0');
    return replaced;
}

// Empty text both when user data is incomplete and when the library fails.
QString TVLUserStore::unwrapKek() const {
    std::lock_guard lock(mutex_);
    if (!haveValidUserData()) return QString();
    KeyLibraryInput secret(fields_.password), salt(fields_.key_salt), blob(fields_.keyblob),
        accessKey(fields_.wrapped_ak), packingKey(fields_.wrapped_pk);
    KeyLibraryText kek;
    if (get_kek(secret.c_str(), salt.c_str(), blob.c_str(), accessKey.c_str(), packingKey.c_str(),
                kek.out()) != 0)
        return QString();
    return kek.toString();
}

// Requires only a non-blank keyblob, unlike the other key operations. The id goes to shekId only
// when a pointer is given and the library succeeds.
QString TVLUserStore::unwrapShek(QString* shekId) const {
    std::lock_guard lock(mutex_);
    if (!isNotBlank(fields_.keyblob)) return QString();
    KeyLibraryInput secret(fields_.password), salt(fields_.key_salt), blob(fields_.keyblob),
        accessKey(fields_.wrapped_ak), packingKey(fields_.wrapped_pk);
    KeyLibraryText id, shek;
    if (get_shek(secret.c_str(), salt.c_str(), blob.c_str(), accessKey.c_str(), packingKey.c_str(),
                 id.out(), shek.out()) != 0)
        return QString();
    if (shekId) *shekId = id.toString();
    return shek.toString();
}

// Results go only to the out parameters; the stored keyblob and shekid stay as they are.
bool TVLUserStore::updateShekIntoBlob(QString& newKeyblob, QString& newShekId) const {
    std::lock_guard lock(mutex_);
    if (!haveValidUserData()) return false;
    KeyLibraryInput secret(fields_.password), salt(fields_.key_salt), blob(fields_.keyblob),
        accessKey(fields_.wrapped_ak), packingKey(fields_.wrapped_pk);
    KeyLibraryText updatedBlob, id;
    if (update_shek(secret.c_str(), salt.c_str(), blob.c_str(), accessKey.c_str(),
                    packingKey.c_str(), updatedBlob.out(), id.out()) != 0)
        return false;
    newKeyblob = updatedBlob.toString();
    newShekId = id.toString();
    return true;
}

// Absent when the share has no wrapped key or user data is incomplete, but a present empty text
// when unwrap_dek fails, so callers can tell the two cases apart.
TVLUserStore::Text TVLUserStore::unwrapShare(const TVLShare& share) const {
    std::lock_guard lock(mutex_);
    const Text& wrapped = share.storedEncryptedShek();
    if (!isNotBlank(wrapped) || !haveValidUserData()) return std::nullopt;
    KeyLibraryInput secret(fields_.password), salt(fields_.key_salt), blob(fields_.keyblob),
        accessKey(fields_.wrapped_ak), packingKey(fields_.wrapped_pk), wrappedKey(wrapped);
    KeyLibraryText key;
    if (unwrap_dek(secret.c_str(), salt.c_str(), blob.c_str(), accessKey.c_str(),
                   packingKey.c_str(), wrappedKey.c_str(), key.out()) != 0) {
        SPDLOG_INFO("Error: Could not unwrap dek");
        return QString();
    }
    return key.toString();
}

// Passes straight to the library without touching fields_ or mutex_.
void TVLUserStore::enableOptimizationKeys() {
    enable_cached_keys();
}

void TVLUserStore::disableOptimizationKeys() {
    disable_cached_keys();
}

// The new list is published after the lock is released.
void TVLUserStore::setSharesTo(std::vector<TVLShare> shares) {
    {
        std::lock_guard lock(mutex_);
        fields_.shares = std::move(shares);
    }
    sharesChanged();
}

namespace {

// Compares the decimal text of the numeric serverId, so 42 matches "42" but not "042"; a share
// without a serverId never matches.
bool hasServerId(const TVLShare& share, const QString& shareId) {
    return share.serverId && QString::number(*share.serverId) == shareId;
}

}  // namespace

// An absent share is ignored. A share whose serverId matches an existing one replaces it in place,
// keeping the order; any other share, including every share without a serverId, is appended.
void TVLUserStore::addShare(const std::optional<TVLShare>& share) {
    if (!share) return;
    {
        std::lock_guard lock(mutex_);
        auto found = fields_.shares.end();
        if (share->serverId) {
            QString shareId = QString::number(*share->serverId);
            found = std::find_if(fields_.shares.begin(), fields_.shares.end(),
                                 [&](const TVLShare& s) { return hasServerId(s, shareId); });
        }
        if (found != fields_.shares.end())
            *found = *share;
        else
            fields_.shares.push_back(*share);
    }
    sharesChanged();
}

// Removes every share with that id and notifies observers even when none matched.
void TVLUserStore::removeShareWithShareId(const QString& shareId) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(fields_.shares, [&](const TVLShare& s) { return hasServerId(s, shareId); });
    }
    sharesChanged();
}

// Returns a copy of the first match.
std::optional<TVLShare> TVLUserStore::returnShareWithShareId(const QString& shareId) const {
    std::lock_guard lock(mutex_);
    for (const TVLShare& share : fields_.shares)
        if (hasServerId(share, shareId)) return share;
    return std::nullopt;
}

// Returns a copy of the first share whose keyId equals keyId.
std::optional<TVLShare> TVLUserStore::returnShareWithKeyId(const QString& keyId) const {
    std::lock_guard lock(mutex_);
    for (const TVLShare& share : fields_.shares)
        if (share.keyId == keyId) return share;
    return std::nullopt;
}

// Copies the matching share only to test whether one exists.
bool TVLUserStore::hasShareWithKeyId(const QString& keyId) const {
    return returnShareWithKeyId(keyId).has_value();
}

}  // namespace tolvarin::core
