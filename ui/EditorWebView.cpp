#include "EditorWebView.h"

namespace ostrevane::ui
{

EditorWebView::EditorWebView(const Options& options, LinkOpener opener)
    : juce::WebBrowserComponent(options), openLink(std::move(opener))
{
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

bool EditorWebView::pageLoadHadNetworkError(const juce::String&)
{
    // No error page: it would be a navigation away from the editor's page.
    return false;
}

} // namespace ostrevane::ui
