#include "StandaloneWindow.h"

#include "StandaloneSettings.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace ostrevane::ui
{
StandaloneWindow::StandaloneWindow(std::unique_ptr<juce::StandalonePluginHolder> pluginHolder)
    : juce::DocumentWindow(
          JucePlugin_Name,
          juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false),
      holder(std::move(pluginHolder)), content(*holder)
{
    setTitleBarButtonsRequired(juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
    Component::addAndMakeVisible(optionsButton);
    optionsButton.setTriggeredOnMouseDown(true);
    optionsButton.onClick = [this] { showOptionsMenu(); };

    // The window takes its final size and place first, the editor goes in last, and only then does the window join
    // the desktop: JUCE shows a window on the desktop as soon as it is made non-resizable, at its size of the moment
    // (128 x 128 pixels before the content is in).
    content.createEditor();
    setContentNonOwned(&content, true);
    setResizable(false, false);
    placeOnScreen();
    content.showEditor();
    addToDesktop();
}

StandaloneWindow::~StandaloneWindow()
{
    if (auto* settings = holder->settings.get())
    {
        settings->setValue(settingsKeys::windowX, getX());
        settings->setValue(settingsKeys::windowY, getY());
    }
    holder->stopPlaying();
    content.removeEditor();
    clearContentComponent();
}

void StandaloneWindow::showWithContentsDrawn()
{
    firstFrame.setAsBackground(*this);
    setVisible(true);
}

void StandaloneWindow::paint(juce::Graphics& g)
{
    juce::DocumentWindow::paint(g);
    firstFrame.windowPainted(*this);
}

void StandaloneWindow::closeButtonPressed()
{
    juce::JUCEApplicationBase::quit();
}

void StandaloneWindow::resized()
{
    juce::DocumentWindow::resized();
    optionsButton.setBounds(8, 6, 60, getTitleBarHeight() - 8);
}

// Where it was when it last closed, if that is still on a screen; otherwise centred on the main screen.
void StandaloneWindow::placeOnScreen()
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    auto bounds = getBounds();
    const auto* primary = displays.getPrimaryDisplay();
    if (primary != nullptr)
        bounds.setCentre(primary->userArea.getCentre());
    if (auto* settings = holder->settings.get())
        if (settings->containsKey(settingsKeys::windowX) && settings->containsKey(settingsKeys::windowY))
        {
            const auto saved = bounds.withPosition(settings->getIntValue(settingsKeys::windowX),
                                                   settings->getIntValue(settingsKeys::windowY));
            if (const auto* display = displays.getDisplayForRect(saved))
                bounds = saved.constrainedWithin(display->userArea);
        }
    setBounds(bounds);
}

void StandaloneWindow::showOptionsMenu()
{
    juce::PopupMenu menu;
    menu.addItem("Audio/MIDI Settings...", [this] { holder->showAudioSettingsDialog(); });
    menu.addSeparator();
    menu.addItem("Save current state...", [this] { holder->askUserToSaveState(); });
    menu.addItem("Load a saved state...", [this] { holder->askUserToLoadState(); });
    menu.addSeparator();
    menu.addItem("Reset to default state", [this] { resetToDefaultState(); });
    menu.showMenuAsync(juce::PopupMenu::Options{}.withTargetComponent(optionsButton));
}

// A new processor at its defaults, as JUCE's own window does it.
void StandaloneWindow::resetToDefaultState()
{
    holder->stopPlaying();
    content.removeEditor();
    holder->deletePlugin();
    if (auto* settings = holder->settings.get())
        settings->removeValue(settingsKeys::pluginState);
    holder->createPlugin();
    content.createEditor();
    content.showEditor();
    holder->startPlaying();
}
} // namespace ostrevane::ui
