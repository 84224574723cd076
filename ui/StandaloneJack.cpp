// Choosing JACK for the Standalone app's first start.

#include "StandaloneJack.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace ostrevane::ui
{
// JACK calls each client a device: the hardware ports belong to "system" under jackd; other servers name them
// differently, and then JUCE's default (the first client) is taken.
std::unique_ptr<juce::XmlElement> jackSetupIfServerRuns()
{
    std::unique_ptr<juce::AudioIODeviceType> jack(juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    if (jack == nullptr)
        return {};
    jack->scanForDevices();
    const auto pick = [&jack](bool input)
    {
        const auto names = jack->getDeviceNames(input);
        return names.contains("system") ? juce::String("system") : names[jack->getDefaultDeviceIndex(input)];
    };
    const auto input = pick(true), output = pick(false);
    if (input.isEmpty() && output.isEmpty())
        return {};

    auto setup = std::make_unique<juce::XmlElement>("DEVICESETUP");
    setup->setAttribute("deviceType", jack->getTypeName());
    setup->setAttribute("audioInputDeviceName", input);
    setup->setAttribute("audioOutputDeviceName", output);
    return setup;
}
} // namespace ostrevane::ui
