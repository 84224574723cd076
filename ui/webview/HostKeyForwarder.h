#pragma once

// The helper process's side of the keyboard: keys the page leaves alone go to the host's window. Its own source,
// free of JUCE, compiled under the project's warnings; the helper's views (LinuxWebView.cpp) each own one.

#include <memory>

// GDK's key event, as gdk/gdkevents.h declares it.
typedef struct _GdkEventKey GdkEventKey;

namespace ostrevane::webview
{

/*  Hands the keys that the page leaves alone to the host's window, as if the web view had never had the focus.

    A key pressed while the web view has the focus goes to this process alone; WebKit gives it to the page and,
    when the page does not use it, passes it back to the widget tree, where it would end unseen. Two kinds of host
    need two ways:

    - toolkits that read the core X key events (JUCE, Qt, GTK 2 and most others) take a key sent to their window
      with XSendEvent, and the page keeps the focus, so that the next key it uses still reaches it;
    - GTK 3 reads keys through XInput 2 only and ignores sent key events. Its windows carry a small focus window of
      their own: the focus goes there, and the key is played again through XTest, with the modifiers the user held
      when pressing it. A release the user has not made yet reaches the host by itself.

    X11 and XTest are looked up in the libraries GTK has already loaded (XTest is loaded when needed).
*/
class HostKeyForwarder
{
public:
    HostKeyForwarder();
    ~HostKeyForwarder();
    HostKeyForwarder(const HostKeyForwarder&) = delete;
    HostKeyForwarder& operator=(const HostKeyForwarder&) = delete;

    /*  Returns false when the key could not be handed on (no X11, no host window). plugWindow is the X window of
        the view's plug. */
    bool forward(unsigned long plugWindow, const GdkEventKey& key);

private:
    class Library; // the X11, GDK and XTest functions, looked up when the first key comes
    std::unique_ptr<Library> library;
};

} // namespace ostrevane::webview
