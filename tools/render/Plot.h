#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace ostrevane::tools
{

// What the renderer saw in one block: the same data as a row of the trace, plus the block's peak levels.
struct BlockRecord
{
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    float inputPeak = 0.0f;     // largest |sample| of the input channels, before processing
    float outputPeak = 0.0f;    // largest |sample| of the output channels
    int state = 0;              // FeedbackState number, 0..5
    float level = 0.0f;         // the state machine's feedback level
    float lockedPitchHz = 0.0f; // 0 when no pitch is locked
    float pitchHz = 0.0f;       // the detector's latest pitch, 0 when none
    float duckGain = 1.0f;
};

struct PlotHeading
{
    std::string title;    // the input's name
    std::string settings; // program, state file and --set values, one line
    double totalSeconds = 0.0;
    float gateThresholdDb = -40.0f;
};

// Collects the blocks of a render as they come, in memory that does not grow with its length, and draws one
// self-contained SVG picture (no scripts, fonts or other files) of 1200 x 600: input and output level, the feedback
// states as coloured bands, detected and locked pitch on a note axis, the feedback level and the duck gain.
//
// A render of up to two blocks per pixel keeps every block. A longer one keeps what the picture can show: per pixel
// column, the smallest and largest value of each series and the state that took most of the column's time.
class PlotRecorder
{
public:
    PlotRecorder(double totalSeconds, size_t blockCount);
    void add(const BlockRecord& block);
    std::string svg(const PlotHeading& heading) const;

    struct Range
    {
        float low = 0.0f, high = 0.0f;
        bool empty = true;
        void add(float value);
    };
    struct Column
    {
        Range input, output, pitch, locked, level, duck;
        std::array<double, 6> secondsInState{};
    };

private:
    double span;
    bool keepBlocks;
    std::vector<BlockRecord> blocks;
    std::vector<Column> columns;
};

} // namespace ostrevane::tools
