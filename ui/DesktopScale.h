#pragma once

#include <optional>
#include <string>

namespace ostrevane::ui
{

// The places a Linux desktop announces its scale. GNOME announces it through XSETTINGS, KDE puts GDK_SCALE and
// GDK_DPI_SCALE into the environment of GTK programs, and lighter desktops often set only Xft.dpi in the X
// resources. Each value is absent when the desktop does not set it.
struct DesktopScaleSettings
{
    std::optional<int> gdkScale;             // GDK_SCALE
    std::optional<double> gdkDpiScale;       // GDK_DPI_SCALE
    std::optional<int> xsettingsWindowScale; // XSETTINGS Gdk/WindowScalingFactor
    std::optional<double> xsettingsDpi;      // XSETTINGS Xft/DPI, in dots per inch
    std::optional<double> xresourcesDpi;     // Xft.dpi in the X resources
};

// The whole-number scale GTK draws its windows at: GDK_SCALE when it is set, else XSETTINGS
// Gdk/WindowScalingFactor, else 1. The font resolution never changes it.
int gtkWindowScaleFrom(const DesktopScaleSettings& settings);

// The scale at which the desktop wants programs drawn, from 1 to 4 in quarter steps. GTK's window scale wins when
// it is above 1; otherwise the font resolution over 96 dpi says it (XSETTINGS before the X resources, as GTK
// decides), which is how KDE, Xfce and plain window managers announce 125, 150 or 175 %. GDK_DPI_SCALE scales text
// only (KDE sets it to undo a doubled Xft.dpi for GTK programs that already draw at GDK_SCALE), never windows.
double desktopScaleFrom(const DesktopScaleSettings& settings);

// Xft.dpi from the text of the X resources (the RESOURCE_MANAGER property), if it holds a positive number.
std::optional<double> xftDpiFromResources(const std::string& resources);

// The settings from the environment, with the X parts filled in by the caller.
DesktopScaleSettings desktopScaleSettingsFromEnvironment();

} // namespace ostrevane::ui
