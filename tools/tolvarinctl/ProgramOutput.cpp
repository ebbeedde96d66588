/*
 * Splits standard output. The original descriptor is duplicated to a number of 3 or above for
 * answers, then descriptor 1 is pointed at standard error or /dev/null.
 */
#include "ProgramOutput.h"

#include <fcntl.h>
#include <unistd.h>

namespace tolvarin::app {

namespace {
FILE* answers = nullptr;
}

void keepStandardOutputForAnswers(bool showDiagnostics) {
    std::fflush(stdout);
    const int original = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (original < 0) return;
    answers = fdopen(original, "w");
    const int diagnostics = showDiagnostics ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY);
    if (diagnostics >= 0) {
        dup2(diagnostics, STDOUT_FILENO);
        close(diagnostics);
    }
}

FILE* answerStream() {
    return answers ? answers : stdout;
}

}  // namespace tolvarin::app
