#pragma once

#include <cstdio>

namespace tolvarin::app {

// The key library prints its diagnostics on standard output, which is where the tool's answers
// go. This moves the process's standard output to standard error (when diagnostics are wanted)
// or to /dev/null, and keeps the original standard output for the answers alone.
void keepStandardOutputForAnswers(bool showDiagnostics);

// Where the tool's answers go: the original standard output.
FILE* answerStream();

}  // namespace tolvarin::app
