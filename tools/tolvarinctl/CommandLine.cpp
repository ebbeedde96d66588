/*
 * Parses tolvarinctl's arguments into a Command in two passes. First, options anywhere on the line
 * (--verbose, --email, --server and their values) are read, and bare words are kept in order. Then
 * the first word picks the command. shares hands its remaining words to parseShareCommand; login,
 * status and recover accept no further words and are checked for the options each one allows.
 * Every refusal returns nothing and leaves a one-line reason in problem.
 */
#include "CommandLine.h"

namespace tolvarin::app {

const char* const kUsage =
    "usage: tolvarinctl [--verbose] login --email E [--server URL]   (password on standard input)\n"
    "       tolvarinctl [--verbose] status\n"
    "       tolvarinctl [--verbose] recover --email E [--server URL] (recovery code, then the\n"
    "                                                               new password, on standard "
    "input)\n"
    "       tolvarinctl [--verbose] shares                 (the running tolvarin's shares)\n"
    "       tolvarinctl [--verbose] shares allow ID        (give the user who asked your key)\n"
    "       tolvarinctl [--verbose] shares block ID        (take it back)\n";

namespace {

std::optional<Command> parseShareCommand(Command command, const QStringList& words,
                                         QString& problem) {
    // The options were collected before this is called, so share commands refuse them here.
    if (!command.email.isEmpty() || !command.server.isEmpty()) {
        problem = QStringLiteral("shares takes no --email or --server");
        return std::nullopt;
    }
    if (words.isEmpty()) {
        command.kind = Command::Kind::shares;
        return command;
    }
    const QString& action = words.first();
    if (action != QLatin1String("allow") && action != QLatin1String("block")) {
        problem = QStringLiteral("unknown shares command: ") + action;
        return std::nullopt;
    }
    // ["allow", " "] fails because the trimmed id is empty, and ["block", "a", "b"] fails on the
    // count.
    if (words.size() != 2 || words[1].trimmed().isEmpty()) {
        problem = QStringLiteral("shares %1 needs exactly one share id").arg(action);
        return std::nullopt;
    }
    command.kind =
        action == QLatin1String("allow") ? Command::Kind::allowShare : Command::Kind::blockShare;
    command.shareId = words[1].trimmed();
    return command;
}

}  // namespace

std::optional<Command> parseCommandLine(const QStringList& arguments, QString& problem) {
    Command command;
    QStringList words;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Takes the next argument as the option's value and advances i past it. A missing value,
        // or one starting with --, is refused, so "--email --verbose" does not swallow --verbose.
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
        } else if (!argument.startsWith(QLatin1String("--"))) {
            words.append(argument);
        } else {
            problem = QStringLiteral("unexpected argument: ") + argument;
            return std::nullopt;
        }
    }
    // kind is empty when no word was given. It then compares unequal to every name below and
    // yields "no command given".
    const std::optional<QString> kind =
        words.isEmpty() ? std::nullopt : std::optional<QString>(words.takeFirst());
    if (kind == QLatin1String("shares"))
        return parseShareCommand(std::move(command), words, problem);
    if (!words.isEmpty()) {
        problem = QStringLiteral("unexpected argument: ") + words.first();
        return std::nullopt;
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
    // "status --email a@b" fails at the second check, and "login" without --email fails at the
    // first.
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
