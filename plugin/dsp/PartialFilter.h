#pragma once

#include <algorithm>
#include <cmath>

namespace ostrevane::plugin
{

// Trapezoidal state-variable band-pass with unity gain at its centre. Its coefficients glide towards new
// targets (8 ms) so that retuning once per block does not click.
class PartialFilter
{
public:
    void setParameters(float frequency, float q, double sampleRate) noexcept
    {
        const auto rate = static_cast<float>(sampleRate);
        const float nyquistGuard = 0.45f * rate;
        const float fc = frequency > nyquistGuard ? nyquistGuard : std::max(frequency, 10.0f);
        gTarget = std::tan(3.14159265f * fc / rate);
        kTarget = 1.0f / std::max(q, 0.1f);
        smoothingCoeff = 1.0f - std::exp(-124.99999f / rate); // 8 ms
        if (!initialised)
        {
            g = gTarget;
            k = kTarget;
            initialised = true;
        }
    }

    float processSample(float x) noexcept
    {
        g += (gTarget - g) * smoothingCoeff;
        k += (kTarget - k) * smoothingCoeff;
        const float a1 = 1.0f / (1.0f + g * (g + k));
        const float a2 = g * a1;
        const float a3 = g * a2;
        const float t = x - ic2eq;
        const float band = a1 * ic1eq + a2 * t;
        const float low = ic2eq + a2 * ic1eq + a3 * t;
        ic1eq = 2.0f * band - ic1eq;
        ic2eq = 2.0f * low - ic2eq;
        return k * band;
    }

    // Silences the filter; its tuning and glide are kept.
    void reset() noexcept
    {
        ic1eq = 0.0f;
        ic2eq = 0.0f;
    }

    float getG() const noexcept { return g; }
    float getK() const noexcept { return k; }
    float getGTarget() const noexcept { return gTarget; }
    float getKTarget() const noexcept { return kTarget; }
    bool isInitialised() const noexcept { return initialised; }

private:
    float g = 0.1f;
    float k = 1.0f;
    float gTarget = 0.1f;
    float kTarget = 1.0f;
    float smoothingCoeff = 1.0f;
    bool initialised = false;
    float ic1eq = 0.0f;
    float ic2eq = 0.0f;
};

} // namespace ostrevane::plugin
