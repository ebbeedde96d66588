#pragma once

#include "CommandLine.h"

namespace tolvarin::app {

// Commands that wait for the service end cleanly on SIGINT and SIGTERM, saving nothing.

// Exit statuses: 0 success, 1 a failure the user can fix (told in one line on standard error),
// 2 bad usage.
inline constexpr int kSucceeded = 0;
inline constexpr int kFailed = 1;
inline constexpr int kBadUsage = 2;

// Signs in with the password from standard input and writes the store; prints the recovery
// code once when the sign-in made the account's keys.
int runLogin(const Command& command);

// Prints the store's account fields, never a secret or a wrapped key.
int runStatus();

// Reads a recovery code and the new password from standard input, re-wraps the keys with the
// code and signs in with the new password.
int runRecover(const Command& command);

}  // namespace tolvarin::app
