#pragma once

#include "EditorAddresses.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

namespace ostrevane::ui
{

// The editor's web view shows the page served from the module and nothing else: a page from elsewhere would be
// handed the native functions that set parameters. Links that open a new window (the About box's website) go to
// the user's browser; every other navigation away from the page is refused and the page stays.
class EditorWebView final : public juce::WebBrowserComponent
{
public:
    using LinkOpener = std::function<bool(const juce::String&)>;

    explicit EditorWebView(const Options& options, LinkOpener opener = openInDefaultBrowser);

    // Called on the message thread when the web view's helper process has ended (crashed, was killed, found no web
    // engine to load, or could not start), with what the user is told of it: the page is gone for this opening.
    std::function<void(const juce::String& problem)> onHelperEnded;

    // What the user is told of a helper's end reported so (in place of a page's error), or nothing for a page's own.
    static juce::String problemOfHelperEnd(const juce::String& errorInfo);

    // Draws nothing: until the page shows, the editor's own placeholder shows through.
    void paint(juce::Graphics&) override {}

    bool pageAboutToLoad(const juce::String& newURL) override;
    void newWindowAttemptingToLoad(const juce::String& newURL) override;
    bool pageLoadHadNetworkError(const juce::String& errorInfo) override;

private:
    LinkOpener openLink;
};

} // namespace ostrevane::ui
