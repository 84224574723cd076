// Faults of the host's own system calls, for the editor's opening table: the plug-in module that this program loads
// calls fork, pipe, pipe2, execv, fexecve and kill through the symbols this program exports to it
// (tests/host/CMakeLists.txt), in place of the C library's. Each fault is off until the test turns it on; kill refuses,
// and counts, any signal to a pid of 0 or less, which would reach every process of the user rather than one child. A
// handler run at exit by a process other than this program's own (a forked child that leaves with exit() instead of
// _exit()) leaves a file named by OSTREVANE_FOREIGN_EXIT_MARKER.

#include "HostSystemFaults.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace hostfaults
{
std::atomic<bool> failFork{false}, failPipe{false}, failExec{false}, failExecFromMemory{false};
std::atomic<int> signalsToEveryProcess{0};
} // namespace hostfaults

namespace
{
const pid_t mainPid = getpid();

template <typename Function> Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void markForeignExit()
{
    if (getpid() == mainPid)
        return;
    if (const char* marker = std::getenv("OSTREVANE_FOREIGN_EXIT_MARKER"))
    {
        const int fd = open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            close(fd);
    }
}

const int registered = std::atexit(markForeignExit);
} // namespace

extern "C" pid_t fork()
{
    if (hostfaults::failFork)
    {
        errno = EAGAIN;
        return -1;
    }
    static const auto next = real<pid_t (*)()>("fork");
    return next();
}

extern "C" int pipe(int fds[2])
{
    if (hostfaults::failPipe)
    {
        errno = EMFILE;
        return -1;
    }
    static const auto next = real<int (*)(int*)>("pipe");
    return next(fds);
}

extern "C" int pipe2(int fds[2], int flags)
{
    if (hostfaults::failPipe)
    {
        errno = EMFILE;
        return -1;
    }
    static const auto next = real<int (*)(int*, int)>("pipe2");
    return next(fds, flags);
}

extern "C" int execv(const char* path, char* const arguments[])
{
    if (hostfaults::failExec)
    {
        errno = EACCES;
        return -1;
    }
    static const auto next = real<int (*)(const char*, char* const*)>("execv");
    return next(path, arguments);
}

extern "C" int fexecve(int fd, char* const arguments[], char* const environment[])
{
    if (hostfaults::failExecFromMemory)
    {
        errno = EACCES;
        return -1;
    }
    static const auto next = real<int (*)(int, char* const*, char* const*)>("fexecve");
    return next(fd, arguments, environment);
}

extern "C" int kill(pid_t pid, int signal)
{
    if (pid <= 0 && signal != 0)
    {
        ++hostfaults::signalsToEveryProcess;
        errno = EPERM;
        return -1;
    }
    static const auto next = real<int (*)(pid_t, int)>("kill");
    return next(pid, signal);
}
