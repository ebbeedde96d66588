/*
 * Parses the tolvarin command line into LaunchOptions and holds its usage text. Arguments are read
 * left to right. "--help", "--password-stdin" and the proxy marker set flags. Any other
 * single-dash word takes the next argument as its value for the argument domain. Anything else
 * ends parsing with a problem. Every accepted argument except the proxy marker is recorded in
 * forwarded, which forwardedWithoutPassword filters for a restarted working copy.
 */
#include "LaunchOptions.h"

namespace tolvarin::app {

namespace {

// These double-dash switches must be matched before the single-dash branch, which rejects any "--"
// prefix.
const QString kPasswordStdinArgument = QStringLiteral("--password-stdin");
const QString kHelpArgument = QStringLiteral("--help");

}  // namespace

// Outside the anonymous namespace because the header declares it extern.
const char* const kProxyArgument = "-launched_by_proxy";

const char* const kTolvarinUsage =
    "usage: tolvarin [--password-stdin] [-name value ...]\n"
    "\n"
    "Signs in to the Tolvarin service and shows the folder \"Tolvarin\" in your Dropbox folder\n"
    "in plain form while Dropbox keeps syncing only its encrypted form. Stops on Ctrl-C or\n"
    "SIGTERM, and then puts the encrypted folder back in place.\n"
    "\n"
    "Options:\n"
    "  --password-stdin        read the password from the first line of standard input\n"
    "                          (with -username, or the account already on this computer)\n"
    "  -username NAME          the account's e-mail address\n"
    "  -password PASSWORD      the password (kept for compatibility; it shows in the process\n"
    "                          list, prefer --password-stdin)\n"
    "  -recoverycode CODE      the recovery code, when the keys need it after a password\n"
    "                          change elsewhere (a terminal asks for it otherwise)\n"
    "  -force YES              go on even when Dropbox does not seem to be installed\n"
    "  -mountpoint PATH        mount here instead of \"Tolvarin\" in the Dropbox folder\n"
    "  -servername URL         the service (default http://127.0.0.1)\n"
    "  -port PORT              the service's port (default 8086)\n"
    "  -heartbeatInterval S    seconds between session checks (default 60)\n"
    "  -libraryfolder NAME     the folder in $XDG_DATA_HOME for the account store\n"
    "  -enableLockOnQuit 1     forget the saved password when Tolvarin stops\n"
    "  -sharePollInterval S    seconds between share list checks besides the push channel\n"
    "                          (default 300)\n"
    "  -pageCache 1            serve programs other than Dropbox through the kernel's page\n"
    "                          cache (faster; Dropbox then cannot read files by sendfile,\n"
    "                          copy_file_range or private mappings)\n"
    "  -enableHowToShareHelpDialog 0\n"
    "                          do not explain sharing when a folder is shared through Dropbox\n"
    "  --help                  show this text\n"
    "\n"
    "Without credentials Tolvarin signs in with the password saved in the keychain, else asks\n"
    "on the terminal. Any -name value pair overrides the setting of that name in\n"
    "$XDG_CONFIG_HOME/Tolvarin/Tolvarin.conf for this run.\n"
    "\n"
    "While signed in with the service, Tolvarin watches the Dropbox folder: plain files that\n"
    "reach the encrypted folder without going through it are encrypted in place, files in an\n"
    "older format are upgraded, and a folder another user shares with you through Dropbox is\n"
    "moved into the encrypted folder and its key asked of its owner.\n"
    "\n"
    "Share requests from other users are shown as desktop notifications (in the log without a\n"
    "desktop); \"tolvarinctl shares\" lists them and allows or blocks them from a shell.\n";

// problem is written only on failure. For example, ["-port", "9000", "--password-stdin"] gives
// argumentDomain {port: "9000"}, sets passwordOnStandardInput, and forwards all three strings.
std::optional<LaunchOptions> LaunchOptions::parse(const QStringList& arguments, QString& problem) {
    LaunchOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Only sets the flag; parsing goes on, so a bad argument after "--help" still fails.
        if (argument == kHelpArgument) {
            options.help = true;
        } else if (argument == QLatin1String(kProxyArgument)) {
            // The continue skips the append below, keeping the marker out of forwarded.
            options.launchedByProxy = true;
            continue;
        } else if (argument == kPasswordStdinArgument) {
            options.passwordOnStandardInput = true;
        } else if (argument.size() > 1 && argument.startsWith(QLatin1Char('-')) &&
                   !argument.startsWith(QLatin1String("--"))) {
            // A name as the last argument has no value; a trailing "-port" gives "-port needs a
            // value".
            if (i + 1 >= arguments.size()) {
                problem = argument + QStringLiteral(" needs a value");
                return std::nullopt;
            }
            // The name loses its dash and the value stays a string. A repeated name keeps the last
            // value in the domain, but forwarded keeps both pairs.
            options.argumentDomain.insert(argument.mid(1), arguments[i + 1]);
            options.forwarded << argument << arguments[i + 1];
            // Steps over the value, so a value that itself starts with a dash, as in "-password
            // -x", is taken as the value and not as a name.
            ++i;
            continue;
        } else {
            // Reached by positional words, a lone "-" and unknown double-dash options.
            problem = QStringLiteral("unexpected argument: ") + argument;
            return std::nullopt;
        }
        options.forwarded << argument;
    }
    return options;
}

// Drops "--password-stdin" and each "-password" together with the value after it. For example,
// ["-username", "a@b", "-password", "pw", "-port", "9000"] becomes ["-username", "a@b", "-port",
// "9000"].
QStringList LaunchOptions::forwardedWithoutPassword() const {
    QStringList kept;
    for (qsizetype i = 0; i < forwarded.size(); ++i) {
        if (forwarded[i] == kPasswordStdinArgument) continue;
        if (forwarded[i] == QLatin1String("-password")) {
            // Skips the value as well; parse only accepts "-password" when a value follows it.
            ++i;
            continue;
        }
        kept << forwarded[i];
    }
    return kept;
}

}  // namespace tolvarin::app
