#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace ostrevane::plugin
{

// Parameter IDs in layout order: the order hosts list them and the order of a factory program's values.
namespace ParameterIds
{
inline constexpr const char* feedbackAmount = "feedback_amount";
inline constexpr const char* sensitivity = "sensitivity";
inline constexpr const char* attack = "attack";
inline constexpr const char* release = "release";
inline constexpr const char* harmonicMode = "harmonic_mode";
inline constexpr const char* mix = "mix";
inline constexpr const char* outputGain = "output_gain";
inline constexpr const char* gateThreshold = "gate_threshold";
inline constexpr const char* stability = "stability";
inline constexpr const char* growl = "growl";
inline constexpr const char* wander = "wander";
} // namespace ParameterIds

inline constexpr int numParameters = 11;

inline constexpr std::array<const char*, numParameters> parameterIdsInOrder{
    ParameterIds::feedbackAmount, ParameterIds::sensitivity,   ParameterIds::attack,
    ParameterIds::release,        ParameterIds::harmonicMode,  ParameterIds::mix,
    ParameterIds::outputGain,     ParameterIds::gateThreshold, ParameterIds::stability,
    ParameterIds::growl,          ParameterIds::wander};

// The saved state's root tag.
inline constexpr const char* stateType = "OstrevaneFx";

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// 10^(dB * 0.05) in single precision, as the audio callback converts gains and the gate.
inline float decibelsToLinear(float decibels) noexcept
{
    return std::pow(10.0f, decibels * 0.05f);
}

} // namespace ostrevane::plugin
