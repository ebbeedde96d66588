#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace tolvarin::app {

// What one start of `tolvarin` was asked to do.
struct LaunchOptions {
    bool help = false;
    bool launchedByProxy = false;  // "-launched_by_proxy": this process is the working copy
    bool passwordOnStandardInput = false;
    // `-name value` pairs, the argument domain of the user defaults.
    QVariantMap argumentDomain;
    // The arguments to hand on to the working copy, without "-launched_by_proxy".
    QStringList forwarded;

    // Parses the arguments after the program name; nothing (and the reason) for bad usage.
    static std::optional<LaunchOptions> parse(const QStringList& arguments, QString& problem);
    // The forwarded arguments less every source of a password, for a working copy restarted
    // after a crash: it signs in from the keychain.
    QStringList forwardedWithoutPassword() const;
};

extern const char* const kTolvarinUsage;
// Marks the working copy the watchdog starts.
extern const char* const kProxyArgument;

}  // namespace tolvarin::app
