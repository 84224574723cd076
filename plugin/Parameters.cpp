#include "Parameters.h"

namespace ostrevane::plugin
{
namespace
{
struct FloatSpec
{
    const char* id;
    const char* name;
    float start, end, interval, skew, defaultValue;
    const char* label;
};

std::unique_ptr<juce::AudioParameterFloat> makeFloat(const FloatSpec& spec)
{
    return std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{spec.id, 1}, spec.name,
        juce::NormalisableRange<float>{spec.start, spec.end, spec.interval, spec.skew}, spec.defaultValue,
        juce::AudioParameterFloatAttributes{}.withLabel(spec.label));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(makeFloat({ParameterIds::feedbackAmount, "Feedback Amount", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, ""}));
    layout.add(makeFloat({ParameterIds::sensitivity, "Sensitivity", 0.0f, 1.0f, 0.01f, 1.0f, 0.6f, ""}));
    layout.add(makeFloat({ParameterIds::attack, "Attack", 0.05f, 8.0f, 0.01f, 0.4f, 0.4f, "s"}));
    layout.add(makeFloat({ParameterIds::release, "Release", 0.05f, 6.0f, 0.01f, 0.4f, 1.2f, "s"}));
    layout.add(std::make_unique<juce::AudioParameterChoice>(
        juce::ParameterID{ParameterIds::harmonicMode, 1}, "Harmonic Mode",
        juce::StringArray{"Natural", "Fundamental", "Octave", "Upper Harmonic"}, 0));
    layout.add(makeFloat({ParameterIds::mix, "Mix", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, ""}));
    layout.add(makeFloat({ParameterIds::outputGain, "Output Gain", -18.0f, 6.0f, 0.1f, 1.0f, 0.0f, "dB"}));
    layout.add(makeFloat({ParameterIds::gateThreshold, "Gate Threshold", -60.0f, -20.0f, 0.5f, 1.0f, -40.0f, "dB"}));
    layout.add(makeFloat({ParameterIds::stability, "Stability", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, ""}));
    layout.add(makeFloat({ParameterIds::growl, "Growl", 0.0f, 1.0f, 0.01f, 1.0f, 0.35f, ""}));
    layout.add(makeFloat({ParameterIds::wander, "Wander", 0.0f, 1.0f, 0.01f, 1.0f, 0.35f, ""}));
    return layout;
}

} // namespace ostrevane::plugin
