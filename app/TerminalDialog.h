#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tolvarin::app {

// The login flow's windows on a terminal: prompts on standard error, answers from standard
// input (passwords and codes without echo). Messages go through the log, which reaches the
// terminal. Every question answers nothing when standard input is not a terminal or ends.
class TerminalDialog {
public:
    struct Credentials {
        QString username;
        QString password;
    };

    // Whether a person can answer: standard input is a terminal.
    static bool canAsk();

    // Asks for the user name (unless fixed) and the password until both are given.
    static std::optional<Credentials> askCredentials(const std::optional<QString>& fixedUsername);
    static std::optional<QString> askRecoveryCode();
    // A numbered list; the chosen folder.
    static std::optional<QString> chooseCloudFolder(const QStringList& folders);
    // The missing-Dropbox notice: true to check again, false to quit.
    static bool askToCheckForDropboxAgain();
    // A question: the prompt, then one line as typed; nothing at the end of input. SIGINT and
    // SIGTERM end the program while it waits.
    static std::optional<QString> readLine(const char* prompt);
    // One line as typed, for input that is already there; nothing at the end of input.
    static std::optional<QString> readTypedLine();
    // Shown once, on standard output; never logged.
    static void showRecoveryCode(const QString& code, const QString& savedAt);
};

}  // namespace tolvarin::app
