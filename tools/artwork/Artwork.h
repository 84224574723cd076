#pragma once

#include "Canvas.h"

#include <cstdint>
#include <vector>

namespace ostrevane::artwork
{

// The editor's panel is 900 by 406 CSS pixels; the plates are drawn in those units and scaled into the picture.
constexpr double panelWidth = 900.0;
constexpr double panelHeight = 406.0;

struct PanelLayout
{
    int width = 0; // picture size in pixels
    int height = 0;
    double scale = 1.0;              // picture pixels per panel pixel
    double originX = 0.0;            // picture position of the panel's top-left corner (the page scales the plate to
    double originY = 0.0;            // cover the panel, so a wider picture has its sides cut off)
    std::vector<double> columnRules; // x of each vertical rule, panel pixels
    std::uint64_t seed = 1;
};

// A horizontally brushed aluminium plate with an engraved header rule, engraved column rules and corner screws.
Canvas renderPanel(const PanelLayout& layout);

// A spun-metal knob cap with a bevelled rim on a transparent square (RGBA).
Canvas renderKnob(int size, double diameter, std::uint64_t seed);

} // namespace ostrevane::artwork
