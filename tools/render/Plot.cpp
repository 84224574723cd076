/*
 * Collects per-block measurements of a render and draws them as one SVG picture of levels,
 * pitches, gains and states over time. PlotRecorder::add() either stores each block or, for long
 * renders, folds it into one of a fixed number of pixel columns; the constructor makes that choice
 * once, and svg() follows it when it draws. The helpers turn values into y positions, build paths
 * with gaps and format the XML elements. All blocks must be added before svg() is called, since it
 * draws only what has been gathered by then.
 */
#include "Plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace ostrevane::tools
{
namespace
{
// Layout of the 1200 x 600 picture: four bands sharing one time axis, the legend on the right.
constexpr double plotLeft = 84.0, plotRight = 996.0;
constexpr double legendLeft = 1012.0, legendText = 1044.0;
// A horizontal strip of the picture. SVG's y axis points down, so top is the smaller number, and
// the value-to-y functions below turn larger values into smaller y.
struct Band
{
    double top, bottom;
    double height() const { return bottom - top; }
};
constexpr Band levelBand{64.0, 230.0};
constexpr Band pitchBand{248.0, 414.0};
constexpr Band gainBand{432.0, 508.0};
constexpr Band stateBand{518.0, 538.0};
constexpr double timeLabelY = 556.0;

// One column per pixel of plot width: 996 - 84 = 912.
constexpr size_t pixelColumns = static_cast<size_t>(plotRight - plotLeft);

// 78 dB share the band's 166 pixels, so one decibel is a little over two pixels.
constexpr double levelTopDb = 6.0, levelBottomDb = -72.0;
constexpr double lowestHz = 55.0, highestHz = 1500.0; // the pitch detector's range, about 60..1420 Hz, fits

struct StateStyle
{
    const char* name;
    const char* colour;
};
// The position in this array is the state number that blocks carry, so the order must match it.
// Every place that indexes by state clamps to 0..5, the bounds of this array.
constexpr std::array<StateStyle, 6> stateStyles{{{"Idle", "#dee2e6"},
                                                 {"Tracking", "#74c0fc"},
                                                 {"Armed", "#ffd43b"},
                                                 {"Rising", "#ff922b"},
                                                 {"Sustain", "#e03131"},
                                                 {"Decay", "#9775fa"}}};

// How one curve is drawn and named, shared by its path and its legend entry so that the two agree.
// A null dash means a solid line.
struct SeriesStyle
{
    const char* id;
    const char* label;
    const char* colour;
    double width;
    const char* dash;
};
constexpr SeriesStyle inputStyle{"input-level", "input level", "#868e96", 1.2, nullptr};
constexpr SeriesStyle outputStyle{"output-level", "output level", "#e8590c", 1.2, nullptr};
constexpr SeriesStyle gateStyle{"gate-threshold", "gate threshold", "#343a40", 1.2, "6 4"};
constexpr SeriesStyle pitchStyle{"detected-pitch", "detected pitch", "#4dabf7", 1.2, nullptr};
constexpr SeriesStyle lockedStyle{"locked-pitch", "locked pitch", "#1c3d7a", 2.6, nullptr};
constexpr SeriesStyle feedbackStyle{"feedback-level", "feedback level", "#2f9e44", 2.0, nullptr};
constexpr SeriesStyle duckStyle{"duck-gain", "duck gain", "#ae3ec9", 1.4, nullptr};

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", value); // a tenth of a pixel is finer than any screen or printer
    return text;
}

// For numbers people read: "%g" drops trailing zeros, so 10.0 shows as "10" and 0.5 stays "0.5".
std::string label(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// Text for the picture: XML's special characters escaped, control characters (never in a name) shown as "?".
std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // The cast matters where char is signed: without it the bytes of a UTF-8 character,
            // 0x80 and up, would be negative, count as below 0x20 and turn into question marks.
            out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
        }
    }
    return out;
}

// Cuts a long line at a character boundary of its UTF-8 text.
std::string shortened(const std::string& text, size_t longest)
{
    if (text.size() <= longest)
        return text;
    // text[end] is the first byte to be dropped. While it is a continuation byte (binary
    // 10xxxxxx), the cut would split a character, so it moves back to that character's first byte.
    // The limit counts bytes, and the three dots come on top of it.
    size_t end = longest;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        --end;
    return text.substr(0, end) + "...";
}

// NaN and both infinities land on the low end, so that no such value reaches a coordinate or an
// array index.
double clamped(double value, double low, double high)
{
    return std::isfinite(value) ? std::clamp(value, low, high) : low;
}

constexpr int stateBandPixels = static_cast<int>(stateBand.bottom - stateBand.top);

// A column's states stacked in the state band: each state it held gets a pixel, the rest of the band is shared in
// proportion to their time (largest remainders first).
std::array<int, 6> stackedHeights(const std::array<double, 6>& seconds)
{
    // Worked example: 3 s in one state and 1 s in a later one. Two states are held, which leaves
    // 18 of the 20 pixels to share: 13.5 and 4.5. They get 1 + 13 and 1 + 4, which makes 19; the
    // remainders tie at 0.5, so the earlier state takes the last pixel and the heights are 15 and
    // 5.
    std::array<int, 6> heights{};
    double total = 0.0;
    int held = 0;
    for (const double s : seconds)
        if (s > 0.0)
            total += s, ++held;
    // Leaves before the division by total, which would be zero here. All-zero heights tell svg()
    // that the column held nothing.
    if (held == 0)
        return heights;
    // At most six states are held, so at least 14 pixels remain to be shared.
    const int spare = stateBandPixels - held;
    std::array<double, 6> remainders{};
    int given = 0;
    for (size_t i = 0; i < seconds.size(); ++i)
        if (seconds[i] > 0.0)
        {
            const double share = seconds[i] / total * spare;
            heights[i] = 1 + static_cast<int>(share);
            remainders[i] = share - std::floor(share);
            given += static_cast<int>(share);
        }
    // Rounding down loses less than one pixel per held state, so fewer pixels are left than there
    // are held states. Setting a used remainder to -1 takes that state out of the running, and
    // each leftover pixel goes to a different state.
    for (; given < spare; ++given)
    {
        const auto largest =
            static_cast<size_t>(std::max_element(remainders.begin(), remainders.end()) - remainders.begin());
        ++heights[largest];
        remainders[largest] = -1.0;
    }
    return heights;
}

// Callers ask this before pitchY(), which does not clamp: a pitch of zero would break its
// logarithm, and one off the axis would be drawn outside the band.
bool hasPitch(float hz)
{
    const auto value = static_cast<double>(hz);
    return std::isfinite(value) && value >= lowestHz && value <= highestHz;
}

// A peak of 1.0 is 0 dB and lies 6/78 of the way down the band, at y = 76.8. Silence has no
// logarithm and goes straight to the bottom line, as does anything quieter than -72 dB.
double levelY(float peak)
{
    const double db = peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : levelBottomDb;
    return levelBand.top +
           (levelTopDb - clamped(db, levelBottomDb, levelTopDb)) / (levelTopDb - levelBottomDb) * levelBand.height();
}

// Logarithmic, so each octave takes the same height, about 34.8 pixels: 55 Hz sits on the bottom
// edge at 414 and 110 Hz at about 379.2. The argument must lie within the axis.
double pitchY(double hz)
{
    return pitchBand.top + std::log(highestHz / hz) / std::log(highestHz / lowestHz) * pitchBand.height();
}

// A gain of 1 is drawn at y = 432 and 0 at 508. Values outside 0..1 stay on the band's edges.
double gainY(float gain)
{
    return gainBand.top + (1.0 - clamped(static_cast<double>(gain), 0.0, 1.0)) * gainBand.height();
}

// Lines with gaps: a pitch that is absent or off the axis lifts the pen.
class PathBuilder
{
public:
    void add(double x, double y)
    {
        // Each command starts with a space, which element() strips from the front of the finished
        // path. The first point after a lift starts a new subpath with "M".
        d += (penDown ? " L" : " M") + number(x) + " " + number(y);
        lastY = y;
        pointsInRun = penDown ? pointsInRun + 1 : 1;
        penDown = true;
    }
    // A vertical stroke at x between two heights, entered from the end nearer the pen.
    void addSpan(double x, double y0, double y1)
    {
        // With the pen at y = 100 and a span from 200 to 120, the stroke starts at 120. Starting
        // at 200 would draw the joining line past the stroke's near end and back again.
        if (penDown && std::abs(lastY - y1) < std::abs(lastY - y0))
            std::swap(y0, y1);
        add(x, y0);
        // A flat span stays a single point, so lift() can still turn it into a dot if it stands
        // alone.
        if (y1 != y0)
            add(x, y1);
    }
    // Ends the current run; a second call in a row changes nothing. It can therefore be called for
    // every block or column without a pitch.
    void lift()
    {
        if (penDown && pointsInRun == 1)
            d += " l0.01 0"; // a lone point still shows, as a dot under the round line cap
        penDown = false;
    }
    std::string element(const SeriesStyle& style)
    {
        // The last run may still be open, and a lone final point needs its dot as well. A series
        // without points still yields its element, with an empty path.
        lift();
        std::string out = "<path id=\"" + std::string(style.id) + "\" d=\"" + (d.empty() ? "" : d.substr(1)) +
                          "\" fill=\"none\" stroke=\"" + style.colour + "\" stroke-width=\"" + number(style.width) +
                          "\" stroke-linejoin=\"round\" stroke-linecap=\"round\"";
        if (style.dash != nullptr)
            out += " stroke-dasharray=\"" + std::string(style.dash) + "\"";
        return out + "/>\n";
    }

private:
    std::string d;
    bool penDown = false;
    int pointsInRun = 0;
    double lastY = 0.0;
};

// Only the text is escaped. The attributes go in as they are, so callers must pass finished XML
// and never text that comes from a file name or a setting.
std::string textElement(double x, double y, const std::string& text, const std::string& attributes)
{
    return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" " + attributes + ">" + escaped(text) + "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const char* stroke, double strokeWidth)
{
    return "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) + "\" y2=\"" + number(y2) +
           "\" stroke=\"" + stroke + "\" stroke-width=\"" + number(strokeWidth) + "\"/>\n";
}

// A step of 1, 2 or 5 times a power of ten (or whole minutes) that puts at most 12 ticks on the time axis.
double timeStep(double span)
{
    // The smallest step that fits wins. A span of 22.5 s would need 22.5 steps of 1 s but only
    // 11.25 of 2 s, so the ticks stand 2 s apart.
    for (const double step : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1200.0})
        if (span / step <= 12.0)
            return step;
    // Reached only beyond 14400 s, four hours. The step is then rounded up to a multiple of ten
    // minutes: 20000 s gives 2.78, rounded up to 3, hence 1800 s.
    return std::ceil(span / 12.0 / 600.0) * 600.0;
}

std::string bandFrame(const Band& band, const char* axisTitle, const std::vector<double>& timeTicksX)
{
    std::string out;
    // SVG paints in document order, so the grid goes first and the frame, ticks and curves lie
    // over it.
    for (const double x : timeTicksX)
        out += line(x, band.top, x, band.bottom, "#e9ecef", 1.0);
    out += "<rect x=\"" + number(plotLeft) + "\" y=\"" + number(band.top) + "\" width=\"" +
           number(plotRight - plotLeft) + "\" height=\"" + number(band.height()) +
           "\" fill=\"none\" stroke=\"#adb5bd\" stroke-width=\"1\"/>\n";
    const double middle = (band.top + band.bottom) / 2.0;
    // The rotation centre is the text's own anchor point, so the title turns in place and stays
    // centred on the band.
    out += textElement(22.0, middle, axisTitle,
                       "transform=\"rotate(-90 22 " + number(middle) +
                           ")\" text-anchor=\"middle\" font-size=\"12\" fill=\"#343a40\"");
    return out;
}

// Callers leave the grid line out at a band's edges, where the frame already draws one.
std::string valueTick(double y, const std::string& text, bool grid)
{
    std::string out;
    if (grid)
        out += line(plotLeft, y, plotRight, y, "#e9ecef", 1.0);
    out += line(plotLeft - 5.0, y, plotLeft, y, "#495057", 1.0);
    out += textElement(plotLeft - 8.0, y, text, "dy=\"0.35em\" text-anchor=\"end\" font-size=\"11\" fill=\"#212529\"");
    return out;
}

std::string legendLine(double y, const SeriesStyle& style, const std::string& text)
{
    // Thin series are drawn at least 2 pixels wide here, so that their colour can be told apart in
    // a short sample.
    std::string out = "<line x1=\"" + number(legendLeft) + "\" y1=\"" + number(y) + "\" x2=\"" +
                      number(legendLeft + 26.0) + "\" y2=\"" + number(y) + "\" stroke=\"" + style.colour +
                      "\" stroke-width=\"" + number(std::max(style.width, 2.0)) + "\"";
    if (style.dash != nullptr)
        out += " stroke-dasharray=\"" + std::string(style.dash) + "\"";
    out += "/>\n";
    return out + textElement(legendText, y, text, "dy=\"0.35em\" font-size=\"12\" fill=\"#212529\"");
}
} // namespace

// The first value sets both ends, so the initial numbers never count as measurements. As long as
// empty holds, low and high mean nothing.
void PlotRecorder::Range::add(float value)
{
    low = empty ? value : std::min(low, value);
    high = empty ? value : std::max(high, value);
    empty = false;
}

// Up to 1824 blocks, two per pixel column, are kept one by one; beyond that they are folded into
// 912 columns, so memory no longer grows with the length of the render. A total of zero or less
// becomes 1 s, because every time position is divided by span.
PlotRecorder::PlotRecorder(double totalSeconds, size_t blockCount)
    : span(totalSeconds > 0.0 ? totalSeconds : 1.0), keepBlocks(blockCount <= 2 * pixelColumns)
{
    if (keepBlocks)
        blocks.reserve(blockCount);
    else
        columns.resize(pixelColumns);
}

void PlotRecorder::add(const BlockRecord& block)
{
    if (keepBlocks)
    {
        blocks.push_back(block);
        return;
    }
    // A block belongs to the column of its middle.
    const double middle = (block.startSeconds + block.endSeconds) / 2.0;
    // With a span of 100 s, a block centred on 25 s goes to column 228. The clamp keeps a block at
    // or past the end in the last column, 911, instead of indexing beyond the vector.
    const auto index = static_cast<size_t>(clamped(middle / span * pixelColumns, 0.0, pixelColumns - 1.0));
    auto& column = columns[index];
    column.input.add(block.inputPeak);
    column.output.add(block.outputPeak);
    column.level.add(block.level);
    column.duck.add(block.duckGain);
    // Pitches that are absent or off the axis never enter the range, so a column without a usable
    // pitch stays empty and svg() lifts the pen there.
    if (hasPitch(block.pitchHz))
        column.pitch.add(block.pitchHz);
    if (hasPitch(block.lockedPitchHz))
        column.locked.add(block.lockedPitchHz);
    // Time is summed rather than blocks counted, so blocks of unequal length weigh correctly in
    // stackedHeights().
    column.secondsInState[static_cast<size_t>(std::clamp(block.state, 0, 5))] += block.endSeconds - block.startSeconds;
}

// Builds the picture from back to front: background and headings, band axes, states, curves,
// legend. It changes nothing in the recorder, so it can be called again after more blocks have
// been added.
std::string PlotRecorder::svg(const PlotHeading& heading) const
{
    const auto timeX = [this](double seconds)
    { return plotLeft + clamped(seconds / span, 0.0, 1.0) * (plotRight - plotLeft); };

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\" height=\"600\" viewBox=\"0 0 1200 600\" "
           "font-family=\"DejaVu Sans, Liberation Sans, Arial, Helvetica, sans-serif\">\n";
    svg += "<title>" + escaped("Ostrevane render: " + heading.title) + "</title>\n";
    svg += "<rect x=\"0\" y=\"0\" width=\"1200\" height=\"600\" fill=\"#ffffff\"/>\n";
    svg += textElement(plotLeft, 26.0, shortened("Ostrevane render: " + heading.title, 110),
                       "id=\"title\" font-size=\"18\" font-weight=\"bold\" fill=\"#212529\"");
    svg += textElement(plotLeft, 46.0, shortened(heading.settings, 170),
                       "id=\"settings\" font-size=\"12.5\" fill=\"#343a40\"");

    // Time ticks, shared by every band; labelled under the state band.
    std::vector<double> timeTicksX;
    // Built here along with the tick positions the bands need, but appended only after the state
    // band.
    std::string timeAxis = "<g id=\"axis-time\">\n";
    const double step = timeStep(span);
    // The small tolerance keeps the last tick when rounding pushes it just past the end: for a
    // span of 0.3 s, 3 * 0.1 comes out slightly above 0.3.
    for (int k = 0; k * step <= span + 1e-9; ++k)
    {
        const double x = timeX(k * step);
        timeTicksX.push_back(x);
        timeAxis += line(x, stateBand.bottom, x, stateBand.bottom + 5.0, "#495057", 1.0);
        timeAxis +=
            textElement(x, timeLabelY, label(k * step), "text-anchor=\"middle\" font-size=\"11\" fill=\"#212529\"");
    }
    timeAxis += textElement((plotLeft + plotRight) / 2.0, 584.0, "time (s)",
                            "text-anchor=\"middle\" font-size=\"12\" fill=\"#343a40\"");
    timeAxis += "</g>\n";

    // Level band: dBFS from -72 to +6, the gate threshold as a dashed line.
    svg += "<g id=\"axis-level\">\n" + bandFrame(levelBand, "level (dBFS)", timeTicksX);
    // Each tick is turned into a peak value first, because levelY() takes peaks; ticks and curves
    // thus share one mapping. The -72 dB tick lies on the frame and gets no grid line.
    for (int db = -72; db <= 0; db += 12)
        svg += valueTick(levelY(std::pow(10.0f, static_cast<float>(db) / 20.0f)), label(db), db > -72);
    svg += "</g>\n";

    // Pitch band: logarithmic, the open low and high E strings and the octaves between them named.
    svg += "<g id=\"axis-pitch\">\n" + bandFrame(pitchBand, "pitch", timeTicksX);
    for (int octave = 1; octave <= 5; ++octave)
    {
        const double a = 55.0 * std::pow(2.0, octave - 1); // A1..A5, unlabelled grid
        svg += line(plotLeft, pitchY(a), plotRight, pitchY(a), "#f1f3f5", 1.0);
    }
    for (int octave = 2; octave <= 6; ++octave)
    {
        // The note number of E in this octave, with A4 = 69 = 440 Hz and 12 steps to the octave.
        // E2 is 40, which gives 82.4 Hz, and E6 is 88, which gives 1318.5 Hz; both lie on the
        // axis.
        const double hz = 440.0 * std::pow(2.0, (12.0 * (octave + 1) + 4.0 - 69.0) / 12.0);
        const double y = pitchY(hz);
        svg += valueTick(y, "E" + std::to_string(octave), true);
        svg += textElement(plotLeft - 8.0, y + 11.0, label(std::round(hz)) + " Hz",
                           "dy=\"0.35em\" text-anchor=\"end\" font-size=\"8.5\" fill=\"#495057\"");
    }
    svg += "</g>\n";

    // Gain band: the feedback level and the duck gain, 0 to 1.
    svg += "<g id=\"axis-gain\">\n" + bandFrame(gainBand, "gain", timeTicksX);
    for (const float gain : {0.0f, 0.5f, 1.0f})
        svg += valueTick(gainY(gain), label(static_cast<double>(gain)), gain > 0.0f && gain < 1.0f);
    svg += "</g>\n";

    // States: one band per run of blocks in the same state. A column of a long render shows the states it held
    // stacked, each in proportion to its time and at least a pixel high; runs of columns that look alike are merged.
    struct Run
    {
        std::array<int, 6> heights{};
        double start = 0.0, end = 0.0;
    };
    std::vector<Run> runs;
    // Neighbours with identical heights become one rectangle per state, which keeps the file small
    // and avoids hairline seams between them.
    const auto addRun = [&runs](const std::array<int, 6>& heights, double start, double end)
    {
        if (!runs.empty() && runs.back().heights == heights)
            runs.back().end = end;
        else
            runs.push_back({heights, start, end});
    };
    // A kept block fills the whole band with its one state. In column mode a column that no block
    // fell into is skipped, and equal runs on either side of it join across the gap.
    if (keepBlocks)
        for (const auto& block : blocks)
        {
            std::array<int, 6> heights{};
            heights[static_cast<size_t>(std::clamp(block.state, 0, 5))] = stateBandPixels;
            addRun(heights, block.startSeconds, block.endSeconds);
        }
    else
        for (size_t i = 0; i < columns.size(); ++i)
            if (const auto heights = stackedHeights(columns[i].secondsInState); heights != std::array<int, 6>{})
                addRun(heights, span * static_cast<double>(i) / pixelColumns,
                       span * static_cast<double>(i + 1) / pixelColumns);
    svg += "<g id=\"states\">\n";
    for (const auto& run : runs)
    {
        const double x0 = timeX(run.start), x1 = timeX(run.end);
        // States are stacked from the top in order of their number. The heights of a run add up to
        // the full 20 pixels, so the stack ends on the band's lower edge.
        double y = stateBand.top;
        for (size_t state = 0; state < run.heights.size(); ++state)
        {
            if (run.heights[state] == 0)
                continue;
            svg += "<rect class=\"state-band\" data-state=\"" + std::to_string(state) + "\" x=\"" + number(x0) +
                   "\" y=\"" + number(y) + "\" width=\"" + number(std::max(x1 - x0, 0.0)) + "\" height=\"" +
                   number(run.heights[state]) + "\" fill=\"" + stateStyles[state].colour + "\"/>\n";
            y += run.heights[state];
        }
    }
    svg += "<rect x=\"" + number(plotLeft) + "\" y=\"" + number(stateBand.top) + "\" width=\"" +
           number(plotRight - plotLeft) + "\" height=\"" + number(stateBand.height()) +
           "\" fill=\"none\" stroke=\"#adb5bd\" stroke-width=\"1\"/>\n";
    svg += textElement(plotLeft - 8.0, (stateBand.top + stateBand.bottom) / 2.0, "state",
                       "dy=\"0.35em\" text-anchor=\"end\" font-size=\"11\" fill=\"#212529\"");
    svg += "</g>\n" + timeAxis;

    // The series: each block at its middle, or each column as a stroke from its smallest to its largest value.
    PathBuilder input, output, pitch, locked, feedback, duck;
    if (keepBlocks)
        for (const auto& block : blocks)
        {
            const double x = timeX((block.startSeconds + block.endSeconds) / 2.0);
            input.add(x, levelY(block.inputPeak));
            output.add(x, levelY(block.outputPeak));
            feedback.add(x, gainY(block.level));
            duck.add(x, gainY(block.duckGain));
            // The two pitch curves follow the same rule, so one loop serves both: draw where there
            // is a pitch, lift the pen where there is none. The other curves have a value for
            // every block and never lift.
            for (auto [hz, path] : {std::pair{block.pitchHz, &pitch}, std::pair{block.lockedPitchHz, &locked}})
            {
                if (hasPitch(hz))
                    path->add(x, pitchY(static_cast<double>(hz)));
                else
                    path->lift();
            }
        }
    else
        for (size_t i = 0; i < columns.size(); ++i)
        {
            const auto& column = columns[i];
            // add() puts every block's input peak into its column, so an empty input range means
            // that no block fell here. The pen stays down, and the curves run straight across to
            // the next filled column.
            if (column.input.empty)
                continue;
            const double x = timeX(span * (static_cast<double>(i) + 0.5) / pixelColumns);
            input.addSpan(x, levelY(column.input.low), levelY(column.input.high));
            output.addSpan(x, levelY(column.output.low), levelY(column.output.high));
            feedback.addSpan(x, gainY(column.level.low), gainY(column.level.high));
            duck.addSpan(x, gainY(column.duck.low), gainY(column.duck.high));
            for (auto [range, path] : {std::pair{&column.pitch, &pitch}, std::pair{&column.locked, &locked}})
            {
                if (range->empty)
                    path->lift();
                else
                    path->addSpan(x, pitchY(static_cast<double>(range->low)), pitchY(static_cast<double>(range->high)));
            }
        }
    // The threshold is given in decibels and converted to a peak for levelY(), which also keeps
    // the line inside the band when the threshold is off the scale.
    const double gateY = levelY(std::pow(10.0f, heading.gateThresholdDb / 20.0f));
    svg += "<path id=\"gate-threshold\" d=\"M" + number(plotLeft) + " " + number(gateY) + " L" + number(plotRight) +
           " " + number(gateY) + "\" fill=\"none\" stroke=\"" + gateStyle.colour +
           "\" stroke-width=\"1.2\" stroke-dasharray=\"6 4\"/>\n";
    // Later paths lie on top, so the thick locked pitch covers the thin detected pitch where the
    // two agree.
    svg += input.element(inputStyle) + output.element(outputStyle) + pitch.element(pitchStyle) +
           locked.element(lockedStyle) + feedback.element(feedbackStyle) + duck.element(duckStyle);

    // Legend.
    svg += "<g id=\"legend\">\n";
    svg += textElement(legendLeft, 74.0, "Series", "font-size=\"12.5\" font-weight=\"bold\" fill=\"#212529\"");
    // y walks down the legend, 20 pixels per entry: the seven series run from 94 to 214, the
    // "States" heading stands at 250 and the first state at 270. Another series would push the
    // states further down by itself.
    double y = 94.0;
    for (const auto* style :
         {&inputStyle, &outputStyle, &gateStyle, &pitchStyle, &lockedStyle, &feedbackStyle, &duckStyle})
    {
        svg += legendLine(y, *style,
                          style == &gateStyle ? std::string(style->label) + " " +
                                                    label(static_cast<double>(heading.gateThresholdDb)) + " dB"
                                              : std::string(style->label));
        y += 20.0;
    }
    y += 16.0;
    svg += textElement(legendLeft, y, "States", "font-size=\"12.5\" font-weight=\"bold\" fill=\"#212529\"");
    y += 20.0;
    for (const auto& style : stateStyles)
    {
        svg += "<rect x=\"" + number(legendLeft) + "\" y=\"" + number(y - 7.0) +
               "\" width=\"26\" height=\"14\" fill=\"" + style.colour +
               "\" stroke=\"#adb5bd\" stroke-width=\"0.5\"/>\n";
        svg += textElement(legendText, y, style.name, "dy=\"0.35em\" font-size=\"12\" fill=\"#212529\"");
        y += 20.0;
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

} // namespace ostrevane::tools
