/*
 * Draws a brushed metal plate into a three-channel canvas, sized and scaled by the given layout.
 * The stages share that canvas and must run in order: brushing leaves signed brightness offsets
 * around zero, lighting turns them into slightly tinted grey levels, and the engraved lines and
 * screws are then blended over the result. Rules and screws are described in panel units and
 * converted pixel by pixel, so the same numbers serve any picture scale. Both random generators
 * are seeded from the layout's seed.
 */
#include "Artwork.h"
#include "Random.h"

#include <cmath>

namespace ostrevane::artwork
{
namespace
{

// Positions and sizes here are in panel units, not picture pixels. The right end follows
// panelWidth, 900 - 16 = 884, which keeps the header rule centred.
constexpr double headerRuleY = 74.0;
constexpr double headerRuleLeft = 16.0;
constexpr double headerRuleRight = panelWidth - 16.0;
constexpr double columnRuleTop = 100.0;
constexpr double columnRuleBottom = 391.0;
constexpr double screwInset = 11.0;
constexpr double screwRadius = 4.4;

// Two passes of a centred box filter (a triangular kernel); `in` is padded by 2 * half on each side.
std::vector<double> triangleBlur(const std::vector<double>& in, int half)
{
    const int length = 2 * half + 1;
    std::vector<double> tmp(in.size(), 0.0);
    std::vector<double> out(in.size(), 0.0);
    for (int pass = 0; pass < 2; ++pass)
    {
        const auto& src = pass == 0 ? in : tmp;
        auto& dst = pass == 0 ? tmp : out;
        double sum = 0.0;
        const int n = static_cast<int>(src.size());
        for (int i = 0; i < length && i < n; ++i)
            sum += src[static_cast<std::size_t>(i)];
        // Only centres whose whole window fits are written; the others stay 0. Each pass loses
        // half entries at either end, so after two passes only indices 2 * half to n - 1 - 2 *
        // half hold a full blur, and callers must read just that range.
        for (int centre = half; centre + half < n; ++centre)
        {
            dst[static_cast<std::size_t>(centre)] = sum / length;
            // The window slides by adding the entry on its right and dropping the one on its left,
            // so the cost does not grow with half. The test prevents a read past the end after the
            // last centre.
            if (centre + half + 1 < n)
                sum += src[static_cast<std::size_t>(centre + half + 1)] - src[static_cast<std::size_t>(centre - half)];
        }
    }
    return out;
}

// Standard deviation that the triangle blur leaves of unit-variance white noise.
double triangleBlurGain(int half)
{
    const int length = 2 * half + 1;
    double sumSquares = 0.0;
    for (int k = -2 * half; k <= 2 * half; ++k)
    {
        // Two equal boxes combine into weights falling linearly from 1 / length at the centre.
        // Variances of independent noise add, hence the root of the summed squares. For half = 2
        // the weights are 1, 2, 3, 4, 5, 4, 3, 2, 1 over 25, the squares sum to 85 / 625, and the
        // result is about 0.37.
        const double w = static_cast<double>(length - std::abs(k)) / (static_cast<double>(length) * length);
        sumSquares += w * w;
    }
    return std::sqrt(sumSquares);
}

// One row of streaks: white noise smeared along x, scaled back to unit deviation.
std::vector<double> streakRow(Random& rng, int width, int half)
{
    const int pad = 2 * half;
    // This leaves exactly width fully blurred entries, starting at index pad. With less padding
    // the streaks would fade at the picture's sides.
    std::vector<double> noise(static_cast<std::size_t>(width + 2 * pad));
    for (auto& v : noise)
        v = rng.gaussian();
    const auto blurred = triangleBlur(noise, half);
    // A longer blur flattens the noise more; undoing that lets the amplitudes in brush() mean the
    // same for any half.
    const double gain = 1.0 / triangleBlurGain(half);
    std::vector<double> row(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        row[static_cast<std::size_t>(x)] = blurred[static_cast<std::size_t>(x + pad)] * gain;
    return row;
}

struct Plate
{
    // Held by reference, so the layout must outlive the plate.
    const PanelLayout& layout;
    Canvas canvas;

    explicit Plate(const PanelLayout& l) : layout(l), canvas(l.width, l.height, 3) {}

    // Measured at the pixel's centre: with scale 2 and origin 0, pixel 0 lies at 0.25 panel units.
    double panelX(int x) const { return (x + 0.5 - layout.originX) / layout.scale; }
    double panelY(int y) const { return (y + 0.5 - layout.originY) / layout.scale; }

    // Picture pixel bounds of a panel-space box, clipped to the picture.
    void bounds(double left, double top, double right, double bottom, int& x0, int& y0, int& x1, int& y1) const
    {
        // The lower bounds are inclusive, the upper ones exclusive. A box wholly outside the
        // picture yields an empty range, so the drawing loops do nothing.
        x0 = std::max(0, static_cast<int>(std::floor(left * layout.scale + layout.originX)));
        y0 = std::max(0, static_cast<int>(std::floor(top * layout.scale + layout.originY)));
        x1 = std::min(layout.width, static_cast<int>(std::ceil(right * layout.scale + layout.originX)) + 1);
        y1 = std::min(layout.height, static_cast<int>(std::ceil(bottom * layout.scale + layout.originY)) + 1);
    }

    void brush()
    {
        // One sequence feeds the whole texture, so adding, removing or reordering a draw changes
        // everything drawn after it.
        Random rng(layout.seed);
        const int w = layout.width;
        const int h = layout.height;
        // Streak lengths follow the scale, so they keep their size relative to the panel.
        const int longHalf = static_cast<int>(std::lround(70.0 * layout.scale));
        const int shortHalf = static_cast<int>(std::lround(9.0 * layout.scale));

        // Per-row brightness: fine, unrelated lines plus a slower swell over a few rows.
        std::vector<double> rowFine(static_cast<std::size_t>(h));
        // Eight extra entries give the blur of half 2 its padding of four at each end, which is
        // why rows are read at y + 4.
        std::vector<double> rowSwellNoise(static_cast<std::size_t>(h + 8));
        for (auto& v : rowFine)
            v = rng.gaussian();
        for (auto& v : rowSwellNoise)
            v = rng.gaussian();
        const auto rowSwellBlur = triangleBlur(rowSwellNoise, 2);
        const double swellGain = 1.0 / triangleBlurGain(2);

        for (int y = 0; y < h; ++y)
        {
            const auto longRow = streakRow(rng, w, longHalf);
            const auto shortRow = streakRow(rng, w, shortHalf);
            const double rowLevel = 2.2 * rowFine[static_cast<std::size_t>(y)] +
                                    1.6 * rowSwellBlur[static_cast<std::size_t>(y + 4)] * swellGain;
            for (int x = 0; x < w; ++x)
            {
                const double v = rowLevel + 2.6 * longRow[static_cast<std::size_t>(x)] +
                                 1.3 * shortRow[static_cast<std::size_t>(x)] + 0.55 * rng.gaussian();
                double* p = canvas.pixel(x, y);
                // Still an offset that may be negative, not a grey level; light() adds the base
                // brightness.
                p[0] = p[1] = p[2] = v;
            }
        }

        // Occasional longer scratches, brighter or darker than their surroundings.
        const int scratches = w * h / 2500;
        // The count follows the picture's area in pixels: 1800 by 812 gives 584 scratches.
        for (int i = 0; i < scratches; ++i)
        {
            const int y = static_cast<int>(rng.uniform() * h);
            const double length = rng.range(40.0, 420.0) * layout.scale;
            // Starting as far as one length left of the picture lets scratches run in from
            // outside, so the left side is not sparser than the rest.
            const double start = rng.range(-length, static_cast<double>(w));
            const double amplitude = rng.gaussian() * 3.2;
            for (int x = std::max(0, static_cast<int>(start)); x < std::min(w, static_cast<int>(start + length)); ++x)
            {
                const double t = (x - start) / length;
                // Half a sine wave fades the scratch in and out, with full strength at its middle.
                const double profile = std::sin(t * 3.141592653589793);
                double* p = canvas.pixel(x, y);
                p[0] = p[1] = p[2] = p[0] + amplitude * profile;
            }
        }
    }

    // Light falling on the plate: brighter towards the top, two soft vertical sheens, a gentle vignette.
    void light()
    {
        for (int y = 0; y < layout.height; ++y)
        {
            const double v = panelY(y) / panelHeight;
            for (int x = 0; x < layout.width; ++x)
            {
                const double u = panelX(x) / panelWidth;
                // The skew makes the sheens lean: the one at 0.30 peaks at u = 0.34 at the top of
                // the panel and at 0.26 at the bottom.
                const double skew = u + 0.08 * (v - 0.5);
                const double sheen = 14.0 * std::exp(-std::pow((skew - 0.30) / 0.17, 2.0)) +
                                     9.0 * std::exp(-std::pow((skew - 0.80) / 0.11, 2.0));
                const double level = 184.0 + 9.0 * (0.5 - v) + sheen;
                const double du = (u - 0.5) * 2.0;
                const double dv = (v - 0.5) * 2.0;
                const double edge = std::sqrt(0.55 * du * du + 0.45 * dv * dv);
                // The weights make edge 0 at the panel's centre and 1 at its corners, where the
                // vignette darkens to about 0.85.
                const double vignette = 1.0 - 0.16 * smoothstep(0.35, 1.15, edge);
                double* p = canvas.pixel(x, y);
                // The brushing offset must be read before the channels are overwritten below.
                const double lum = (level + p[0]) * vignette;
                p[0] = lum * 1.000;
                p[1] = lum * 0.996;
                p[2] = lum * 0.982;
            }
        }
    }

    // A cut line: a dark groove with a light edge just below it (horizontal) or right of it (vertical).
    void engrave(double ax, double ay, double bx, double by)
    {
        const bool horizontal = std::abs(by - ay) < std::abs(bx - ax);
        const double offset = 1.3;
        const double hx = horizontal ? 0.0 : offset;
        const double hy = horizontal ? offset : 0.0;
        int x0 = 0;
        int y0 = 0;
        int x1 = 0;
        int y1 = 0;
        // The margin has to hold the lines shifted by 1.3, their half width and the soft edge.
        bounds(std::min(ax, bx) - 4.0, std::min(ay, by) - 4.0, std::max(ax, bx) + 4.0, std::max(ay, by) + 4.0, x0, y0,
               x1, y1);
        const double s = layout.scale;
        for (int y = y0; y < y1; ++y)
        {
            for (int x = x0; x < x1; ++x)
            {
                const double px = panelX(x);
                const double py = panelY(y);
                // Distances are in panel units; multiplying by the scale gives the picture pixels
                // that coverage() expects, so edges stay about one pixel soft at any scale.
                const double groove = coverage((segmentDistance(px, py, ax, ay, bx, by) - 0.6) * s);
                const double edge = coverage((segmentDistance(px, py, ax + hx, ay + hy, bx + hx, by + hy) - 0.42) * s);
                // A faint shade on the far side of the groove, where the cut's upper wall falls away.
                const double shade = coverage((segmentDistance(px, py, ax - hx, ay - hy, bx - hx, by - hy) - 0.5) * s);
                double* p = canvas.pixel(x, y);
                for (int c = 0; c < 3; ++c)
                {
                    double v = p[c];
                    v *= 1.0 - 0.10 * shade;
                    // The light edge is held back where the groove covers it, and the groove is
                    // applied last so that it stays dark: a level of 190 drops to about 80 in its
                    // middle.
                    v += (252.0 - v) * 0.62 * edge * (1.0 - groove);
                    v *= 1.0 - 0.58 * groove;
                    p[c] = v;
                }
            }
        }
    }

    // Distance from a point (relative to the screw's centre) to a cross of two arms turned by (ca, sa).
    static double crossDistance(double dx, double dy, double ca, double sa)
    {
        // Turning the point into the cross's own axes lets both arms lie along them; the nearer
        // arm then gives the distance.
        const double u = dx * ca + dy * sa;
        const double w = -dx * sa + dy * ca;
        const double arm = 0.55 * screwRadius;
        return std::min(segmentDistance(u, w, -arm, 0.0, arm, 0.0), segmentDistance(u, w, 0.0, -arm, 0.0, arm));
    }

    // A countersunk cross-head screw, turned to `angle`, with a dark gap around its head.
    void screw(double cx, double cy, double angle, Random& rng)
    {
        int x0 = 0;
        int y0 = 0;
        int x1 = 0;
        int y1 = 0;
        const double r = screwRadius;
        bounds(cx - r - 2.0, cy - r - 2.0, cx + r + 2.0, cy + r + 2.0, x0, y0, x1, y1);
        const double s = layout.scale;
        const double lx = -0.48;
        const double ly = -0.62;
        const double lz = 0.62;
        const double ca = std::cos(angle);
        const double sa = std::sin(angle);
        const double ringPhase = rng.range(0.0, 6.283185307179586);
        // The shift points away from the light and is 0.16 of the head's radius long.
        const double shiftX = 0.16 * r * -lx / std::sqrt(lx * lx + ly * ly);
        const double shiftY = 0.16 * r * -ly / std::sqrt(lx * lx + ly * ly);
        for (int y = y0; y < y1; ++y)
        {
            for (int x = x0; x < x1; ++x)
            {
                const double dx = panelX(x) - cx;
                const double dy = panelY(y) - cy;
                const double d = std::sqrt(dx * dx + dy * dy);
                double* p = canvas.pixel(x, y);

                // The hole's lit lower-right lip and the shadowed gap around the head.
                const double lip = coverage((std::abs(d - (r + 0.75)) - 0.35) * s);
                // Positive on the side away from the light, where the hole's wall faces it. The
                // lower limit on d avoids dividing by zero at the centre.
                const double facing = (dx * -lx + dy * -ly) / std::max(d, 1e-6);
                // This covers the whole disc, not a ring; the head painted over it later leaves
                // only the outer 0.55 units showing as the gap.
                const double gap = coverage((d - (r + 0.55)) * s);
                // Domed head: shade by a normal that tilts towards the rim.
                const double nx = 0.75 * dx / r;
                const double ny = 0.75 * dy / r;
                // The box's corners lie far enough outside the head to make this negative. Without
                // the limit the root would be NaN and would spread into the plate, even where
                // headCover is 0.
                const double nz = std::sqrt(std::max(0.0, 1.0 - nx * nx - ny * ny));
                const double diffuse = nx * lx + ny * ly + nz * lz;
                const double spinRings = 3.0 * std::sin(d * 9.0 + ringPhase);
                double head = 95.0 + 135.0 * diffuse + spinRings;
                const double hx = dx - 0.35 * r * lx * -1.0;
                const double hy = dy - 0.35 * r * ly * -1.0;
                head += 38.0 * std::exp(-(hx * hx + hy * hy) / (0.16 * r * r));
                // Cross recess: two slots through the centre; the wall facing the light shows as a bright edge.
                const double slot = coverage((crossDistance(dx, dy, ca, sa) - 0.11 * r) * s);
                const double shiftedSlot = coverage((crossDistance(dx - shiftX, dy - shiftY, ca, sa) - 0.11 * r) * s);
                // What the shifted slot covers beyond the real one is the strip along the walls
                // facing the light.
                const double slotEdge = shiftedSlot * (1.0 - slot);
                const double headCover = coverage((d - r) * s);
                for (int c = 0; c < 3; ++c)
                {
                    double v = p[c];
                    // Layers go from the bottom up: lip, gap, head, slot edge, slot. The last
                    // three are limited by headCover, so they cannot spill onto the plate.
                    v += (255.0 - v) * 0.35 * lip * std::max(0.0, facing) * (1.0 - gap);
                    v *= 1.0 - 0.62 * gap;
                    const double tint = c == 2 ? 0.985 : 1.0;
                    v = mix(v, head * tint, headCover);
                    v = mix(v, v + 45.0, slotEdge * headCover);
                    v = mix(v, 58.0, slot * headCover);
                    p[c] = v;
                }
            }
        }
    }
};

} // namespace

Canvas renderPanel(const PanelLayout& layout)
{
    Plate plate(layout);
    plate.brush();
    plate.light();
    plate.engrave(headerRuleLeft, headerRuleY, headerRuleRight, headerRuleY);
    for (const double x : layout.columnRules)
        plate.engrave(x, columnRuleTop, x, columnRuleBottom);
    // A separate generator keeps the screws independent of how many numbers brush() draws.
    Random rng(layout.seed ^ 0x5c4e3d2b1a09f8e7ULL);
    const double corners[4][2] = {{screwInset, screwInset},
                                  {panelWidth - screwInset, screwInset},
                                  {screwInset, panelHeight - screwInset},
                                  {panelWidth - screwInset, panelHeight - screwInset}};
    // A quarter turn covers every distinct angle, since the cross repeats after 90 degrees.
    for (const auto& corner : corners)
        plate.screw(corner[0], corner[1], rng.range(0.0, 1.5707963267948966), rng);
    // A member of a local object is not moved implicitly on return; without std::move the whole
    // picture would be copied.
    return std::move(plate.canvas);
}

} // namespace ostrevane::artwork
