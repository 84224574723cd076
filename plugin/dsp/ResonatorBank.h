/*
 * Declares the resonator bank that colours the feedback loop, with state living at two rates.
 * Drift, octave shifts and amplitudes change per block through advanceDrift and tune, while filter
 * states and energies change with every sample. prepare clears the running state but leaves the
 * controls, amplitudes and random sequence as they were.
 */
#pragma once

#include "dsp/ParkMiller.h"
#include "dsp/PartialFilter.h"

#include <array>
#include <cstdint>

namespace ostrevane::plugin
{

// Four band-pass resonators tuned to multiples of the tone's pitch, each folded by octaves into a fixed band,
// drifting slowly and weighted so that the partial holding the most energy dominates.
class ResonatorBank
{
public:
    static constexpr int numPartials = 4;

    void prepare(double sampleRate) noexcept;
    void setControls(float growl, float wander) noexcept;
    void advanceDrift(int numSamples) noexcept;
    void tune(float fundamental, uint8_t harmonicMode) noexcept;
    float processSample(float input) noexcept;
    // Evens out the competition between partials without silencing the filters, which keep
    // ringing.
    void clearEnergies() noexcept { energies.fill(0.0f); }

    const PartialFilter& getFilter(int partial) const noexcept { return filters[static_cast<size_t>(partial)]; }
    int32_t getOctaveShift(int partial) const noexcept { return octaveShifts[static_cast<size_t>(partial)]; }
    float getAmplitude(int partial) const noexcept { return amplitudes[static_cast<size_t>(partial)]; }
    float getEnergy(int partial) const noexcept { return energies[static_cast<size_t>(partial)]; }
    float getDrift(int partial) const noexcept { return drift[static_cast<size_t>(partial)]; }
    float getCompetition() const noexcept { return competition; }
    uint32_t getRandomState() const noexcept { return randomState.getState(); }

private:
    std::array<PartialFilter, numPartials> filters{};
    std::array<float, numPartials> amplitudes{};
    // Kept between tune calls, because the folding depends on the octave chosen last time.
    std::array<int32_t, numPartials> octaveShifts{};
    std::array<float, numPartials> energies{};
    std::array<float, numPartials> drift{};
    float energyCoeff = 0.01f;
    // Between 0 (fixed weights) and 0.35, as set by growl.
    float competition = 0.0f;
    float wander = 0.0f;
    float brightness = 0.0f;
    ParkMiller randomState{0x1E3779BAu};
    double sampleRate = 44100.0;
};

} // namespace ostrevane::plugin
