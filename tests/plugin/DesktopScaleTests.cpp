/*
 * Checks by table how a desktop's settings become one interface scale, and how the web page's zoom
 * is fitted to the window it gets. The scale rows pass plain settings structs straight to the
 * function, so no row depends on the desktop running the tests. A separate test covers the parser
 * that reads a DPI out of X resource text, and no state passes between the tests.
 */
#include "ui/DesktopScale.h"
#include "ui/webview/PageZoom.h"

#include <gtest/gtest.h>

namespace
{
using ostrevane::ui::desktopScaleFrom;
using ostrevane::ui::DesktopScaleSettings;
using ostrevane::ui::xftDpiFromResources;

struct ScaleCase
{
    const char* desktop;
    // Filled by position: GDK_SCALE, GDK_DPI_SCALE, the XSETTINGS window scale, the XSETTINGS DPI,
    // then Xft.dpi. Reordering the struct's fields would change what the rows mean.
    DesktopScaleSettings settings;
    double expected;
};

TEST(DesktopScale, FollowsWhateverTheDesktopAnnounces)
{
    // A DPI counts relative to 96: 120 / 96 gives 1.25, while 72 / 96 gives 0.75 and is raised to
    // 1.
    const ScaleCase cases[] = {
        {"nothing set", {}, 1.0},
        {"GNOME at 200 %", {std::nullopt, std::nullopt, 2, 192.0, 192.0}, 2.0},
        {"GNOME at 100 %", {std::nullopt, std::nullopt, 1, 96.0, 96.0}, 1.0},
        {"KDE at 200 % (GDK_SCALE, fonts halved back)", {2, 0.5, std::nullopt, std::nullopt, 192.0}, 2.0},
        {"GDK_SCALE wins over XSETTINGS", {1, std::nullopt, 2, 192.0, std::nullopt}, 2.0},
        {"Xft.dpi alone (a plain window manager)",
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 192.0},
         2.0},
        {"fractional DPI, in quarter steps", {std::nullopt, std::nullopt, std::nullopt, 120.0, std::nullopt}, 1.25},
        {"XSETTINGS DPI before the X resources", {std::nullopt, std::nullopt, std::nullopt, 144.0, 96.0}, 1.5},
        {"GDK_DPI_SCALE scales text only", {std::nullopt, 1.5, std::nullopt, 96.0, std::nullopt}, 1.0},
        {"KDE at 200 % for a program that ignores GDK_SCALE",
         {std::nullopt, 0.5, std::nullopt, std::nullopt, 192.0},
         2.0},
        {"KDE at 150 % (Xft.dpi alone)", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 144.0}, 1.5},
        {"below 1 is 1", {std::nullopt, std::nullopt, std::nullopt, 72.0, std::nullopt}, 1.0},
        {"absurd is capped at 4", {12, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, 4.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(desktopScaleFrom(c.settings), c.expected) << c.desktop;
}

TEST(DesktopScale, ReadsXftDpiFromTheResources)
{
    EXPECT_EQ(xftDpiFromResources("Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n"), 192.0);
    // Neither a tab after the colon nor a closing newline is required, and fractions survive.
    EXPECT_EQ(xftDpiFromResources("Xft.dpi: 144.5"), 144.5);
    EXPECT_EQ(xftDpiFromResources("Xcursor.size:\t24\n"), std::nullopt);
    EXPECT_EQ(xftDpiFromResources("Xft.dpi:\tlarge\n"), std::nullopt);
    EXPECT_EQ(xftDpiFromResources("Xft.dpi:\t-96\n"), std::nullopt);
    // The key has to match as a whole; containing "Xft.dpi" is not enough.
    EXPECT_EQ(xftDpiFromResources("*Xft.dpi.other:\t192\n"), std::nullopt);
}
} // namespace

// The page's zoom in the helper follows the window it really gets, whatever was announced; the host's scale stands
// in only until GTK has allocated the view.
TEST(PageZoom, FitsTheAllocationAndFallsBackToTheHostsScale)
{
    using ostrevane::webview::PageZoomInputs;
    struct Case
    {
        const char* what;
        // By position: page width and height, allocated width and height, the host's scale, GTK's
        // scale.
        PageZoomInputs in;
        double zoom;
    };
    // With an allocation, the smaller ratio wins: 1200 / 900 is 1.33 but 406 / 406 is 1, so the
    // zoom is 1. Without one, the host's scale is divided by GTK's: 2.0 / 2 gives 1.
    const Case cases[] = {
        {"the editor's own size", {900, 406, 900, 406, 1.0, 1}, 1.0},
        {"a host at 200 %", {900, 406, 1800, 812, 2.0, 1}, 2.0},
        {"a fractional 125 %, rounded up by the host", {900, 406, 1125, 508, 1.25, 1}, 1.25},
        {"wider than the page: shown whole, by its height", {900, 406, 1200, 406, 1.0, 1}, 1.0},
        {"the allocation wins over an announced scale that GTK doubled", {900, 406, 900, 406, 2.0, 2}, 1.0},
        {"not allocated yet: the host's scale", {900, 406, 1, 1, 1.5, 1}, 1.5},
        {"not allocated yet, GTK at 2: the host's scale over GTK's", {900, 406, 0, 0, 2.0, 2}, 1.0},
        {"no page size yet: the host's scale", {0, 0, 1800, 812, 2.0, 1}, 2.0},
        {"a GTK scale of 0 counts as 1", {0, 0, 0, 0, 2.0, 0}, 2.0},
        {"nothing known yet: keep the zoom", {0, 0, 0, 0, 0.0, 1}, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ostrevane::webview::pageZoomFor(c.in), c.zoom) << c.what;
}
