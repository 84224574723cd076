#pragma once

// Keys of the Standalone app's settings file (~/.config/Ostrevane.settings) that JUCE's plug-in holder and window
// use; kept, so that earlier settings still apply.
namespace ostrevane::ui::settingsKeys
{
constexpr const char* audioSetup = "audioSetup";
constexpr const char* pluginState = "filterState";
constexpr const char* windowX = "windowX";
constexpr const char* windowY = "windowY";
} // namespace ostrevane::ui::settingsKeys
