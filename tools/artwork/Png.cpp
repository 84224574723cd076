/*
 * Turns raw RGB or RGBA pixels into a complete PNG in memory and writes byte buffers to disk. The
 * encoder tries five filters on each row, keeps the cheapest result, compresses all filtered rows
 * as one zlib stream and wraps that in length- and CRC-framed chunks. The helpers share no state;
 * they append to or fill buffers the caller owns.
 */
#include "Png.h"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace ostrevane::artwork
{
namespace
{

// Most significant byte first, as PNG stores its integers: 1553 (0x611) becomes 00 00 06 11.
void appendU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The array reference accepts only four letters plus the terminator; the terminator is not
// written.
void appendChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::vector<std::uint8_t>& data)
{
    appendU32(out, static_cast<std::uint32_t>(data.size()));
    // Kept as an offset because the inserts below may reallocate the buffer.
    const auto typeStart = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the chunk type and its data, not the length.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + typeStart, static_cast<uInt>(out.size() - typeStart));
    appendU32(out, static_cast<std::uint32_t>(crc));
}

// Returns whichever neighbour lies closest to a + b - c. With a = 10, b = 20, c = 12 the estimate
// is 18, the distances are 8, 2 and 6, and b wins. Ties go to a, then b; decoders use the same
// order, so changing it would corrupt pictures.
int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Filters one row with the given filter type (0 none, 1 sub, 2 up, 3 average, 4 paeth).
void filterRow(int type, const std::uint8_t* row, const std::uint8_t* prior, std::size_t length, int bpp,
               std::uint8_t* out)
{
    for (std::size_t i = 0; i < length; ++i)
    {
        const int x = row[i];
        // Neighbours come from the unfiltered pixels, which a decoder has already restored by this
        // point. Those outside the picture count as 0.
        const int a = i >= static_cast<std::size_t>(bpp) ? row[i - static_cast<std::size_t>(bpp)] : 0;
        const int b = prior != nullptr ? prior[i] : 0;
        const int c =
            (prior != nullptr && i >= static_cast<std::size_t>(bpp)) ? prior[i - static_cast<std::size_t>(bpp)] : 0;
        int predicted = 0;
        switch (type)
        {
        case 1:
            predicted = a;
            break;
        case 2:
            predicted = b;
            break;
        case 3:
            predicted = (a + b) / 2;
            break;
        case 4:
            predicted = paeth(a, b, c);
            break;
        default:
            break;
        }
        // Differences wrap modulo 256: 5 - 10 is stored as 251, and adding 10 back gives 5 again.
        out[i] = static_cast<std::uint8_t>((x - predicted) & 0xff);
    }
}

// The usual heuristic: pick the filter whose output has the smallest sum of magnitudes (as signed bytes).
std::uint64_t filterCost(const std::uint8_t* data, std::size_t length)
{
    std::uint64_t cost = 0;
    // A byte of 251 counts as -5 and costs 5. Widening to int first lets -128 cost 128.
    for (std::size_t i = 0; i < length; ++i)
        cost += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(data[i]))));
    return cost;
}

} // namespace

std::vector<std::uint8_t> encodePng(int width, int height, int channels, const std::vector<std::uint8_t>& pixels)
{
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4))
        throw std::invalid_argument("unsupported picture format");
    const auto stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    // The exact match keeps every row pointer below inside the buffer.
    if (pixels.size() != stride * static_cast<std::size_t>(height))
        throw std::invalid_argument("pixel buffer does not match the picture size");

    std::vector<std::uint8_t> raw;
    // One extra byte per row holds its filter type.
    raw.reserve((stride + 1) * static_cast<std::size_t>(height));
    std::vector<std::uint8_t> candidate(stride);
    std::vector<std::uint8_t> best(stride);
    for (int y = 0; y < height; ++y)
    {
        const auto* row = pixels.data() + stride * static_cast<std::size_t>(y);
        const auto* prior = y > 0 ? row - stride : nullptr;
        int bestType = 0;
        // Any real cost is lower, so type 0 always fills best; on a tie the lower type stays.
        std::uint64_t bestCost = UINT64_MAX;
        for (int type = 0; type < 5; ++type)
        {
            filterRow(type, row, prior, stride, channels, candidate.data());
            const auto cost = filterCost(candidate.data(), stride);
            if (cost < bestCost)
            {
                bestCost = cost;
                bestType = type;
                // Swapping avoids a copy; the next filterRow call overwrites all of candidate.
                best.swap(candidate);
            }
        }
        raw.push_back(static_cast<std::uint8_t>(bestType));
        raw.insert(raw.end(), best.begin(), best.end());
    }

    // Starts as the worst-case capacity; compress2 replaces it with the actual length, to which
    // the buffer is then cut.
    uLongf compressedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> compressed(compressedSize);
    if (compress2(compressed.data(), &compressedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
        throw std::runtime_error("zlib compression failed");
    compressed.resize(compressedSize);

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    appendU32(header, static_cast<std::uint32_t>(width));
    appendU32(header, static_cast<std::uint32_t>(height));
    header.push_back(8);                                                // bit depth
    header.push_back(static_cast<std::uint8_t>(channels == 4 ? 6 : 2)); // RGBA or RGB
    header.push_back(0);                                                // deflate
    header.push_back(0);                                                // adaptive filtering
    header.push_back(0);                                                // not interlaced
    // The header chunk must come first and the empty end chunk last.
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // A failed open or write leaves the stream in a failed state, so the single test after the
    // flush reports either.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

} // namespace ostrevane::artwork
