#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ostrevane::ui
{
// An X11 window shows nothing of its own as it maps (black, or whatever lay there) until the app paints it from its
// message loop, which on a busy machine comes a visible moment later, after the web view's own window (drawn by its
// own process) already shows. So the window's X background is first set to a picture of the window as laid out: the
// X server draws it as part of mapping the window, and the first paint draws over it. Once the window has been
// painted while mapped, the background goes back to none, so that later changes never show it.
//
// Owned by the window it draws; elsewhere than on X11 it does nothing.
class FirstFramePicture
{
public:
    // Just before the window is made visible, once it is on the desktop with its final size and contents.
    void setAsBackground(juce::Component& window);

    // From the window's paint: the picture is dropped from the message loop once the window is mapped.
    void windowPainted(juce::Component& window);

private:
    void dropOnceMapped(juce::Component& window);

    bool isBackground = false, dropQueued = false;
};
} // namespace ostrevane::ui
