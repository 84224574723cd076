// Draws the editor's artwork: the two brushed-metal plates and the knob cap, as PNG files in the given folder.
#include "Artwork.h"
#include "Png.h"

#include <cstdio>
#include <exception>
#include <string>

namespace
{

using namespace ostrevane::artwork;

bool save(const std::string& folder, const char* name, const Canvas& canvas)
{
    const auto png = encodePng(canvas.width, canvas.height, canvas.channels, canvas.toBytes());
    const std::string path = folder + "/" + name;
    if (!writeFile(path, png))
    {
        std::fprintf(stderr, "ostrevane-artwork: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s: %dx%d, %zu bytes\n", name, canvas.width, canvas.height, png.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: ostrevane-artwork <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    try
    {
        // Normal mode: the page scales the plate to cover the panel, so its height maps onto 406 panel pixels and
        // its sides overhang; four equal columns of the visible width.
        PanelLayout normal;
        normal.width = 1553;
        normal.height = 672;
        normal.scale = normal.height / panelHeight;
        normal.originX = (normal.width - panelWidth * normal.scale) / 2.0;
        normal.columnRules = {225.0, 450.0, 675.0};
        normal.seed = 0x6f73747265766131ULL;

        // Advanced mode: exactly twice the panel, five columns.
        PanelLayout advanced;
        advanced.width = 1800;
        advanced.height = 812;
        advanced.scale = 2.0;
        advanced.columnRules = {180.0, 360.0, 540.0, 720.0};
        advanced.seed = 0x6f73747265766132ULL;

        const bool ok = save(folder, "bg.png", renderPanel(normal)) &&
                        save(folder, "bg-adv.png", renderPanel(advanced)) &&
                        save(folder, "knob.png", renderKnob(1024, 922.0, 0x6f73747265766133ULL));
        return ok ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "ostrevane-artwork: %s\n", e.what());
        return 1;
    }
}
