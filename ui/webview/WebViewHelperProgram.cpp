/*  The web view's helper program: shipped in the plug-in's bundles beside the module, and carried inside the module
    too, to be run from memory where there is none beside it. It loads the module and runs the web view's helper in it.

    usage: ostrevane-webview-helper MODULE ENTRY MODULE --juce-gtkwebkitfork-child FROM_HOST TO_HOST [USER_AGENT]

    The entry point gets everything after ENTRY. A module that cannot be loaded is told to the host on TO_HOST, with
    the loader's reason, so that the editor can say it. */

#include "ui/webview/HelperProgram.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace
{
constexpr int firstEntryArgument = 3;
constexpr int toHostArgument = 6;
} // namespace

int main(int argc, const char* const* argv)
{
    if (argc <= toHostArgument)
    {
        std::fprintf(stderr, "%s: to be started by the Ostrevane plug-in's editor only\n", argv[0]);
        return 2;
    }

    const int toHost = std::atoi(argv[toHostArgument]);
    void* module = dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL);
    using Entry = int (*)(int, const char* const*);
    auto* entry = module == nullptr ? nullptr : reinterpret_cast<Entry>(dlsym(module, argv[2]));

    if (entry == nullptr)
    {
        ostrevane::webview::reportHelperCannotStart(toHost, 0, dlerror());
        return 127;
    }

    // An ordinary exit: the module's and the web engine's exit-time handlers end the engine's threads and its
    // processes' connections in order. Leaving with _exit instead, those threads die with the process, which then
    // took up to 2.4 s to end on a loaded machine, against 0.1-0.2 s this way (the close table's busy case).
    return entry(argc - firstEntryArgument, argv + firstEntryArgument);
}
