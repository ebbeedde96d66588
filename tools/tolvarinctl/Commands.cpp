/*
 * Runs the login, status and recover commands. Sign-in and recovery go through the shared
 * TLAuthMgr, and runToEnd drives their signals on the event loop until they end or an interruption
 * from Interrupts arrives. The account store is written only after a sign-in that ended with
 * neither error nor interruption. Answers go to answerStream; failures go to standard error,
 * prefixed with the program name, and each path returns one of the exit statuses from Commands.h.
 */
#include "Commands.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QTextStream>
#include <cstdio>

#include "FailureText.h"
#include "ProgramOutput.h"
#include "RunToEnd.h"
#include "auth/TLAuthMgr.h"
#include "auth/TLError.h"
#include "store/TVLUserStore.h"
#include "terminal/Interrupts.h"
#include "terminal/SecretInput.h"

namespace tolvarin::app {

namespace {

using core::TLAuthMgr;
using core::TVLUserStore;

// A temporary QTextStream flushes when it is destroyed, so each line is written out before the
// next step.
void say(const QString& line) {
    QTextStream(answerStream()) << line << '\n';
}

int fail(const QString& line) {
    QTextStream(stderr) << "tolvarinctl: " << line << '\n';
    return kFailed;
}

// An empty line counts as no secret, the same as end of input, so callers refuse both.
std::optional<QString> readPassword(const char* prompt) {
    std::optional<QString> password = readSecretLine(prompt);
    if (password && password->isEmpty()) return std::nullopt;
    return password;
}

// Runs the whole sign-in and writes the store after success.
Outcome<TLAuthMgr::LoginResult> signIn(const QString& email, const QString& password,
                                       const core::Signal<int>& interruptions) {
    TLAuthMgr& auth = TLAuthMgr::sharedMgr();
    auto outcome = runToEnd(auth.startLoginWithUsername(email, password), interruptions);
    // If the store cannot be written after a successful sign-in, this becomes an error with code 0
    // in the tolvarinctl domain. The command then fails even though the service accepted the
    // password.
    if (!outcome.error && !outcome.interrupted && !auth.userStore().writeStore()) {
        outcome.error =
            core::Error{QStringLiteral("tolvarinctl"), 0,
                        QStringLiteral("signed in, but the account store %1 cannot be written")
                            .arg(auth.userStore().userStorePath())};
    }
    return outcome;
}

int reportSignedIn(const QString& email) {
    const bool online = TLAuthMgr::sharedMgr().onlineAuth.get();
    say(QStringLiteral("Signed in as %1 (%2).")
            .arg(email, online ? QStringLiteral("online") : QStringLiteral("offline")));
    return kSucceeded;
}

}  // namespace

int runLogin(const Command& command) {
    std::optional<QString> password = readPassword("Password: ");
    if (!password) return fail(QStringLiteral("no password on standard input"));
    // Interrupts lives only as long as the command, and its received() signal feeds every runToEnd
    // call below.
    Interrupts interrupts;
    const core::Signal<int> interruptions = interrupts.received();

    auto outcome = signIn(command.email, *password, interruptions);
    if (outcome.interrupted) return fail(QStringLiteral("interrupted; nothing was saved"));
    if (outcome.error) return fail(failureText(*outcome.error, command.email));

    // Results that test false are skipped. Each remaining result has its recoverycode printed
    // once, followed by the warning.
    for (const TLAuthMgr::LoginResult& result : outcome.values) {
        if (!result) continue;
        say(QStringLiteral("Recovery code: %1").arg(result->value("recoverycode").toString()));
        say(
            QStringLiteral("Keep this code safe: it is the only way back to your files after a "
                           "lost password. It is not shown again."));
    }
    return reportSignedIn(command.email);
}

int runStatus() {
    TVLUserStore& store = TVLUserStore::sharedStore();
    const QString path = store.userStorePath();
    // A missing store file is told apart from an unreadable one, so this message can point to
    // login.
    if (!QFileInfo::exists(path)) {
        return fail(
            QStringLiteral("no account on this computer; sign in with: tolvarinctl login "
                           "--email ADDRESS"));
    }
    if (!store.readStore()) {
        return fail(QStringLiteral("the account store %1 cannot be read").arg(path));
    }
    // A field without a value prints as "name: " with nothing after it.
    auto field = [](const char* name, const std::optional<QString>& value) {
        say(QStringLiteral("%1: %2").arg(QLatin1String(name), value.value_or(QString())));
    };
    field("email", store.email());
    field("user id", store.userid());
    field("first name", store.firstName());
    field("share key id", store.shekid());
    field("effective mount point", store.effectiveMountPoint());
    field("cloud folder", store.cloudFolderPath());
    field("mount path", store.mountPath());
    field("linked", store.linked() ? QStringLiteral("yes") : QStringLiteral("no"));
    field("keys present", store.haveValidUserData() ? QStringLiteral("yes") : QStringLiteral("no"));
    field("shares", QString::number(store.shares().size()));
    field("store", path);
    return kSucceeded;
}

int runRecover(const Command& command) {
    std::optional<QString> code = readPassword("Recovery code: ");
    if (!code) return fail(QStringLiteral("no recovery code on standard input"));
    std::optional<QString> password = readPassword("New password: ");
    if (!password) return fail(QStringLiteral("no new password on standard input"));
    Interrupts interrupts;
    const core::Signal<int> interruptions = interrupts.received();

    // The first sign-in tests whether the new password already opens the keys. Only a
    // NeedsRecovery error goes on to recovery; any other error ends the command here.
    auto first = signIn(command.email, *password, interruptions);
    if (first.interrupted) return fail(QStringLiteral("interrupted; nothing was saved"));
    if (!first.error) {
        say(QStringLiteral("The keys already open with this password; nothing to recover."));
        return reportSignedIn(command.email);
    }
    if (!core::isTLError(*first.error, core::TLErrorCode::NeedsRecovery)) {
        return fail(failureText(*first.error, command.email));
    }

    TLAuthMgr& auth = TLAuthMgr::sharedMgr();
    auto recovery = runToEnd(auth.startDisasterRecoveryWithCode(*code), interruptions);
    if (recovery.interrupted) return fail(QStringLiteral("interrupted; nothing was saved"));
    if (recovery.error) return fail(failureText(*recovery.error, command.email));

    // After the code re-wraps the keys, a second sign-in with the same new password must succeed
    // before success is reported.
    auto second = signIn(command.email, *password, interruptions);
    // This message differs from the others because recovery has already run by this point.
    if (second.interrupted) return fail(QStringLiteral("interrupted after recovery"));
    if (second.error) return fail(failureText(*second.error, command.email));
    say(QStringLiteral("Recovered the keys with the recovery code."));
    return reportSignedIn(command.email);
}

}  // namespace tolvarin::app
