#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrevane::artwork
{

// Encodes 8-bit RGB (channels = 3) or RGBA (channels = 4) pixels, rows top to bottom, as a PNG file image.
// The output depends only on the pixels, so the same picture always gives the same bytes.
std::vector<std::uint8_t> encodePng(int width, int height, int channels, const std::vector<std::uint8_t>& pixels);

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

} // namespace ostrevane::artwork
