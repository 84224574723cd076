/*
 * Turns each block's peak, steadiness and gate level into a gain ramp that falls on an onset or an
 * unsteady signal and returns after enough calm. The tests compare the peak with levels left by
 * earlier blocks, so that history is updated only after them. prepare must come first, since it
 * turns the time windows into sample counts.
 */
#include "dsp/OnsetDucker.h"

#include "dsp/SampleCounter.h"

#include <algorithm>
#include <cmath>

namespace ostrevane::plugin
{

void OnsetDucker::prepare(double rate) noexcept
{
    sampleRate = rate;
    calmRequired = static_cast<int32_t>(rate * static_cast<double>(0.22f));
    retriggerWindow = static_cast<int32_t>(rate * static_cast<double>(0.45f));
    // Both counters start at their limit, so the signal counts as calm and no retrigger window is
    // open.
    calmSamples = saturation();
    samplesSinceOnset = saturation();
    baseline = 0.0f;
    decayingPeak = 0.0f;
    previousPeak = 0.0f;
    peakSinceOnset = 0.0f;
    rearmed = true;
    quiet = false;
    rampStart = 1.0f;
    rampEnd = 1.0f;
}

void OnsetDucker::process(float blockPeak, float steadiness, float gateLevel, int numSamples) noexcept
{
    const float p = blockPeak;
    const auto n = static_cast<float>(numSamples);
    const auto rate = static_cast<float>(sampleRate);
    const float halfGate = 0.5f * gateLevel;

    bool candidate = p > 2.0f * baseline;
    if (!candidate && samplesSinceOnset < retriggerWindow && rearmed)
    {
        if (p > 1.7f * baseline)
            candidate = true;
        else if (previousPeak > 0.0f)
        {
            // A rise faster than 150 dB per second over the block.
            const float ratio = p / previousPeak;
            // The 1.15 floor governs short blocks: at 48 kHz, 480 samples need a ratio of 1.19,
            // while 64 samples alone would need only 1.02.
            candidate = ratio > 1.15f && ratio > std::pow(10.0f, 7.5f * n / rate);
        }
    }
    const bool onset = candidate && p > halfGate;
    const bool unsteady = p > halfGate && steadiness < 0.15f;

    quiet = p < std::max(halfGate, 0.002f) && p < 0.25f * decayingPeak;

    decayingPeak = std::max(decayingPeak * std::exp(-1.25f * n / rate), p);

    // The baseline rises slowly (0.35 s) but drops at once, so a new pick after a dip stands out.
    if (p >= baseline)
        baseline = baseline + (p - baseline) * (1.0f - std::exp(-2.857143f * n / rate));
    else
        baseline = p;

    if (onset)
    {
        peakSinceOnset = p;
        rearmed = false;
        samplesSinceOnset = 0;
    }
    else
        samplesSinceOnset = saturatingAdd(samplesSinceOnset, numSamples, saturation());

    if (!rearmed)
    {
        peakSinceOnset = std::max(peakSinceOnset, p);
        if (p < 0.8f * peakSinceOnset)
            rearmed = true;
    }

    previousPeak = p;

    if (onset || unsteady)
        calmSamples = 0;
    else
        calmSamples = saturatingAdd(calmSamples, numSamples, saturation());

    const float target = (calmSamples >= calmRequired && !quiet) ? 1.0f : 0.0f;
    const float timeConstant = target < rampEnd ? 0.045f : 0.5f;
    const float coeff = std::exp(-n / (timeConstant * rate));
    // Starting at the previous end keeps the gain continuous. At 48 kHz, 480 samples take it from
    // 1 to 0.80, but from 0 only up to 0.02.
    rampStart = rampEnd;
    rampEnd = target + (rampEnd - target) * coeff;
}

} // namespace ostrevane::plugin
