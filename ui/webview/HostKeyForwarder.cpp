#include "ui/webview/HostKeyForwarder.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <gdk/gdk.h>
#include <type_traits>
#include <vector>

namespace ostrevane::webview
{

class HostKeyForwarder::Library
{
public:
    bool forward(::Window plugWindow, const GdkEventKey& key)
    {
        if (!looked)
        {
            looked = true;
            lookUpFunctions();
        }

        return available && forwardTo(plugWindow, key);
    }

    ~Library()
    {
        for (auto* lib : {x11, gdk, xtst})
            if (lib != nullptr)
                dlclose(lib);
    }

private:
    // GTK is loaded after this object is made: the functions are looked up when the first key comes.
    void lookUpFunctions()
    {
        x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        gdk = dlopen("libgdk-3.so.0", RTLD_LAZY | RTLD_NOLOAD);

        if (x11 == nullptr || gdk == nullptr)
            return;

        const auto find = [](void* lib, auto& fn, const char* name)
        {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };

        available = find(gdk, gdkDisplayGetDefault, "gdk_display_get_default") &&
                    find(gdk, gdkX11DisplayGetXDisplay, "gdk_x11_display_get_xdisplay") &&
                    find(x11, xQueryTree, "XQueryTree") && find(x11, xFree, "XFree") &&
                    find(x11, xInternAtom, "XInternAtom") && find(x11, xGetWindowProperty, "XGetWindowProperty") &&
                    find(x11, xGetWindowAttributes, "XGetWindowAttributes") && find(x11, xSendEvent, "XSendEvent") &&
                    find(x11, xSetInputFocus, "XSetInputFocus") && find(x11, xQueryKeymap, "XQueryKeymap") &&
                    find(x11, xKeysymToKeycode, "XKeysymToKeycode") && find(x11, xFlush, "XFlush") &&
                    find(x11, xGrabServer, "XGrabServer") && find(x11, xUngrabServer, "XUngrabServer");
    }

    bool forwardTo(::Window plugWindow, const GdkEventKey& key)
    {
        auto* display = gdkX11DisplayGetXDisplay(gdkDisplayGetDefault());
        const auto host = findHostWindow(display, plugWindow);

        if (host.toplevel == 0)
            return false;

        if (host.focusWindow != 0 && loadXTest())
            return replayThroughFocusWindow(display, host.focusWindow, key);

        XKeyEvent event{};
        event.type = key.type == GDK_KEY_PRESS ? KeyPress : KeyRelease;
        event.display = display;
        event.window = host.toplevel;
        event.root = rootOf(display, host.toplevel);
        event.subwindow = None;
        event.time = key.time;
        event.x = event.y = event.x_root = event.y_root = 1;
        event.state = key.state & 0xff; // the core modifier bits
        event.keycode = key.hardware_keycode;
        event.same_screen = True;

        // An empty event mask delivers the event to the client that made the window: the host itself.
        xSendEvent(display, host.toplevel, True, NoEventMask, reinterpret_cast<XEvent*>(&event));
        xFlush(display);
        return true;
    }

    struct HostWindows
    {
        ::Window toplevel = 0, focusWindow = 0;
    };

    /*  The host's top-level window is the outermost ancestor of the web view that a window manager manages
        (WM_STATE), or the outermost one below the root when no window manager runs. Its focus window is a child
        that takes input only, one pixel in size, placed outside the window: where GTK takes the focus. */
    HostWindows findHostWindow(Display* display, ::Window window)
    {
        const auto wmState = xInternAtom(display, "WM_STATE", True);
        HostWindows result;
        ::Window outermost = 0, managed = 0;

        for (auto current = window;;)
        {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            if (xQueryTree(display, current, &root, &parent, &children, &count) == 0)
                return {};

            if (children != nullptr)
                xFree(children);

            if (parent == 0 || parent == root)
            {
                outermost = current;
                break;
            }

            current = parent;

            if (wmState != None && hasProperty(display, current, wmState))
                managed = current;
        }

        result.toplevel = managed != 0 ? managed : outermost;
        result.focusWindow = findFocusWindow(display, result.toplevel);
        return result;
    }

    ::Window findFocusWindow(Display* display, ::Window toplevel)
    {
        ::Window root = 0, parent = 0, *children = nullptr, found = 0;
        unsigned int count = 0;

        if (xQueryTree(display, toplevel, &root, &parent, &children, &count) == 0)
            return 0;

        for (unsigned int i = 0; i < count && found == 0; ++i)
        {
            XWindowAttributes attributes{};

            if (xGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.c_class == InputOnly &&
                attributes.width == 1 && attributes.height == 1 && attributes.x < 0 && attributes.y < 0 &&
                attributes.map_state == IsViewable)
                found = children[i];
        }

        if (children != nullptr)
            xFree(children);

        return found;
    }

    bool hasProperty(Display* display, ::Window window, Atom property)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        const auto status = xGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType, &type, &format,
                                               &items, &remaining, &data);

        if (data != nullptr)
            xFree(data);

        return status == Success && type != None;
    }

    ::Window rootOf(Display* display, ::Window window)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (xQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
            xFree(children);

        return root;
    }

    bool loadXTest()
    {
        if (xtst == nullptr)
            xtst = dlopen("libXtst.so.6", RTLD_LAZY);

        if (xtst != nullptr && xTestFakeKeyEvent == nullptr)
            xTestFakeKeyEvent = reinterpret_cast<decltype(xTestFakeKeyEvent)>(dlsym(xtst, "XTestFakeKeyEvent"));

        return xTestFakeKeyEvent != nullptr;
    }

    bool replayThroughFocusWindow(Display* display, ::Window focusWindow, const GdkEventKey& key)
    {
        // Only presses: the focus has left the web view, so the user's own release goes to the host.
        if (key.type != GDK_KEY_PRESS)
            return true;

        // The keyboard is read and the key played again with the server held, so that no other client's key
        // comes between: a modifier let go in that moment would otherwise reach the host as held and be played as
        // up, and the key arrive without it (Ctrl+Q as a plain Q).
        xGrabServer(display);

        char keysDown[32]{};
        xQueryKeymap(display, keysDown);
        const auto isDown = [&](unsigned int code)
        { return code < 256 && (keysDown[code / 8] & (1 << (code % 8))) != 0; };

        struct Modifier
        {
            unsigned int mask;
            KeySym keysym;
        };
        static constexpr Modifier modifiers[]{
            {ShiftMask, XK_Shift_L}, {ControlMask, XK_Control_L}, {Mod1Mask, XK_Alt_L}, {Mod4Mask, XK_Super_L}};

        xSetInputFocus(display, focusWindow, RevertToParent, CurrentTime);

        // No delay anywhere: the replay must come before the user's next key, or a modifier let go meanwhile.
        // Modifiers held at the press but let go since are held again for the replay.
        std::vector<unsigned int> pressedForReplay;

        for (const auto& modifier : modifiers)
        {
            if ((key.state & modifier.mask) == 0)
                continue;

            const auto code = (unsigned int)xKeysymToKeycode(display, modifier.keysym);

            if (code != 0 && !isDown(code))
            {
                xTestFakeKeyEvent(display, code, True, 0);
                pressedForReplay.push_back(code);
            }
        }

        // A key still held on the device that plays it would not go down again: it is let go first. The user's
        // own release, if still to come, then finds it up and changes nothing.
        if (isDown(key.hardware_keycode))
            xTestFakeKeyEvent(display, key.hardware_keycode, False, 0);

        xTestFakeKeyEvent(display, key.hardware_keycode, True, 0);
        xTestFakeKeyEvent(display, key.hardware_keycode, False, 0);

        for (auto it = pressedForReplay.rbegin(); it != pressedForReplay.rend(); ++it)
            xTestFakeKeyEvent(display, *it, False, 0);

        xUngrabServer(display);
        xFlush(display);
        return true;
    }

    void* x11 = nullptr;
    void* gdk = nullptr;
    void* xtst = nullptr;
    bool looked = false, available = false;

    GdkDisplay* (*gdkDisplayGetDefault)() = nullptr;
    Display* (*gdkX11DisplayGetXDisplay)(GdkDisplay*) = nullptr;
    Status (*xQueryTree)(Display*, ::Window, ::Window*, ::Window*, ::Window**, unsigned int*) = nullptr;
    int (*xFree)(void*) = nullptr;
    Atom (*xInternAtom)(Display*, const char*, Bool) = nullptr;
    int (*xGetWindowProperty)(Display*, ::Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                              unsigned long*, unsigned char**) = nullptr;
    Status (*xGetWindowAttributes)(Display*, ::Window, XWindowAttributes*) = nullptr;
    Status (*xSendEvent)(Display*, ::Window, Bool, long, XEvent*) = nullptr;
    int (*xSetInputFocus)(Display*, ::Window, int, ::Time) = nullptr;
    int (*xQueryKeymap)(Display*, char*) = nullptr;
    KeyCode (*xKeysymToKeycode)(Display*, KeySym) = nullptr;
    int (*xFlush)(Display*) = nullptr;
    int (*xGrabServer)(Display*) = nullptr;
    int (*xUngrabServer)(Display*) = nullptr;
    int (*xTestFakeKeyEvent)(Display*, unsigned int, Bool, unsigned long) = nullptr;
};

HostKeyForwarder::HostKeyForwarder() : library(std::make_unique<Library>()) {}

HostKeyForwarder::~HostKeyForwarder() = default;

bool HostKeyForwarder::forward(unsigned long plugWindow, const GdkEventKey& key)
{
    return library->forward(static_cast<Window>(plugWindow), key);
}

} // namespace ostrevane::webview
