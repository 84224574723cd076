#include "dsp/FeedbackVoice.h"

#include "dsp/SoftClip.h"

#include <algorithm>
#include <cmath>

namespace ostrevane::plugin
{

void FeedbackVoice::prepare(double rate) noexcept
{
    sampleRate = rate;
    amplitude = 0.0f;
    frequency = 0.0f;
    seenLockCount = 0;
    previousFrequency = 0.0f;
    loopLevel = 0.0f;
    lastOutput = 0.0f;
    dcInput = 0.0f;
    dcOutput = 0.0f;
    pitchWalk = 0.0f;
    levelWalk = 0.0f;
    tail = 0.0f;
    levelWobble = 1.0f;
    loopGain = 0.85f;

    const auto fs = static_cast<float>(rate);
    amplitudeCoeff = std::exp(-200.0f / fs); // 5 ms
    gainRiseRate = 3.0f / fs;
    gainFallRate = 10.0f / fs;
    levelCoeff = 1.0f - std::exp(-100.0f / fs);   // 10 ms
    dcPole = std::exp(-125.6637f / fs);           // 20 Hz
    gainRelaxCoeff = 1.0f - std::exp(-1.0f / fs); // 1 s
    tailCoeff = std::exp(-8.333334f / fs);        // 120 ms
    bank.prepare(rate);
}

void FeedbackVoice::setControls(float growl, float wanderAmount) noexcept
{
    drive = 0.9f * std::clamp(growl, 0.0f, 1.0f);
    wander = std::clamp(wanderAmount, 0.0f, 1.0f);
    bank.setControls(growl, wanderAmount);
}

void FeedbackVoice::updateBlock(const FeedbackStateMachine& machine, uint8_t harmonicMode, float stability,
                                int numSamples) noexcept
{
    const auto n = static_cast<float>(numSamples);
    const auto fs = static_cast<float>(sampleRate);

    // The generators advance every block, whatever the state, so the drift never depends on the note history.
    pitchWalk += (randomState.nextBipolar() - pitchWalk) * (1.0f - std::exp(-n / (0.7f * fs)));
    levelWalk += (randomState.nextBipolar() - levelWalk) * (1.0f - std::exp(-n / (1.5f * fs)));
    levelWobble = 1.0f + levelWalk * (wander * 0.25f);
    bank.advanceDrift(numSamples);

    const auto locked = machine.getLockedPitch();
    if (!locked)
    {
        frequency = 0.0f; // the bank keeps its tuning so a ringing tail keeps its pitch
        return;
    }

    const float f = *locked;
    if (machine.getLockCount() != seenLockCount)
    {
        seenLockCount = machine.getLockCount();
        // A new note more than 60 cents away snaps; a close one glides like a change within the note.
        if (previousFrequency <= 0.0f || 1200.0f * std::fabs(std::log2(f / previousFrequency)) > 60.0f)
        {
            frequency = f;
            loopGain = std::min(loopGain, 0.85f);
            bank.clearEnergies();
        }
    }

    if (frequency > 0.0f)
    {
        const float s = std::clamp(stability, 0.0f, 1.0f);
        const float glideSeconds = 0.005f * std::pow(36.000004f, s); // 5 ms .. 180 ms
        frequency += (f - frequency) * (1.0f - std::exp(-n / (glideSeconds * fs)));
    }
    else
        frequency = f;

    bank.tune(std::exp2(wander * pitchWalk * 0.008333334f) * frequency, harmonicMode); // +-10 cents at most
    previousFrequency = frequency;
}

float FeedbackVoice::runLoop(float excitation, float& delta) noexcept
{
    const float y = bank.processSample(excitation);
    const float shaped = y * (1.0f + drive * y); // even-order, asymmetric
    const float blocked = shaped - dcInput + dcPole * dcOutput;
    dcInput = shaped;
    dcOutput = blocked;
    const float o = softClip(blocked);
    delta = (std::fabs(o) - loopLevel) * levelCoeff;
    loopLevel += delta;
    return o;
}

float FeedbackVoice::renderSample(float input, const FeedbackStateMachine& machine) noexcept
{
    if (machine.getState() != FeedbackState::Idle)
    {
        tail = 1.0f;
        amplitude += (machine.getLevel() - amplitude) * (1.0f - amplitudeCoeff);
        float delta = 0.0f;
        const float o = runLoop(0.5f * amplitude * input + loopGain * lastOutput, delta);
        const float error = 0.35f * amplitude * levelWobble - loopLevel;
        const float rate = error > 0.0f ? gainRiseRate : gainFallRate;
        // The delta term damps the gain against fast level changes.
        loopGain = std::clamp(loopGain + error * rate - 0.9f * delta, 0.0f, 1.35f);
        lastOutput = o;
        return 1.5f * o;
    }

    amplitude *= amplitudeCoeff;
    loopGain += (0.85f - loopGain) * gainRelaxCoeff;
    tail *= tailCoeff;
    if (tail < 0.0001f)
    {
        // Let the loop's memory fade so that a later activation starts quiet.
        lastOutput *= 0.99f;
        loopLevel *= 0.999f;
        return 0.0f;
    }
    float delta = 0.0f; // the gain control does not run while ringing out
    const float o = runLoop(loopGain * lastOutput, delta);
    lastOutput = o;
    return 1.5f * o * tail;
}

} // namespace ostrevane::plugin
