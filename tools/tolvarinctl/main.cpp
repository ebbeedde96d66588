// tolvarinctl: sign in, show the account, recover it and answer share requests from a shell.
#include <QCoreApplication>
#include <QTextStream>

#include "CommandLine.h"
#include "Commands.h"
#include "ProgramOutput.h"
#include "ShareCommands.h"
#include "app/UserDefaults.h"
#include "logging/Logging.h"
#include "net/TVLServerClient.h"
#include "net/UserAgent.h"

using namespace tolvarin;

// Any parse failure prints the problem, then the usage text, and returns the bad-usage status; the
// tests expect 2. The program name is dropped by mid(1) before parsing.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QString problem;
    std::optional<app::Command> command =
        app::parseCommandLine(application.arguments().mid(1), problem);
    if (!command) {
        QTextStream(stderr) << "tolvarinctl: " << problem << '\n' << app::kUsage;
        return app::kBadUsage;
    }

    // Runs first, before logging and the shared server client are set up, so whatever it sets up
    // for standard output is in place for all later output.
    app::keepStandardOutputForAnswers(command->verbose);
    core::setUpLogging(
        {QStringLiteral("tolvarinctl"), true, command->verbose, core::defaultLogFolder()});
    // With --server, the server name goes into the argument domain together with an empty port
    // entry; this happens before the shared client is first fetched and used.
    if (!command->server.isEmpty()) {
        core::UserDefaults::standard().setArgumentDomain(
            {{QStringLiteral("servername"), command->server}, {QStringLiteral("port"), QString()}});
    }
    core::TVLServerClient& client = core::TVLServerClient::sharedTVLServerClient();
    // The user agent is set before any run function is dispatched, so every request from each
    // subcommand carries it.
    client.setUserAgent(core::defaultUserAgent() + core::clientUserAgentSuffix());

    switch (command->kind) {
        case app::Command::Kind::login:
            return app::runLogin(*command);
        case app::Command::Kind::status:
            return app::runStatus();
        case app::Command::Kind::recover:
            return app::runRecover(*command);
        case app::Command::Kind::shares:
        case app::Command::Kind::allowShare:
        case app::Command::Kind::blockShare:
            return app::runShareCommand(*command);
    }
    // Reached only when kind holds a value outside the listed enumerators.
    return app::kBadUsage;
}
