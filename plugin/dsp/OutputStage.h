#pragma once

#include <cmath>

namespace ostrevane::plugin
{

// Crossfades dry and tone, applies the output gain and soft-clips: the last step of every output sample.
struct OutputStage
{
    static float process(float dry, float wet, float mix, float gain) noexcept
    {
        const float blend = dry - dry * mix + mix * wet;
        return 1.5f * std::tanh(blend * gain * (2.0f / 3.0f));
    }
};

} // namespace ostrevane::plugin
