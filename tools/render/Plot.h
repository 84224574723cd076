#pragma once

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

// One self-contained SVG picture (no scripts, fonts or other files) of 1200 x 600: input and output level, the
// feedback states as coloured bands, detected and locked pitch on a note axis, the feedback level and the duck gain.
std::string makePlotSvg(const std::vector<BlockRecord>& blocks, const PlotHeading& heading);

} // namespace ostrevane::tools
