// The Standalone window's first frame, drawn by the X server as the window maps.

// On X11, JUCE's connection to the display, through which the window's first picture goes to the X server.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "StandaloneFirstFrame.h"

#include <vector>

namespace ostrevane::ui
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
::Display* xDisplayAndWindow(juce::Component& component, ::Window& window)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* peer = component.getPeer();
    if (windowSystem == nullptr || peer == nullptr)
        return nullptr;
    window = reinterpret_cast<::Window>(peer->getNativeHandle());
    return windowSystem->getDisplay();
}

bool setPictureAsBackground(juce::Component& component)
{
    ::Window window = 0;
    auto* display = xDisplayAndWindow(component, window);
    if (display == nullptr || window == 0 || component.getWidth() <= 0 || component.getHeight() <= 0)
        return false;

    XWindowAttributes attributes{};
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.visual == nullptr ||
            attributes.visual->c_class != TrueColor || attributes.width <= 0 || attributes.height <= 0)
            return false;
    }

    // The picture at the X window's own size (the desktop's scale included).
    const auto scale = static_cast<float>(attributes.width) / static_cast<float>(component.getWidth());
    const auto picture = component.createComponentSnapshot(component.getLocalBounds(), true, scale);
    const auto width = juce::jmin(picture.getWidth(), attributes.width);
    const auto height = juce::jmin(picture.getHeight(), attributes.height);

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* image = XCreateImage(display, attributes.visual, static_cast<unsigned int>(attributes.depth), ZPixmap, 0,
                               nullptr, static_cast<unsigned int>(width), static_cast<unsigned int>(height), 32, 0);
    if (image == nullptr)
        return false;
    std::vector<char> pixels(static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height));
    image->data = pixels.data();

    // Each 8-bit channel scaled into its field of the visual's pixel.
    struct Field
    {
        explicit Field(unsigned long mask)
        {
            while (mask != 0 && ((mask >> shift) & 1ul) == 0)
                ++shift;
            top = mask >> shift;
        }
        unsigned long operator()(juce::uint8 value) const
        {
            return ((static_cast<unsigned long>(value) * top + 127ul) / 255ul) << shift;
        }
        int shift = 0;
        unsigned long top = 0;
    };
    const auto* visual = attributes.visual;
    const Field red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
    // A 32-bit visual keeps alpha in the bits no colour uses: opaque, or a compositor would show through it.
    const auto colourBits = visual->red_mask | visual->green_mask | visual->blue_mask;
    const auto opaqueBits = attributes.depth == 32 ? (0xfffffffful & ~colourBits) : 0ul;
    const juce::Image::BitmapData source(picture, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto colour = source.getPixelColour(x, y);
            XPutPixel(image, x, y,
                      red(colour.getRed()) | green(colour.getGreen()) | blue(colour.getBlue()) | opaqueBits);
        }

    const auto pixmap = XCreatePixmap(display, window, static_cast<unsigned int>(width),
                                      static_cast<unsigned int>(height), static_cast<unsigned int>(attributes.depth));
    auto* context = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, context, image, 0, 0, 0, 0, static_cast<unsigned int>(width),
              static_cast<unsigned int>(height));
    XFreeGC(display, context);
    image->data = nullptr; // the pixels are ours
    XDestroyImage(image);

    // The window keeps the pixmap while it is its background.
    XSetWindowBackgroundPixmap(display, window, pixmap);
    XFreePixmap(display, pixmap);
    return true;
}
} // namespace

void FirstFramePicture::setAsBackground(juce::Component& window)
{
    isBackground = setPictureAsBackground(window);
}

void FirstFramePicture::windowPainted(juce::Component& window)
{
    if (!isBackground || dropQueued)
        return;
    dropQueued = true;
    // This object lives as long as the window that owns it.
    juce::MessageManager::callAsync(
        [this, safeWindow = juce::Component::SafePointer<juce::Component>(&window)]
        {
            if (safeWindow != nullptr)
                dropOnceMapped(*safeWindow);
        });
}

// A window manager may map the window later than asked; until then the picture stays.
void FirstFramePicture::dropOnceMapped(juce::Component& component)
{
    dropQueued = false;
    ::Window window = 0;
    auto* display = xDisplayAndWindow(component, window);
    if (!isBackground || display == nullptr || window == 0)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state != IsViewable)
        return;
    XSetWindowBackgroundPixmap(display, window, None);
    XFlush(display);
    isBackground = false;
}
#else
void FirstFramePicture::setAsBackground(juce::Component&) {}
void FirstFramePicture::windowPainted(juce::Component&) {}
void FirstFramePicture::dropOnceMapped(juce::Component&) {}
#endif
} // namespace ostrevane::ui
