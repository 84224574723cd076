#pragma once

// The questions every test that looks at the editor on a screen asks, each answered here once: where the web view's
// window is, what an area of the screen (or of a picture of it) shows, whether that is the panel's brushed plate,
// whether it is the whole panel, and how far it is from the reference picture of the panel. Plain C++ and Xlib, so
// that the LV2 test host (no JUCE), the JUCE test hosts (through DesktopProbe.h) and the shell tests (through the
// ostrevane-desktop-probe command) share the same answers and the same thresholds.

#include <cstdint>
#include <string>
#include <vector>

// Xlib's Display and window ids, without its header: its macros (None, Bool, Status...) would clash with JUCE's
// names in the files that include this one.
struct _XDisplay;

namespace ostrevane::desktop
{

using XDisplay = _XDisplay;
using XWindowId = unsigned long;

// An area in screen pixels, written as X geometries are: WxH+X+Y.
struct Area
{
    int x = 0, y = 0, width = 0, height = 0;

    bool operator==(const Area& other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
    bool operator!=(const Area& other) const { return !(*this == other); }
    bool empty() const { return width <= 0 || height <= 0; }
    std::string text() const;
    // Reads "WxH+X+Y"; false (and the area untouched) when the text is not one.
    static bool parse(const std::string& text, Area& area);
};

// 8-bit RGB pixels, row by row.
struct RgbImage
{
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;

    bool valid() const { return width > 0 && height > 0 && rgb.size() == std::size_t(width) * std::size_t(height) * 3; }
    double luma(int x, int y) const; // clamped to the image: 0.299 R + 0.587 G + 0.114 B
};

// A picture read through ImageMagick: SOURCE is a file (any format it reads, "xwd:FILE" too), "screen" (the whole
// display) or "window:ID" (what the display shows of that X window); only `crop` of it when that is not empty.
// Invalid when it cannot be read.
RgbImage readPicture(const std::string& source, const Area& crop = {});

// What the screen shows in `area` now.
RgbImage grabScreen(const Area& area);

// ---- Windows ----

struct WindowArea
{
    XWindowId id = 0;
    Area area; // on the screen
};

// An X window's area on the screen; empty when it is gone.
Area windowArea(XDisplay* display, XWindowId window);

// The windows named `name` at or below `top` (the whole display when 0), as the display shows them.
std::vector<WindowArea> namedWindows(XDisplay* display, const char* name, XWindowId top = 0);

// The editor's web view: the helper's plug windows (named after the program the helper runs as), those at least
// minWidth x minHeight (the helper's first window is a small one), largest first.
constexpr const char* webViewWindowName = "ostrevane-webview";
std::vector<WindowArea> webViewWindows(XDisplay* display, int minWidth = 0, int minHeight = 0, XWindowId top = 0);
// The same on the display DISPLAY names, opened for the question; nothing when it cannot be opened.
std::vector<WindowArea> webViewWindowsOnScreen(int minWidth = 0, int minHeight = 0);

// ---- The panel ----

struct PanelLook
{
    double metalShare = 0.0;    // pixels of a light, unsaturated grey: the brushed plate
    double meanLuma = 0.0;      // 0..255
    double lumaDeviation = 0.0; // a flat fill (blank page, bare background) has none
    double flatShare = 0.0;     // the pixels of the most common grey level: a fill with a line of text on it is most
};

PanelLook lookOf(const RgbImage& image, Area area);
inline PanelLook lookOf(const RgbImage& image)
{
    return lookOf(image, {0, 0, image.width, image.height});
}
std::string describe(const PanelLook& look);

// The page's panel is drawn: mostly brushed metal, light, with texture, and no single grey covering most of it (the
// panel's colour before the page, or with the one line that says what failed, is a flat fill with a little text).
bool panelDrawn(const PanelLook& look);

// The editor's placeholder: the panel's colour with the one line of text that says why no page shows.
bool placeholderShown(const PanelLook& look);

// What is wrong with the panel drawn at `scale` in `area` of the image: nothing (empty) when it is whole, a screw in
// each corner (a dark slot on the bright plate, about 13 panel pixels in from both edges) and the plate, not the
// host's black, along every edge.
std::string wholePanelProblem(const RgbImage& image, Area area, double scale);

// How far `area` of the picture SOURCE (as readPicture reads it), brought to the size of the reference picture, is
// from it: the root mean square difference of the grey levels (0..1), softened a little so that a panel drawn at 2x
// or 1.5x and resized compares like one drawn at 1x. A right panel stays below 0.015 at 1, 1.5 and 2; one at 95 % or
// 105 % of its size in the area is above 0.04, and a half-size, quartered or cornered one far above. Negative when
// it cannot be measured.
double panelDifference(const std::string& source, const Area& area, const std::string& reference);
constexpr double panelTolerance = 0.025;

} // namespace ostrevane::desktop
