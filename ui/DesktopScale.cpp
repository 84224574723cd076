/*
 * Reduces the scale hints a Linux desktop gives to one drawing scale. The environment reader and
 * the X resource parser pass text through strict number parsers that yield nothing on bad input,
 * so a malformed value counts as unset. The resolving functions then choose among the gathered
 * settings by precedence and fall back to 1.
 */
#include "DesktopScale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace ostrevane::ui
{
namespace
{
constexpr double referenceDpi = 96.0;

std::optional<double> positiveNumber(const char* text)
{
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    while (end != nullptr && (*end == ' ' || *end == '\t' || *end == '\r'))
        ++end;
    if (end == text || (end != nullptr && *end != '\0') || !std::isfinite(value) || value <= 0.0)
        return std::nullopt;
    return value;
}

// "2" and "2.0" both give 2, while "1.5" and "17" give nothing; the upper bound also keeps the
// cast within int range.
std::optional<int> positiveInteger(const char* text)
{
    const auto value = positiveNumber(text);
    if (!value || *value != std::floor(*value) || *value > 16.0)
        return std::nullopt;
    return static_cast<int>(*value);
}

} // namespace

int gtkWindowScaleFrom(const DesktopScaleSettings& settings)
{
    const auto windowScale = settings.gdkScale ? settings.gdkScale : settings.xsettingsWindowScale;
    return windowScale && *windowScale > 0 ? *windowScale : 1;
}

double desktopScaleFrom(const DesktopScaleSettings& settings)
{
    double scale = gtkWindowScaleFrom(settings);
    if (scale <= 1.0)
        if (const auto dpi = settings.xsettingsDpi ? settings.xsettingsDpi : settings.xresourcesDpi)
            scale = *dpi / referenceDpi;

    // Must come before the clamp, which would let a NaN through.
    if (!std::isfinite(scale))
        return 1.0;
    // 120 dpi gives 1.25; 110 dpi gives 1.146, rounded to 1.25; 72 dpi gives 0.75, raised to 1.
    return std::clamp(std::round(scale * 4.0) / 4.0, 1.0, 4.0);
}

std::optional<double> xftDpiFromResources(const std::string& resources)
{
    std::istringstream lines(resources);
    std::string line;
    std::optional<double> dpi;
    while (std::getline(lines, line))
    {
        constexpr const char* key = "Xft.dpi:";
        if (line.compare(0, std::strlen(key), key) != 0)
            continue;
        const auto start = line.find_first_not_of(" \t", std::strlen(key));
        // The last line with a value wins, even when its number is unreadable and clears an
        // earlier one.
        if (start != std::string::npos)
            dpi = positiveNumber(line.c_str() + start);
    }
    return dpi;
}

DesktopScaleSettings desktopScaleSettingsFromEnvironment()
{
    DesktopScaleSettings settings;
    settings.gdkScale = positiveInteger(std::getenv("GDK_SCALE"));
    settings.gdkDpiScale = positiveNumber(std::getenv("GDK_DPI_SCALE"));
    return settings;
}

} // namespace ostrevane::ui
