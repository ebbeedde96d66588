/*
 * Tests how TVLShare reads and writes the service's share JSON, parses and formats dates, derives
 * a folder's last element, and decides loadability and approval state. It also tests how
 * TLShareRelationship combines an incoming and an outgoing share, and how a plain share key is
 * wrapped with a certificate. The ShareKeyWrapping fixture generates one account's keys once per
 * suite with generate_user_data. It unwraps results with unwrap_dek under the same password and
 * salt, so a wrap is checked end to end.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "share/TLShareRelationship.h"
#include "share/TVLShare.h"
#include "store/KeyLibraryText.h"
#include "tvl_keygen.h"

namespace tolvarin::core {
namespace {

// Malformed text gives an empty object, not an error, so a typo in a test literal shows up as
// failing field checks.
QJsonObject parse(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

// Sets only the two inputs that loadable and the approval state depend on. The wrapped key goes
// through setEncryptedShek.
TVLShare shareWith(std::optional<bool> allowed, std::optional<QString> key) {
    TVLShare share;
    share.allowed = allowed;
    share.setEncryptedShek(std::move(key));
    return share;
}

// A 72-character text shaped like a share key's transport text.
const QString kPlainShek = QString(72, u'k');

// One account's key data, generated once: its certificate receives wrapped share keys.
class ShareKeyWrapping : public ::testing::Test {
protected:
    // Runs once for every test in the suite. A failing ASSERT_EQ returns from this function, so
    // account_ then stays null.
    static void SetUpTestSuite() {
        KeyLibraryText blob, certificate, accessKey, packingKey, shekId;
        // generate_user_data returns 0 on success and writes its five results into the
        // KeyLibraryText outputs.
        ASSERT_EQ(
            generate_user_data("42", "secret", "c2EfeFWqrOSvQDm5f3LisMTprHH=", blob.out(),
                               certificate.out(), accessKey.out(), packingKey.out(), shekId.out()),
            0);
        // Keeps the four results that unwrap and the tests need; the share key id is dropped.
        account_ = new Account{blob.toString(), certificate.toString(), accessKey.toString(),
                               packingKey.toString()};
    }
    static void TearDownTestSuite() { delete account_; }

    // On failure this returns a marker text instead of throwing, so the comparison with the
    // expected key fails with a readable value.
    static QString unwrap(const QString& wrapped) {
        KeyLibraryInput blob(account_->blob), accessKey(account_->accessKey),
            packingKey(account_->packingKey), input(wrapped);
        KeyLibraryText text;
        // The password and salt must match the ones given to generate_user_data, or the account's
        // keys would not open.
        if (unwrap_dek("secret", "c2EfeFWqrOSvQDm5f3LisMTprHH=", blob.c_str(), accessKey.c_str(),
                       packingKey.c_str(), input.c_str(), text.out()) != 0)
            return QStringLiteral("<unwrap failed>");
        return text.toString();
    }

    struct Account {
        QString blob, certificate, accessKey, packingKey;
    };
    static inline Account* account_ = nullptr;
};

// sharee_id fills email, and sharer_id, a number in the input, becomes the text sharer. The
// unknown key is ignored.
TEST(ShareModel, ReadsServiceJsonAndWritesSixteenKeysWithNullsForAbsentFields) {
    TVLShare share = TVLShare::fromJson(
        parse(R"({"id": 7, "key_id": "K-1", "sharee_id": "12", "sharer_id": 34, "allowed": true,
                  "key": "d3JhcHBlZA==", "localizedPath": "/home/b/Dropbox/Plans",
                  "created_at": "2014-05-02T10:20:30+02:00", "unknown": 1})"));
    EXPECT_EQ(share.serverId, 7);
    EXPECT_EQ(share.keyId, "K-1");
    EXPECT_EQ(share.email, "12");
    EXPECT_EQ(share.sharer, "34");
    EXPECT_EQ(share.allowed, true);
    EXPECT_EQ(share.storedEncryptedShek(), "d3JhcHBlZA==");
    EXPECT_EQ(share.localizedPath, "/home/b/Dropbox/Plans");
    // 10:20:30 at +02:00 is 08:20:30 UTC.
    EXPECT_EQ(share.createdAt->toUTC(), QDateTime(QDate(2014, 5, 2), QTime(8, 20, 30), Qt::UTC));
    EXPECT_FALSE(share.read.has_value());

    QJsonObject json = share.toJson();
    // QJsonObject::keys returns keys sorted, so this list must stay alphabetical when a key is
    // added.
    const QStringList expectedKeys = {
        "allowed",          "created_at", "hidden",           "id",       "incoming", "key",
        "key_id",           "key_type",   "outgoing",         "path",     "read",     "rev",
        "sharee_full_name", "sharee_id",  "sharer_full_name", "sharer_id"};
    EXPECT_EQ(json.keys(), expectedKeys);
    EXPECT_EQ(json["id"], 7);
    EXPECT_EQ(json["allowed"], true);
    EXPECT_EQ(json["sharer_id"], "34");
    // Fields the input lacked are written as JSON null rather than left out.
    EXPECT_TRUE(json["read"].isNull());
    EXPECT_TRUE(json["path"].isNull());
    EXPECT_EQ(TVLShare::fromJson(json).createdAt, share.createdAt);
}

TEST(ShareModel, DatesParseInBothOffsetFormsAndBadTextGivesNoDate) {
    // The Z form and the +02:00 form give the same instant: 08:20:30Z equals 10:20:30+02:00.
    EXPECT_EQ(TVLShare::parseDate("2014-05-02T08:20:30Z"),
              TVLShare::parseDate("2014-05-02T10:20:30+02:00"));
    // An offset without a colon is also read: 05:20:30 at -03:00 is 08:20:30 UTC.
    EXPECT_EQ(TVLShare::parseDate("2014-05-02T05:20:30-0300"),
              TVLShare::parseDate("2014-05-02T10:20:30+02:00"));
    // Empty text, free text, a space in place of T, and month 13 all give no date.
    for (const char* bad : {"", "yesterday", "2014-05-02 10:20:30", "2014-13-02T10:20:30Z"})
        EXPECT_FALSE(TVLShare::parseDate(bad).has_value()) << bad;
    QDateTime date(QDate(2014, 5, 2), QTime(8, 20, 30), Qt::UTC);
    QString text = TVLShare::formatDate(date);
    // Only the shape is checked, so formatDate may write either Z or an explicit offset.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$)")
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    EXPECT_EQ(TVLShare::parseDate(text), date);
}

TEST(ShareModel, LastPathElementTakesEitherSeparator) {
    // Backslash and slash both split, and a trailing separator is ignored. Whitespace-only and
    // absent folders give empty text.
    const std::pair<std::optional<QString>, QString> cases[] = {
        {QStringLiteral("Team\\Plans\\2014"), "2014"},
        {QStringLiteral("/a/b/"), "b"},
        {QStringLiteral("Plans"), "Plans"},
        {QStringLiteral("  \n"), ""},
        {std::nullopt, ""},
    };
    for (const auto& [folder, expected] : cases) {
        TVLShare share;
        share.folder = folder;
        EXPECT_EQ(share.lastPathElement(), expected) << folder.value_or("<absent>").toStdString();
    }
}

TEST(ShareModel, LoadableAndApprovalStateNeedBothAllowedAndAWrappedKey) {
    struct Case {
        std::optional<bool> allowed;
        std::optional<QString> key;
        bool loadable;
        TLShareApprovalState state;
    };
    // Only allowed true together with a non-blank key is loadable and Approved. A blank key counts
    // as no key, and a missing allowed counts as not allowed.
    const Case cases[] = {
        {true, QStringLiteral("a2V5"), true, TLShareApprovalState::Approved},
        {true, std::nullopt, false, TLShareApprovalState::Pending},
        {true, QStringLiteral(" "), false, TLShareApprovalState::Pending},
        {false, QStringLiteral("a2V5"), false, TLShareApprovalState::Pending},
        {std::nullopt, QStringLiteral("a2V5"), false, TLShareApprovalState::Pending},
    };
    for (const Case& c : cases) {
        TVLShare share = shareWith(c.allowed, c.key);
        EXPECT_EQ(share.loadable(), c.loadable);
        EXPECT_EQ(mapShareToApprovalState(share), c.state);
    }
    // No share at all is NotShared, which is distinct from a Pending share.
    EXPECT_EQ(mapShareToApprovalState(std::nullopt), TLShareApprovalState::NotShared);
}

// This uses an approved incoming share and a pending outgoing one. Email and name come from the
// incoming share's sharer, while hidden, created and read come from the outgoing share.
TEST(ShareModel, RelationshipTakesWhoFromTheIncomingShareAndFlagsFromTheOutgoingOne) {
    TVLShare incoming = shareWith(true, QStringLiteral("a2V5"));
    incoming.sharer = "alice@example.org";
    incoming.sharerFullName = "Alice";
    incoming.hidden = false;
    incoming.createdAt = QDateTime(QDate(2014, 1, 1), QTime(0, 0), Qt::UTC);
    TVLShare outgoing = shareWith(false, std::nullopt);
    outgoing.email = "bob@example.org";
    outgoing.shareeFullName = "Bob";
    outgoing.hidden = true;
    outgoing.read = false;
    outgoing.createdAt = QDateTime(QDate(2015, 1, 1), QTime(0, 0), Qt::UTC);

    auto both = TLShareRelationship::create();
    both->incomingShare.set(incoming);
    both->outgoingShare.set(outgoing);
    EXPECT_EQ(both->email(), "alice@example.org");
    EXPECT_EQ(both->name(), "Alice");
    EXPECT_TRUE(both->hidden());
    EXPECT_EQ(both->created(), outgoing.createdAt);
    EXPECT_FALSE(both->read());
    EXPECT_TRUE(both->incoming());
    EXPECT_FALSE(both->outgoing());
    EXPECT_TRUE(both->outgoingRequested());
    // With both shares present, setHidden writes to the outgoing share.
    both->setHidden(false);
    EXPECT_EQ(both->outgoingShare.get()->hidden, false);

    auto onlyIncoming = TLShareRelationship::create();
    onlyIncoming->incomingShare.set(incoming);
    // With no outgoing share, read reports true and nothing counts as requested.
    EXPECT_TRUE(onlyIncoming->read());
    EXPECT_FALSE(onlyIncoming->outgoingRequested());
    onlyIncoming->setHidden(true);
    // With only an incoming share, setHidden writes to that share.
    EXPECT_EQ(onlyIncoming->incomingShare.get()->hidden, true);

    auto onlyOutgoing = TLShareRelationship::create();
    onlyOutgoing->outgoingShare.set(outgoing);
    // With no incoming share, who comes from the outgoing share's sharee: its email and full name.
    EXPECT_EQ(onlyOutgoing->email(), "bob@example.org");
    EXPECT_EQ(onlyOutgoing->name(), "Bob");

    auto none = TLShareRelationship::create();
    // An empty relationship has no email, is not hidden, and counts as read.
    EXPECT_FALSE(none->email().has_value());
    EXPECT_FALSE(none->hidden());
    EXPECT_TRUE(none->read());
}

TEST(ShareModel, ApprovalStatesFollowEachReplacementOfAShare) {
    auto relationship = TLShareRelationship::create();
    std::vector<TLShareApprovalState> states;
    // The subscription first delivers the current state, NotShared, then one state for each set,
    // including the set to nullopt.
    Disposable subscription = relationship->outgoingState().subscribe(
        [&states](TLShareApprovalState state) { states.push_back(state); });
    relationship->outgoingShare.set(shareWith(false, std::nullopt));
    relationship->outgoingShare.set(shareWith(true, QStringLiteral("a2V5")));
    relationship->outgoingShare.set(std::nullopt);
    // Disposing before the check means no later change can append to states.
    subscription.dispose();
    EXPECT_EQ(states,
              (std::vector{TLShareApprovalState::NotShared, TLShareApprovalState::Pending,
                           TLShareApprovalState::Approved, TLShareApprovalState::NotShared}));
}

TEST(ShareModel, EqualityCoversEveryStoredFieldAndTheServerId) {
    // The JSON text a\\b is the path a\b.
    TVLShare share = TVLShare::fromJson(parse(R"({"id": 7, "key_id": "K", "path": "a\\b"})"));
    TVLShare same = share;
    EXPECT_EQ(share, same);
    EXPECT_EQ(share.hash(), same.hash());

    TVLShare otherPath = share;
    otherPath.localizedPath = "/elsewhere";
    EXPECT_NE(share, otherPath);

    TVLShare otherId = share;
    otherId.serverId = 8;
    EXPECT_NE(share, otherId);

    TVLShare otherKey = share;
    // A differing plain key also makes two shares unequal.
    otherKey.shek = kPlainShek;
    EXPECT_NE(share, otherKey);
}

// toJson writes the wrapped key under key, leaves out shek and pubk, and clears the plain key.
// Unwrapping with the account's keys must give the plain key back.
TEST_F(ShareKeyWrapping, ReadingTheKeyWrapsThePlainKeyOnceAndClearsIt) {
    TVLShare share;
    share.pubk = account_->certificate;
    share.shek = kPlainShek;
    QJsonObject json = share.toJson();
    ASSERT_TRUE(json["key"].isString());
    EXPECT_FALSE(json.contains("shek"));
    EXPECT_FALSE(json.contains("pubk"));
    EXPECT_FALSE(share.shek.has_value());
    EXPECT_EQ(unwrap(json["key"].toString()), kPlainShek);
    // After wrapping, encryptedShek returns the stored wrapping instead of wrapping again.
    EXPECT_EQ(share.encryptedShek(), json["key"].toString());
}

// A wrapping that is already stored wins: encryptedShek returns it and leaves the plain key
// untouched.
TEST_F(ShareKeyWrapping, AnExistingKeyOrAMissingCertificateMeansNoWrapping) {
    TVLShare wrapped;
    wrapped.setEncryptedShek(QStringLiteral("ZXhpc3Rpbmc="));
    wrapped.pubk = account_->certificate;
    wrapped.shek = kPlainShek;
    EXPECT_EQ(wrapped.encryptedShek(), "ZXhpc3Rpbmc=");
    EXPECT_EQ(wrapped.shek, kPlainShek);

    TVLShare noCertificate;
    noCertificate.shek = kPlainShek;
    // A whitespace-only certificate counts as missing, which means no wrapping and no error.
    noCertificate.pubk = " ";
    EXPECT_FALSE(noCertificate.encryptedShek().has_value());
    EXPECT_EQ(noCertificate.shek, kPlainShek);
}

TEST_F(ShareKeyWrapping, AFailedWrapThrowsAndKeepsThePlainKey) {
    TVLShare share;
    // A certificate that cannot be used throws ShareWrapError, keeps the plain key, and stores
    // nothing.
    share.pubk = "not a certificate";
    share.shek = kPlainShek;
    EXPECT_THROW(share.encryptedShek(), ShareWrapError);
    EXPECT_EQ(share.shek, kPlainShek);
    EXPECT_FALSE(share.storedEncryptedShek().has_value());

    TVLShare tooLong;
    tooLong.pubk = account_->certificate;
    // A 245-character key fails to wrap even with a real certificate, and toJson passes the error
    // on.
    tooLong.shek = QString(245, u'x');
    EXPECT_THROW(tooLong.toJson(), ShareWrapError);
}

}  // namespace
}  // namespace tolvarin::core
