#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ostrevane::ui
{

// The scale at which the X desktop wants programs drawn, read as GTK programs read it (the editor's web view is
// one): XSETTINGS, the environment and the X resources. JUCE reads the X settings only when a window manager
// announces a work area, and never the environment or the X resources. 1 when there is no X display.
double currentDesktopScale();

// Draws this module's windows at the desktop's scale: JUCE's own display scale, made up to it where JUCE missed it.
// Returns the global scale factor it set (1 when JUCE already had it right).
float followDesktopScale();

// The size in pixels of the window a host embeds `nativeWindow` in (its X parent): the area the host really gives
// the editor, whatever it announced or asked. Zero by zero when there is no such window.
juce::Point<int> hostAreaInPixels(void* nativeWindow);

// Gives an embedded window's size hints in the host's units (its size over `scale`): a GTK host that embeds it
// reads the hints as its own units, which are the desktop's scale times larger than pixels.
void hintSizeInHostUnits(void* nativeWindow, float scale);

// Has the X server fill the parts of a window that its owner has not drawn yet with `colour`, instead of leaving
// whatever was beneath (a host's own window background, often white): a window just mapped or grown shows it
// until JUCE draws.
void fillUndrawnWith(void* nativeWindow, juce::Colour colour);

} // namespace ostrevane::ui
