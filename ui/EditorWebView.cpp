#include "EditorWebView.h"

namespace ostrevane::ui
{

EditorWebView::EditorWebView(const Options& options, LinkOpener opener)
    : juce::WebBrowserComponent(options), openLink(std::move(opener))
{
    setOpaque(false);
}

bool EditorWebView::pageAboutToLoad(const juce::String& newURL)
{
    return isEditorPageAddress(newURL);
}

void EditorWebView::newWindowAttemptingToLoad(const juce::String& newURL)
{
    // The web view never opens a window of its own.
    if (isExternalWebAddress(newURL) && openLink)
        openLink(newURL);
}

bool EditorWebView::pageLoadHadNetworkError(const juce::String& errorInfo)
{
    // The Linux web view reports its helper's end through this callback, with texts of its own.
    const bool webEngineMissing = errorInfo == "The web view's helper found no web engine.";
    if ((webEngineMissing || errorInfo == "The web view's helper process ended.") && onHelperEnded)
        onHelperEnded(webEngineMissing);

    // No error page: it would be a navigation away from the editor's page.
    return false;
}

} // namespace ostrevane::ui
