/*
 * Turns page, allocation and scale figures into one zoom factor, keeping no state.
 */
#include "ui/webview/PageZoom.h"

#include <algorithm>

namespace ostrevane::webview
{

double pageZoomFor(const PageZoomInputs& in) noexcept
{
    // An 800x600 page in a 1600x900 allocation gets min(2, 1.5) = 1.5.
    if (in.pageWidth > 0 && in.pageHeight > 0 && in.allocatedWidth > 1 && in.allocatedHeight > 1)
        return std::min(static_cast<double>(in.allocatedWidth) / in.pageWidth,
                        static_cast<double>(in.allocatedHeight) / in.pageHeight);

    // GTK's scale is divided out, 3.0 at gtkScale 2 giving 1.5; max keeps a zero from dividing.
    if (in.contentScale > 0.0)
        return in.contentScale / std::max(1, in.gtkScale);

    return 0.0;
}

} // namespace ostrevane::webview
