// Preloaded (LD_PRELOAD) into the processes that a test host starts. In the editor's web-view helper it arms one
// misbehaviour for the test to trigger: SIGTERM is ignored, and a real-time signal (SIGRTMIN + 3) sent to the main
// thread hangs that thread for good, so the helper stops answering anything, "quit" included. Every other process is
// left alone.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{
bool isWebViewHelper()
{
    std::FILE* file = std::fopen("/proc/self/cmdline", "rb");
    if (file == nullptr)
        return false;
    char arguments[4096] = {};
    const size_t length = std::fread(arguments, 1, sizeof(arguments) - 1, file);
    std::fclose(file);
    for (size_t start = 0; start < length; start += std::strlen(arguments + start) + 1)
        if (std::strcmp(arguments + start, "--juce-gtkwebkitfork-child") == 0)
            return true;
    return false;
}

void hangForGood(int)
{
    for (;;)
        pause();
}

__attribute__((constructor)) void armFaults()
{
    if (!isWebViewHelper())
        return;
    std::signal(SIGTERM, SIG_IGN);
    struct sigaction hang = {};
    hang.sa_handler = hangForGood;
    sigemptyset(&hang.sa_mask);
    sigaddset(&hang.sa_mask, SIGTERM);
    sigaction(SIGRTMIN + 3, &hang, nullptr);
}
} // namespace
