#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

namespace ostrevane::ui
{

// True for the page's own addresses: those under the resource provider's root, where the module serves its files.
bool isEditorPageAddress(const juce::String& url);

// True for an address the user's browser may be asked to open: a plain http or https address with a host and
// without spaces or control characters.
bool isExternalWebAddress(const juce::String& url);

// Asks the desktop to open an external web address in the user's default browser, without waiting for it. Returns
// false for anything isExternalWebAddress refuses or when the opener cannot be started.
bool openInDefaultBrowser(const juce::String& url);

// The editor's web view shows the page served from the module and nothing else: a page from elsewhere would be
// handed the native functions that set parameters. Links that open a new window (the About box's website) go to
// the user's browser; every other navigation away from the page is refused and the page stays.
class EditorWebView final : public juce::WebBrowserComponent
{
public:
    using LinkOpener = std::function<bool(const juce::String&)>;

    explicit EditorWebView(const Options& options, LinkOpener opener = openInDefaultBrowser);

    bool pageAboutToLoad(const juce::String& newURL) override;
    void newWindowAttemptingToLoad(const juce::String& newURL) override;
    bool pageLoadHadNetworkError(const juce::String& errorInfo) override;

private:
    LinkOpener openLink;
};

} // namespace ostrevane::ui
