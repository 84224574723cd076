#pragma once

#include <algorithm>
#include <cstdint>

namespace ostrevane::plugin
{

// Adds a block's samples to a counter that stops at limit; the sum is formed in 64 bits so it cannot wrap.
inline int32_t saturatingAdd(int32_t counter, int numSamples, int32_t limit) noexcept
{
    return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(counter) + numSamples, limit));
}

} // namespace ostrevane::plugin
