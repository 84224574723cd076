// ostrevane-desktop-probe: the questions of PanelOnScreen.h for shell tests, answered by the same code as for the C++
// hosts. A SOURCE is a picture file (any format ImageMagick reads, "xwd:FILE" too), "screen" or "window:ID".
//
//   drawn SOURCE [WxH+X+Y]            the panel's brushed plate is drawn there; prints what the area looks like
//   whole SOURCE WxH+X+Y SCALE        the whole panel, drawn at SCALE, fills the area; prints what is wrong if not
//   difference SOURCE WxH+X+Y REFERENCE
//                                     the area is the panel of the reference picture; prints the difference
//   web-view-window                   "ID WxH+X+Y" of the editor's largest web view window of the editor's size at
//                                     least (the helper's first window is a small one)
//   web-view-windows                  each such window, one a line, largest first
//   close-window ID                   asks the top-level window to close, as a window manager's close button does
//                                     (WM_DELETE_WINDOW)
//   close-atoms                       puts the names of that protocol on the display, as a window manager does: JUCE
//                                     offers the close on its windows only where they exist
//
// Exit status: 0 yes, 1 no, 2 the question could not be asked (a wrong argument, a picture that cannot be read, no
// display).

#include "PanelOnScreen.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
using namespace ostrevane::desktop;

constexpr int editorWidth = 900, editorHeight = 406;

int usage(const char* problem)
{
    std::fprintf(stderr, "ostrevane-desktop-probe: %s\n", problem);
    std::fprintf(stderr, "usage: ostrevane-desktop-probe drawn SOURCE [WxH+X+Y]\n"
                         "       ostrevane-desktop-probe whole SOURCE WxH+X+Y SCALE\n"
                         "       ostrevane-desktop-probe difference SOURCE WxH+X+Y REFERENCE\n"
                         "       ostrevane-desktop-probe web-view-window | web-view-windows\n"
                         "       ostrevane-desktop-probe close-window ID | close-atoms\n");
    return 2;
}

int printWebViewWindows(bool all)
{
    if (std::getenv("DISPLAY") == nullptr)
        return usage("no display (DISPLAY is not set)");
    const auto windows = webViewWindowsOnScreen(editorWidth, editorHeight);
    for (const auto& window : windows)
    {
        std::printf("0x%lx %s\n", static_cast<unsigned long>(window.id), window.area.text().c_str());
        if (!all)
            break;
    }
    return windows.empty() ? 1 : 0;
}
int makeCloseAtoms()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return usage("no display");
    const bool made =
        XInternAtom(display, "WM_PROTOCOLS", False) != None && XInternAtom(display, "WM_DELETE_WINDOW", False) != None;
    XCloseDisplay(display);
    return made ? 0 : 1;
}

int closeWindow(const char* id)
{
    char* end = nullptr;
    const auto window = static_cast<Window>(std::strtoul(id, &end, 0));
    if (end == id || *end != '\0' || window == 0)
        return usage("not a window ID");
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return usage("no display");
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XSync(display, False);
    XCloseDisplay(display);
    return sent ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage("no question");
    const std::string question = argv[1];
    if (question == "web-view-window" || question == "web-view-windows")
        return argc == 2 ? printWebViewWindows(question == "web-view-windows") : usage("too many arguments");
    if (question == "close-atoms")
        return argc == 2 ? makeCloseAtoms() : usage("too many arguments");
    if (question == "close-window")
        return argc == 3 ? closeWindow(argv[2]) : usage("close-window takes one window ID");

    if (question == "drawn" && (argc == 3 || argc == 4))
    {
        Area area;
        if (argc == 4 && !Area::parse(argv[3], area))
            return usage("not an area (WxH+X+Y)");
        const auto picture = readPicture(argv[2], area);
        if (!picture.valid())
            return usage("cannot read the picture");
        const auto look = lookOf(picture);
        std::printf("%s\n", describe(look).c_str());
        return panelDrawn(look) ? 0 : 1;
    }
    if (question == "whole" && argc == 5)
    {
        Area area;
        char* end = nullptr;
        const double scale = std::strtod(argv[4], &end);
        if (!Area::parse(argv[3], area))
            return usage("not an area (WxH+X+Y)");
        if (end == argv[4] || *end != 0 || !(scale > 0.0))
            return usage("not a scale");
        const auto picture = readPicture(argv[2], area);
        if (!picture.valid())
            return usage("cannot read the picture");
        const auto problem = wholePanelProblem(picture, {0, 0, area.width, area.height}, scale);
        if (!problem.empty())
            std::printf("%s\n", problem.c_str());
        return problem.empty() ? 0 : 1;
    }
    if (question == "difference" && argc == 5)
    {
        Area area;
        if (!Area::parse(argv[3], area))
            return usage("not an area (WxH+X+Y)");
        const double difference = panelDifference(argv[2], area, argv[4]);
        if (difference < 0.0)
            return usage("cannot compare the picture with the reference");
        const bool like = difference <= panelTolerance;
        std::printf(like ? "%.4f\n" : "%.4f (above %.3f)\n", difference, panelTolerance);
        return like ? 0 : 1;
    }
    return usage(("not a question, or not its arguments: " + question).c_str());
}
