#pragma once

#include <cstdint>

namespace ostrevane::plugin
{

// Minimal-standard multiplicative generator: cheap, allocation-free and identical on every platform, so the
// tone's random drift is reproducible. A zero state would stay zero; the owners seed it with non-zero values.
class ParkMiller
{
public:
    explicit constexpr ParkMiller(uint32_t seed) noexcept : state(seed) {}

    uint32_t next() noexcept
    {
        state = static_cast<uint32_t>((static_cast<uint64_t>(state) * 48271u) % 2147483647u);
        return state;
    }

    // One draw mapped to -1..1 (x * 2^-30 - 1, in single precision).
    float nextBipolar() noexcept { return static_cast<float>(next()) * 9.31322574615478515625e-10f - 1.0f; }

    uint32_t getState() const noexcept { return state; }

private:
    uint32_t state;
};

} // namespace ostrevane::plugin
