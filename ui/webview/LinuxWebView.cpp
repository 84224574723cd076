/*
  ==============================================================================

   This file is part of the JUCE framework.
   Copyright (c) Raw Material Software Limited

   JUCE is an open source framework subject to commercial or open source
   licensing.

   By downloading, installing, or using the JUCE framework, or combining the
   JUCE framework with any other source code, object code, content or any other
   copyrightable work, you agree to the terms of the JUCE End User Licence
   Agreement, and all incorporated terms including the JUCE Privacy Policy and
   the JUCE Website Terms of Service, as applicable, which will bind you. If you
   do not agree to the terms of these agreements, we will not license the JUCE
   framework to you, and you must discontinue the installation or download
   process and cease use of the JUCE framework.

   JUCE End User Licence Agreement: https://juce.com/legal/juce-8-licence/
   JUCE Privacy Policy: https://juce.com/juce-privacy-policy
   JUCE Website Terms of Service: https://juce.com/juce-website-terms-of-service/

   Or:

   You may also use this code under the terms of the AGPLv3:
   https://www.gnu.org/licenses/agpl-3.0.en.html

   THE JUCE FRAMEWORK IS PROVIDED "AS IS" WITHOUT ANY WARRANTY, AND ALL
   WARRANTIES, WHETHER EXPRESSED OR IMPLIED, INCLUDING WARRANTY OF
   MERCHANTABILITY OR FITNESS FOR A PARTICULAR PURPOSE, ARE DISCLAIMED.

  ==============================================================================
*/

/*  Ostrevane's Linux web view: JUCE 8.0.6's juce_gui_extra/native/juce_WebBrowserComponent_linux.cpp with our
    changes, built in its place (cmake/JucePatches.cmake copies this file over JUCE's in the module's copy in the
    build folder, after the module's patches). It is compiled inside juce_gui_extra.cpp, in namespace juce, as JUCE's
    own file is, and holds the host's side of each view. The helper process itself (GtkHelper.cpp, with the keys and
    the zoom in HostKeyForwarder.cpp and PageZoom.cpp), the host's side of that process (HelperProcess.cpp), and the
    messages between the two (HelperMessages.cpp, ViewMessages.h) are our own sources beside it. What the two sides
    add to JUCE's file, and the tests that cover each:

    - Closing never hangs the host, and a stalled or dead helper never blocks or ends it: the helper's end is awaited
      for at most about 1.5 s, then it is killed; no SIGPIPE; served files go in large writes.
      (vst3_host_editor_close: the helper quitting, slow, stopped, hung, crashed and missing)
    - A Standalone app started by its bare name finds itself as its helper. (package_clean_root)
    - A plug-in's helper is our program beside the module in its bundle, or the module's own copy run from memory;
      nothing is written to the temporary folder. A helper that cannot start says why, in the editor's line.
      (vst3_host_editor with a noexec temporary folder, vst3_host_editor_open)
    - The web engine is found by its libraries' run-time names, not only the development links. (package_installed)
    - Opening never waits on the host's message thread, and the host never loads the web engine itself.
      (vst3_host_editor_open)
    - The page follows the desktop's and the host's scale, and is zoomed to the window it really has, its text in
      proportion. (the editor cases, tests/desktop/EditorCases.cmake)
    - Keys the page declines reach the host: handed to the host's top-level window (as sent key events, or replayed
      through XTest for a GTK 3 host that reads XInput 2), with nothing grabbed or polled.
      (vst3_host_editor_keys, lv2_jalv_editor, editor_*_jalv_gtk3, editor_*_jalv_qt5, daw_ardour_editor_*)
    - The window shows its owner's background colour, never white, until the page draws. (editor_webview)
    - The messages between the host and the helper are counted in bytes, so that text of any language passes, and
      no length beyond a limit is taken (ui/webview/HelperMessages.h). (the HelperMessages unit tests)
    - A helper that stops taking messages while its pages show is ended once the writer gives up on it (2 s
      without progress), and every editor says so. (vst3_host_two_editors: stopped with both pages up)
    - A web view's owner may delete it inside any of its callbacks: nothing of the view is used after one returns
      (a script's result callback leaves the queue before it runs).
    - One helper process per host process, each web view one view of it, sharing one web process.
      (vst3_host_two_editors, daw_ardour_two_editors)
*/

#include "ui/webview/GtkHelper.h"
#include "ui/webview/HelperProcess.h"
#include "ui/webview/ViewMessages.h"

#include <deque>
#include <dlfcn.h>

namespace juce
{

using ostrevane::webview::InitialisationData;
using ostrevane::webview::SharedWebViewHelper;

//==============================================================================
struct WebBrowserComponent::Impl::Platform : public PlatformInterface, private SharedWebViewHelper::Client
{
public:
    Platform(WebBrowserComponent& browserIn, const WebBrowserComponent::Options& optionsIn,
             const StringArray& userStrings)
        : browser(browserIn), userAgent(optionsIn.getUserAgent()),
          // JUCE 8.0.6 has one option for the colour a web view shows before its page draws, WebView2's: it is
          // this view's too.
          backgroundColour(optionsIn.getWinWebView2BackendOptions().getBackgroundColour())
    {
        // The host never loads the web engine: only the helper uses it, and says so when it cannot find it. Loading
        // it here took a good part of a second of the host's message thread at the first opening.
        helper = SharedWebViewHelper::acquire(userAgent);
        viewId = helper->addView(
            *this, InitialisationData{
                       optionsIn.getNativeIntegrationsEnabled(), userAgent, userStrings.joinIntoString("\n"),
                       optionsIn.getAllowedOrigin() ? *optionsIn.getAllowedOrigin() : "",
                       backgroundColour.isTransparent() ? String() : "#" + backgroundColour.toDisplayString(false)});
    }

    /*  The view closes at once; the helper outlives it for a while, on its own thread (HelperProcess.cpp). */
    ~Platform() override
    {
        xembed = nullptr;
        helper->removeView(viewId);
        helper = nullptr;
    }

    /*  Until the helper's window is in, the component shows the background colour its owner asked for. */
    void fallbackPaint(Graphics& g) override
    {
        g.fillAll(backgroundColour.isTransparent() ? Colours::white : backgroundColour);
    }

    void evaluateJavascript(const String& script, WebBrowserComponent::EvaluationCallback callback) override
    {
        if (callback != nullptr)
            evaluationCallbacks.push_back(std::move(callback));

        helper->post(viewId, "evaluateJavascript",
                     *ToVar::convert(EvaluateJavascriptParams{script, callback != nullptr}));
    }

    void handleJavascriptEvaluationCallback(const var& paramsIn)
    {
        const auto params = FromVar::convert<EvaluateJavascriptCallbackParams>(paramsIn);

        if (!params.has_value() || evaluationCallbacks.size() == 0)
        {
            jassertfalse;
            return;
        }

        const auto result = [&]
        {
            using Error = EvaluationResult::Error;

            if (!params->success)
            {
                if (params->error.isNotEmpty())
                    return EvaluationResult{Error{Error::Type::javascriptException, params->error}};

                return EvaluationResult{Error{Error::Type::unknown, {}}};
            }

            return EvaluationResult{params->hasPayload ? params->payload : var::undefined()};
        }();

        // Out of the queue before it runs: its owner may delete the web view inside it.
        const auto callback = std::move(evaluationCallbacks.front());
        evaluationCallbacks.pop_front();
        callback(result);
    }

    void handleResourceRequest(const var& paramsIn)
    {
        const auto params = FromVar::convert<ResourceRequest>(paramsIn);

        if (!params.has_value())
        {
            jassertfalse;
            return;
        }

        const auto response = browser.impl->handleResourceRequest(params->path);

        helper->post(viewId, ResourceRequestResponse::key,
                     *ToVar::convert(ResourceRequestResponse{params->requestId, response}));
    }

    void setWebViewSize(int, int) override { resized(); }

    void checkWindowAssociation() override { sendContentScale(); }

    //==============================================================================
    void goToURL(const String& url, const StringArray* headers, const MemoryBlock* postData) override
    {
        DynamicObject::Ptr params = new DynamicObject;

        params->setProperty("url", url);

        if (headers != nullptr)
            params->setProperty("headers", var(*headers));

        if (postData != nullptr)
            params->setProperty("postData", var(*postData));

        helper->post(viewId, "goToURL", var(params.get()));
    }

    void goBack() override { helper->post(viewId, "goBack", {}); }
    void goForward() override { helper->post(viewId, "goForward", {}); }
    void refresh() override { helper->post(viewId, "refresh", {}); }
    void stop() override { helper->post(viewId, "stop", {}); }

    void resized()
    {
        if (xembed != nullptr)
        {
            xembed->setBounds(browser.getLocalBounds());
            // The native window also follows a scale given to a parent (a host's content scale), which moves no
            // bounds of the component itself.
            xembed->updateEmbeddedBounds();
        }

        sendContentScale();
    }

    /*  Device pixels of the native window per logical pixel of the component, computed as the embedding sizes
        the window; the helper zooms the page by it. */
    void sendContentScale()
    {
        auto* peer = browser.getPeer();

        if (xembed == nullptr || peer == nullptr || browser.getWidth() <= 0)
            return;

        const auto area = peer->getComponent().getLocalArea(&browser, browser.getLocalBounds().toFloat());
        const auto scale = peer->getPlatformScaleFactor() * peer->getComponent().getDesktopScaleFactor() *
                           area.getWidth() / (float)browser.getWidth();

        const auto pageSize = browser.getLocalBounds().getBottomRight();

        if (!(scale > 0.0) || (approximatelyEqual(scale, lastContentScale) && pageSize == lastPageSize))
            return;

        lastContentScale = scale;
        lastPageSize = pageSize;
        DynamicObject::Ptr params = new DynamicObject;
        params->setProperty("scale", scale);
        // The page's size in the component's logical pixels: the helper fits it to the window it really gets.
        params->setProperty("width", pageSize.x);
        params->setProperty("height", pageSize.y);
        helper->post(viewId, "setContentScale", var(params.get()));
    }

private:
    //==============================================================================
    void helperSaid(const String& cmd, const var& params) override
    {
        // Files for the page are served from the reading thread: the provider reads constant data, and the message
        // thread stays free while megabytes go to the helper.
        if (cmd == ResourceRequest::key)
        {
            handleResourceRequest(params);
            return;
        }

        handleCommandOnMessageThreadLater(cmd, params);
    }

    void helperEnded(const String& report) override { handleCommandOnMessageThreadLater("helperEnded", report); }

    void handleCommandOnMessageThreadLater(const String& cmd, const var& params)
    {
        MessageManager::callAsync(
            [liveness = std::weak_ptr(livenessProbe), this, cmd, params]
            {
                if (liveness.lock() != nullptr)
                    handleCommandOnMessageThread(cmd, params);
            });
    }

    void handleCommandOnMessageThread(const String& cmd, const var& params)
    {
        auto url = params.getProperty("url", var()).toString();

        if (cmd == "windowReady")
            embedWindow(params);
        else if (cmd == "helperEnded")
            handleHelperEnded(params.toString());
        else if (cmd == "pageAboutToLoad")
            handlePageAboutToLoad(url, params);
        else if (cmd == "pageFinishedLoading")
            browser.pageFinishedLoading(url);
        else if (cmd == "windowCloseRequest")
            browser.windowCloseRequest();
        else if (cmd == "newWindowAttemptingToLoad")
            browser.newWindowAttemptingToLoad(url);
        else if (cmd == "pageLoadHadNetworkError")
            handlePageLoadHadNetworkError(params);
        else if (cmd == "invokeCallback")
            invokeCallback(params);
        else if (cmd == EvaluateJavascriptCallbackParams::key)
            handleJavascriptEvaluationCallback(params);
    }

    void embedWindow(const var& windowHandle)
    {
        if (xembed != nullptr || helperHasEnded)
            return;

        xembed.reset(new XEmbedComponent((unsigned long)windowHandle.toString().getLargeIntValue()));
        fillHostWindowWithBackground();
        browser.addAndMakeVisible(xembed.get());
        resized();
    }

    /*  The window that holds the helper's is filled with the background colour by the X server itself. A view of a
        running helper is embedded within some 15 ms, often before the editor's own window has drawn: until GTK drew
        the plug, the X server showed the undrawn window beneath (black) there. */
    void fillHostWindowWithBackground()
    {
        using SetWindowBackground = int (*)(::Display*, ::Window, unsigned long);
        static const auto setWindowBackground = []() -> SetWindowBackground
        {
            if (auto* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
                return reinterpret_cast<SetWindowBackground>(dlsym(x11, "XSetWindowBackground"));

            return nullptr;
        }();

        auto* display = XWindowSystem::getInstance()->getDisplay();

        if (backgroundColour.isTransparent() || setWindowBackground == nullptr || display == nullptr)
            return;

        // A TrueColor visual of 24 bits, as every X desktop has by default: the pixel is the colour's RGB.
        setWindowBackground(display, (::Window)xembed->getHostWindowID(), backgroundColour.getARGB() & 0xffffffu);
    }

    /*  The helper is gone: the component says so through its error callback, with a text of its own, so that the
        owner can tell the user. */
    void handleHelperEnded(const String& report)
    {
        helperHasEnded = true;
        xembed = nullptr;
        browser.pageLoadHadNetworkError(report);
    }

    void invokeCallback(const var& params) { browser.impl->handleNativeEvent(JSON::fromString(params.toString())); }

    void handlePageAboutToLoad(const String& url, const var& inputParams)
    {
        int64 decision_id = inputParams.getProperty("decision_id", var(0));

        if (decision_id != 0)
        {
            // The owner may delete the web view in pageAboutToLoad: the decision goes out through copies.
            const auto keptHelper = helper;
            const auto keptViewId = viewId;
            DynamicObject::Ptr params = new DynamicObject;

            params->setProperty("decision_id", decision_id);
            params->setProperty("allow", browser.pageAboutToLoad(url));

            keptHelper->post(keptViewId, "decision", var(params.get()));
        }
    }

    void handlePageLoadHadNetworkError(const var& params)
    {
        String error = params.getProperty("error", "Unknown error");

        // The owner may delete the web view in pageLoadHadNetworkError.
        const std::weak_ptr<int> alive = livenessProbe;

        if (browser.pageLoadHadNetworkError(error) && alive.lock() != nullptr)
            goToURL(String("data:text/plain,") + error, nullptr, nullptr);
    }

    //==============================================================================
    WebBrowserComponent& browser;
    String userAgent;
    Colour backgroundColour;
    std::shared_ptr<SharedWebViewHelper> helper;
    int viewId = 0;
    bool helperHasEnded = false;
    double lastContentScale = 0.0;
    Point<int> lastPageSize;
    std::unique_ptr<XEmbedComponent> xembed;
    std::shared_ptr<int> livenessProbe = std::make_shared<int>(0);
    std::deque<EvaluationCallback> evaluationCallbacks;
};

//==============================================================================
auto WebBrowserComponent::Impl::createAndInitPlatformDependentPart(WebBrowserComponent::Impl& impl,
                                                                   const WebBrowserComponent::Options& options,
                                                                   const StringArray& userStrings)
    -> std::unique_ptr<PlatformInterface>
{
    return std::make_unique<Platform>(impl.owner, options, userStrings);
}

void WebBrowserComponent::clearCookies()
{
    // Currently not implemented on linux as WebBrowserComponent currently does not
    // store cookies on linux
    jassertfalse;
}

bool WebBrowserComponent::areOptionsSupported(const Options& options)
{
    return (options.getBackend() == Options::Backend::defaultBackend);
}

extern "C" __attribute__((visibility("default"))) int juce_gtkWebkitMain(int argc, const char* const* argv)
{
    return ostrevane::webview::runGtkHelper(argc, argv);
}

} // namespace juce
