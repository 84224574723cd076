#pragma once

// What a window shows while it opens, sampled cheaply: a thread of its own reads one row across the middle of an
// area of the X display and one column down it every few milliseconds (XGetImage of a thin strip: grabbing the
// whole area that often would slow the page being watched) and sums each sample up. Used by the editor test to
// check that the editor never shows a white or near-black frame while it opens, and by the opening-time
// measurement to find when the window settles. Plain types only: the X11 code is in WindowStrips.cpp.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrevane::desktop
{

struct StripSample
{
    double ms = 0.0;       // since the sampler started
    double meanLuma = 0.0; // 0..255
    double lumaDeviation = 0.0;
    double whiteShare = 0.0;         // pixels of luma above 235: a blank page
    double darkShare = 0.0;          // pixels of luma below 64: the page's dark backdrop without its panel
    std::vector<unsigned char> luma; // the row, then the column
};

// What a sample shows, as far as the opening checks care.
enum class StripLook
{
    white,
    nearBlack,
    flat, // one colour (the panel's colour before the page, or anything else flat)
    drawn // texture: the page's panel, or a part of it
};

StripLook classify(const StripSample& sample);
const char* describe(StripLook look);

// Mean absolute luma difference of two samples (255 when they cannot be compared).
double difference(const StripSample& a, const StripSample& b);

class StripSampler
{
public:
    ~StripSampler() { stop(); }

    // Starts sampling the area (display pixels) every periodMs; false when the display cannot be opened.
    bool start(int x, int y, int width, int height, int periodMs = 20);
    void stop();
    std::vector<StripSample> samples() const;

private:
    void run(int x, int y, int width, int height, int periodMs);

    std::thread thread;
    std::atomic<bool> stopping{false};
    mutable std::mutex lock;
    std::vector<StripSample> taken;
    void* display = nullptr;
};

} // namespace ostrevane::desktop
