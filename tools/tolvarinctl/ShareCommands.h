#pragma once

#include "CommandLine.h"

namespace tolvarin::app {

// Asks the running tolvarin, over its share control socket, to list the shares or to allow or
// block one; prints the list. Fails with a clear line when no tolvarin runs for this user.
int runShareCommand(const Command& command);

}  // namespace tolvarin::app
