#include "EditorAddresses.h"

#if JUCE_LINUX
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace ostrevane::ui
{

bool isEditorPageAddress(const juce::String& url)
{
    return url.startsWith(juce::WebBrowserComponent::getResourceProviderRoot());
}

bool isExternalWebAddress(const juce::String& url)
{
    if (!(url.startsWithIgnoreCase("https://") || url.startsWithIgnoreCase("http://")))
        return false;
    // Characters that may not appear in an address as written (RFC 3986), spaces and controls among them.
    for (const auto c : url)
        if (c <= 0x20 || c >= 0x7f || juce::String("\"<>\\^`{|}").containsChar(c))
            return false;
    const auto host = url.fromFirstOccurrenceOf("://", false, false).upToFirstOccurrenceOf("/", false, false);
    return host.isNotEmpty() && !host.startsWithChar('@');
}

bool openInDefaultBrowser(const juce::String& url)
{
    if (!isExternalWebAddress(url))
        return false;
#if JUCE_LINUX
    // The desktop's opener gets the address as an argument of its own, never as shell text. A short-lived shell
    // starts it in the background and exits at once, so it is reaped here and the opener (which may wait for the
    // browser) belongs to init, not to the host.
    const char* const argv[] = {
        "/bin/sh", "-c", "xdg-open \"$1\" >/dev/null 2>&1 </dev/null &", "ostrevane-open", url.toRawUTF8(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t shell = 0;
    const int error = posix_spawn(&shell, argv[0], nullptr, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return false;
    int status = 0;
    while (waitpid(shell, &status, 0) == -1 && errno == EINTR)
    {
    }
    return true;
#else
    return juce::URL(url).launchInDefaultBrowser();
#endif
}

} // namespace ostrevane::ui
