// Preloaded (LD_PRELOAD) into the processes that a test host starts. In the editor's web-view helper it arms one
// misbehaviour for the test to trigger: SIGTERM is ignored, and a real-time signal (SIGRTMIN + 3) sent to the main
// thread hangs that thread for good, so the helper stops answering anything, "quit" included. Every other process is
// left alone.

#include "ui/WebViewHelperProcess.h"

#include <csignal>
#include <unistd.h>

namespace
{
void hangForGood(int)
{
    for (;;)
        pause();
}

__attribute__((constructor)) void armFaults()
{
    if (!ostrevane::ui::isWebViewHelperProcess())
        return;
    std::signal(SIGTERM, SIG_IGN);
    struct sigaction hang = {};
    hang.sa_handler = hangForGood;
    sigemptyset(&hang.sa_mask);
    sigaddset(&hang.sa_mask, SIGTERM);
    sigaction(SIGRTMIN + 3, &hang, nullptr);
}
} // namespace
