/*
 * Holds five presets as compile-time constants, in units that need no conversion from a normalised
 * range.
 */
#pragma once

#include <array>

namespace ostrevane::plugin
{

// One factory program: plain values in each parameter's own units, in parameter layout order.
struct FactoryProgram
{
    const char* name;
    float feedbackAmount, sensitivity, attack, release;
    // Zero-based entry index: 2 in Octave Squeal picks Octave from Natural, Fundamental, Octave,
    // Upper Harmonic.
    int harmonicMode;
    float mix, outputGain, gateThreshold, stability, growl, wander;
};

// Rows fill the struct by position, so reordering its float fields would still compile but shift
// the values.
inline constexpr std::array<FactoryProgram, 5> factoryPrograms{{
    {"Natural Sustain", 0.35f, 0.6f, 0.8f, 2.0f, 0, 0.25f, 0.0f, -40.0f, 0.5f, 0.15f, 0.25f},
    {"Classic Rock Feedback", 0.6f, 0.7f, 0.3f, 1.5f, 0, 0.4f, 0.0f, -40.0f, 0.45f, 0.35f, 0.35f},
    {"Octave Squeal", 0.7f, 0.75f, 0.15f, 1.0f, 2, 0.45f, 0.0f, -35.0f, 0.4f, 0.45f, 0.3f},
    {"Harmonic Chaos", 0.85f, 0.8f, 0.1f, 2.5f, 3, 0.5f, 0.0f, -45.0f, 0.3f, 0.7f, 0.7f},
    {"Ambient Drone", 0.5f, 0.65f, 2.5f, 5.0f, 1, 0.35f, 0.0f, -40.0f, 0.6f, 0.2f, 0.45f},
}};

} // namespace ostrevane::plugin
