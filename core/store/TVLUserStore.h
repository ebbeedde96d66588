#pragma once

#include <QString>

#include <mutex>
#include <optional>
#include <vector>

#include "share/TVLShare.h"
#include "signals/ObserverList.h"
#include "signals/Signal.h"
#include "store/StoreLocations.h"

namespace tolvarin::core {

// The local record of the signed-in account in "tolvarin.json", and the gateway to the key
// library for every key operation that needs the password. Every operation holds the store's
// one reentrant lock for its whole duration; nothing else locks while holding it except the
// key library's own key locks.
class TVLUserStore {
public:
    using Text = std::optional<QString>;

    explicit TVLUserStore(StoreLocations locations = StoreLocations::fromEnvironment());
    ~TVLUserStore();
    TVLUserStore(const TVLUserStore&) = delete;
    TVLUserStore& operator=(const TVLUserStore&) = delete;

    static TVLUserStore& sharedStore();

    Text email() const { return get(&Fields::email); }
    void setEmail(Text value) { set(&Fields::email, std::move(value)); }
    Text userid() const { return get(&Fields::userid); }
    void setUserid(Text value) { set(&Fields::userid, std::move(value)); }
    Text firstName() const { return get(&Fields::firstName); }
    void setFirstName(Text value) { set(&Fields::firstName, std::move(value)); }
    Text keyblob() const { return get(&Fields::keyblob); }
    void setKeyblob(Text value) { set(&Fields::keyblob, std::move(value)); }
    Text wrapped_ak() const { return get(&Fields::wrapped_ak); }
    void setWrapped_ak(Text value) { set(&Fields::wrapped_ak, std::move(value)); }
    Text wrapped_pk() const { return get(&Fields::wrapped_pk); }
    void setWrapped_pk(Text value) { set(&Fields::wrapped_pk, std::move(value)); }
    Text key_salt() const { return get(&Fields::key_salt); }
    void setKey_salt(Text value) { set(&Fields::key_salt, std::move(value)); }
    Text reset_pk() const { return get(&Fields::reset_pk); }
    void setReset_pk(Text value) { set(&Fields::reset_pk, std::move(value)); }
    Text pubkey() const { return get(&Fields::pubkey); }
    void setPubkey(Text value) { set(&Fields::pubkey, std::move(value)); }
    Text shekid() const { return get(&Fields::shekid); }
    void setShekid(Text value) { set(&Fields::shekid, std::move(value)); }
    Text effectiveMountPoint() const { return get(&Fields::effectiveMountPoint); }
    void setEffectiveMountPoint(Text value) { set(&Fields::effectiveMountPoint, std::move(value)); }
    Text cloudFolderPath() const { return get(&Fields::cloudFolderPath); }
    void setCloudFolderPath(Text value) { set(&Fields::cloudFolderPath, std::move(value)); }
    // Held in memory only; never written to the file.
    Text password() const { return get(&Fields::password); }
    void setPassword(Text value);

    // cloudFolderPath joined with the mount folder name when both are non-blank.
    Text mountPath() const;
    // True exactly when email is non-blank.
    bool linked() const;
    std::vector<TVLShare> shares() const;
    // The shares now, then the whole list again after every change: read from the file,
    // replaced, a share added, replaced or removed. Sent on the thread that made the change.
    Signal<std::vector<TVLShare>> sharesSignal() const;

    bool readStore();
    bool writeStore();
    bool deleteStore();
    bool deleteStoreAndDir();
    QString stringWithContentsOfStore() const;
    bool invalidateOfflineLogin();
    QString userStorePath() const;

    bool haveValidUserData() const;
    bool validateStoreWithEmail(const Text& email, const Text& password) const;
    bool validateStoreWithPassword(const Text& password) const;
    bool validateStore() const;
    bool generateNewStore();
    // Always gives a new code; true when the packing key could be wrapped under it.
    bool generateRecoveryCode(QString& code, QString& wrappedPK, QString& keyid) const;
    static Text getKeyidFromCode(const Text& code);
    bool generateResetPKwithRK(const QString& resetKey);
    bool doResetWithRK(const QString& resetKey);
    bool doDisasterRecoveryWithCode(const QString& code, const QString& recoveryKey);
    QString unwrapKek() const;
    QString unwrapShek(QString* shekId = nullptr) const;
    bool updateShekIntoBlob(QString& newKeyblob, QString& newShekId) const;
    // Nothing when the share holds no wrapped key or the store no keys; empty on failure.
    Text unwrapShare(const TVLShare& share) const;
    static void enableOptimizationKeys();
    static void disableOptimizationKeys();

    void setSharesTo(std::vector<TVLShare> shares);
    void addShare(const std::optional<TVLShare>& share);
    void removeShareWithShareId(const QString& shareId);
    std::optional<TVLShare> returnShareWithShareId(const QString& shareId) const;
    std::optional<TVLShare> returnShareWithKeyId(const QString& keyId) const;
    bool hasShareWithKeyId(const QString& keyId) const;

private:
    struct Fields {
        Text email, userid, firstName, keyblob, wrapped_ak, wrapped_pk, key_salt, reset_pk, pubkey,
            shekid, effectiveMountPoint, cloudFolderPath, password;
        std::vector<TVLShare> shares;
    };

    struct TextMember {
        const char* name;
        Text Fields::*field;
    };
    static const std::vector<TextMember>& textMembers();

    Text get(Text Fields::*field) const {
        std::lock_guard lock(mutex_);
        return fields_.*field;
    }
    void set(Text Fields::*field, Text value) {
        std::lock_guard lock(mutex_);
        fields_.*field = std::move(value);
    }
    bool replaceWrappedKeys(const QString& resetKey, const QString& resetWrapping);
    void resetFields(Fields fresh);
    void sharesChanged() const;

    const StoreLocations locations_;
    // The store's one lock; taken before any key-library call, never while another is held.
    mutable std::recursive_mutex mutex_;
    Fields fields_;
    ObserverList<std::vector<TVLShare>> sharesObservers_;
};

}  // namespace tolvarin::core
