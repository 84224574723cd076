#include "dsp/SteadinessMeter.h"

#include <algorithm>
#include <cmath>

namespace ostrevane::plugin
{

void SteadinessMeter::prepare(double sampleRate) noexcept
{
    history.fill(0.0f);
    writeIndex = 0;
    runningSum = 0.0f;
    runningSumOfSquares = 0.0f;
    steadiness = 0.0f;
    loudSamplesLeft = 0;
    smoothingCoeff = std::exp(-12.5f / static_cast<float>(sampleRate)); // 80 ms
}

float SteadinessMeter::process(float envelopeValue) noexcept
{
    const float old = history[static_cast<size_t>(writeIndex)];
    history[static_cast<size_t>(writeIndex)] = envelopeValue;
    writeIndex = (writeIndex + 1) % windowSize;

    // Incremental sums keep the cost constant per sample.
    runningSum += envelopeValue - old;
    runningSumOfSquares += envelopeValue * envelopeValue - old * old;

    if (envelopeValue > loudEnvelope)
        loudSamplesLeft = windowSize;
    else if (loudSamplesLeft > 0 && --loudSamplesLeft == 0)
    {
        // Every value in the window is at most loudEnvelope again: sums exact to single precision replace the
        // residue. Only after such input, so that every ordinary signal keeps the plain incremental sums.
        double sum = 0.0, sumOfSquares = 0.0;
        for (const float value : history)
        {
            sum += static_cast<double>(value);
            sumOfSquares += static_cast<double>(value) * static_cast<double>(value);
        }
        runningSum = static_cast<float>(sum);
        runningSumOfSquares = static_cast<float>(sumOfSquares);
    }

    const float mean = runningSum / static_cast<float>(windowSize);
    if (!(mean >= 0.001f))
    {
        steadiness = steadiness * smoothingCoeff;
        return steadiness;
    }

    // Rounding in the incremental sums can push the variance slightly below zero.
    const float variance = std::max(runningSumOfSquares / static_cast<float>(windowSize) - mean * mean, 0.0f);
    const float cv = std::sqrt(variance) / (mean + 0.000001f);
    const float target = 1.0f - std::min(cv, 1.0f);
    steadiness = steadiness + (target - steadiness) * (1.0f - smoothingCoeff);
    return steadiness;
}

} // namespace ostrevane::plugin
