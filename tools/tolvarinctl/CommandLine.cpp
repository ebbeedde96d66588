#include "CommandLine.h"

namespace tolvarin::app {

const char* const kUsage =
    "usage: tolvarinctl [--verbose] login --email E [--server URL]   (password on standard input)\n"
    "       tolvarinctl [--verbose] status\n"
    "       tolvarinctl [--verbose] recover --email E [--server URL] (recovery code, then the\n"
    "                                                               new password, on standard "
    "input)\n";

std::optional<Command> parseCommandLine(const QStringList& arguments, QString& problem) {
    Command command;
    std::optional<QString> kind;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QLatin1String("--"))) {
                problem = argument + QStringLiteral(" needs a value");
                return std::nullopt;
            }
            return arguments[++i];
        };
        if (argument == QLatin1String("--verbose")) {
            command.verbose = true;
        } else if (argument == QLatin1String("--email")) {
            auto email = value();
            if (!email) return std::nullopt;
            command.email = email->trimmed();
        } else if (argument == QLatin1String("--server")) {
            auto server = value();
            if (!server) return std::nullopt;
            command.server = server->trimmed();
        } else if (argument == QLatin1String("--password")) {
            problem =
                QStringLiteral("passwords are read from standard input, never from arguments");
            return std::nullopt;
        } else if (!kind && !argument.startsWith(QLatin1String("--"))) {
            kind = argument;
        } else {
            problem = QStringLiteral("unexpected argument: ") + argument;
            return std::nullopt;
        }
    }
    if (kind == QLatin1String("login")) {
        command.kind = Command::Kind::login;
    } else if (kind == QLatin1String("status")) {
        command.kind = Command::Kind::status;
    } else if (kind == QLatin1String("recover")) {
        command.kind = Command::Kind::recover;
    } else {
        problem =
            kind ? QStringLiteral("unknown command: ") + *kind : QStringLiteral("no command given");
        return std::nullopt;
    }
    const bool needsAccount = command.kind != Command::Kind::status;
    if (needsAccount && command.email.isEmpty()) {
        problem = QStringLiteral("--email is required");
        return std::nullopt;
    }
    if (!needsAccount && (!command.email.isEmpty() || !command.server.isEmpty())) {
        problem = QStringLiteral("status takes no --email or --server");
        return std::nullopt;
    }
    return command;
}

}  // namespace tolvarin::app
