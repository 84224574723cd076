/*
 * Turns each block's measurements into a state, a tone level and a locked pitch. An update first
 * refreshes the block-length-dependent steps, thresholds and transient clock, because the arming
 * and resuming tests read them, then runs one switch case, so the state changes at most once per
 * block. A note normally passes through Tracking, Armed, Rising and Sustain into Decay, which
 * resumes it, locks another pitch or falls to Idle. prepare must come first, since the time limits
 * derive from its rate.
 */
#include "dsp/FeedbackStateMachine.h"

#include "dsp/SampleCounter.h"

#include <algorithm>
#include <cmath>

namespace ostrevane::plugin
{

namespace
{
constexpr float maxRatio = 1.7f;
constexpr float minRatio = 0.58823526f; // 1 / 1.7 in single precision
constexpr float confidentPitch = 0.6f;

int32_t addSamples(int32_t counter, int numSamples) noexcept
{
    return saturatingAdd(counter, numSamples, INT32_MAX);
}
} // namespace

void FeedbackStateMachine::prepare(double rate) noexcept
{
    sampleRate = rate;
    armDelay = static_cast<int32_t>(rate * 0.06);
    lostLimit = static_cast<int32_t>(rate * 0.3);
    driftLimit = static_cast<int32_t>(rate * 0.25);
    // Starting at the ten-second cap lets the first note arm without waiting out a settle time.
    samplesSinceTransient = static_cast<int32_t>(rate * 10.0);
    state = FeedbackState::Idle;
    level = 0.0f;
    lockedPitch.reset();
    lockCount = 0;
    averagePeak = 0.0f;
    armTimer = 0;
    lostTimer = 0;
    driftTimer = 0;
}

void FeedbackStateMachine::update(const StateInputs& in, int numSamples) noexcept
{
    const auto n = static_cast<float>(numSamples);
    const auto rate = static_cast<float>(sampleRate);

    // Scaled by block length: 480 samples at 48 kHz with a 0.5 s attack add 0.02, so a
    // feedbackAmount of 0.5 takes about 25 blocks.
    riseStep = n / (rate * in.attackSeconds);
    releaseCoeff = std::exp(-n / (rate * in.releaseSeconds));
    quickReleaseCoeff = std::min(std::exp(-8.333334f * n / rate), releaseCoeff); // at least a 0.12 s decay
    minSteadiness = 0.6f - 0.45f * in.sensitivity;
    settleSamples = static_cast<int32_t>((0.45 - static_cast<double>(0.25f * in.sensitivity)) * sampleRate);
    averagePeak = averagePeak + (in.blockPeak - averagePeak) * (1.0f - std::exp(-4.0f * n / rate));

    const bool transient = in.blockPeak > 1.9f * averagePeak && in.blockPeak > 0.5f * in.gateLevel;
    if (transient)
        samplesSinceTransient = 0;
    else
        samplesSinceTransient =
            saturatingAdd(samplesSinceTransient, numSamples, static_cast<int32_t>(sampleRate * 10.0));

    switch (state)
    {
    case FeedbackState::Idle:
        if (in.blockPeak > in.gateLevel && in.steadiness > 0.1f)
            enter(FeedbackState::Tracking);
        break;

    case FeedbackState::Tracking:
        // Leaving at half the entry level gives hysteresis: a gate of 0.02 is entered above 0.02
        // and left below 0.01.
        if (in.blockPeak < 0.5f * in.gateLevel)
            goIdle();
        else if (canArm(in))
            lock(in);
        break;

    case FeedbackState::Armed:
        if (signalLost(in))
            enter(FeedbackState::Decay);
        else if (transient)
            enter(FeedbackState::Tracking); // the lock and the level stay
        else
        {
            armTimer = addSamples(armTimer, numSamples);
            if (armTimer >= armDelay)
                enter(FeedbackState::Rising);
        }
        break;

    case FeedbackState::Rising:
    case FeedbackState::Sustain:
        stepRisingOrSustain(in, numSamples);
        break;

    case FeedbackState::Decay:
        if (canResume(in))
            enter(FeedbackState::Rising);
        else if (pitchAwayFromLock(in) && canArm(in))
            lock(in);
        else
        {
            level *= in.quiet ? quickReleaseCoeff : releaseCoeff;
            // Multiplying never brings the level to zero, so this cutoff ends the decay; the
            // negated test also sends a NaN level to Idle.
            if (!(level > 0.005f))
                goIdle();
        }
        break;
    }
}

void FeedbackStateMachine::stepRisingOrSustain(const StateInputs& in, int numSamples) noexcept
{
    // Evaluated in order and stopping at the first that holds, so quiet leaves both timers alone.
    if (in.quiet || signalLostForLong(in, numSamples) || pitchDriftingForLong(in, numSamples))
    {
        enter(FeedbackState::Decay);
        return;
    }
    // The lock follows the played pitch, so the allowed window moves with a gradual bend;
    // lockCount stays put, and FeedbackVoice glides instead of treating it as a new note.
    if (pitchMatchesLock(in))
        lockedPitch = in.pitch;
    if (state == FeedbackState::Sustain)
    {
        level = in.feedbackAmount;
        return;
    }
    level += riseStep;
    if (level >= in.feedbackAmount)
    {
        // Also pulls the level straight down when feedbackAmount is lowered during the rise.
        level = in.feedbackAmount;
        enter(FeedbackState::Sustain);
    }
}

// Leaves level, lock and armTimer alone, so a resumed note rises from wherever its decay had got
// to.
void FeedbackStateMachine::enter(FeedbackState next) noexcept
{
    state = next;
    lostTimer = 0;
    driftTimer = 0;
}

// Call after canArm, which guarantees a pitch. The count marks a new lock even when the pitch is
// unchanged.
void FeedbackStateMachine::lock(const StateInputs& in) noexcept
{
    lockedPitch = in.pitch;
    ++lockCount;
    enter(FeedbackState::Armed);
    armTimer = 0;
}

void FeedbackStateMachine::goIdle() noexcept
{
    enter(FeedbackState::Idle);
    lockedPitch.reset();
    level = 0.0f;
}

bool FeedbackStateMachine::signalLost(const StateInputs& in) const noexcept
{
    // -60 dBFS at sensitivity 0 down to -72 dBFS at 1.
    const float floor = std::pow(10.0f, -3.0f - 0.6f * in.sensitivity);
    return in.blockPeak < floor && in.steadiness < 0.1f;
}

bool FeedbackStateMachine::signalLostForLong(const StateInputs& in, int numSamples) noexcept
{
    if (!signalLost(in))
    {
        lostTimer = 0;
        return false;
    }
    lostTimer = addSamples(lostTimer, numSamples);
    return lostTimer >= lostLimit;
}

// Needs a lock, as it dereferences it unchecked. A lock at 200 accepts about 117.6 to 340, so an
// octave either way falls outside.
bool FeedbackStateMachine::ratioWithinLock(float pitch) const noexcept
{
    const float ratio = pitch / *lockedPitch;
    return ratio >= minRatio && ratio <= maxRatio;
}

bool FeedbackStateMachine::pitchDriftingForLong(const StateInputs& in, int numSamples) noexcept
{
    // Uncertain analyses neither add drift time nor reset it.
    if (!in.pitch || in.confidence < confidentPitch)
        return false;
    if (lockedPitch && !ratioWithinLock(*in.pitch))
    {
        driftTimer = addSamples(driftTimer, numSamples);
        return driftTimer >= driftLimit;
    }
    driftTimer = 0;
    return false;
}

bool FeedbackStateMachine::pitchAwayFromLock(const StateInputs& in) const noexcept
{
    return in.pitch && lockedPitch && in.confidence >= confidentPitch && !ratioWithinLock(*in.pitch);
}

bool FeedbackStateMachine::pitchMatchesLock(const StateInputs& in) const noexcept
{
    return in.pitch && in.confidence >= confidentPitch && (!lockedPitch || ratioWithinLock(*in.pitch));
}

// The steadiness needed falls from 0.45 at sensitivity 0 to about 0.11 at 1.
bool FeedbackStateMachine::canArm(const StateInputs& in) const noexcept
{
    return samplesSinceTransient >= settleSamples && in.steadiness >= 0.75f * minSteadiness && in.confidence >= 0.5f &&
           in.pitch && in.blockPeak >= in.gateLevel;
}

// Looser than canArm: the fixed 0.003 floor replaces the gate, so a fading note can resume below
// it.
bool FeedbackStateMachine::canResume(const StateInputs& in) const noexcept
{
    // A note still sounding and not confidently elsewhere counts as the locked note.
    return !in.quiet && samplesSinceTransient >= settleSamples && in.steadiness >= 0.25f && in.blockPeak >= 0.003f &&
           lockedPitch && (!in.pitch || in.confidence < confidentPitch || ratioWithinLock(*in.pitch));
}

} // namespace ostrevane::plugin
