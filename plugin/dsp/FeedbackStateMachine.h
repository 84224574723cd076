#pragma once

#include <cstdint>
#include <optional>

namespace ostrevane::plugin
{

// The numbers are also the telemetry values shown by the editor.
enum class FeedbackState : uint8_t
{
    Idle,
    Tracking,
    Armed,
    Rising,
    Sustain,
    Decay
};

// What the audio callback measured in one block, plus the parameter values the machine needs.
struct StateInputs
{
    float steadiness = 0.0f;
    float blockPeak = 0.0f;
    float confidence = 0.0f;
    std::optional<float> pitch;
    bool quiet = false;
    float sensitivity = 0.0f;
    float feedbackAmount = 0.0f;
    float attackSeconds = 0.0f;
    float releaseSeconds = 0.0f;
    float gateLevel = 0.0f;
};

// Decides once per block when the feedback tone sounds and how strongly: waits for a steady note above the gate,
// locks its pitch, raises the level over the attack time, holds it and lets it decay when the note ends.
class FeedbackStateMachine
{
public:
    void prepare(double sampleRate) noexcept;
    void update(const StateInputs& inputs, int numSamples) noexcept;

    FeedbackState getState() const noexcept { return state; }
    float getLevel() const noexcept { return level; }
    std::optional<float> getLockedPitch() const noexcept { return lockedPitch; }
    int32_t getLockCount() const noexcept { return lockCount; }

    int32_t getArmTimer() const noexcept { return armTimer; }
    int32_t getLostTimer() const noexcept { return lostTimer; }
    int32_t getDriftTimer() const noexcept { return driftTimer; }
    float getAveragePeak() const noexcept { return averagePeak; }
    int32_t getSamplesSinceTransient() const noexcept { return samplesSinceTransient; }
    int32_t getSettleSamples() const noexcept { return settleSamples; }

private:
    void enter(FeedbackState next) noexcept;
    void lock(const StateInputs& in) noexcept;
    void goIdle() noexcept;
    bool signalLost(const StateInputs& in) const noexcept;
    bool signalLostForLong(const StateInputs& in, int numSamples) noexcept;
    bool pitchDriftingForLong(const StateInputs& in, int numSamples) noexcept;
    bool pitchAwayFromLock(const StateInputs& in) const noexcept;
    bool pitchMatchesLock(const StateInputs& in) const noexcept;
    bool canArm(const StateInputs& in) const noexcept;
    bool canResume(const StateInputs& in) const noexcept;
    bool ratioWithinLock(float pitch) const noexcept;
    void stepRisingOrSustain(const StateInputs& in, int numSamples) noexcept;

    FeedbackState state = FeedbackState::Idle;
    float level = 0.0f;
    std::optional<float> lockedPitch;
    int32_t lockCount = 0;
    double sampleRate = 44100.0;
    float riseStep = 0.0f;
    float releaseCoeff = 0.0f;
    float quickReleaseCoeff = 0.0f;
    int32_t armTimer = 0;
    int32_t armDelay = 0;
    int32_t lostTimer = 0;
    int32_t lostLimit = 0;
    float averagePeak = 0.0f;
    int32_t samplesSinceTransient = 0;
    int32_t settleSamples = 0;
    int32_t driftTimer = 0;
    int32_t driftLimit = 0;
    float minSteadiness = 0.0f;
};

} // namespace ostrevane::plugin
