#pragma once

// The zoom of an editor's page in the helper. The host sizes the helper's window in its own device pixels, and the
// page must fill it, one CSS pixel to one of the host's logical pixels, whatever scale GTK took from the desktop
// (XSETTINGS, GDK_SCALE) and whatever the host did with its own.

namespace ostrevane::webview
{

struct PageZoomInputs
{
    int pageWidth = 0, pageHeight = 0;           // the component's logical area, in CSS pixels (0: not told yet)
    int allocatedWidth = 0, allocatedHeight = 0; // what GTK gave the web view (1 or less: not allocated yet)
    double contentScale = 0.0;                   // the host's scale of its window (0: not told yet)
    int gtkScale = 1;                            // GTK's own scale factor of the web view
};

// The zoom comes from the size the window really has, not from what anyone announced: the whole logical area fits
// the allocation, and a window of another aspect shows the page whole, centred on its own background. Only before
// the first allocation does the host's scale stand in. 0 when neither is known yet: keep the zoom there is.
double pageZoomFor(const PageZoomInputs& in) noexcept;

} // namespace ostrevane::webview
