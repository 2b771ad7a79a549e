// child.h: the programs and child processes a test starts, each under a time
// limit: waited for until a deadline and killed past it, and seen to have
// ended (without being collected) so that a wait for its output stops at once.
#pragma once

#include <sys/types.h>

#include <string>

// Waits up to timeout_ms for the child pid; past that kills it (SIGKILL),
// collects it and returns false. True, with its wait status in *status, when
// it ended within the time.
bool wait_child(pid_t pid, int timeout_ms, int *status);
// True when the child pid has ended (it stays to be collected).
bool child_ended(pid_t pid);
// A shell command's words run by coreutils' timeout: ended (exit status 124)
// after seconds, killed 5 s later if it ignores that.
std::string time_limited(const std::string &command, int seconds = 60);
