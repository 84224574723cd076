#pragma once

#include <cmath>
#include <vector>

namespace ostrevane::plugin::test
{

// A sine of the given frequency and amplitude; phase counts from sample 0.
inline std::vector<float> sine(double frequency, double sampleRate, int length, float amplitude = 0.5f)
{
    std::vector<float> out(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        out[static_cast<size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequency * i / sampleRate));
    return out;
}

} // namespace ostrevane::plugin::test
