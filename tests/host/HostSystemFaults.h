#pragma once

// Faults of the host's system calls that the editor's opening table turns on (HostSystemFaults.cpp).

#include <atomic>

namespace hostfaults
{
// failExec fails a program's exec by its path (execv), failExecFromMemory an exec of an open file (fexecve).
extern std::atomic<bool> failFork, failPipe, failExec, failExecFromMemory;
// Signals the plug-in tried to send to a pid of 0 or less (refused).
extern std::atomic<int> signalsToEveryProcess;
} // namespace hostfaults
