#include "EditorWebView.h"

#include "ui/webview/HelperMessages.h"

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

juce::String EditorWebView::problemOfHelperEnd(const juce::String& errorInfo)
{
    if (errorInfo == webview::webEngineMissingReport)
        return "the web engine (WebKitGTK 4.1) was not found";
    if (errorInfo == webview::helperEndedReport)
        return "the web view's helper process ended";
    if (errorInfo == webview::helperStalledReport)
        return "the web view's helper stopped answering";
    if (errorInfo.startsWith(webview::helperCannotStartReport))
        return "the web view's helper could not start: " +
               errorInfo.fromFirstOccurrenceOf(webview::helperCannotStartReport, false, false);
    return {};
}

bool EditorWebView::pageLoadHadNetworkError(const juce::String& errorInfo)
{
    // The Linux web view reports its helper's end through this callback, with texts of its own.
    if (const auto problem = problemOfHelperEnd(errorInfo); problem.isNotEmpty() && onHelperEnded)
        onHelperEnded(problem);

    // No error page: it would be a navigation away from the editor's page.
    return false;
}

} // namespace ostrevane::ui
