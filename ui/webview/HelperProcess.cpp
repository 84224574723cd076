#include "ui/webview/HelperProcess.h"

#include "WebViewHelperProgram.h"
#include "ui/webview/HelperProgram.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace ostrevane::webview
{

using juce::File;
using juce::jmax;
using juce::jmin;
using juce::JUCEApplicationBase;
using juce::String;
using juce::SystemStats;
using juce::Time;
using juce::ToVar;
using juce::uint32;
using juce::var;

namespace
{

//==============================================================================
/*  The host's messages to the helper, written by a thread of their own. A file for the page is megabytes of text
    that the helper reads as fast as it parses it; written from the message thread it held the host's message
    thread for a visible moment at every opening. Messages are queued (the queue's lock is held only to add or take
    one) and written in order; a helper that takes nothing for 2 s, or has gone, is given up as before.
*/
class HelperOutbox
{
public:
    /*  `gaveUp` is called on the writer's thread when the helper, still there, has taken nothing for 2 s: whatever
        was posted since stays unsaid. */
    void start(int channel, std::function<void()> gaveUp)
    {
        fd = channel;
        onGaveUp = std::move(gaveUp);
        stopSignal = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        writer = std::thread([this] { run(); });
    }

    ~HelperOutbox()
    {
        stop();

        if (stopSignal >= 0)
            close(stopSignal);
    }

    void post(int view, const String& cmd, const var& params)
    {
        auto message = ostrevane::webview::encodeHelperMessage({view, cmd, params});

        {
            const std::lock_guard<std::mutex> lock(mutex);

            // Nothing is kept for a writer that never started (no helper), is stopping or gave up: it would pile
            // up for good.
            if (fd < 0 || stopping || interrupted || message.empty())
                return;

            queue.push_back(std::move(message));
        }

        wake.notify_one();
    }

    /*  Ends the thread without waiting for what is queued or half written: the helper is closing anyway. */
    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }

        wake.notify_one();

        // A writer waiting on a full pipe wakes at once.
        if (stopSignal >= 0)
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = write(stopSignal, &one, sizeof(one));
        }

        if (writer.joinable())
            writer.join();
    }

    bool wasInterrupted() const noexcept { return interrupted; }

private:
    void run()
    {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

        for (;;)
        {
            std::string message;

            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });

                if (stopping)
                    return;

                message = std::move(queue.front());
                queue.pop_front();
            }

            if (!writeMessage(message, pipeSignal))
            {
                if (helperStalled && !isStopping() && onGaveUp != nullptr)
                    onGaveUp();

                return;
            }
        }
    }

    bool writeMessage(const std::string& message, const sigset_t& pipeSignal)
    {
        const char* data = message.data();
        size_t left = message.size();
        auto lastProgress = Time::getMillisecondCounter();

        while (left > 0)
        {
            if (isStopping())
            {
                interrupted = true;
                return false;
            }

            const auto written = write(fd, data, left);

            if (written > 0)
            {
                data += written;
                left -= (size_t)written;
                lastProgress = Time::getMillisecondCounter();
                continue;
            }

            if (written < 0 && errno == EINTR)
                continue;

            const auto waited = static_cast<int>(Time::getMillisecondCounter() - lastProgress);

            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waited < stallTimeoutMs)
            {
                // Until the pipe has room, the helper is given up, or the outbox stops. Without an eventfd, the stop
                // is seen within 50 ms.
                pollfd ready[2] = {{fd, POLLOUT, 0}, {stopSignal, POLLIN, 0}};
                poll(ready, stopSignal >= 0 ? 2 : 1,
                     stopSignal >= 0 ? stallTimeoutMs - waited : juce::jmin(50, stallTimeoutMs - waited));
                continue;
            }

            // Gone (the write raised SIGPIPE, consumed here) or stalled for good: nothing more is written.
            if (written < 0 && errno == EPIPE)
            {
                const timespec noWait{};
                sigtimedwait(&pipeSignal, nullptr, &noWait);
            }
            else
            {
                helperStalled = true;
            }

            interrupted = true;
            return false;
        }

        return true;
    }

    bool isStopping()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }

    static constexpr int stallTimeoutMs = 2000;
    int fd = -1, stopSignal = -1;
    bool helperStalled = false; // the writer's own
    std::function<void()> onGaveUp;
    std::thread writer;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> queue;
    bool stopping = false;
    std::atomic<bool> interrupted{false};
};

/*  The helper's process, held by a pidfd where the kernel gives one (Linux 5.3 on): a signal reaches that process
    and no other, even once a host's SIGCHLD handler has reaped it and its pid is someone else's, and its end is
    waited for in poll rather than in a loop of sleeps. Without a pidfd, by its pid. (Called through syscall: the C
    library's wrappers are missing from older ones, and undeclared for C++ in some.) Never a pid of 0 or less:
    waitpid and kill would take them as every child, or every process of the user. */
class HelperChild
{
public:
    void adopt(pid_t child)
    {
        pid = child;
        pidfd = child > 0 ? static_cast<int>(syscall(SYS_pidfd_open, child, 0)) : -1;
    }

    bool exists() const noexcept { return pid > 0; }

    void signal(int number) const
    {
        if (pidfd >= 0)
            syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0);
        else if (pid > 0)
            kill(pid, number);
    }

    struct End
    {
        bool ended = false;
        std::optional<int> status; // where it was this one's to reap
    };

    // Waits up to `timeoutMs` (-1: for as long as it takes) for the process to end, and reaps it.
    End waitForEnd(int timeoutMs)
    {
        if (pid <= 0)
            return {true, std::nullopt};

        const auto deadline = Time::getMillisecondCounter() + static_cast<uint32>(juce::jmax(0, timeoutMs));
        const auto left = [&]
        { return timeoutMs < 0 ? -1 : static_cast<int>(deadline - Time::getMillisecondCounter()); };

        for (;;)
        {
            int status = 0;
            const auto result = waitpid(pid, &status, WNOHANG);

            if (result == pid)
                return {true, status};

            // ECHILD: reaped already, by a host's SIGCHLD handler, or by the kernel where the host ignores SIGCHLD
            if (result < 0 && errno != EINTR)
                return {true, std::nullopt};

            if (timeoutMs >= 0 && static_cast<int>(deadline - Time::getMillisecondCounter()) <= 0)
                return {false, std::nullopt};

            if (pidfd >= 0)
            {
                pollfd ready{pidfd, POLLIN, 0};
                poll(&ready, 1, left());
            }
            else
            {
                juce::Thread::sleep(timeoutMs < 0 ? 10 : juce::jlimit(1, 10, left()));
            }
        }
    }

    void forget()
    {
        if (pidfd >= 0)
            close(pidfd);

        pidfd = -1;
        pid = 0;
    }

private:
    pid_t pid = 0;
    int pidfd = -1;
};

} // namespace

//==============================================================================
/*  The running helper: one per host process, shared by every web view open in it. The first view starts it; after
    the last one closes it is kept for a minute, then ended on its own thread. A thread of its own reads what the
    helper says and hands each message to the view it names. A helper that leaves a view without its window for 12 s
    (its editor gave up at 10) has stalled: it is ended then, which every open view hears as its end. A helper that has
    ended or stopped taking messages takes no new views: the next view starts a new helper.
*/
class RunningHelper final : public SharedWebViewHelper, private juce::Thread, private CommandReceiver::Responder
{
public:
    ~RunningHelper() override
    {
        signalThreadShouldExit();
        wakeReader();
        waitForThreadToExit(-1);
        receiver = nullptr;

        // A helper that never reported a window has nothing to save: it is ended at once.
        endProcess(anyWindowReported.load() && !ended.load());

        for (auto fd : {inChannel, outChannel, threadControl[0], threadControl[1]})
            if (fd >= 0)
                close(fd);
    }

    /*  Opens a view for the client, which stays registered until removeView. Nothing is waited for: the view's
        window comes later, as the client's "windowReady". */
    int addView(Client& client, const InitialisationData& initialisationData) override
    {
        const std::lock_guard<std::mutex> guard(viewsLock);
        const auto viewId = nextViewId++;
        views[viewId] = ViewEntry{&client, Time::getMillisecondCounter(), false};
        reservedViews = jmax(0, reservedViews - 1);

        if (ended)
            client.helperEnded(endReport);
        else
            outbox.post(viewId, "openView", *ToVar::convert(initialisationData));

        // The reading thread now has a window to wait for, with a deadline.
        wakeReader();
        return viewId;
    }

    /*  After this, the client hears nothing more. It may wait for a file being served to the view to be handed
        to the writer. */
    void removeView(int viewId) override
    {
        {
            std::unique_lock<std::mutex> guard(viewsLock);
            callsEnded.wait(guard,
                            [&]
                            {
                                const auto found = views.find(viewId);
                                return found == views.end() || found->second.callsInProgress == 0;
                            });
            views.erase(viewId);
            closingViews[viewId] = Time::getMillisecondCounter();
            idleSinceMs = Time::getMillisecondCounter();
        }

        outbox.post(viewId, "closeView", {});

        // The reading thread now waits for the helper to say the view has closed, and then keeps it (or not).
        wakeReader();
    }

    /*  Whether the next view may open in this helper: it is running, answering, and not being ended. A view is
        then expected, so that the helper is not ended while idle in the meantime (addView takes the place). */
    bool reserveView()
    {
        if (ended || stalled || outbox.wasInterrupted())
            return false;

        const std::lock_guard<std::mutex> guard(viewsLock);
        const auto now = Time::getMillisecondCounter();

        if (retired)
            return false;

        for (const auto& [id, entry] : views)
            if (!entry.windowReported && now - entry.openedAtMs >= viewGivenUpAfterMs)
                return false;

        ++reservedViews;
        return true;
    }

    // Whether nothing of the helper is left to end: its process is gone and reaped, and its thread has returned.
    bool hasEnded() const { return !isThreadRunning(); }

    void post(int viewId, const String& cmd, const var& params) override { outbox.post(viewId, cmd, params); }

private:
    struct ViewEntry
    {
        Client* client = nullptr;
        uint32 openedAtMs = 0;
        bool windowReported = false;
        int callsInProgress = 0; // on the reading thread, without the lock
    };

public:
    explicit RunningHelper(const String& userAgentToUse)
        : Thread(SystemStats::getJUCEVersion() + ": Webview"), userAgent(userAgentToUse)
    {
        // Without its pipes or its process (no descriptors or processes left to the host) there is no helper: every
        // view opened in it hears at once that it ended, and the next view tries a new one.
        if (pipe2(threadControl, O_CLOEXEC) != 0 || !launchChild())
        {
            endReport = ostrevane::webview::helperCannotStartReport + systemErrorText(errno);
            ended = true;
            return;
        }

        CommandReceiver::setBlocking(inChannel, false);
        CommandReceiver::setBlocking(outChannel, false);
        CommandReceiver::setBlocking(threadControl[0], false);
        CommandReceiver::setBlocking(threadControl[1], false);

        // A helper that stops taking messages while its pages show is ended, so that every editor says so rather than
        // freeze: its end reaches them through the closed pipe.
        outbox.start(outChannel,
                     [this]
                     {
                         if (!stalled.exchange(true))
                             child.signal(SIGKILL);
                     });

        pfds.push_back({threadControl[0], POLLIN, 0});
        pfds.push_back({inChannel, POLLIN, 0});

        receiver.reset(new CommandReceiver(this, inChannel));
        startThread();
    }

    /*  A view's editor gives up on its window after 10 s: from then on the helper takes no new view. Two seconds
        later it counts as stalled and is ended. */
    static constexpr uint32 viewGivenUpAfterMs = 10000, viewWindowTimeoutMs = 12000;

    /*  After its last view has closed, the helper is kept for a minute, so that an editor opened again is a new view
        of a running helper (a fifth of a second) rather than a whole start. It is kept only once it has said that
        the view is closed: one that has not said so within 3 s is not answering, and is ended. */
    static constexpr uint32 keptForMs = 60000, closeAnsweredWithinMs = 3000;

    //==============================================================================
    void wakeReader()
    {
        const char wake = 0;

        while (write(threadControl[1], &wake, 1) < 0 && errno == EINTR)
        {
        }
    }

    void run() override
    {
        while (!threadShouldExit() && !ended)
        {
            char drained[16];

            while (read(threadControl[0], drained, sizeof(drained)) > 0)
            {
            }

            receiver->tryNextRead();

            if (ended || threadShouldExit())
                break;

            const auto next = nextDeadline();

            if (next.endIdleHelper)
            {
                // Ended here, not on the message thread, with the grace period a helper that answers deserves.
                endProcess(next.helperAnswers && anyWindowReported.load());
                return;
            }

            int result = -1;

            do
                result = poll(pfds.data(), static_cast<nfds_t>(pfds.size()), next.timeoutMs);
            while (result < 0 && errno == EINTR);

            if (result < 0)
                break;
        }

        // The helper has gone by itself: it is reaped here, so that none is left as a zombie while no view is open.
        if (ended && !threadShouldExit())
            endProcess(false);
    }

    /*  Ends the helper's process within a bounded time, and reaps it. The writer goes first: nothing else then uses
        the process. One whose last message was cut off could not read a "quit": it is ended at once. */
    void endProcess(bool mayQuit)
    {
        outbox.stop();

        if (child.exists())
        {
            helperMayStillQuit = mayQuit && !outbox.wasInterrupted() && sendQuitCommand();
            killChild();
        }
    }

    struct Deadline
    {
        int timeoutMs = -1; // -1: none pending
        bool endIdleHelper = false, helperAnswers = true;
    };

    /*  What the reading thread waits for next: a view's window, or, with no view open, the helper's answer to the
        last close and the end of the time it is kept. */
    Deadline nextDeadline()
    {
        const auto timeout = endIfStalled();
        const std::lock_guard<std::mutex> guard(viewsLock);

        if (!views.empty() || reservedViews > 0 || stalled)
            return {timeout};

        const auto now = Time::getMillisecondCounter();
        Deadline next;

        for (const auto& [id, closedAtMs] : closingViews)
        {
            if (now - closedAtMs >= closeAnsweredWithinMs)
            {
                retired = true;
                return {-1, true, false};
            }

            next.timeoutMs =
                minimumTimeout(next.timeoutMs, static_cast<int>(closeAnsweredWithinMs - (now - closedAtMs)));
        }

        if (closingViews.empty())
        {
            if (now - idleSinceMs >= keptForMs)
            {
                retired = true;
                return {-1, true, true};
            }

            next.timeoutMs = static_cast<int>(keptForMs - (now - idleSinceMs));
        }

        return next;
    }

    static int minimumTimeout(int a, int b) { return a < 0 ? b : jmin(a, b); }

    /*  Ends a helper that has left a view without its window past the deadline (its end then reaches every view
        through the closed pipe). Returns how long to wait for the next deadline, or -1 when none is pending. */
    int endIfStalled()
    {
        const std::lock_guard<std::mutex> guard(viewsLock);
        const auto now = Time::getMillisecondCounter();
        int timeout = -1;

        for (const auto& [id, entry] : views)
        {
            if (entry.windowReported)
                continue;

            const auto waited = now - entry.openedAtMs;

            if (waited >= viewWindowTimeoutMs)
            {
                if (!stalled.exchange(true))
                    child.signal(SIGKILL);

                return -1;
            }

            timeout = minimumTimeout(timeout, static_cast<int>(viewWindowTimeoutMs - waited));
        }

        return timeout;
    }

    // On the reading thread: hands the message to the view it names.
    void handleCommand(int viewId, const String& cmd, const var& params) override
    {
        std::unique_lock<std::mutex> guard(viewsLock);

        // The helper's program could not be run, or could not load the module: its end follows.
        if (viewId == 0 && cmd == ostrevane::webview::helperCannotStartCommand)
        {
            const auto reason = params.getProperty("reason", {}).toString();
            const auto error = static_cast<int>(params.getProperty("errno", 0));
            startFailure = error == 0 ? reason : systemErrorText(error) + " (" + reason + ")";
            return;
        }

        if (cmd == "viewClosed")
        {
            closingViews.erase(viewId);
            return;
        }

        auto found = views.find(viewId);

        if (found == views.end())
            return;

        if (cmd == "windowReady")
        {
            found->second.windowReported = true;
            anyWindowReported = true;
        }

        /*  The view's client is called without the lock: serving it a file (megabytes, base64, JSON) would hold up
            every other view's opening and closing on the message thread. Its own removal waits for the call. */
        auto* client = found->second.client;
        ++found->second.callsInProgress;
        guard.unlock();

        client->helperSaid(cmd, params);

        guard.lock();

        if (auto called = views.find(viewId); called != views.end())
            --called->second.callsInProgress;

        guard.unlock();
        callsEnded.notify_all();
    }

    // On the reading thread: the helper has gone. Every open view hears it; none is opened in it again.
    void receiverHadError() override
    {
        const auto webEngineMissing = !anyWindowReported.load() && helperExitedWithoutWebEngine();

        const std::lock_guard<std::mutex> guard(viewsLock);
        endReport = startFailure.isNotEmpty() ? ostrevane::webview::helperCannotStartReport + startFailure
                    : webEngineMissing        ? String(ostrevane::webview::webEngineMissingReport)
                                              : String(ostrevane::webview::helperEndedReport);
        ended = true;

        for (auto& [id, entry] : views)
            entry.client->helperEnded(endReport);
    }

    static String systemErrorText(int error)
    {
        char buffer[256] = {};
        return String::fromUTF8(strerror_r(error, buffer, sizeof(buffer)));
    }

    /*  Whether the helper, gone before reporting any window, said that it found no web engine. It is reaped here
        (the close then finds it gone); its end of the pipe closes a moment before its exit status is there. */
    bool helperExitedWithoutWebEngine()
    {
        const auto end = child.waitForEnd(500);
        return end.status.has_value() && WIFEXITED(*end.status) && WEXITSTATUS(*end.status) == webEngineMissingExitCode;
    }

    //==============================================================================
    bool sendQuitCommand()
    {
        const auto bytes = ostrevane::webview::encodeHelperMessage({0, "quit", {}});
        return CommandReceiver::writeAll(outChannel, bytes.data(), bytes.size(), 200);
    }

    /*  Ends the helper process within a bounded time, whatever state it is in: it gets a short grace period to
        quit by itself, then SIGKILL, which also ends a stopped or hung process, and it is always reaped.
    */
    void killChild()
    {
        static constexpr int gracePeriodMs = 1200;

        if (!child.waitForEnd(helperMayStillQuit ? gracePeriodMs : 0).ended)
        {
            child.signal(SIGKILL);
            child.waitForEnd(-1);
        }

        child.forget();
    }

    /*  Starts the helper, a pipe each way. The pipes are close-on-exec: no other program the host starts later keeps
        an end of them (the helper's end of file would then never reach the views); the child keeps its own two ends
        open across its exec. Returns false, with nothing left open, when there is no pipe or no process to be had.
    */
    /*  The helper program the module carries, in a file of memory that can be run (closed on exec), or -1 where
        the system has none to give. */
    static int helperProgramInMemory()
    {
        const auto fd = memfd_create(ostrevane::webview::helperProgramFileName, MFD_CLOEXEC);

        if (fd < 0)
            return -1;

        const auto* data = ostrevane::webview::embedded::helperProgram;
        auto left = static_cast<size_t>(ostrevane::webview::embedded::helperProgramSize);

        while (left > 0)
        {
            const auto written = write(fd, data, left);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
            {
                close(fd);
                return -1;
            }

            data += written;
            left -= static_cast<size_t>(written);
        }

        return fd;
    }

    bool launchChild()
    {
        int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};

        if (pipe2(inPipe, O_CLOEXEC) != 0)
            return false;

        if (pipe2(outPipe, O_CLOEXEC) != 0)
        {
            close(inPipe[0]);
            close(inPipe[1]);
            return false;
        }

        /*  A plug-in's helper is our small program (WebViewHelperProgram.cpp), which loads the module and runs
            juce_gtkWebkitMain in it: the copy in the bundle beside the module, or else the copy the module carries,
            run from memory. Nothing is written to the temporary folder, which may be mounted noexec. A standalone
            app runs itself as the helper: its file is /proc/self/exe. The executable's name as started (a bare
            "ostrevane" found through PATH, as a desktop entry starts it) would resolve against the working folder
            instead, and the helper would not start. */
        const auto standalone = JUCEApplicationBase::isStandaloneApp();
        const auto module = File::getSpecialLocation(File::currentExecutableFile);
        std::vector<String> arguments;

        if (!standalone)
        {
            arguments.emplace_back(module.getSiblingFile(ostrevane::webview::helperProgramFileName).getFullPathName());
            arguments.emplace_back(module.getFullPathName());
            arguments.emplace_back("juce_gtkWebkitMain");
        }

        arguments.emplace_back(standalone ? File::getSpecialLocation(File::hostApplicationPath).getFullPathName()
                                          : module.getFullPathName());
        arguments.emplace_back("--juce-gtkwebkitfork-child");
        arguments.emplace_back(outPipe[0]);
        arguments.emplace_back(inPipe[1]);

        if (userAgent.isNotEmpty())
            arguments.emplace_back(userAgent);

        const int helperInMemory = standalone ? -1 : helperProgramInMemory();

        std::vector<const char*> argv(arguments.size() + 1, nullptr);
        std::transform(arguments.begin(), arguments.end(), argv.begin(),
                       [](const auto& arg) { return arg.toRawUTF8(); });

        auto pid = fork();

        if (pid < 0)
        {
            for (auto fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], helperInMemory})
                if (fd >= 0)
                    close(fd);

            return false;
        }

        if (pid == 0)
        {
            // Only async-signal-safe calls from here on: the host has other threads, which the child has not.
            close(inPipe[0]);
            close(outPipe[1]);
            fcntl(outPipe[0], F_SETFD, 0);
            fcntl(inPipe[1], F_SETFD, 0);

            execv(argv[0], (char**)argv.data());
            auto execError = errno;

            if (helperInMemory >= 0)
            {
                fexecve(helperInMemory, (char**)argv.data(), environ);
                execError = errno;
            }

            // No exec: the host hears why, and the child leaves without the host's exit-time handlers and
            // destructors, which are not its to run.
            ostrevane::webview::reportHelperCannotStart(inPipe[1], execError, argv[0]);
            _exit(127);
        }

        if (helperInMemory >= 0)
            close(helperInMemory);

        close(inPipe[1]);
        close(outPipe[0]);

        inChannel = inPipe[0];
        outChannel = outPipe[1];

        child.adopt(pid);
        return true;
    }

    //==============================================================================
    String userAgent;
    HelperChild child;
    int inChannel = -1, outChannel = -1;
    int threadControl[2]{-1, -1};
    bool helperMayStillQuit = true;
    std::atomic<bool> ended{false}, stalled{false}, anyWindowReported{false};
    String startFailure, endReport;
    HelperOutbox outbox;
    std::unique_ptr<CommandReceiver> receiver;
    std::vector<pollfd> pfds;

    std::mutex viewsLock;
    std::condition_variable callsEnded;
    std::map<int, ViewEntry> views;
    std::map<int, uint32> closingViews;                 // closed views the helper has not yet said are gone, and when
    uint32 idleSinceMs = Time::getMillisecondCounter(); // when the last view closed
    int reservedViews = 1; // views about to be added: the first, whose opening starts the helper
    bool retired = false;  // being ended while idle: takes no new view
    int nextViewId = 1;
};

/*  The helpers of this module: the one that takes new views, kept after its last view closes, and any others
    still ending. They go when JUCE shuts down (the last instance of the plug-in is deleted, or the app quits), before
    the module can be unloaded: no reading thread runs on in the module's code after that. */
struct ModuleHelpers final : juce::DeletedAtShutdown
{
    ~ModuleHelpers() override
    {
        const std::lock_guard<std::mutex> guard(lock);

        if (current == this)
            current = nullptr;
    }

    static inline std::mutex lock;
    static inline ModuleHelpers* current = nullptr;

    std::shared_ptr<RunningHelper> takingViews;
    std::vector<std::shared_ptr<RunningHelper>> others;
};

std::shared_ptr<SharedWebViewHelper> SharedWebViewHelper::acquire(const String& userAgent)
{
    std::vector<std::shared_ptr<RunningHelper>> ended; // let go after the lock
    const std::lock_guard<std::mutex> guard(ModuleHelpers::lock);

    if (ModuleHelpers::current == nullptr)
        ModuleHelpers::current = new ModuleHelpers();

    auto& helpers = *ModuleHelpers::current;

    // Those whose thread has returned have nothing left running: letting them go here costs next to nothing.
    const auto firstEnded = std::stable_partition(helpers.others.begin(), helpers.others.end(),
                                                  [](const auto& helper) { return !helper->hasEnded(); });
    std::move(firstEnded, helpers.others.end(), std::back_inserter(ended));
    helpers.others.erase(firstEnded, helpers.others.end());

    if (helpers.takingViews != nullptr && helpers.takingViews->reserveView())
        return helpers.takingViews;

    // One that takes no new view is held until it has ended by itself, on its own thread.
    if (helpers.takingViews != nullptr)
        helpers.others.push_back(std::move(helpers.takingViews));

    // A new helper is made with the caller's view reserved.
    helpers.takingViews = std::make_shared<RunningHelper>(userAgent);
    return helpers.takingViews;
}

} // namespace ostrevane::webview
