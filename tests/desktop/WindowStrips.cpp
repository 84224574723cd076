/*
 * Watches a screen area through a worker thread and judges what the strips it read show. The
 * thread appends finished samples to a list guarded by a mutex, which callers copy out at any
 * time, even while sampling goes on; the classifying and comparing functions work on such copies
 * and need no display. The X connection is opened before the thread starts and closed after it is
 * joined, so the two never use it at once.
 */
#include "WindowStrips.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace ostrevane::desktop
{
namespace
{
// The luma of each pixel of a strip of the root window, or nothing when it cannot be read.
bool readStrip(Display* display, int x, int y, unsigned width, unsigned height, std::vector<unsigned char>& out)
{
    // The strip must lie wholly on the screen: X answers a request that reaches outside the root
    // window with a BadMatch error.
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    for (unsigned row = 0; row < height; ++row)
        for (unsigned column = 0; column < width; ++column)
        {
            // Taken as 0xRRGGBB: 0xff8000 gives 255, 128 and 0, hence a luma of 151.
            const unsigned long pixel = XGetPixel(image, static_cast<int>(column), static_cast<int>(row));
            const double r = static_cast<double>((pixel >> 16) & 0xff), g = static_cast<double>((pixel >> 8) & 0xff),
                         b = static_cast<double>(pixel & 0xff);
            out.push_back(static_cast<unsigned char>(std::lround(0.299 * r + 0.587 * g + 0.114 * b)));
        }
    XDestroyImage(image);
    return true;
}
} // namespace

StripLook classify(const StripSample& sample)
{
    // White and dark are tested before flatness, because a blank page has hardly any deviation
    // either and would otherwise count as flat.
    if (sample.whiteShare > 0.5)
        return StripLook::white;
    if (sample.darkShare > 0.5)
        return StripLook::nearBlack;
    if (sample.lumaDeviation < 3.0)
        return StripLook::flat;
    return StripLook::drawn;
}

const char* describe(StripLook look)
{
    switch (look)
    {
    case StripLook::white:
        return "white";
    case StripLook::nearBlack:
        return "near-black";
    case StripLook::flat:
        return "flat";
    case StripLook::drawn:
        return "drawn";
    }
    return "?";
}

double difference(const StripSample& a, const StripSample& b)
{
    // 255 is the largest difference two lumas can have; this also keeps the division below from
    // dividing by zero.
    if (a.luma.size() != b.luma.size() || a.luma.empty())
        return 255.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < a.luma.size(); ++i)
        sum += std::abs(static_cast<int>(a.luma[i]) - static_cast<int>(b.luma[i]));
    return sum / static_cast<double>(a.luma.size());
}

bool StripSampler::start(int x, int y, int width, int height, int periodMs)
{
    // Ends an earlier run first, so that its thread no longer uses the connection and the list
    // that are replaced here.
    stop();
    display = XOpenDisplay(nullptr);
    if (display == nullptr || width <= 0 || height <= 0)
        return false;
    // Must be cleared before the thread starts, since stop() leaves it set.
    stopping = false;
    {
        const std::scoped_lock guard(lock);
        taken.clear();
    }
    thread = std::thread([=] { run(x, y, width, height, periodMs); });
    return true;
}

void StripSampler::stop()
{
    stopping = true;
    // Joined before the connection is closed, as the thread may be in the middle of a read. A
    // second call finds nothing to join or close.
    if (thread.joinable())
        thread.join();
    if (display != nullptr)
        XCloseDisplay(static_cast<Display*>(display));
    display = nullptr;
}

std::vector<StripSample> StripSampler::samples() const
{
    const std::scoped_lock guard(lock);
    return taken;
}

void StripSampler::run(int x, int y, int width, int height, int periodMs)
{
    auto* dpy = static_cast<Display*>(display);
    const auto started = std::chrono::steady_clock::now();
    auto next = started;
    while (!stopping)
    {
        StripSample sample;
        sample.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        // A 2-pixel row across the middle and a 2-pixel column down it.
        if (readStrip(dpy, x, y + height / 2, static_cast<unsigned>(width), 2, sample.luma) &&
            readStrip(dpy, x + width / 2, y, 2, static_cast<unsigned>(height), sample.luma))
        {
            double sum = 0.0, squares = 0.0;
            int white = 0, dark = 0;
            for (const auto v : sample.luma)
            {
                sum += v;
                squares += static_cast<double>(v) * v;
                white += v > 235 ? 1 : 0;
                dark += v < 64 ? 1 : 0;
            }
            const auto n = static_cast<double>(sample.luma.size());
            sample.meanLuma = sum / n;
            // Rounding can bring the variance of a flat strip slightly below zero, which would
            // make the root NaN.
            sample.lumaDeviation = std::sqrt(std::max(0.0, squares / n - sample.meanLuma * sample.meanLuma));
            sample.whiteShare = white / n;
            sample.darkShare = dark / n;
            // Locked for the append only, so samples() never waits for a screen read.
            const std::scoped_lock guard(lock);
            taken.push_back(std::move(sample));
        }
        // Counted from the schedule, not from the end of the read, so the time a read takes does
        // not add up over the run.
        next += std::chrono::milliseconds(periodMs);
        std::this_thread::sleep_until(next);
    }
}

} // namespace ostrevane::desktop
