#pragma once

// The web view's helper process: GTK, WebKitGTK, and the plug windows that hold the editors' pages (GtkHelper.cpp).

namespace ostrevane::webview
{

// Runs the helper until the host tells it to quit or goes away: argv[2] and argv[3] are its channels from and to
// the host, argv[4] (when given) the user agent. Returns the process's exit status.
int runGtkHelper(int argc, const char* const* argv);

} // namespace ostrevane::webview
