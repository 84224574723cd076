/*
 * Helpers for comparing embedded data with files on disk, inline so that several test sources can
 * include them.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ostrevane::tests
{

// A file that cannot be opened gives an empty vector, not an error; callers must check where that
// matters.
inline std::vector<char> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "a|b" gives "a" and "b"; an empty string gives one empty path.
inline std::vector<std::string> splitPaths(const std::string& joined)
{
    std::vector<std::string> paths;
    std::size_t start = 0;
    for (;;)
    {
        const auto bar = joined.find('|', start);
        // For the last path bar is npos, and substr clamps the huge count to the rest.
        paths.push_back(joined.substr(start, bar - start));
        if (bar == std::string::npos)
            return paths;
        start = bar + 1;
    }
}

// Equal bytes; on a difference, says where instead of printing megabytes.
inline ::testing::AssertionResult sameBytes(const std::vector<char>& actual, const std::vector<char>& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    // Bounded on both sides, so when one is a prefix of the other the offset is the shorter
    // length.
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << actual.size() << " bytes against " << expected.size()
                                         << " expected, first difference at offset "
                                         << (mismatch.first - actual.begin());
}

} // namespace ostrevane::tests
