#pragma once

#include <QString>
#include <optional>

namespace tolvarin::app {

// Reads one line from standard input without its line break. On a terminal the prompt goes to
// standard error and the typed text is not echoed. Nothing at end of input.
std::optional<QString> readSecretLine(const char* prompt);

}  // namespace tolvarin::app
