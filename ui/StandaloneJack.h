#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace ostrevane::ui
{
// The device setup for JACK, as JUCE's device manager saves it, when a JACK server runs; nothing otherwise (no
// server, or no libjack on this machine). The app saves it as its first setup, so that it plays through JACK as long
// as no device was chosen, and keeps JACK from then on.
std::unique_ptr<juce::XmlElement> jackSetupIfServerRuns();
} // namespace ostrevane::ui
