#pragma once

#include "StandaloneContent.h"
#include "StandaloneFirstFrame.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace ostrevane::ui
{
// The Standalone app's window: laid out completely before it is shown, and the editor never moves inside it. JUCE's
// own Standalone window is shown at 128 x 128 pixels in the screen's corner before it takes its size, and it moves
// the editor after creating it (to make room for its "input muted" banner above it); but the web view is a native
// window that JUCE positions when it is created and when the web view itself moves, not when a parent does, so for
// its first seconds the page sat 30 pixels too high over a bare strip. Here the window joins the desktop complete,
// the editor stays at the top of the window and the banner, when shown, sits below it (StandaloneContent). On X11
// the window also maps with its contents already drawn (FirstFramePicture).
class StandaloneWindow final : public juce::DocumentWindow
{
public:
    explicit StandaloneWindow(std::unique_ptr<juce::StandalonePluginHolder> pluginHolder);
    ~StandaloneWindow() override;

    juce::StandalonePluginHolder& getHolder() { return *holder; }

    void showWithContentsDrawn();

    void paint(juce::Graphics& g) override;
    void closeButtonPressed() override;
    void resized() override;

private:
    void placeOnScreen();
    void showOptionsMenu();
    void resetToDefaultState();

    std::unique_ptr<juce::StandalonePluginHolder> holder;
    StandaloneContent content;
    juce::TextButton optionsButton{"Options"};
    FirstFramePicture firstFrame;
};
} // namespace ostrevane::ui
