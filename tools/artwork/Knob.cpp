#include "Artwork.h"
#include "Random.h"

#include <cmath>

namespace ostrevane::artwork
{
namespace
{

constexpr double pi = 3.141592653589793;
constexpr int ringSamplesPerPixel = 8;
constexpr int supersampling = 3;

// Brightness of the lathe marks as a function of radius: fine rings over slower bands, smoothed a little so that
// neighbouring pixels differ only slightly.
struct RingProfile
{
    std::vector<double> values;

    RingProfile(Random& rng, double maxRadius)
    {
        const int n = static_cast<int>(maxRadius * ringSamplesPerPixel) + 2;
        std::vector<double> fine(static_cast<std::size_t>(n));
        std::vector<double> slow(static_cast<std::size_t>(n));
        for (auto& v : fine)
            v = rng.gaussian();
        for (auto& v : slow)
            v = rng.gaussian();
        values.assign(static_cast<std::size_t>(n), 0.0);
        smoothInto(fine, 6, 1.0);
        smoothInto(slow, 120, 1.0);
    }

    void smoothInto(const std::vector<double>& noise, int half, double weight)
    {
        const int n = static_cast<int>(noise.size());
        double sumSquares = 0.0;
        for (int k = -half; k <= half; ++k)
        {
            const double w = 1.0 - std::abs(k) / (half + 1.0);
            sumSquares += w * w;
        }
        const double gain = weight / std::sqrt(sumSquares);
        for (int i = 0; i < n; ++i)
        {
            double sum = 0.0;
            for (int k = -half; k <= half; ++k)
            {
                const int j = std::clamp(i + k, 0, n - 1);
                sum += noise[static_cast<std::size_t>(j)] * (1.0 - std::abs(k) / (half + 1.0));
            }
            values[static_cast<std::size_t>(i)] += sum * gain;
        }
    }

    double at(double radius) const
    {
        const double position = radius * ringSamplesPerPixel;
        const int i = std::clamp(static_cast<int>(position), 0, static_cast<int>(values.size()) - 2);
        const double t = clamp01(position - i);
        return mix(values[static_cast<std::size_t>(i)], values[static_cast<std::size_t>(i) + 1], t);
    }
};

struct Cap
{
    double radius;
    double faceRadius;
    double lipRadius;
    RingProfile ringsA;
    RingProfile ringsB;
    double lightAngle;
    double lx;
    double ly;
    double lz;

    Cap(double r, Random& rng)
        : radius(r), faceRadius(r * 0.905), lipRadius(r * 0.985), ringsA(rng, r + 2.0), ringsB(rng, r + 2.0),
          lightAngle(std::atan2(-0.62, -0.48)), lx(-0.48), ly(-0.62), lz(0.62)
    {
        const double length = std::sqrt(lx * lx + ly * ly + lz * lz);
        lx /= length;
        ly /= length;
        lz /= length;
    }

    // The lathe marks, fading between two ring patterns around the cap so that they do not look drawn.
    double rings(double d, double theta) const
    {
        const double a = 0.5 + 0.5 * std::cos(theta - 0.7);
        return ringsA.at(d) * a + ringsB.at(d) * (1.0 - a);
    }

    // Anisotropic sheen of circular brushing: a bright band through the centre towards the light and away from it.
    double sheen(double theta) const
    {
        const double phi = theta - lightAngle;
        const double c2 = 0.5 + 0.5 * std::cos(2.0 * phi);
        const double towardsLight = 1.0 + 0.22 * std::cos(phi);
        return (58.0 * std::pow(c2, 5.0) + 26.0 * c2) * towardsLight;
    }

    // Grey level of the cap at distance d from the centre, angle theta (radians, picture axes).
    double shade(double dx, double dy) const
    {
        const double d = std::sqrt(dx * dx + dy * dy);
        const double theta = std::atan2(dy, dx);
        const double ux = d > 0.0 ? dx / d : 0.0;
        const double uy = d > 0.0 ? dy / d : 0.0;
        const double marks = 3.2 * rings(d, theta);

        if (d < faceRadius)
        {
            // Flat face: a little brighter towards the light, with the spun sheen and the centre mark of the lathe.
            const double toward = -(dx * lx + dy * ly) / faceRadius;
            double v = 138.0 + 10.0 * toward + sheen(theta) * smoothstep(0.0, 12.0, d) + marks;
            const double dimple = std::exp(-d * d / 20.0);
            v -= 26.0 * dimple;
            const double hx = dx + 2.5;
            const double hy = dy + 2.5;
            v += 18.0 * std::exp(-(hx * hx + hy * hy) / 6.0) * (1.0 - dimple);
            // A fine cut where the face meets the bevel, with its outer edge catching the light.
            const double cut = std::exp(-std::pow((d - (faceRadius - 2.0)) / 1.3, 2.0));
            v *= 1.0 - 0.45 * cut;
            return v;
        }
        // Bevel, then the rounded lip: the surface tilts outward more and more steeply.
        const double t = (d - faceRadius) / (radius - faceRadius);
        const double slope =
            d < lipRadius ? mix(0.45, 0.85, t) : mix(0.95, 1.45, (d - lipRadius) / (radius - lipRadius));
        const double nx = ux * std::sin(slope);
        const double ny = uy * std::sin(slope);
        const double nz = std::cos(slope);
        const double diffuse = nx * lx + ny * ly + nz * lz;
        // Mirror-like bevel: reflect the light and pick up a broad highlight where it points at the viewer.
        const double rz = 2.0 * diffuse * nz - lz;
        const double specular = std::pow(std::max(0.0, rz), 12.0);
        double v = 30.0 + 150.0 * diffuse + 35.0 * specular + 0.35 * sheen(theta) + 0.8 * marks;
        // Bright rim just outside the cut.
        v += 30.0 * std::exp(-std::pow((d - (faceRadius + 2.0)) / 1.6, 2.0)) * (0.6 + 0.4 * (-(ux * lx + uy * ly)));
        // The outermost edge darkens where the lip turns under.
        v *= 1.0 - 0.35 * smoothstep(radius - 5.0, radius, d);
        return v;
    }
};

} // namespace

Canvas renderKnob(int size, double diameter, std::uint64_t seed)
{
    Random rng(seed);
    const double radius = diameter / 2.0;
    const Cap cap(radius, rng);
    const double centre = size / 2.0;
    Canvas canvas(size, size, 4);
    const int samples = supersampling * supersampling;
    for (int y = 0; y < size; ++y)
    {
        for (int x = 0; x < size; ++x)
        {
            const double cornerDx = std::abs(x + 0.5 - centre) - 0.71;
            const double cornerDy = std::abs(y + 0.5 - centre) - 0.71;
            if (cornerDx > 0.0 && cornerDy > 0.0 &&
                cornerDx * cornerDx + cornerDy * cornerDy > (radius + 1.0) * (radius + 1.0))
                continue; // well outside the disc: stays fully transparent black
            double sum = 0.0;
            int covered = 0;
            for (int sy = 0; sy < supersampling; ++sy)
            {
                for (int sx = 0; sx < supersampling; ++sx)
                {
                    const double dx = x + (sx + 0.5) / supersampling - centre;
                    const double dy = y + (sy + 0.5) / supersampling - centre;
                    if (dx * dx + dy * dy >= radius * radius)
                        continue;
                    sum += cap.shade(dx, dy);
                    ++covered;
                }
            }
            if (covered == 0)
                continue;
            const double v = sum / covered;
            double* p = canvas.pixel(x, y);
            p[0] = v * 1.000;
            p[1] = v * 0.997;
            p[2] = v * 0.986;
            p[3] = 255.0 * covered / samples;
        }
    }
    return canvas;
}

} // namespace ostrevane::artwork
