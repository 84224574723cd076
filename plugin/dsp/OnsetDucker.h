#pragma once

#include <cstdint>

namespace ostrevane::plugin
{

// Per-block pick-attack detector: ducks the feedback tone while the player picks and brings it back once the
// note has settled; also reports when the signal has dropped to quiet.
class OnsetDucker
{
public:
    void prepare(double sampleRate) noexcept;
    void process(float blockPeak, float steadiness, float gateLevel, int numSamples) noexcept;

    bool isQuiet() const noexcept { return quiet; }
    float getRampStart() const noexcept { return rampStart; }
    float getRampEnd() const noexcept { return rampEnd; }

    float getBaseline() const noexcept { return baseline; }
    float getDecayingPeak() const noexcept { return decayingPeak; }
    int32_t getCalmSamples() const noexcept { return calmSamples; }
    int32_t getCalmRequired() const noexcept { return calmRequired; }
    int32_t getSamplesSinceOnset() const noexcept { return samplesSinceOnset; }
    int32_t getRetriggerWindow() const noexcept { return retriggerWindow; }
    bool isRearmed() const noexcept { return rearmed; }

private:
    int32_t saturation() const noexcept { return static_cast<int32_t>(sampleRate * 10.0); }

    double sampleRate = 44100.0;
    float baseline = 0.0f;
    float decayingPeak = 0.0f;
    float previousPeak = 0.0f;
    int32_t calmSamples = 0;
    int32_t calmRequired = 0;
    int32_t samplesSinceOnset = 0;
    int32_t retriggerWindow = 0;
    bool rearmed = true;
    float peakSinceOnset = 0.0f;
    bool quiet = false;
    float rampStart = 1.0f;
    float rampEnd = 1.0f;
};

} // namespace ostrevane::plugin
