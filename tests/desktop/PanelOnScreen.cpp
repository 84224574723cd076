/*
 * Reads pixels from the X display or an image file by running ImageMagick's command-line tools,
 * finds windows by name through Xlib, and judges from grey levels whether a panel has been drawn.
 * A picture travels from outputOf, which collects a tool's output, through parsePpm into an
 * RgbImage, which lookOf reduces to a few statistics for panelDrawn and placeholderShown.
 * wholePanelProblem instead looks at the corners and edges, and panelDifference leaves the whole
 * comparison to ImageMagick. Failures come back as values: an empty string, picture, area or list,
 * or -1 for a difference.
 */
#include "PanelOnScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ostrevane::desktop
{
namespace
{
// Runs a program (no shell between: a path is never read as shell syntax) and returns what it wrote; empty when it
// could not run or failed.
std::string outputOf(const std::vector<std::string>& arguments)
{
    int fds[2];
    if (arguments.empty() || pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child < 0)
    {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (child == 0)
    {
        // The pipe must become standard output before both original descriptors are closed; the
        // program started below then writes into it without knowing.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        // execvp finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp failed. _exit skips the exit handlers and the buffered output
        // copied from the parent, which exit would run and flush a second time.
        _exit(127);
    }
    // The parent has to drop its own write end: while any copy is open, read never reports the end
    // of the output and the loop below would not finish.
    close(fds[1]);
    std::string output;
    std::array<char, 65536> buffer{};
    for (;;)
    {
        const auto n = read(fds[0], buffer.data(), buffer.size());
        if (n <= 0)
            break;
        output.append(buffer.data(), static_cast<std::size_t>(n));
    }
    close(fds[0]);
    // The child is reaped only after its output has been read to the end. Waiting first could
    // block for ever, as a child with more output than the pipe holds cannot exit. A signal may
    // interrupt the wait, hence the retry.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : std::string();
}

// A binary PPM (P6, 8 bits) as ImageMagick writes it; its header may hold comments (a picture's name, say).
RgbImage parsePpm(const std::string& ppm)
{
    RgbImage image;
    std::size_t at = 0;
    // Skips whitespace and comments in turn until neither follows, then returns the next word and
    // leaves `at` on the byte just after it. At the end of the data the word is empty.
    const auto nextToken = [&]() -> std::string
    {
        for (;;)
        {
            while (at < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[at])))
                ++at;
            if (at < ppm.size() && ppm[at] == '#')
            {
                while (at < ppm.size() && ppm[at] != '\n')
                    ++at;
                continue;
            }
            break;
        }
        const auto start = at;
        while (at < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[at])))
            ++at;
        return ppm.substr(start, at - start);
    };
    // A missing number gives -1 and a word without digits gives 0, so the check on the sizes below
    // refuses both.
    const auto number = [](const std::string& text) { return text.empty() ? -1 : std::atoi(text.c_str()); };
    if (nextToken() != "P6")
        return image;
    // The declarators are evaluated from left to right, which matches the header's order of width,
    // height and maximum.
    const int width = number(nextToken()), height = number(nextToken()), maximum = number(nextToken());
    if (width <= 0 || height <= 0 || maximum != 255)
        return image;
    // For the header "P6\n2 1\n255\n" `at` stops at 10 and the pixels start at 11; 2 x 1 pixels
    // take 6 bytes, so at least 17 are needed. Skipping more whitespace here could swallow pixels
    // whose value happens to be a whitespace character.
    const auto start = at + 1; // one whitespace byte ends the header
    const auto size = std::size_t(width) * std::size_t(height) * 3;
    if (ppm.size() < start + size)
        return image;
    image.width = width;
    image.height = height;
    image.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(start),
                     ppm.begin() + static_cast<std::ptrdiff_t>(start + size));
    return image;
}

// A window without a name gives an empty string. Xlib allocates the name, so it is copied and then
// released with XFree.
std::string windowName(Display* display, Window window)
{
    char* name = nullptr;
    std::string text;
    if (XFetchName(display, window, &name) != 0 && name != nullptr)
        text = name;
    if (name != nullptr)
        XFree(name);
    return text;
}

// Walks the tree depth first, parents before children, and goes on below a match, so nested
// windows of the same name are all found. A window that vanishes meanwhile is left out with its
// subtree. This relies on the error handler namedWindows installs, since Xlib's default one ends
// the program.
void collectNamed(Display* display, Window window, const std::string& name, std::vector<WindowArea>& found)
{
    if (windowName(display, window) == name)
    {
        const auto area = windowArea(display, window);
        if (!area.empty())
            found.push_back({window, area});
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return;
    for (unsigned int i = 0; i < count; ++i)
        collectNamed(display, children[i], name, found);
    if (children != nullptr)
        XFree(children);
}

// Panel pixels to picture pixels, rounded to the nearest: 3 at a scale of 1.25 is 3.75 and becomes
// 4.
int scaled(double panelPixels, double scale)
{
    return static_cast<int>(std::lround(panelPixels * scale));
}
} // namespace

// Writes the geometry form ImageMagick's -crop takes. A negative number brings its own minus sign,
// so only the others need a plus: 900 x 500 at (-5, 10) gives "900x500-5+10".
std::string Area::text() const
{
    return std::to_string(width) + "x" + std::to_string(height) + (x < 0 ? "" : "+") + std::to_string(x) +
           (y < 0 ? "" : "+") + std::to_string(y);
}

// The reverse of text(). `area` is written only on success, so a caller's value survives a refused
// text.
bool Area::parse(const std::string& text, Area& area)
{
    Area parsed;
    char xSign = 0, ySign = 0;
    int consumed = 0;
    // %n is not counted among the six conversions; it stores how many characters were read, and
    // comparing that with the length refuses trailing text.
    if (std::sscanf(text.c_str(), "%dx%d%c%d%c%d%n", &parsed.width, &parsed.height, &xSign, &parsed.x, &ySign,
                    &parsed.y, &consumed) != 6 ||
        static_cast<std::size_t>(consumed) != text.size() || (xSign != '+' && xSign != '-') ||
        (ySign != '+' && ySign != '-') || parsed.empty())
        return false;
    parsed.x = xSign == '-' ? -parsed.x : parsed.x;
    parsed.y = ySign == '-' ? -parsed.y : parsed.y;
    area = parsed;
    return true;
}

// Coordinates outside the picture read the nearest edge pixel, so x = -3 gives column 0. The
// picture must hold at least one pixel, as the clamp needs an upper bound of 0 or more.
double RgbImage::luma(int x, int y) const
{
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    const auto* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

RgbImage readPicture(const std::string& source, const Area& crop)
{
    std::vector<std::string> command;
    if (source == "screen")
        command = {"import", "-window", "root"};
    else if (source.rfind("window:", 0) == 0)
        command = {"import", "-window", source.substr(7)};
    else
        command = {"convert", source};
    // +repage drops the offset that -crop leaves on the picture.
    if (!crop.empty())
        command.insert(command.end(), {"-crop", crop.text(), "+repage"});
    // Eight bits per channel give the maximum of 255 that parsePpm insists on; "ppm:-" sends the
    // picture to standard output, where outputOf collects it.
    command.insert(command.end(), {"-depth", "8", "ppm:-"});
    return parsePpm(outputOf(command));
}

RgbImage grabScreen(const Area& area)
{
    return readPicture("screen", area);
}

Area windowArea(XDisplay* display, XWindowId window)
{
    XWindowAttributes attributes{};
    if (window == None || XGetWindowAttributes(display, window, &attributes) == 0)
        return {};
    // The window's own origin is translated to the root window, because the position in the
    // attributes is relative to the parent.
    Window child = 0;
    Area area{0, 0, attributes.width, attributes.height};
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &area.x, &area.y, &child);
    return area;
}

std::vector<WindowArea> namedWindows(XDisplay* display, const char* name, XWindowId top)
{
    std::vector<WindowArea> found;
    // A window can go while the tree is read: its errors are expected, not fatal.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    collectNamed(display, top == None ? DefaultRootWindow(display) : top, name, found);
    // Xlib reports errors late. The sync brings in those still on their way while the ignoring
    // handler is installed; restoring the previous one first would hand them to it.
    XSync(display, False);
    XSetErrorHandler(previous);
    return found;
}

std::vector<WindowArea> webViewWindows(XDisplay* display, int minWidth, int minHeight, XWindowId top)
{
    auto windows = namedWindows(display, webViewWindowName, top);
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [&](const WindowArea& window)
                                 { return window.area.width < minWidth || window.area.height < minHeight; }),
                  windows.end());
    // Largest first; windows of equal size keep the order in which the tree was walked.
    std::stable_sort(windows.begin(), windows.end(),
                     [](const WindowArea& a, const WindowArea& b)
                     { return a.area.width * a.area.height > b.area.width * b.area.height; });
    return windows;
}

std::vector<WindowArea> webViewWindowsOnScreen(int minWidth, int minHeight)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return {};
    auto windows = webViewWindows(display, minWidth, minHeight);
    XCloseDisplay(display);
    return windows;
}

// Measures only the part of `area` that lies inside the picture; if nothing is left, the look
// keeps its initial values.
PanelLook lookOf(const RgbImage& image, Area area)
{
    PanelLook look;
    if (!image.valid())
        return look;
    const int left = std::max(0, area.x), top = std::max(0, area.y);
    const int right = std::min(image.width, area.x + area.width), bottom = std::min(image.height, area.y + area.height);
    if (right <= left || bottom <= top)
        return look;
    double sum = 0.0, sumSquares = 0.0;
    long metal = 0, count = 0;
    std::array<long, 256> levels{};
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
        {
            const auto* p = &image.rgb[(std::size_t(y) * std::size_t(image.width) + std::size_t(x)) * 3];
            const int r = p[0], g = p[1], b = p[2];
            const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
            sum += luma;
            sumSquares += luma * luma;
            ++count;
            ++levels[static_cast<std::size_t>(std::clamp(static_cast<int>(std::lround(luma)), 0, 255))];
            // Metal is nearly colourless and of middle brightness: (180, 175, 170) has a spread of
            // 10 and a luma of about 176 and counts, while pure white is too bright.
            if (std::max({r, g, b}) - std::min({r, g, b}) < 40 && luma > 110.0 && luma < 240.0)
                ++metal;
        }
    const auto n = static_cast<double>(count);
    look.metalShare = static_cast<double>(metal) / n;
    look.meanLuma = sum / n;
    // The variance is the mean of the squares minus the square of the mean. Rounding can push it
    // just below zero on an even picture, which the square root must not see.
    look.lumaDeviation = std::sqrt(std::max(0.0, sumSquares / n - look.meanLuma * look.meanLuma));
    // The share of the most frequent grey level: near 1 for a plain fill, low for a textured
    // surface.
    look.flatShare = static_cast<double>(*std::max_element(levels.begin(), levels.end())) / n;
    return look;
}

std::string describe(const PanelLook& look)
{
    char text[160];
    std::snprintf(text, sizeof text, "metal share %.3f, mean luma %.1f, deviation %.1f, flat share %.3f",
                  look.metalShare, look.meanLuma, look.lumaDeviation, look.flatShare);
    return text;
}

bool panelDrawn(const PanelLook& look)
{
    return look.metalShare > 0.6 && look.meanLuma > 110.0 && look.lumaDeviation > 6.0 && look.flatShare < 0.5;
}

// The bound on the flat share is the exact opposite of the one in panelDrawn, so no look can
// satisfy both.
bool placeholderShown(const PanelLook& look)
{
    return look.meanLuma > 150.0 && look.lumaDeviation > 3.0 && look.flatShare >= 0.5;
}

// Returns the first problem found, or an empty string when the panel is whole. `scale` is the
// number of picture pixels per panel pixel.
std::string wholePanelProblem(const RgbImage& image, Area area, double scale)
{
    if (!image.valid())
        return "no picture";
    const auto luma = [&](int x, int y) { return image.luma(area.x + x, area.y + y); };
    const int w = area.width, h = area.height;
    // Each corner is searched from 6 to 20 panel pixels inwards, mirrored for right and bottom; at
    // scale 2 that is 12 to 40 picture pixels. One dark pixel of grey 120 or less is enough for a
    // screw.
    for (const auto& [right, bottom] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}})
    {
        double darkest = 255.0;
        for (int dy = scaled(6, scale); dy <= scaled(20, scale); ++dy)
            for (int dx = scaled(6, scale); dx <= scaled(20, scale); ++dx)
                darkest = std::min(darkest, luma(right != 0 ? w - 1 - dx : dx, bottom != 0 ? h - 1 - dy : dy));
        if (darkest > 120.0)
            return "no screw in the " + std::string(bottom != 0 ? "bottom " : "top ") +
                   (right != 0 ? "right" : "left") + " corner (darkest grey " + std::to_string(std::lround(darkest)) +
                   ")";
    }
    // Averages one row or column without the outer tenth at either end, which keeps the corners
    // out: of 900 pixels, 90 to 809 are read, and the divisor is the same 720.
    const auto bandMean = [&](bool vertical, int at)
    {
        double sum = 0.0;
        const int length = vertical ? h : w;
        for (int i = length / 10; i < length - length / 10; ++i)
            sum += vertical ? luma(at, i) : luma(i, at);
        return sum / (length - 2 * (length / 10));
    };
    const int edge = scaled(3, scale);
    const std::pair<const char*, double> edges[] = {{"left", bandMean(true, edge)},
                                                    {"right", bandMean(true, w - 1 - edge)},
                                                    {"top", bandMean(false, edge)},
                                                    {"bottom", bandMean(false, h - 1 - edge)}};
    for (const auto& [name, mean] : edges)
        if (mean < 100.0)
            return std::string("the ") + name + " edge is not the panel (mean grey " +
                   std::to_string(std::lround(mean)) + ")";
    return {};
}

double panelDifference(const std::string& source, const Area& area, const std::string& reference)
{
    const auto size = outputOf({"identify", "-format", "%wx%h", reference});
    if (size.empty())
        return -1.0;
    // The exclamation mark forces the reference's exact size regardless of proportions, since the
    // comparison needs equal sizes. Grey and a slight blur apply to both pictures, so colour and
    // fine pixel differences weigh less.
    const auto distortion =
        outputOf({"convert", source, "-crop", area.text(), "+repage", "-resize", size + "!", reference, "-colorspace",
                  "Gray", "-blur", "0x1.5", "-metric", "RMSE", "-compare", "-format", "%[distortion]", "info:"});
    char* end = nullptr;
    // strtod returns 0 for text without a number, which would look like a perfect match; the end
    // pointer tells the two apart.
    const double difference = std::strtod(distortion.c_str(), &end);
    return end != distortion.c_str() ? difference : -1.0;
}

} // namespace ostrevane::desktop
