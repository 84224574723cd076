#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ostrevane::artwork
{

// A double-precision picture with values on the 0..255 scale, converted to 8 bits only at the end.
struct Canvas
{
    Canvas(int w, int h, int c)
        : width(w), height(h), channels(c),
          data(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c), 0.0)
    {
    }

    double* pixel(int x, int y) { return data.data() + (static_cast<std::size_t>(y) * width + x) * channels; }

    std::vector<std::uint8_t> toBytes() const
    {
        std::vector<std::uint8_t> out(data.size());
        for (std::size_t i = 0; i < data.size(); ++i)
            out[i] = static_cast<std::uint8_t>(std::lround(std::clamp(data[i], 0.0, 255.0)));
        return out;
    }

    int width;
    int height;
    int channels;
    std::vector<double> data;
};

inline double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

inline double smoothstep(double edge0, double edge1, double v)
{
    const double t = clamp01((v - edge0) / (edge1 - edge0));
    return t * t * (3.0 - 2.0 * t);
}

inline double mix(double a, double b, double t)
{
    return a + (b - a) * t;
}

// Distance from (px, py) to the segment (ax, ay)-(bx, by).
inline double segmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax;
    const double dy = by - ay;
    const double lengthSquared = dx * dx + dy * dy;
    const double t = lengthSquared > 0.0 ? clamp01(((px - ax) * dx + (py - ay) * dy) / lengthSquared) : 0.0;
    const double ex = px - (ax + t * dx);
    const double ey = py - (ay + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// Anti-aliased coverage of a shape whose edge lies at signed distance 0 (negative inside), in pixel units.
inline double coverage(double signedDistancePixels)
{
    return clamp01(0.5 - signedDistancePixels);
}

} // namespace ostrevane::artwork
