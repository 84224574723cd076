// JUCE's connection to the X display and its copy of libX11, opened at run time.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "LinuxDesktopScale.h"

#include "DesktopScale.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
#include <X11/Xatom.h>
#include <dlfcn.h>

#include <string>
#endif

namespace ostrevane::ui
{

#if JUCE_LINUX || JUCE_BSD
namespace
{
// The RESOURCE_MANAGER property of the root window (what XResourceManagerString holds), through JUCE's own copy of
// libX11, which it opens at run time.
std::string xResources(::Display* display)
{
    auto* x11 = juce::X11Symbols::getInstance();
    // True asks only for an existing atom: if no client has ever named this property, the result
    // is None and there is nothing to read.
    const auto property = x11->xInternAtom(display, "RESOURCE_MANAGER", True);
    if (property == None)
        return {};
    ::Atom type = None;
    int format = 0;
    unsigned long items = 0, bytesLeft = 0;
    unsigned char* data = nullptr;
    std::string text;
    // The length counts 32-bit units, so up to 262144 bytes are read and longer text is cut there.
    // With format 8, the item count is the byte count, which is why the format is checked before
    // the copy.
    if (x11->xGetWindowProperty(display, x11->xRootWindow(display, x11->xDefaultScreen(display)), property, 0, 1 << 16,
                                False, XA_STRING, &type, &format, &items, &bytesLeft, &data) == Success &&
        data != nullptr && format == 8)
        text.assign(reinterpret_cast<const char*>(data), items);
    // Xlib allocates the buffer, so it is released even when the format was refused and no text
    // was copied.
    if (data != nullptr)
        x11->xFree(data);
    return text;
}
} // namespace

double currentDesktopScale()
{
    // The environment comes first and the X parts are added to it, so without an X connection the
    // environment alone decides. Precedence is left to desktopScaleFrom, not to the order of
    // reading here.
    auto settings = desktopScaleSettingsFromEnvironment();
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
    {
        if (auto* xsettings = windowSystem->getXSettings())
        {
            const auto windowScale = xsettings->getSetting("Gdk/WindowScalingFactor");
            if (windowScale.isValid() && windowScale.integerValue > 0)
                settings.xsettingsWindowScale = windowScale.integerValue;
            const auto dpi = xsettings->getSetting("Xft/DPI");
            // XSETTINGS carries the resolution in 1024ths of a dot per inch: 122880 becomes 120,
            // which desktopScaleFrom turns into 1.25.
            if (dpi.isValid() && dpi.integerValue > 0)
                settings.xsettingsDpi = dpi.integerValue / 1024.0;
        }
        if (auto* display = windowSystem->getDisplay())
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            settings.xresourcesDpi = xftDpiFromResources(xResources(display));
        }
    }
    return desktopScaleFrom(settings);
}

float followDesktopScale()
{
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const double displayScale = primary != nullptr && primary->scale > 0.0 ? primary->scale : 1.0;
    const double wanted = currentDesktopScale();
    // The global factor multiplies the display's own scale, so only the missing part is set:
    // wanted 2 over a display at 1 gives 2, wanted 1.5 over 1.5 gives 1. A display already scaled
    // beyond the wanted value is not shrunk.
    const float global = wanted > displayScale ? static_cast<float>(wanted / displayScale) : 1.0f;
    juce::Desktop::getInstance().setGlobalScaleFactor(global);
    return global;
}
juce::Point<int> hostAreaInPixels(void* nativeWindow)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    // Zero by zero stands for "unknown" in every early return; fitHostArea then leaves the global
    // scale as it is.
    if (nativeWindow == nullptr || windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return {};
    auto* x11 = juce::X11Symbols::getInstance();
    auto* display = windowSystem->getDisplay();
    // An X window is an integer id that JUCE hands over in a pointer-sized handle, so it is
    // converted back, never dereferenced.
    const auto window = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(nativeWindow));
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int childCount = 0;
    if (x11->xQueryTree(display, window, &root, &parent, &children, &childCount) == 0)
        return {};
    // XQueryTree allocates the child list although only the parent is wanted; it is freed before
    // the next return can skip it.
    if (children != nullptr)
        x11->xFree(children);
    // A window directly under the root has no host around it, and the root's size would make the
    // editor fit the whole screen.
    if (parent == 0 || parent == root)
        return {};
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (x11->xGetGeometry(display, parent, &root, &x, &y, &width, &height, &border, &depth) == 0)
        return {};
    // For a 900 by 406 editor, a parent of 1800 by 812 pixels makes fitHostArea choose a scale of
    // 2.
    return {static_cast<int>(width), static_cast<int>(height)};
}

void hintSizeInHostUnits(void* nativeWindow, float scale)
{
    // The scale is a divisor below, so zero and negative values are turned away with the missing
    // handles.
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (nativeWindow == nullptr || windowSystem == nullptr || windowSystem->getDisplay() == nullptr || scale <= 0.0f)
        return;
    auto* x11 = juce::X11Symbols::getInstance();
    auto* display = windowSystem->getDisplay();
    const auto window = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(nativeWindow));
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (x11->xGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth) == 0)
        return;
    if (auto* hints = x11->xAllocSizeHints())
    {
        // Equal minimum and maximum sizes mark the window as not resizable.
        hints->flags = PMinSize | PMaxSize | PBaseSize;
        // A window 1800 pixels wide at scale 2 is announced as 900 units.
        hints->min_width = hints->max_width = hints->base_width = juce::roundToInt(static_cast<float>(width) / scale);
        hints->min_height = hints->max_height = hints->base_height =
            juce::roundToInt(static_cast<float>(height) / scale);
        // This replaces the window's whole set of normal hints, and Xlib copies the structure into
        // the property, so it can be freed right after.
        x11->xSetWMNormalHints(display, window, hints);
        x11->xFree(hints);
    }
}

void fillUndrawnWith(void* nativeWindow, juce::Colour colour)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (nativeWindow == nullptr || windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;
    // JUCE's table of libX11 functions has no XSetWindowBackground: it is looked up in the libX11 JUCE loaded.
    using SetBackground = int (*)(::Display*, ::Window, unsigned long);
    // Looked up once per process, and a failed lookup is remembered too. RTLD_NOLOAD yields a
    // handle only if the library is already loaded, and that handle is never closed, so the
    // function pointer stays valid.
    static const auto setBackground = []() -> SetBackground
    {
        void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        return x11 != nullptr ? reinterpret_cast<SetBackground>(dlsym(x11, "XSetWindowBackground")) : nullptr;
    }();
    if (setBackground == nullptr)
        return;
    auto* display = windowSystem->getDisplay();
    const auto window = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(nativeWindow));
    // Held across both requests. A new background does not repaint anything by itself, hence the
    // clear after it, where zero width and height reach to the window's far edges.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // A TrueColor pixel (the server keeps the bits of the window's depth: 0xRRGGBB, with alpha at depth 32).
    setBackground(display, window, colour.getARGB());
    // Once now, for whatever the window shows already; the exposure has JUCE draw its part over it again.
    juce::X11Symbols::getInstance()->xClearArea(display, window, 0, 0, 0, 0, True);
}
#else
// Without X, the neutral answers below leave sizes and scales alone: fitHostArea ignores an area
// of zero.
juce::Point<int> hostAreaInPixels(void*)
{
    return {};
}

void fillUndrawnWith(void*, juce::Colour) {}

void hintSizeInHostUnits(void*, float) {}

double currentDesktopScale()
{
    return 1.0;
}

// Unlike the X variant, this leaves JUCE's global scale factor untouched.
float followDesktopScale()
{
    return 1.0f;
}
#endif

} // namespace ostrevane::ui
