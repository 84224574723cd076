#pragma once

#include <cmath>

namespace ostrevane::plugin
{

// Peak envelope of the input: fast attack, slow release.
class EnvelopeFollower
{
public:
    void prepare(double sampleRate, float attackSeconds, float releaseSeconds) noexcept
    {
        const auto rate = static_cast<float>(sampleRate);
        attackCoeff = std::exp(-1.0f / (rate * attackSeconds));
        releaseCoeff = std::exp(-1.0f / (rate * releaseSeconds));
        envelope = 0.0f;
    }

    float process(float sample) noexcept
    {
        const float rectified = std::fabs(sample);
        // Equal input and envelope count as falling so a flat signal never re-triggers the attack.
        const float coeff = rectified > envelope ? attackCoeff : releaseCoeff;
        envelope = envelope + (rectified - envelope) * (1.0f - coeff);
        return envelope;
    }

    float getAttackCoeff() const noexcept { return attackCoeff; }
    float getReleaseCoeff() const noexcept { return releaseCoeff; }
    float getEnvelope() const noexcept { return envelope; }

private:
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float envelope = 0.0f;
};

} // namespace ostrevane::plugin
