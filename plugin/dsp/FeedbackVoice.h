#pragma once

#include "dsp/FeedbackStateMachine.h"
#include "dsp/ParkMiller.h"
#include "dsp/ResonatorBank.h"

#include <cstdint>

namespace ostrevane::plugin
{

// The feedback tone: the input excites a closed loop (resonator bank, asymmetric waveshaper, DC blocker, soft
// clipper) whose loop gain an automatic gain control sets so that the loop level follows the machine's level.
class FeedbackVoice
{
public:
    void prepare(double sampleRate) noexcept;
    void setControls(float growl, float wander) noexcept;
    void updateBlock(const FeedbackStateMachine& machine, uint8_t harmonicMode, float stability,
                     int numSamples) noexcept;
    float renderSample(float input, const FeedbackStateMachine& machine) noexcept;

    const ResonatorBank& getBank() const noexcept { return bank; }
    float getAmplitude() const noexcept { return amplitude; }
    float getFrequency() const noexcept { return frequency; }
    float getPreviousFrequency() const noexcept { return previousFrequency; }
    float getLoopGain() const noexcept { return loopGain; }
    float getLoopLevel() const noexcept { return loopLevel; }
    float getTail() const noexcept { return tail; }
    float getLevelWobble() const noexcept { return levelWobble; }
    float getPitchWalk() const noexcept { return pitchWalk; }
    uint32_t getRandomState() const noexcept { return randomState.getState(); }

private:
    // Bank, waveshaper, DC blocker, soft clipper and level follower; delta is the level follower's step.
    float runLoop(float excitation, float& delta) noexcept;

    ResonatorBank bank;
    double sampleRate = 44100.0;
    float amplitude = 0.0f;
    float amplitudeCoeff = 0.98f;
    float frequency = 0.0f;
    int32_t seenLockCount = 0;
    float previousFrequency = 0.0f;
    float loopGain = 0.9f;
    float gainRiseRate = 0.0f;
    float gainFallRate = 0.0f;
    float gainRelaxCoeff = 0.0f;
    float levelCoeff = 0.0f;
    float loopLevel = 0.0f;
    float lastOutput = 0.0f;
    float drive = 0.0f;
    float dcInput = 0.0f;
    float dcOutput = 0.0f;
    float dcPole = 0.995f;
    float tail = 0.0f;
    float tailCoeff = 0.0f;
    float wander = 0.0f;
    float pitchWalk = 0.0f;
    float levelWalk = 0.0f;
    float levelWobble = 1.0f;
    ParkMiller randomState{0x51ED270Bu};
};

} // namespace ostrevane::plugin
