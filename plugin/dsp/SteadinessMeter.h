#pragma once

#include <array>
#include <cstdint>

namespace ostrevane::plugin
{

// How steady the envelope has been over the last 4096 samples: 1 minus its coefficient of variation, smoothed.
class SteadinessMeter
{
public:
    static constexpr int windowSize = 4096;
    // An envelope above this (+12 dBFS) leaves rounding residue in the incremental sums that a guitar's level,
    // far smaller, would read as unsteadiness for good; once it has left the window the sums are rebuilt.
    static constexpr float loudEnvelope = 4.0f;

    void prepare(double sampleRate) noexcept;
    float process(float envelopeValue) noexcept;

    float getSteadiness() const noexcept { return steadiness; }
    float getSmoothingCoeff() const noexcept { return smoothingCoeff; }
    float getRunningSum() const noexcept { return runningSum; }

private:
    std::array<float, windowSize> history{};
    int32_t writeIndex = 0;
    float runningSum = 0.0f;
    float runningSumOfSquares = 0.0f;
    float steadiness = 0.0f;
    float smoothingCoeff = 0.0f;
    int32_t loudSamplesLeft = 0; // until the last loud value leaves the window; 0 when none is in it
};

} // namespace ostrevane::plugin
