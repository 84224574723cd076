#pragma once

// Whether this process is JUCE's web-view helper, which it starts with this argument: a small program that loads the
// module, or the host program run again. Plain C library only, so test tools preloaded into the helper can use it.

#include <cstdio>
#include <cstring>

namespace ostrevane::ui
{

inline bool isWebViewHelperProcess()
{
    std::FILE* file = std::fopen("/proc/self/cmdline", "rb");
    if (file == nullptr)
        return false;
    char arguments[4096] = {};
    const size_t length = std::fread(arguments, 1, sizeof(arguments) - 1, file);
    std::fclose(file);
    for (size_t start = 0; start < length; start += std::strlen(arguments + start) + 1)
        if (std::strcmp(arguments + start, "--juce-gtkwebkitfork-child") == 0)
            return true;
    return false;
}

} // namespace ostrevane::ui
