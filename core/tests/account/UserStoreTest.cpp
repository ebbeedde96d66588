/*
 * Tests TVLUserStore against files in a fresh temporary folder for each test. It covers writing
 * and reading every property, refusing bad files, replacing the file without rewriting it in
 * place, deleting, keeping the share list, password validation, and the key operations built on
 * the shared test account. The UserStore fixture reads the file back through a second store, so
 * each check sees what is on disk rather than the tested object's memory. LogCapture checks the
 * messages the store logs on failure.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "TestAccount.h"
#include "store/TVLUserStore.h"
#include "support/LogCapture.h"

namespace tolvarin::core {
namespace {

using testing::LogCapture;
using testing::TestAccount;

// QTemporaryDir removes the folder when each test ends, so no test sees another's file.
class UserStore : public ::testing::Test {
protected:
    // The support folder is <temp>/Tolvarin, and the mount folder name is Tolvarin.
    StoreLocations locations() const { return {folder_.path() + "/Tolvarin", "Tolvarin"}; }

    // A new store on the same locations reads the file, so the text reflects the disk, not the
    // store under test.
    QString fileText() const { return TVLUserStore(locations()).stringWithContentsOfStore(); }

    // Text that is not a JSON object gives an empty object.
    QJsonObject fileJson() const { return QJsonDocument::fromJson(fileText().toUtf8()).object(); }

    // Writes raw bytes where the store expects its file, creating the folder first. A failing
    // ASSERT returns from this helper only, and the calling test goes on.
    void writeFile(const QByteArray& bytes) const {
        QDir().mkpath(locations().supportFolder);
        QFile file(TVLUserStore(locations()).userStorePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir folder_;
};

// Sets only the server id and key id, which the share list uses to match and look up entries.
TVLShare shareNumbered(qint64 id, const QString& keyId) {
    TVLShare share;
    share.serverId = id;
    share.keyId = keyId;
    return share;
}

TEST_F(UserStore, EveryPropertyButThePasswordSurvivesWriteAndRead) {
    TVLUserStore store(locations());
    TestAccount::shared().fill(store);
    store.setEmail("alice@example.org");
    store.setFirstName("Alice");
    store.setReset_pk("cmVzZXQ=");
    store.setEffectiveMountPoint("/srv/mount");
    store.setCloudFolderPath("/home/alice/Dropbox");
    TVLShare share = shareNumbered(3, "K-3");
    share.folder = "Team\\Plans";
    share.createdAt = QDateTime(QDate(2014, 5, 2), QTime(8, 20, 30), Qt::UTC);
    store.setSharesTo({share});
    ASSERT_TRUE(store.writeStore());

    struct stat status {};
    ASSERT_EQ(::stat(store.userStorePath().toLocal8Bit().constData(), &status), 0);
    // The file is readable and writable by its owner alone, with no other permission bits set.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // The password appears in the file neither as a key nor as a value.
    EXPECT_FALSE(fileText().contains("password"));
    EXPECT_FALSE(fileText().contains(TestAccount::shared().password));
    EXPECT_EQ(fileJson()["linked"], true);
    // uploads was never set and is written as JSON null.
    EXPECT_TRUE(fileJson()["uploads"].isNull());

    TVLUserStore read(locations());
    // readStore clears this in-memory password, as the check below shows, because the file holds
    // none.
    read.setPassword("in memory");
    ASSERT_TRUE(read.readStore());
    using Getter = TVLUserStore::Text (TVLUserStore::*)() const;
    // Each getter is compared through a member pointer. The has_value check keeps two empty values
    // from passing as equal.
    for (Getter getter :
         {&TVLUserStore::email, &TVLUserStore::userid, &TVLUserStore::firstName,
          &TVLUserStore::keyblob, &TVLUserStore::wrapped_ak, &TVLUserStore::wrapped_pk,
          &TVLUserStore::key_salt, &TVLUserStore::reset_pk, &TVLUserStore::pubkey,
          &TVLUserStore::shekid, &TVLUserStore::effectiveMountPoint, &TVLUserStore::cloudFolderPath,
          &TVLUserStore::mountPath}) {
        EXPECT_TRUE((read.*getter)().has_value());
        EXPECT_EQ((read.*getter)(), (store.*getter)());
    }
    EXPECT_FALSE(read.password().has_value());
    EXPECT_TRUE(read.linked());
    EXPECT_EQ(read.shares(), store.shares());
    // mountPath is the cloud folder joined with the mount folder name.
    EXPECT_EQ(read.mountPath(), "/home/alice/Dropbox/Tolvarin");
}

// A missing file is a quiet false, and the values already in memory are kept.
TEST_F(UserStore, AMissingFileReadsAsNothingAndLogsNothing) {
    TVLUserStore store(locations());
    store.setEmail("kept@example.org");
    LogCapture log;
    EXPECT_FALSE(store.readStore());
    EXPECT_TRUE(log.text().isEmpty());
    EXPECT_EQ(store.email(), "kept@example.org");
}

TEST_F(UserStore, TextThatIsNoStoreObjectIsRefusedAndChangesNothing) {
    // The four texts are an array, text that is not JSON, an email of the wrong type, and a share
    // entry that is not an object.
    for (const char* text : {"[1, 2]", "not json", "{\"email\": 5}", "{\"shares\": [1]}"}) {
        writeFile(text);
        TVLUserStore store(locations());
        store.setEmail("kept@example.org");
        LogCapture log;
        EXPECT_FALSE(store.readStore()) << text;
        EXPECT_TRUE(log.text().contains("Error reading user store: ")) << text;
        EXPECT_EQ(store.email(), "kept@example.org");
    }
}

TEST_F(UserStore, WritingReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    TVLUserStore store(locations());
    store.setEmail("first@example.org");
    ASSERT_TRUE(store.writeStore());
    QByteArray before = fileText().toUtf8();
    // Holds the first file open across the second write.
    int old = ::open(store.userStorePath().toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old, 0);

    store.setEmail("second@example.org");
    ASSERT_TRUE(store.writeStore());

    // The old file was never rewritten in place: a reader holding it still sees it whole.
    QByteArray oldContent(before.size() + 64, '\0');
    oldContent.resize(::pread(old, oldContent.data(), oldContent.size(), 0));
    ::close(old);
    EXPECT_EQ(oldContent, before);
    EXPECT_EQ(fileJson()["email"], "second@example.org");
    // Only the store file remains, so no temporary file from the write is left behind.
    EXPECT_EQ(QDir(locations().supportFolder).entryList(QDir::Files), QStringList{"tolvarin.json"});
}

TEST_F(UserStore, AFailedWriteIsReportedAndLeavesNoTemporaryFile) {
    TVLUserStore store(locations());
    // A folder at the file's path makes the write fail.
    QDir().mkpath(store.userStorePath());  // a folder where the file belongs
    LogCapture log;
    EXPECT_FALSE(store.writeStore());
    EXPECT_TRUE(log.text().contains("Failed to write the user store file: "));
    // QDir::Files skips that folder, so an empty list means no stray temporary file.
    EXPECT_TRUE(QDir(locations().supportFolder).entryList(QDir::Files).isEmpty());
}

TEST_F(UserStore, DeletingRemovesTheFileAndEmptiesTheStore) {
    TVLUserStore store(locations());
    TestAccount::shared().fill(store);
    store.setEmail("alice@example.org");
    store.addShare(shareNumbered(1, "K"));
    ASSERT_TRUE(store.writeStore());
    EXPECT_TRUE(store.deleteStoreAndDir());
    EXPECT_FALSE(QFile::exists(store.userStorePath()));
    EXPECT_FALSE(store.email().has_value());
    EXPECT_FALSE(store.password().has_value());
    EXPECT_FALSE(store.linked());
    EXPECT_TRUE(store.shares().empty());
    // Deleting when no file exists still returns true.
    EXPECT_TRUE(store.deleteStore());  // nothing there is no failure
}

TEST_F(UserStore, MountPathAppearsOnceTheCloudFolderIsSet) {
    TVLUserStore store(locations());
    EXPECT_FALSE(store.mountPath().has_value());
    // A whitespace-only cloud folder counts as unset.
    store.setCloudFolderPath(" ");
    EXPECT_FALSE(store.mountPath().has_value());
    store.setCloudFolderPath("/home/a/Dropbox");
    EXPECT_EQ(store.mountPath(), "/home/a/Dropbox/Tolvarin");
}

TEST_F(UserStore, TheLocationFollowsXdgDataHomeAndTheLibraryFolderDefault) {
    StoreLocations standard = StoreLocations::fromEnvironment();
    // The support folder is XDG_DATA_HOME plus the library folder name.
    EXPECT_EQ(standard.supportFolder, qEnvironmentVariable("XDG_DATA_HOME") + "/Tolvarin");
    EXPECT_EQ(standard.mountFolderName, "Tolvarin");
}

TEST_F(UserStore, ShareListKeepsPositionsOnReplaceAndAppendsNewIds) {
    TVLUserStore store(locations());
    // A share whose server id already exists replaces the old one at its position, a new id is
    // appended, and nullopt is ignored. The result here is A2, B, C.
    store.setSharesTo({shareNumbered(1, "A"), shareNumbered(2, "B")});
    store.addShare(shareNumbered(1, "A2"));
    store.addShare(shareNumbered(3, "C"));
    store.addShare(std::nullopt);
    std::vector<TVLShare> shares = store.shares();
    ASSERT_EQ(shares.size(), 3u);
    EXPECT_EQ(shares[0].keyId, "A2");
    EXPECT_EQ(shares[2].keyId, "C");
    // Lookups by share id take the server id as text.
    EXPECT_EQ(store.returnShareWithShareId("2")->keyId, "B");
    EXPECT_FALSE(store.returnShareWithShareId("9").has_value());
    EXPECT_EQ(store.returnShareWithKeyId("C")->serverId, 3);
    EXPECT_TRUE(store.hasShareWithKeyId("A2"));
    EXPECT_FALSE(store.hasShareWithKeyId("A"));
    // Removing by id also drops that share's key id from the key lookups.
    store.removeShareWithShareId("1");
    EXPECT_EQ(store.shares().size(), 2u);
    EXPECT_FALSE(store.hasShareWithKeyId("A2"));
}

TEST_F(UserStore, ValidationChecksThePasswordAndTheEmailInAnyLetterCase) {
    TVLUserStore store(locations());
    TestAccount::shared().fill(store);
    // The stored email is in mixed case so that the comparison has to ignore letter case.
    store.setEmail("Alice@Example.org");
    const QString password = TestAccount::shared().password;
    struct Case {
        std::optional<QString> email, password;
        bool valid;
    };
    // An absent email skips the email check, while an absent password always fails.
    const Case cases[] = {
        {"alice@example.ORG", password, true},      {std::nullopt, password, true},
        {"bob@example.org", password, false},       {"alice@example.org", "wrong", false},
        {"alice@example.org", std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store.validateStoreWithEmail(c.email, c.password), c.valid)
            << c.email.value_or("-").toStdString() << " " << c.password.value_or("-").toStdString();
    EXPECT_TRUE(store.validateStore());
}

TEST_F(UserStore, InvalidatingOfflineLoginClearsTheAccessKeyInTheFile) {
    TVLUserStore store(locations());
    TestAccount::shared().fill(store);
    ASSERT_TRUE(store.haveValidUserData());
    // invalidateOfflineLogin writes the file with an empty wrapped_ak. After that the store no
    // longer has valid user data, and the password no longer validates.
    EXPECT_TRUE(store.invalidateOfflineLogin());
    EXPECT_FALSE(store.haveValidUserData());
    EXPECT_FALSE(store.validateStore());
    EXPECT_EQ(fileJson()["wrapped_ak"], "");
}

TEST_F(UserStore, KeyOperationsWithoutKeyDataFailQuietly) {
    TVLUserStore store(locations());
    store.setPassword("secret");
    // Without key data both unwraps give empty text rather than an error.
    EXPECT_EQ(store.unwrapKek(), "");
    EXPECT_EQ(store.unwrapShek(), "");
    QString code, wrapping, keyId;
    EXPECT_FALSE(store.generateRecoveryCode(code, wrapping, keyId));
    // Even when generation fails, a 24-character code is written out.
    EXPECT_EQ(code.size(), 24);
    EXPECT_FALSE(store.doResetWithRK("a2V5"));
    TVLShare share;
    share.setEncryptedShek(QStringLiteral("d3JhcHBlZA=="));
    EXPECT_FALSE(store.unwrapShare(share).has_value());
}

TEST_F(UserStore, GeneratingNeedsSaltUseridAndPasswordInThatOrder) {
    struct Case {
        std::optional<QString> salt, userid, password;
        const char* message;
    };
    // The checks run salt, userid, password in that order, and only the first failure is logged.
    // The password message has no final period, and it must match exactly.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "Salt must be set.  Can not generate store."},
        {"c2FsdA==", std::nullopt, "pw", "Userid must be set.  Can not generate store."},
        {"c2FsdA==", "17", std::nullopt, "Password cannot be nil.  Can not generate store"},
    };
    for (const Case& c : cases) {
        TVLUserStore store(locations());
        store.setKey_salt(c.salt);
        store.setUserid(c.userid);
        store.setPassword(c.password);
        LogCapture log;
        EXPECT_FALSE(store.generateNewStore());
        // The log must hold exactly one line: the level word followed by the message.
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("info ") + c.message});
        EXPECT_FALSE(store.keyblob().has_value());
    }
}

TEST_F(UserStore, RecoveryCodeRewrapsTheKeysForANewPassword) {
    TVLUserStore store(locations());
    TestAccount::shared().fill(store);
    const QString kek = store.unwrapKek();
    ASSERT_EQ(kek.size(), 64);
    QString code, wrapping, keyId;
    ASSERT_TRUE(store.generateRecoveryCode(code, wrapping, keyId));
    EXPECT_EQ(code.size(), 24);
    EXPECT_EQ(keyId.size(), 16);
    // The key id can be derived from the code alone, and no code gives no id.
    EXPECT_EQ(TVLUserStore::getKeyidFromCode(code), keyId);
    EXPECT_FALSE(TVLUserStore::getKeyidFromCode(std::nullopt).has_value());

    store.setPassword("a new password");
    // A changed last character may make recovery fail or leave a store that does not validate. The
    // test accepts either outcome.
    EXPECT_FALSE(store.doDisasterRecoveryWithCode(code.left(23) + "X", wrapping) &&
                 store.validateStore());
    // Recovery with the right code rewraps the same key for the new password, which is why the key
    // compares equal afterwards.
    ASSERT_TRUE(store.doDisasterRecoveryWithCode(code, wrapping));
    EXPECT_TRUE(store.validateStore());
    EXPECT_EQ(store.unwrapKek(), kek);
}

TEST_F(UserStore, ResetKeyRewrapsTheKeysForANewPasswordOnlyWithTheSameKey) {
    TVLUserStore store(locations());
    TestAccount::shared().fill(store);
    const QString resetKey = "cmVzZXQga2V5IGZyb20gdGhlIHNlcnZpY2UgMDEyMzQ1Njc=";
    // generateResetPKwithRK stores a reset_pk, and doResetWithRK later needs it together with the
    // same reset key.
    ASSERT_TRUE(store.generateResetPKwithRK(resetKey));
    ASSERT_TRUE(store.reset_pk().has_value());

    store.setPassword("a new password");
    EXPECT_FALSE(store.validateStore());
    LogCapture log;
    // A different reset key fails and logs the message checked below.
    EXPECT_FALSE(store.doResetWithRK("b3RoZXIga2V5"));
    EXPECT_TRUE(log.text().contains("Failed on user data reset"));
    ASSERT_TRUE(store.doResetWithRK(resetKey));
    EXPECT_TRUE(store.validateStore());
}

TEST_F(UserStore, ShareKeysRotateInTheBlobAndUnwrapFromShares) {
    TVLUserStore store(locations());
    TestAccount::shared().fill(store);
    QString shekId;
    // The out parameter receives the id of the share key now in the blob.
    QString shek = store.unwrapShek(&shekId);
    EXPECT_EQ(shekId, TestAccount::shared().shekid);
    EXPECT_EQ(shek.size(), 64);

    QString newBlob, newShekId;
    ASSERT_TRUE(store.updateShekIntoBlob(newBlob, newShekId));
    EXPECT_NE(newShekId, shekId);
    // updateShekIntoBlob only returns the new blob and id; the store keeps its old blob until the
    // caller sets it.
    EXPECT_EQ(store.keyblob(), TestAccount::shared().keyblob);  // the caller stores the results
    store.setKeyblob(newBlob);
    QString rotatedId;
    EXPECT_NE(store.unwrapShek(&rotatedId), shek);
    EXPECT_EQ(rotatedId, newShekId);

    TVLShare share;
    share.pubk = store.pubkey();
    share.shek = QString(72, u's');
    // Called for its side effect of wrapping the plain key; the returned value is not needed.
    share.encryptedShek();
    EXPECT_EQ(store.unwrapShare(share), QString(72, u's'));
    share.setEncryptedShek(QStringLiteral("bm90IGEgd3JhcHBpbmc="));
    // A wrapping that does not open gives empty text, not no value.
    EXPECT_EQ(store.unwrapShare(share), "");
}

TEST_F(UserStore, ASharesPlainKeyIsWrappedBeforeItIsWritten) {
    TVLUserStore store(locations());
    TVLShare share = shareNumbered(4, "K");
    share.pubk = TestAccount::shared().pubkey;
    share.shek = QString(72, u's');
    store.addShare(share);
    ASSERT_TRUE(store.writeStore());
    // The plain key never reaches the file, and the share in memory now carries a stored wrapped
    // key.
    EXPECT_FALSE(fileText().contains(QString(72, u's')));
    EXPECT_TRUE(store.shares().front().storedEncryptedShek().has_value());
}

}  // namespace
}  // namespace tolvarin::core
