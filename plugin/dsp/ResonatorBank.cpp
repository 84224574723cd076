/*
 * Feeds one input to four parallel band-pass filters and mixes their outputs by energy. Per block,
 * advanceDrift moves the random offsets and tune turns them, the pitch and the controls into
 * filter targets and amplitudes; processSample then uses these for every sample. tune must have
 * run before there is any output, since the amplitudes start at zero.
 */
#include "dsp/ResonatorBank.h"

#include <algorithm>
#include <cmath>

namespace ostrevane::plugin
{

namespace
{
// Partial ratios by harmonic mode: "Natural", "Fundamental", "Octave", "Upper Harmonic".
constexpr float partialRatios[4][4] = {
    {1.0f, 2.0f, 3.0f, 4.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, {2.0f, 2.0f, 4.0f, 4.0f}, {3.0f, 4.0f, 5.0f, 6.0f}};
constexpr float baseWeights[4] = {1.0f, 0.6f, 0.35f, 0.2f};
constexpr float brightWeights[4] = {0.0f, 0.25f, 0.4f, 0.45f};
// Inverse drift time constants: 0.4, 0.6, 0.9 and 1.4 s.
constexpr float driftRates[4] = {2.5f, 1.6666666f, 1.1111112f, 0.71428573f};
constexpr float partialQ = 15.0f;
constexpr int maxOctaveShift = 4;

// r * 2^shift, formed in double and compared in single precision.
float shifted(float r, int shift) noexcept
{
    return static_cast<float>(static_cast<double>(r) * std::ldexp(1.0, shift));
}
} // namespace

void ResonatorBank::prepare(double rate) noexcept
{
    sampleRate = rate;
    energyCoeff = 1.0f - std::exp(-1.0f / (0.06f * static_cast<float>(rate))); // 60 ms
    for (auto& filter : filters)
        filter.reset();
    energies.fill(0.0f);
    drift.fill(0.0f);
    octaveShifts.fill(0);
}

void ResonatorBank::setControls(float growl, float wanderAmount) noexcept
{
    growl = std::clamp(growl, 0.0f, 1.0f);
    wanderAmount = std::clamp(wanderAmount, 0.0f, 1.0f);
    // Growl both sharpens the competition between partials and raises the upper ones: at 1 the
    // weights become 1.0, 0.85, 0.75 and 0.65.
    competition = 0.35f * growl;
    wander = wanderAmount;
    brightness = growl;
}

void ResonatorBank::advanceDrift(int numSamples) noexcept
{
    const auto n = static_cast<float>(numSamples);
    const auto rate = static_cast<float>(sampleRate);
    for (size_t i = 0; i < static_cast<size_t>(numPartials); ++i)
    {
        // Drawn even when wander is 0, so the random sequence does not depend on the control. Each
        // step goes only part of the way to a value in -1..1, so drift stays in that range.
        const float u = randomState.nextBipolar();
        drift[i] += (u - drift[i]) * (1.0f - std::exp(-n * driftRates[i] / rate));
    }
}

void ResonatorBank::tune(float fundamental, uint8_t harmonicMode) noexcept
{
    const auto& ratios = partialRatios[harmonicMode <= 3 ? harmonicMode : 0];
    const auto upperBound = static_cast<float>(0.45 * sampleRate);
    for (size_t i = 0; i < static_cast<size_t>(numPartials); ++i)
    {
        const float detune = std::exp2(wander * drift[i] * 0.004166667f); // at most +-5 cents
        const float modulation = 1.0f + 0.5f * wander * drift[i];
        const float r = ratios[i] * fundamental;

        // Fold up into 250..315 Hz by octaves; the gap between the thresholds keeps a partial from
        // flipping octaves on small pitch changes.
        int s = octaveShifts[i];
        // A partial at 120 Hz starting from shift 0 passes 240 and stops at shift 2, 480 Hz. If it
        // then rises to 130 Hz it stays there at 520 Hz, since an octave lower would be 260, below
        // 315.
        while (s < maxOctaveShift && shifted(r, s) < 250.0f)
            ++s;
        // The shift never goes below 0, so a partial that is already high is left where it is.
        while (s > 0 && shifted(r, s - 1) >= 315.0f)
            --s;
        octaveShifts[i] = s;

        float fi = r * static_cast<float>(1 << s) * detune;
        fi = fi > upperBound ? upperBound : std::max(fi, 60.0f);
        filters[i].setParameters(fi, partialQ, sampleRate);
        amplitudes[i] = (baseWeights[i] + brightness * brightWeights[i]) * modulation;
    }
}

float ResonatorBank::processSample(float input) noexcept
{
    std::array<float, numPartials> y{};
    for (size_t i = 0; i < static_cast<size_t>(numPartials); ++i)
    {
        y[i] = filters[i].processSample(input);
        energies[i] += (y[i] * y[i] - energies[i]) * energyCoeff;
    }
    const float inverseTotal = 1.0f / (energies[0] + energies[1] + energies[2] + energies[3] + 1e-9f);
    float out = 0.0f;
    for (size_t i = 0; i < static_cast<size_t>(numPartials); ++i)
    {
        // A partial's weight shrinks with the share of energy it lacks. At competition 0.35, a
        // share of 0.7 keeps 0.895 of the amplitude and a share of 0.1 keeps 0.685. With no energy
        // at all, the four are reduced equally.
        const float weight = amplitudes[i] * (1.0f - competition * (1.0f - inverseTotal * energies[i]));
        out = i == 0 ? weight * y[i] : out + weight * y[i];
    }
    return out;
}

} // namespace ostrevane::plugin
