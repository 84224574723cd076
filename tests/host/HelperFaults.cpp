// Preloaded (LD_PRELOAD) into the processes that a test host starts. In the editor's web-view helper it arms
// misbehaviours for the test to trigger: SIGTERM is ignored; a real-time signal (SIGRTMIN + 3) sent to the main
// thread hangs that thread for good, so the helper stops answering anything, "quit" included; SIGRTMIN + 4 makes it
// crash (SIGSEGV with its default action: a SIGSEGV sent from outside is taken by the web engine's own handler, and
// the helper lives on). Every other process is left alone.
//
// OSTREVANE_HELPER_START makes the helper misbehave from its start instead, before it reports its window:
// "slow" (starts 3 s late), "stop" (stops itself), "crash" (dies of SIGSEGV), "no-web-engine" (the web engine's
// library cannot be loaded).

#include "ui/WebViewHelperProcess.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace
{
bool webEngineMissing = false;

void hangForGood(int)
{
    for (;;)
        pause();
}

void crashNow(int)
{
    std::signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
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
    std::signal(SIGRTMIN + 4, crashNow);

    const char* start = std::getenv("OSTREVANE_HELPER_START");
    if (start == nullptr)
        return;
    if (std::strcmp(start, "slow") == 0)
        sleep(3);
    else if (std::strcmp(start, "stop") == 0)
        raise(SIGSTOP);
    else if (std::strcmp(start, "crash") == 0)
    {
        std::signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
    }
    else if (std::strcmp(start, "no-web-engine") == 0)
        webEngineMissing = true;
}
} // namespace

// The helper finds no web engine: as on a machine without the WebKitGTK package.
extern "C" void* dlopen(const char* file, int mode)
{
    using Open = void* (*)(const char*, int);
    static const auto realOpen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    if (webEngineMissing && file != nullptr && std::strstr(file, "libwebkit2gtk") != nullptr)
        return nullptr;
    return realOpen(file, mode);
}
