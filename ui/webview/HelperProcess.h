#pragma once

// The host's side of the web view's helper process, and what both sides share: the reading of the channel, the data
// a view is opened with. The host's views (LinuxWebView.cpp) each open in the running helper, started with the first.

#include "ui/webview/HelperMessages.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace ostrevane::webview
{

// The helper's exit status when it finds no web engine: the host tells the user so.
inline constexpr int webEngineMissingExitCode = 3;

// What a view is opened with, sent to the helper in its "openView".
struct InitialisationData
{
    bool nativeIntegrationsEnabled;
    juce::String userAgent;
    juce::String userScript;
    juce::String allowedOrigin;
    juce::String backgroundColour; // "#rrggbb" shown until the page draws; empty for GTK's and WebKit's own (white)

    static constexpr std::optional<int> marshallingVersion = std::nullopt;

    template <typename Archive, typename Item> static void serialise(Archive& archive, Item& item)
    {
        archive(juce::named("nativeIntegrationsEnabled", item.nativeIntegrationsEnabled),
                juce::named("userAgent", item.userAgent), juce::named("userScript", item.userScript),
                juce::named("allowedOrigin", item.allowedOrigin),
                juce::named("backgroundColour", item.backgroundColour));
    }
};

// Reads the channel for either side, and writes to it.
class CommandReceiver
{
public:
    struct Responder
    {
        virtual ~Responder() {}

        virtual void handleCommand(int view, const juce::String& cmd, const juce::var& param) = 0;
        virtual void receiverHadError() = 0;
    };

    CommandReceiver(Responder* responderToUse, int inputChannelToUse)
        : responder(responderToUse), reader(inputChannelToUse)
    {
        setBlocking(inputChannelToUse, false);
    }

    static void setBlocking(int fd, bool shouldBlock)
    {
        auto flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, (shouldBlock ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)));
    }

    int getFd() const { return reader.getDescriptor(); }

    // Hands on every whole message there is; the other end's close, a failed read or a corrupt stream is an error.
    void tryNextRead()
    {
        for (;;)
        {
            ostrevane::webview::HelperMessage message;

            switch (reader.readNext(message))
            {
            case ostrevane::webview::HelperMessageReader::Outcome::message:
                if (responder != nullptr)
                    responder->handleCommand(message.view, message.cmd, message.params);
                continue;
            case ostrevane::webview::HelperMessageReader::Outcome::drained:
                return;
            case ostrevane::webview::HelperMessageReader::Outcome::ended:
            case ostrevane::webview::HelperMessageReader::Outcome::broken:
                if (responder != nullptr)
                    responder->receiverHadError();
                return;
            }
        }
    }

    // A message too long to send is dropped: the reader would take it for a corrupt stream.
    static void sendCommand(int outChannel, int view, const juce::String& cmd, const juce::var& params)
    {
        const auto bytes = ostrevane::webview::encodeHelperMessage({view, cmd, params});

        if (!bytes.empty())
            writeAll(outChannel, bytes.data(), bytes.size(), 2000);
    }

    /*  Writes a whole message. On a non-blocking channel (the host's end), a reader that takes nothing for
        stallTimeoutMs, or that has gone, is given up: the channel is pointed at /dev/null so that the host's
        message thread never waits on it again, and the broken pipe raises no SIGPIPE that would end the host.
        Returns false when the message was not delivered.
    */
    static bool writeAll(int fd, const char* data, size_t len, int stallTimeoutMs)
    {
        const auto nonBlocking = (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;

        sigset_t pipeSignal, previousMask, pending;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        sigpending(&pending);
        const auto pipeSignalWasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);

        auto delivered = true;
        auto lastProgress = juce::Time::getMillisecondCounter();

        while (len > 0)
        {
            const auto written = write(fd, data, len);

            if (written > 0)
            {
                data += written;
                len -= (size_t)written;
                lastProgress = juce::Time::getMillisecondCounter();
                continue;
            }

            if (written < 0 && errno == EINTR)
                continue;

            if (nonBlocking && written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                const auto waited = (int)(juce::Time::getMillisecondCounter() - lastProgress);

                if (waited < stallTimeoutMs)
                {
                    pollfd pfd{fd, POLLOUT, 0};
                    poll(&pfd, 1, stallTimeoutMs - waited);
                    continue;
                }
            }

            delivered = false;
            break;
        }

        if (!delivered && nonBlocking)
        {
            const auto devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);

            if (devNull >= 0)
            {
                dup2(devNull, fd);
                close(devNull);
            }
        }

        if (!pipeSignalWasPending)
        {
            sigpending(&pending);

            if (sigismember(&pending, SIGPIPE) == 1)
            {
                const timespec noWait{0, 0};
                sigtimedwait(&pipeSignal, nullptr, &noWait);
            }
        }

        pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        return delivered;
    }

private:
    Responder* responder = nullptr;
    ostrevane::webview::HelperMessageReader reader;
};

/*  The host's side of the helper process: one per host process, shared by every web view open in it. The first
    view starts it; it is kept for a minute after the last one closes, so that an editor opened again shows at once,
    and ends at the latest when JUCE shuts down in the module. A thread of its own reads what the helper says and hands
   each message to the view it names (HelperProcess.cpp). */
class SharedWebViewHelper
{
public:
    // What the helper tells a view. Called on the reading thread, never after the view is removed.
    struct Client
    {
        virtual ~Client() = default;
        virtual void helperSaid(const juce::String& cmd, const juce::var& params) = 0;
        // `report` is one of the texts in HelperMessages.h that say why.
        virtual void helperEnded(const juce::String& report) = 0;
    };

    /*  The helper to open a view in: the running one, or a new one. Called on the message thread; returns at
        once (the helper starts in the background). */
    static std::shared_ptr<SharedWebViewHelper> acquire(const juce::String& userAgent);

    virtual ~SharedWebViewHelper() = default;

    /*  Opens a view for the client, which stays registered until removeView. Nothing is waited for: the view's
        window comes later, as the client's "windowReady". */
    virtual int addView(Client& client, const InitialisationData& initialisationData) = 0;

    /*  After this, the client hears nothing more. It may wait for a file being served to the view to be handed
        to the writer. */
    virtual void removeView(int viewId) = 0;

    virtual void post(int viewId, const juce::String& cmd, const juce::var& params) = 0;
};

} // namespace ostrevane::webview
