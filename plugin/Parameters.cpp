/*
 * Turns each row of parameterTable into a JUCE parameter and gathers them, in table order, in the
 * layout from which the processor builds its state container.
 */
#include "Parameters.h"

namespace ostrevane::plugin
{
namespace
{
std::unique_ptr<juce::RangedAudioParameter> makeParameter(const ParameterSpec& spec)
{
    const juce::ParameterID id{spec.id, 1};
    // The table stores a choice's default as a float, so the cast makes it an entry index: 0.0
    // selects Natural.
    if (spec.isChoice())
        return std::make_unique<juce::AudioParameterChoice>(
            id, spec.name, juce::StringArray::fromTokens(spec.choices, "|", ""), static_cast<int>(spec.defaultValue));
    return std::make_unique<juce::AudioParameterFloat>(
        id, spec.name, juce::NormalisableRange<float>{spec.start, spec.end, spec.interval, spec.skew},
        spec.defaultValue, juce::AudioParameterFloatAttributes{}.withLabel(spec.label));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& spec : parameterTable)
        layout.add(makeParameter(spec));
    return layout;
}

} // namespace ostrevane::plugin
