#pragma once

#include <sys/types.h>

#include <vector>

namespace tolvarin::core {

// The current user's Dropbox processes: named "dropbox" or "Dropbox", or running a program from
// the Dropbox daemon's folder "~/.dropbox-dist/". Another user's processes are never touched.
class DropboxProcesses {
public:
    static std::vector<pid_t> find();
    // SIGSTOP, or SIGCONT when resuming, to each of them.
    static void pause();
    static void resume();

private:
    static void signalAll(int signal);
};

}  // namespace tolvarin::core
