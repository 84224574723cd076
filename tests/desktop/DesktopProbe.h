#pragma once

// What the editor tests see from outside the web view: the processes this test started (the web view's helper
// and the engine processes under it) and the pixels of the X display. Shared by the in-process editor test and
// the VST3 host test, so it uses nothing but juce_core and juce_graphics.

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include "PanelOnScreen.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <thread>
#include <vector>

namespace ostrevane::desktop
{

struct ProcessEntry
{
    int pid = 0;
    int parent = 0;
    char state = '?';
    juce::String commandLine;
};

// Orphans of our children (a helper whose parent died, an engine process whose helper died) are handed to us
// instead of to init, so that they still show up among our descendants.
inline bool adoptOrphans()
{
    return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

// One process as /proc shows it; pid 0 when it is gone (or was reaped meanwhile).
inline ProcessEntry readProcess(int pid)
{
    const juce::File folder("/proc/" + juce::String(pid));
    // "pid (comm) state ppid ...": the command name may hold spaces and parentheses.
    const auto stat = folder.getChildFile("stat").loadFileAsString();
    const int close = stat.lastIndexOfChar(')');
    if (close < 0)
        return {};
    const auto fields = juce::StringArray::fromTokens(stat.substring(close + 1).trim(), " ", "");
    if (fields.size() < 2)
        return {};
    ProcessEntry process;
    process.pid = pid;
    process.state = fields[0].isNotEmpty() ? static_cast<char>(fields[0][0]) : '?';
    process.parent = fields[1].getIntValue();
    juce::MemoryBlock cmdline;
    folder.getChildFile("cmdline").loadFileAsData(cmdline);
    for (size_t i = 0; i < cmdline.getSize(); ++i)
        if (cmdline[i] == 0)
            cmdline[i] = ' ';
    process.commandLine = cmdline.toString().trim();
    return process;
}

inline std::vector<ProcessEntry> listProcesses()
{
    std::vector<ProcessEntry> processes;
    for (const auto& entry :
         juce::RangedDirectoryIterator(juce::File("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();
        if (!name.containsOnly("0123456789"))
            continue;
        const auto process = readProcess(name.getIntValue());
        if (process.pid != 0)
            processes.push_back(process);
    }
    return processes;
}

// Every process below `root` that has not exited (zombies, exited but not yet reaped, do not count).
inline std::vector<ProcessEntry> liveDescendants(int root = static_cast<int>(getpid()))
{
    const auto processes = listProcesses();
    std::multimap<int, const ProcessEntry*> children;
    for (const auto& process : processes)
        children.emplace(process.parent, &process);

    std::vector<ProcessEntry> found;
    std::vector<int> pending{root};
    while (!pending.empty())
    {
        const int parent = pending.back();
        pending.pop_back();
        const auto range = children.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it)
        {
            pending.push_back(it->second->pid);
            if (it->second->state != 'Z' && it->second->state != 'X')
                found.push_back(*it->second);
        }
    }
    return found;
}

// After a failed check: processes that should have ended are not left running (a stray helper spins).
inline void killAll(const std::vector<ProcessEntry>& processes)
{
    for (const auto& process : processes)
        kill(process.pid, SIGKILL);
}

// Ends a run that hangs (a web view that never answers) with a failure instead of hanging the suite.
inline void startWatchdog(int seconds)
{
    std::thread(
        [seconds]
        {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            std::printf("FAILED: the run took longer than %d s\n", seconds);
            std::fflush(stdout);
            std::_Exit(1);
        })
        .detach();
}

inline juce::String describe(const std::vector<ProcessEntry>& processes)
{
    juce::StringArray lines;
    for (const auto& process : processes)
        lines.add(juce::String(process.pid) + " " + juce::String::charToString(process.state) + " " +
                  process.commandLine.substring(0, 160));
    return lines.joinIntoString("; ");
}

inline int countMatching(const std::vector<ProcessEntry>& processes, const juce::String& text)
{
    int n = 0;
    for (const auto& process : processes)
        n += process.commandLine.contains(text) ? 1 : 0;
    return n;
}

// Runs a command through the shell with a time limit, so that a wedged tool cannot hang the test.
inline int runCommand(const juce::String& command, int timeoutSeconds = 20)
{
    const auto line = "timeout -k 2 " + juce::String(timeoutSeconds) + " " + command;
    return std::system(line.toRawUTF8());
}

// Grabs `area` of the X display (screen pixels) into a PNG file and loads it back.
inline juce::Image captureScreen(juce::Rectangle<int> area, const juce::File& png)
{
    png.getParentDirectory().createDirectory();
    png.deleteFile();
    const auto geometry = juce::String(area.getWidth()) + "x" + juce::String(area.getHeight()) + "+" +
                          juce::String(area.getX()) + "+" + juce::String(area.getY());
    // The fastest PNG compression: the default takes seconds for a large area, and the tests take many.
    if (runCommand("import -window root -crop " + geometry + " +repage -quality 10 " +
                   png.getFullPathName().quoted()) != 0)
        return {};
    return juce::ImageFileFormat::loadFrom(png);
}

// The screen's pixels as the shared questions read them.
inline RgbImage toRgb(const juce::Image& image)
{
    RgbImage rgb;
    if (!image.isValid())
        return rgb;
    rgb.width = image.getWidth();
    rgb.height = image.getHeight();
    rgb.rgb.reserve(static_cast<size_t>(rgb.width) * static_cast<size_t>(rgb.height) * 3);
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x)
        {
            const auto c = pixels.getPixelColour(x, y);
            rgb.rgb.insert(rgb.rgb.end(), {c.getRed(), c.getGreen(), c.getBlue()});
        }
    return rgb;
}

inline PanelLook measurePanel(const juce::Image& image, juce::Rectangle<int> area)
{
    return lookOf(toRgb(image), {area.getX(), area.getY(), area.getWidth(), area.getHeight()});
}

inline PanelLook measurePanel(const juce::Image& image)
{
    return measurePanel(image, image.getBounds());
}

// The panel's layout, read from its column rules (the engraved lines between the columns): the four columns of
// the normal layout have them at x = 225, 450 and 675 panel pixels, the five of advanced mode at 180, 360, 540 and
// 720. Only the strip below the controls is read, where nothing but the rules and the brushed plate is drawn.
enum class PanelLayout
{
    unknown, // neither set of rules: not drawn yet, or only in part
    fourColumns,
    fiveColumns
};

inline bool columnRuleAt(const juce::Image& image, juce::Point<int> panelOrigin, int x)
{
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    const auto columnLuma = [&](int column)
    {
        double sum = 0.0;
        int count = 0;
        for (int y = 315; y < 385; ++y)
        {
            const auto p = panelOrigin.translated(column, y);
            if (!image.getBounds().contains(p))
                continue;
            const auto c = pixels.getPixelColour(p.x, p.y);
            sum += 0.299 * c.getRed() + 0.587 * c.getGreen() + 0.114 * c.getBlue();
            ++count;
        }
        return count > 0 ? sum / count : 0.0;
    };
    double darkest = 255.0;
    for (int dx = -4; dx <= 4; ++dx)
        darkest = juce::jmin(darkest, columnLuma(x + dx));
    const double plate = 0.5 * (columnLuma(x - 12) + columnLuma(x + 12));
    return plate > 100.0 && darkest < plate - 30.0;
}

inline PanelLayout panelLayout(const juce::Image& image, juce::Point<int> panelOrigin = {})
{
    const auto all = [&](std::initializer_list<int> xs, bool present)
    {
        for (int x : xs)
            if (columnRuleAt(image, panelOrigin, x) != present)
                return false;
        return true;
    };
    const auto normalRules = {225, 450, 675};
    const auto advancedRules = {180, 360, 540, 720};
    if (all(normalRules, true) && all(advancedRules, false))
        return PanelLayout::fourColumns;
    if (all(advancedRules, true) && all(normalRules, false))
        return PanelLayout::fiveColumns;
    return PanelLayout::unknown;
}

inline juce::String describe(PanelLayout layout)
{
    return layout == PanelLayout::fourColumns   ? "four columns"
           : layout == PanelLayout::fiveColumns ? "five columns (advanced)"
                                                : "no known layout";
}

} // namespace ostrevane::desktop
