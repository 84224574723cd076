#pragma once

#include <cmath>

namespace ostrevane::plugin
{

// Unity slope at 0, bounded by +-1.5; shared by the feedback loop and the output stage.
inline float softClip(float x) noexcept
{
    return 1.5f * std::tanh(x * (2.0f / 3.0f));
}

} // namespace ostrevane::plugin
