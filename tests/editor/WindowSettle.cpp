// How long a host program takes from its start until its window settles on the picture it then keeps, and the
// memory of its process tree once it has: a plug-in host opened with a plug-in's editor, measured as a user meets
// it. Used by tests/bench/editor_cost.sh to set the editor beside a native plug-in UI in the same host.
//
// usage: ostrevane-window-settle SECONDS COMMAND [ARGS...]
//
// Starts COMMAND, finds its first top-level window (one that names a process of COMMAND's tree in _NET_WM_PID) of
// at least 200 by 100 pixels, samples a row and a column of it every 20 ms for SECONDS from the start, and prints
//   settled MS pss MB
// where MS is the time from the start to the first sample of the window's final picture (every sample after it the
// same within 2 levels of grey), and MB the proportional set size of COMMAND and every process under it at the end.
// The tree is then ended. Exits non-zero when no window showed.

#include "ProcessMemory.h"
#include "WindowStrips.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using ostrevane::desktop::processTree;
using ostrevane::desktop::pssMb;

struct Area
{
    int x = 0, y = 0, width = 0, height = 0;
};

int windowPid(Display* display, Window window)
{
    static const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int pid = 0;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr)
    {
        if (format == 32 && count == 1)
            pid = static_cast<int>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

// The first mapped top-level window of the tree, large enough to be the host's, in screen pixels.
bool findWindow(Display* display, const std::set<int>& tree, Area& area)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i)
    {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable ||
            attributes.width < 200 || attributes.height < 100 || tree.count(windowPid(display, children[i])) == 0)
            continue;
        area = {attributes.x, attributes.y, attributes.width, attributes.height};
        found = true;
    }
    if (children != nullptr)
        XFree(children);
    return found;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: ostrevane-window-settle SECONDS COMMAND [ARGS...]\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || !(seconds > 0.0))
    {
        std::fprintf(stderr, "ostrevane-window-settle: %s\n", display == nullptr ? "no X display" : "bad SECONDS");
        return 2;
    }

    const auto started = Clock::now();
    const pid_t child = fork();
    if (child == 0)
    {
        setsid();
        // What the host prints is not this program's output.
        if (const int devNull = open("/dev/null", O_WRONLY); devNull >= 0)
        {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    const auto sinceStart = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - started).count(); };

    // The window, polled every 10 ms until it shows (its own first frame is sampled from there on).
    Area area;
    while (!findWindow(display, processTree(child), area) && sinceStart() < seconds * 1000.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (area.width == 0)
    {
        std::fprintf(stderr, "ostrevane-window-settle: no window of %s within %.0f s\n", argv[2], seconds);
        kill(-child, SIGKILL);
        waitpid(child, nullptr, 0);
        return 1;
    }
    const double windowShownMs = sinceStart();
    ostrevane::desktop::StripSampler strips;
    strips.start(area.x, area.y, area.width, area.height);
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(seconds * 1000.0 - windowShownMs));
    strips.stop();
    const double pss = pssMb(processTree(child));
    kill(-child, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);

    const auto samples = strips.samples();
    if (samples.empty())
        return 1;
    std::size_t firstFinal = samples.size() - 1;
    while (firstFinal > 0 && ostrevane::desktop::difference(samples[firstFinal - 1], samples.back()) < 2.0)
        --firstFinal;
    std::printf("settled %.0f pss %.0f\n", windowShownMs + samples[firstFinal].ms, pss);
    XCloseDisplay(display);
    return 0;
}
