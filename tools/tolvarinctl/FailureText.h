#pragma once

#include <QString>

#include "signals/Error.h"

namespace tolvarin::app {

// One line that says what went wrong with a sign-in or recovery and what to do about it.
QString failureText(const core::Error& error, const QString& email);

}  // namespace tolvarin::app
