/*
 * Asks the user questions on the terminal: prompts go to standard error and answers are read from
 * standard input one character at a time. Every question returns nullopt when standard input is no
 * terminal or has ended, and callers treat that as having no one to ask. askCredentials and
 * chooseCloudFolder repeat until they get a usable answer.
 */
#include "TerminalDialog.h"

#include <signal.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <QTextStream>
#include <cstdio>
#include <string>

#include "terminal/ScopedInterruptHandler.h"
#include "terminal/SecretInput.h"

namespace tolvarin::app {

std::optional<QString> TerminalDialog::readLine(const char* prompt) {
    // Nothing is mounted while a question waits, so an interruption may end the program at
    // once instead of waiting for an answer that never comes.
    const ScopedInterruptHandler interruptionsEndTheProgram(SIG_DFL);
    // Prompts go to standard error, keeping standard output for the recovery code.
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    return readTypedLine();
}

// Reads up to the newline, which is dropped. At end of input, any text already read is returned as
// the line; with no text, the result is nullopt.
std::optional<QString> TerminalDialog::readTypedLine() {
    std::string line;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    // Ends the prompt's line, so the next output starts on a line of its own.
    if (c == EOF) std::fputc('\n', stderr);
    if (c == EOF && line.empty()) return std::nullopt;
    return QString::fromStdString(line);
}

bool TerminalDialog::canAsk() {
    return ::isatty(STDIN_FILENO) != 0;
}

std::optional<TerminalDialog::Credentials> TerminalDialog::askCredentials(
    const std::optional<QString>& fixedUsername) {
    if (!canAsk()) return std::nullopt;
    if (fixedUsername) spdlog::info("Signing in as {}", fixedUsername->toStdString());
    for (;;) {
        // With a fixed username only the password is asked in each round.
        std::optional<QString> username = fixedUsername;
        if (!username) username = readLine("E-mail address: ");
        if (!username) return std::nullopt;
        std::optional<QString> password = readSecretLine("Password: ");
        if (!password) return std::nullopt;
        // A username or password that is blank after trimming makes both questions repeat.
        if (!username->trimmed().isEmpty() && !password->trimmed().isEmpty())
            return Credentials{*username, *password};
        spdlog::info("Username and password are both required");
    }
}

std::optional<QString> TerminalDialog::askRecoveryCode() {
    if (!canAsk()) return std::nullopt;
    return readSecretLine("Recovery code: ");
}

std::optional<QString> TerminalDialog::chooseCloudFolder(const QStringList& folders) {
    if (!canAsk()) return std::nullopt;
    QTextStream err(stderr);
    err << "Tolvarin found several Dropbox folders:\n";
    for (qsizetype i = 0; i < folders.size(); ++i)
        err << "  " << i + 1 << ". " << folders[i] << '\n';
    err.flush();
    for (;;) {
        const std::optional<QString> answer = readLine("Use which one (number)? ");
        if (!answer) return std::nullopt;
        bool isNumber = false;
        // With three folders, "2" returns the second one; "0", "4" or "x" ask again.
        const int choice = answer->trimmed().toInt(&isNumber);
        if (isNumber && choice >= 1 && choice <= folders.size()) return folders[choice - 1];
    }
}

bool TerminalDialog::askToCheckForDropboxAgain() {
    if (!canAsk()) return false;
    const std::optional<QString> answer =
        readLine("Press Enter to check again once Dropbox is installed, or q to quit: ");
    // Enter alone checks again; an answer starting with q or Q, or the end of input, returns
    // false.
    return answer && !answer->trimmed().startsWith(QLatin1Char('q'), Qt::CaseInsensitive);
}

// Written to standard output, unlike the prompts.
void TerminalDialog::showRecoveryCode(const QString& code, const QString& savedAt) {
    QTextStream out(stdout);
    out << "Your Tolvarin recovery code is: " << code << '\n'
        << "It is also in " << savedAt
        << " (readable only by you). Keep it safe and delete that file: it is the only way back"
           " to your files after a lost password, and it is not shown again.\n";
}

}  // namespace tolvarin::app
